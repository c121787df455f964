#pragma once

#include <array>
#include <cstdint>

// Opens and closes one voice with a short fade, at the sample it is told. A voice that starts
// or stops at a key pressed or released must neither click nor sound a note early, so an
// opening or closing is scheduled for a sample time ahead (the voices' latency, where the
// voice sings what was heard at the key) and then fades over `fadeSamples`.
//
// Nothing here allocates, locks or waits.
class VoiceGate
{
public:
    // About 10 ms at the rate: long enough to make no click, short enough to sound at once.
    void prepare (double sampleRate) noexcept;
    // Open (gain 1) or closed (gain 0), nothing scheduled, time back at 0.
    void reset (bool open) noexcept;

    // The gate opens or closes `delay` samples from now. Changes beyond the queue's room
    // (64 within one delay, far more than any player) replace the last one scheduled.
    void schedule (bool open, int delay) noexcept;

    // True while the gain is 1 and nothing is scheduled: the voice passes as it is.
    bool isOpenAndIdle() const noexcept { return gain >= 1.0f && count == 0 && target; }
    // True while the gain is 0 and nothing is scheduled: the voice is silent and stays so.
    bool isClosedAndIdle() const noexcept { return gain <= 0.0f && count == 0 && ! target; }
    // Whether the voice sounds, or will once what is scheduled has happened.
    bool willBeOpen() const noexcept;

    // Writes the gain of the next numSamples samples and moves time on by as many.
    void render (float* gains, int numSamples) noexcept;

private:
    struct Change
    {
        std::int64_t at;
        bool open;
    };
    static constexpr int capacity = 64;

    std::array<Change, capacity> queue {};
    int head = 0, count = 0;
    std::int64_t now = 0;
    float gain = 1.0f, step = 1.0f / 480.0f;
    bool target = true;
};
