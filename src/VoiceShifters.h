#pragma once

#include "FastRubberBandPitchShifter.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The shifters of both voices on every channel, and their life: built when the processor
// is prepared, playing, retired at an interval change, cleaned with silence a slice at a
// time, then standing by, clean, for the next change.
//
// An interval change takes a clean standby for every voice and retunes it, which builds
// nothing and frees nothing, so the audio thread neither allocates nor stalls; the retuned
// shifters give exactly what new ones would. Where the rate does not allow retuning
// (below 32 kHz), a change builds new shifters instead.
//
// In a key the playing shifters glide from note to note, and a shifter that has glided no
// longer retunes to exactly a new one's output. Once such a shifter is retired and clean it
// is offered for replacing: replaceGlided(), on another thread than the audio one, builds
// a new shifter in its place. Until then it is a standby of last resort.
class VoiceShifters
{
public:
    // Two, so that a second change can follow the first at once, before the shifters the
    // first one retired have been cleaned.
    static constexpr int standbysPerVoice = 2;

    // Builds every shifter (allocates); throws whatever the shifter constructor throws,
    // and then holds nothing.
    void prepare (int sampleRate, int numChannels, float lowScale, float highScale, bool smoothPitchChanges = false);
    void release() noexcept;
    // Builds a new shifter in place of each one offered for replacing (allocates and frees).
    // Never on the audio thread; safe to call while it plays, and, as prepare and release
    // are, from one other thread at a time.
    void replaceGlided();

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
    bool hasSmoothPitchChanges() const noexcept
    {
        return ! slots.empty() && slots[0].current().hasSmoothPitchChanges();
    }

    // Never allocates.
    void process (int channel, const float* input, float* low, float* high, int numSamples) noexcept;
    // Feeds at most maxSamples of silence to the retired shifters, oldest first. Called
    // once a chunk with the chunk's length, so that cleaning costs at most as much as one
    // more voice on one channel, whatever the number of channels.
    void cleanRetired (int maxSamples) noexcept;

private:
    using Shifter = FastRubberBandPitchShifter;

    static constexpr std::size_t shiftersPerSlot = 1 + standbysPerVoice;

    // Who may touch a shifter: the audio thread, unless a glided one was offered for
    // replacing and the replacing thread has claimed it.
    enum Ownership : int
    {
        audioThread,
        offered,
        claimed
    };

    // One voice on one channel: the shifter playing and its standbys.
    struct Slot
    {
        std::array<std::unique_ptr<Shifter>, shiftersPerSlot> shifters;
        std::array<std::atomic<int>, shiftersPerSlot> ownership {};
        std::size_t playing = 0;
        // The standby the change under way takes, once reserved.
        int reserved = -1;
        Shifter& current() const noexcept { return *shifters[playing]; }
        // The clean standby a change would take: one that never glided, else one that
        // did (offered ones included); -1 for none.
        int findStandby() const noexcept;
        // Takes a standby back from the replacing thread if it was offered; false if that
        // thread claimed it first.
        bool reserve (int index) noexcept;
    };

    // Low voice of channel c at slot 2c, high voice at 2c + 1.
    static float scaleOfSlot (std::size_t slot, float lowScale, float highScale) noexcept
    {
        return slot % 2 == 0 ? lowScale : highScale;
    }
    static std::vector<Slot> buildSlots (int sampleRate, int numChannels, float lowScale, float highScale,
                                         int shiftersToBuild, bool smoothPitchChanges);
    bool retuneAll (float lowScale, float highScale, bool smoothPitchChanges) noexcept;

    std::vector<Slot> slots;
    int rate = 0;
    // Held by prepare, release and replaceGlided: never by the audio thread.
    std::mutex lifeLock;
};
