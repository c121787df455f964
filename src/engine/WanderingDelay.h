#pragma once

#include <vector>

// One voice's own wander, as the humanizer draws it, heard: every channel of the voice through
// one delay that moves a little with every sample. The delay is the timing's wander behind the
// singer plus a bend that makes the pitch's: a delay that grows by u samples a sample lowers
// the pitch by a ratio of 1 - u (the Doppler shift of a moving source), so the bend grows as
// the pitch should fall and shrinks as it should rise. Left alone it would drift as far as the
// pitch stays off its note; it leaks back to nothing over `bendSeconds`, which takes away only
// what the pitch does over more than a few seconds (below 0.27 Hz), where the humanizer keeps
// it near the note anyway, and keeps the bend within a few milliseconds. The same works on every
// engine, since it asks nothing of the engine: its voices come already shifted.
//
// The delay is read between samples by third-order Lagrange interpolation (Laakso, Välimäki,
// Karjalainen & Laine, "Splitting the unit delay", IEEE Signal Processing Magazine 13, 1996),
// which keeps the top octave within a fraction of a decibel as the fraction moves, where a
// straight line between two samples would dip it by up to 3 dB at 10 kHz and so sweep it.
//
// However the delay it is asked for moves, the delay heard moves no faster than `maxSlope`
// samples a sample (a pitch bend of at most 52 cents, twice the deepest wander): an amount
// turned up at once glides the voice behind instead of jumping it there, which would click and
// repeat or drop a stretch.
//
// prepare() allocates; everything else never allocates, locks or waits.
class WanderingDelay
{
public:
    static constexpr float maxSlope = 0.03f;
    static constexpr double bendSeconds = 0.6;

    void prepare (double sampleRate, int numChannels, int longestDelaySamples);
    void reset() noexcept;
    // Silent, as reset leaves it, but already `delaySamples` behind: a voice that comes in where
    // its wander stands, not gliding there from nothing with its pitch bent.
    void startAt (float delaySamples) noexcept;

    // Nothing to do: no delay and no bend now, and the voice passes as it comes.
    bool isIdle() const noexcept { return current == 0.0f && bend == 0.0; }

    // Delays the first `numChannels` channels' `numSamples` in place: by each sample's timing
    // (`delays`, in samples) and bent by its pitch's wander (`cents`).
    void process (float* const* channels, int numChannels, int numSamples, const float* delays,
                  const float* cents) noexcept;

private:
    std::vector<std::vector<float>> lines;
    int mask = 0, written = 0;
    float current = 0.0f, longest = 0.0f;
    double bend = 0.0, leak = 0.0;
};
