#pragma once

#include "engine/FastRubberBandPitchShifter.h"
#include "engine/VoiceRatios.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The shifters of every voice on every channel, and their life: built ahead of need off
// the audio thread, started once, played until an interval change, then handed back to
// be destroyed and built anew, again off the audio thread.
//
// An interval change restarts every voice from silence with a shifter that has never
// played, started at the new scale, which gives exactly what one built at the change
// would: the audio thread builds, destroys, allocates, frees and locks nothing. The ready
// shifters are built at the scales the next change most likely asks for (the voice's own,
// for a change of the other knob, and the next step of its knob), so that starting one
// costs nothing. When none is ready at the scale asked for, the voice waits for one,
// silent, as a restarted voice is for a latency anyway, and holds the input that arrives
// meanwhile; the shifter it then gets takes that input first and catches up on it. A
// voice that waits up to a quarter of its latency still sounds, sample for sample, what a
// new shifter built at the last change would; past that it takes any ready shifter that
// starts at its scale without allocating.
//
// A voice that is off has no shifters: they are destroyed, off the audio thread, and built
// again when it is switched on, which it waits for as a restarted voice does.
class VoiceShifters
{
public:
    // Two ready shifters beside each playing one, so that two changes in a row find them
    // at once, before the first change's spent ones have been built anew.
    static constexpr int sparesPerVoice = 2;

    // Builds every shifter of the voices on (allocates); throws whatever the shifter
    // constructor throws, and then holds nothing.
    void prepare (int sampleRate, int numChannels, const VoiceRatios& scales, const VoicesOn& on,
                  bool smoothPitchChanges = false);
    void release() noexcept;
    // Destroys the shifters the voices are done with and builds ready ones in their place
    // (allocates and frees). Never on the audio thread; safe to call while it plays, and,
    // as prepare and release are, from any other thread. Returns whether it built any.
    bool maintain();

    bool isEmpty() const noexcept { return slots.empty(); }
    int getNumChannels() const noexcept { return (int) slots.size() / numVoices; }
    // The longest of the latencies of the voices on.
    int getLatencySamples() const noexcept;

    // Starts every voice on afresh at new scales, and with smooth pitch changes or not (see
    // FastRubberBandPitchShifter::hasSmoothPitchChanges). A scale of a voice on that would
    // change the latency is refused (false), and the voices play on as they were. Never
    // allocates.
    bool change (const VoiceRatios& scales, bool smoothPitchChanges = false) noexcept;
    // Moves the playing voices to new scales as they play, without a restart (a note
    // change in a key). Never allocates.
    void glide (const VoiceRatios& scales) noexcept;
    // A voice switched on starts afresh at its scale, waiting for shifters to be built for it;
    // one switched off hands its shifters over to be destroyed. Never allocates.
    void setVoicesOn (const VoicesOn& on) noexcept;
    // The pitch mode of the last change.
    bool hasSmoothPitchChanges() const noexcept { return smooth; }
    // Whether a restarted voice is still waiting for a ready shifter.
    bool isWaiting() const noexcept;

    // Every voice on of one channel, into `outputs[v]`. Never allocates.
    void process (int channel, const float* input, float* const* outputs, int numSamples) noexcept;

private:
    using Shifter = FastRubberBandPitchShifter;

    static constexpr std::size_t shiftersPerSlot = 1 + sparesPerVoice;

    // Who has a shifter: the audio thread takes ready ones and hands spent ones over;
    // maintain() builds spent ones anew and marks them ready.
    enum State : int
    {
        ready,
        playing,
        spent
    };

    // One voice on one channel: the shifter playing, if any yet, and the others.
    struct Slot
    {
        std::array<std::unique_ptr<Shifter>, shiftersPerSlot> shifters;
        std::array<std::atomic<int>, shiftersPerSlot> states {};
        // What each was built at, for the audio thread to pick a ready one by.
        std::array<std::atomic<float>, shiftersPerSlot> builtScales {};
        std::array<std::atomic<bool>, shiftersPerSlot> builtSmooth {};
        // The shifter playing; -1 while the voice waits for a ready one.
        int current = -1;
        float scale = 1.0f;
        // For maintain: the scale the voice plays or waits for, the one a knob moving on
        // in the same direction would ask next, and whether the voice is waiting.
        std::atomic<float> wantedScale { 1.0f }, nextScale { 1.0f };
        std::atomic<bool> waiting { false };
        // Whether the voice is on; maintain destroys the shifters of one that is not.
        std::atomic<bool> inUse { true };
    };

    // The input a channel's waiting voices have answered with silence since the last
    // change: at most a latency of it, the latest.
    struct HeldInput
    {
        std::vector<float> storage;
        std::size_t count = 0, limit = 0;
        void append (const float* samples, std::size_t n) noexcept;
        const float* latest() const noexcept { return storage.data() + count - heldCount(); }
        std::size_t heldCount() const noexcept { return std::min (count, limit); }
    };

    // Voice v of channel c at slot c * numVoices + v.
    static float scaleOfSlot (std::size_t slot, const VoiceRatios& scales) noexcept
    {
        return scales[slot % (std::size_t) numVoices];
    }
    // Destroys the shifters of a voice that is off (frees).
    static void emptySlot (Slot& slot) noexcept;
    // Starts the voice on a ready shifter built at its scale, with the input held since the
    // change; or, when it may wait no longer, on any ready one that starts there without
    // allocating.
    void startIfReady (Slot& slot, const HeldInput& held, bool anyScale) noexcept;
    // A new shifter at a scale, warmed up (allocates).
    std::unique_ptr<Shifter> makeShifter (float scale, bool smoothPitchChanges) const;
    // Builds a ready shifter in place i of a slot (allocates).
    bool buildReady (Slot& slot, std::size_t i, float scale, bool smoothPitchChanges);

    std::vector<Slot> slots;
    std::vector<HeldInput> heldInputs;
    int rate = 0;
    int rateLatency = 0;
    // The longest a voice waits for a shifter built at its scale before it takes another
    // ready one: well within what it may wait and still sound as a new shifter would.
    std::size_t longestExactWait = 0;
    bool smooth = false;
    std::atomic<bool> smoothWanted { false };
    // Held by prepare, release and maintain: never by the audio thread.
    std::mutex lifeLock;
};
