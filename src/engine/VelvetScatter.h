#pragma once

#include "engine/VoiceRatios.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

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

// Where a voice stands between its grains (1) and its scatter (0), and the gain of each over a
// stretch of samples: the two cross at constant power, and settled on either side the gains are
// 1 and 0 without a sine.
struct ScatterCrossfade
{
    float voicedness = 0.0f;
    std::vector<float> grainGains, scatterGains; // per sample of the stretch
    // Whether the stretch hears the grains, the scatter, at all.
    bool anyGrains = false, anyScatter = false;

    // Room for stretches of up to `length` samples (allocates).
    void prepare (int length)
    {
        grainGains.assign ((std::size_t) length, 0.0f);
        scatterGains.assign ((std::size_t) length, 0.0f);
    }
    void startStretch() noexcept { anyGrains = anyScatter = false; }
    // Sample i of the stretch: a step toward the grains, or back toward the scatter.
    void step (int i, bool towardGrains, float inStep, float outStep) noexcept
    {
        voicedness = towardGrains ? std::min (1.0f, voicedness + inStep) : std::max (0.0f, voicedness - outStep);
        const auto v = voicedness;
        const auto angle = 1.5707963267948966 * v;
        const auto grainGain = v >= 1.0f ? 1.0f : v <= 0.0f ? 0.0f : (float) std::sin (angle);
        const auto scatterGain = v <= 0.0f ? 1.0f : v >= 1.0f ? 0.0f : (float) std::cos (angle);
        grainGains[(std::size_t) i] = grainGain;
        scatterGains[(std::size_t) i] = scatterGain;
        anyGrains = anyGrains || grainGain > 0.0f;
        anyScatter = anyScatter || scatterGain > 0.0f;
    }
};
