#pragma once

#include "engine/VoiceRatios.h"

#include <array>
#include <cstdint>

// What a voice sings of input that has no pitch to shift (a consonant, a breath, noise, a
// note's first milliseconds): the input itself, as a second singer would sing it, at its level
// but not in phase with it. A velvet-noise decorrelator does that (Alary, Politis & Välimäki,
// "Velvet-noise decorrelator", DAFx 2017): a sparse filter of a few signed taps spread over
// the milliseconds before the moment, a different one for each voice, whose output adds to the
// dry voice and to the other voices in power rather than in amplitude. All its taps are behind
// the moment, so it needs nothing from the future.
struct VelvetScatter
{
    // How far back the taps reach, and the nearest they come to the moment.
    static constexpr double reachSeconds = 0.012, gapSeconds = 0.001;
    static constexpr int maxTaps = 32;

    // Taps at offsets from the moment, in input samples (all negative), their weights of unit
    // energy.
    std::array<int, maxTaps> offsets {};
    std::array<float, maxTaps> weights {};
    int numTaps = 0;

    // The scattered input at `moment`, from a history of mask + 1 samples (a power of two)
    // holding at least the reach behind it.
    float at (const float* samples, int mask, std::int64_t moment) const noexcept
    {
        float sum = 0.0f;
        for (int t = 0; t < numTaps; ++t)
            sum += weights[(std::size_t) t] * samples[(std::size_t) ((moment + offsets[(std::size_t) t]) & mask)];
        return sum;
    }

    // What the scattered input's power at `moment` would be were the input at its taps unrelated
    // sample to sample, as noise is: the taps' weighted energy. A tone's scatter falls short of
    // it where the tone is much the same across the taps (a low fundamental), and the signs cancel.
    float energyAt (const float* samples, int mask, std::int64_t moment) const noexcept
    {
        float sum = 0.0f;
        for (int t = 0; t < numTaps; ++t)
        {
            const auto x = samples[(std::size_t) ((moment + offsets[(std::size_t) t]) & mask)];
            sum += weights[(std::size_t) t] * weights[(std::size_t) t] * x * x;
        }
        return sum;
    }

    // How many samples behind the moment the farthest tap may read.
    static int reachSamples (double sampleRate) noexcept;
};

// One for each voice at this rate, the same in every instance: each voice's taps in slots of
// its own, so that no tap of one lies near a tap of another.
std::array<VelvetScatter, numVoices> velvetScatters (double sampleRate) noexcept;
