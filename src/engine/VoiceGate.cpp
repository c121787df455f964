/*
 * Turns scheduled openings and closings into a gain for each sample. schedule() stamps a change
 * with a time on the running sample count and queues it; render() advances that count, takes due
 * changes off the queue and moves a linear gain towards the target.
 */
#include "engine/VoiceGate.h"

#include <algorithm>
#include <cmath>

void VoiceGate::prepare (double sampleRate) noexcept
{
    const auto fadeSamples = std::max (1.0, std::round (0.010 * sampleRate));
    step = (float) (1.0 / fadeSamples);
}

void VoiceGate::reset (bool open) noexcept
{
    head = count = 0;
    now = 0;
    target = open;
    gain = open ? 1.0f : 0.0f;
}

void VoiceGate::schedule (bool open, int delay) noexcept
{
    const Change change { now + std::max (0, delay), open };
    if (count == capacity)
    {
        // Overwriting the newest entry keeps willBeOpen() true to the latest request.
        queue[(std::size_t) ((head + count - 1) % capacity)] = change;
        return;
    }
    queue[(std::size_t) ((head + count) % capacity)] = change;
    ++count;
}

bool VoiceGate::willBeOpen() const noexcept
{
    return count > 0 ? queue[(std::size_t) ((head + count - 1) % capacity)].open : target;
}

void VoiceGate::render (float* gains, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i, ++now)
    {
        // Only the head is checked, so changes happen in the order scheduled; of several due
        // together, the last wins.
        while (count > 0 && queue[(std::size_t) head].at <= now)
        {
            target = queue[(std::size_t) head].open;
            head = (head + 1) % capacity;
            --count;
        }
        // A reversal mid-fade carries on from the current gain, without a jump.
        gain = target ? std::min (1.0f, gain + step) : std::max (0.0f, gain - step);
        // A smooth step rather than a straight ramp: no corner where the fade starts or ends.
        gains[i] = gain * gain * (3.0f - 2.0f * gain);
    }
}
