#pragma once

#include "harmony/PitchTracker.h"
#include "harmony/ScaleHarmony.h"

#include <cstdint>
#include <vector>

// Follows the notes of the input for harmony in a key: sums the channels, tracks the
// pitch of the sum, and says how far each voice moves on the note heard.
//
// prepare() allocates; everything else never allocates, locks or waits.
class KeyFollower
{
public:
    void prepare (double sampleRate, int maxBlockSize);
    void reset() noexcept;

    // Listens to one chunk of every channel, as the voices hear it (after the input
    // gain); true when the note heard changed during it.
    bool listen (const float* const* channels, int numChannels, int numSamples) noexcept;

    // The note heard as a MIDI note number, or -1 before the first clear one.
    int heardNote() const noexcept { return tracker.currentNote(); }

private:
    PitchTracker tracker;
    std::vector<float> mono;
    std::uint32_t changesSeen = 0;
};
