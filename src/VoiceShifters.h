#pragma once

#include "FastRubberBandPitchShifter.h"

#include <array>
#include <memory>
#include <vector>

// The shifters of both voices on every channel, and their life: built when the processor
// is prepared, playing, retired at an interval change, cleaned with silence a slice at a
// time, then standing by, clean, for the next change.
//
// An interval change takes a clean standby for every voice and retunes it, which builds
// nothing and frees nothing, so the audio thread neither allocates nor stalls; the retuned
// shifters give exactly what new ones would. Where the rate does not allow retuning
// (below 32 kHz), a change builds new shifters instead.
class VoiceShifters
{
public:
    // Two, so that a second change can follow the first at once, before the shifters the
    // first one retired have been cleaned.
    static constexpr int standbysPerVoice = 2;

    // Builds every shifter (allocates); throws whatever the shifter constructor throws,
    // and then holds nothing.
    void prepare (int sampleRate, int numChannels, float lowScale, float highScale, bool smoothPitchChanges = false);
    void release() noexcept { slots.clear(); }

    bool isEmpty() const noexcept { return slots.empty(); }
    int getNumChannels() const noexcept { return (int) slots.size() / 2; }
    // The longer of the two voices' latencies.
    int getLatencySamples() const noexcept;

    enum class Change
    {
        done,    // both voices restart from silence at the new scales
        waiting, // a retired shifter is still being cleaned: ask again at a later block
        failed   // new shifters could not be built: the voices play on as they were
    };
    // Starts both voices afresh at new scales, and with smooth pitch changes or not (see
    // FastRubberBandPitchShifter::setSmoothPitchChanges). Retuning never allocates;
    // building new shifters (below 32 kHz, or for a scale that changes the latency) does.
    Change change (float lowScale, float highScale, bool smoothPitchChanges = false);
    // Moves the playing voices to new scales as they play, without a restart (a note
    // change in a key). Never allocates.
    void glide (float lowScale, float highScale) noexcept;
    bool hasSmoothPitchChanges() const noexcept { return ! slots.empty() && slots[0].current().hasSmoothPitchChanges(); }

    // Never allocates.
    void process (int channel, const float* input, float* low, float* high, int numSamples) noexcept;
    // Feeds at most maxSamples of silence to the retired shifters, oldest first. Called
    // once a chunk with the chunk's length, so that cleaning costs at most as much as one
    // more voice on one channel, whatever the number of channels.
    void cleanRetired (int maxSamples) noexcept;

private:
    using Shifter = FastRubberBandPitchShifter;

    // One voice on one channel: the shifter playing and its standbys.
    struct Slot
    {
        std::array<std::unique_ptr<Shifter>, 1 + standbysPerVoice> shifters;
        std::size_t playing = 0;
        Shifter& current() const noexcept { return *shifters[playing]; }
        Shifter* cleanStandby() const noexcept;
    };

    // Low voice of channel c at slot 2c, high voice at 2c + 1.
    static float scaleOfSlot (std::size_t slot, float lowScale, float highScale) noexcept
    {
        return slot % 2 == 0 ? lowScale : highScale;
    }
    static std::vector<Slot> buildSlots (int sampleRate, int numChannels, float lowScale, float highScale,
                                         int shiftersPerSlot, bool smoothPitchChanges);
    bool retuneAll (float lowScale, float highScale, bool smoothPitchChanges) noexcept;

    std::vector<Slot> slots;
    int rate = 0;
};
