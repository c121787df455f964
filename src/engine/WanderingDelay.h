#pragma once

#include <vector>

// One voice's timing behind the singer, as the humanizer has it wander: every channel of the
// voice through one delay that moves a little with every sample. The delay is read between
// samples by third-order Lagrange interpolation (Laakso, Välimäki, Karjalainen & Laine,
// "Splitting the unit delay", IEEE Signal Processing Magazine 13, 1996), which keeps the top
// octave within a fraction of a decibel as the fraction moves, where a straight line between
// two samples would dip it by up to 3 dB at 10 kHz and so sweep it.
//
// However the delay it is asked for moves, the delay heard moves no faster than `maxSlope`
// samples a sample (a pitch bend of at most 8.7 cents): an amount turned up at once glides the
// voice behind instead of jumping it there, which would click and repeat or drop a stretch.
//
// prepare() allocates; everything else never allocates, locks or waits.
class WanderingDelay
{
public:
    static constexpr float maxSlope = 0.005f;

    void prepare (int numChannels, int longestDelaySamples);
    void reset() noexcept;

    // Nothing to do: no delay now, and the voice passes as it comes.
    bool isIdle (float target) const noexcept { return current == 0.0f && target == 0.0f; }
    float currentDelay() const noexcept { return current; }

    // Delays the first `numChannels` channels' `numSamples` in place, towards the delays
    // `targets` gives for each sample.
    void process (float* const* channels, int numChannels, int numSamples, const float* targets) noexcept;

private:
    std::vector<std::vector<float>> lines;
    int mask = 0, written = 0;
    float current = 0.0f, longest = 0.0f;
};
