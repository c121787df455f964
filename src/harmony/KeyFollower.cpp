/*
 * Sums the channels into one buffer, feeds it to the pitch tracker, and compares the tracker's
 * change count with the one kept from the last call. prepare() has to come first, since until it
 * sizes the buffer listen() feeds the tracker nothing.
 */
#include "harmony/KeyFollower.h"

#include <algorithm>

void KeyFollower::prepare (double sampleRate, int maxBlockSize)
{
    tracker.prepare (sampleRate, maxBlockSize);
    mono.assign ((std::size_t) std::max (maxBlockSize, 1), 0.0f);
    reset();
}

void KeyFollower::reset() noexcept
{
    tracker.reset();
    // Taking the count after the reset keeps the next listen() from reporting a change already
    // past.
    changesSeen = tracker.noteChanges();
}

bool KeyFollower::listen (const float* const* channels, int numChannels, int numSamples) noexcept
{
    // The chunk is at most the prepared block; anything longer goes in pieces.
    const auto capacity = (int) mono.size();
    for (int pos = 0; pos < numSamples && capacity > 0; pos += capacity)
    {
        const auto length = std::min (capacity, numSamples - pos);
        std::fill_n (mono.begin(), length, 0.0f);
        for (int ch = 0; ch < numChannels; ++ch)
            if (channels[ch] != nullptr)
                for (int i = 0; i < length; ++i)
                    mono[(std::size_t) i] += channels[ch][pos + i];
        tracker.process (mono.data(), length);
    }

    const auto changes = tracker.noteChanges();
    const auto changed = changes != changesSeen;
    changesSeen = changes;
    return changed;
}
