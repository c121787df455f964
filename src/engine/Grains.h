#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The grains both pitch-synchronous engines lay down: a stretch of the input read a delay
// behind the output, under a Hann window two periods long (TD-PSOLA; Moulines & Charpentier,
// "Pitch-synchronous waveform processing techniques for text-to-speech synthesis using
// diphones", Speech Communication 9, 1990).
namespace grains
{
struct Grain
{
    std::int64_t start; // the first output sample it touches
    double centre;      // where its window peaks, in output samples
    double halfLength;  // a period: the window spans centre plus and minus this
    double delay;       // how far behind the output it reads the input, at its centre
    float gain;
    // How fast it reads the input against the output: above 1 the grain is the input's
    // stretch of `readRate` times its own length, squeezed, which moves the formants up by as
    // much while the grains' spacing keeps the pitch; `halfLength` is then the output's.
    double readRate = 1.0;
};

// Half a Hann window, sampled finely enough that reading it with linear interpolation is
// exact to float precision; a table rather than a cosine keeps every sample the same
// however the blocks fall.
class HannTable
{
public:
    static constexpr int points = 4096;

    HannTable()
    {
        for (int i = 0; i <= points + 1; ++i)
            values[i] = (float) (0.5 - 0.5 * std::cos (3.141592653589793 * std::min (i, points) / points));
    }
    // The window at u in -1 ... 1 of its half-length.
    float at (double u) const noexcept
    {
        const auto x = (1.0 - std::abs (u)) * points;
        if (! (x > 0.0))
            return 0.0f;
        const auto i = (int) x;
        const auto f = (float) (x - i);
        return values[i] + f * (values[i + 1] - values[i]);
    }

private:
    float values[points + 2];
};

inline const HannTable hann;

// Adds the part of `grain` that falls in the output samples [now, now + numSamples) to `out`,
// reading a circular history (a power of two long, `mask` one less) written at the output's
// own sample times.
inline void addGrain (const Grain& grain, const float* samples, int mask, std::int64_t now, float* out,
                      int numSamples) noexcept
{
    const auto first = std::max (grain.start, now);
    const auto last = std::min ((std::int64_t) std::ceil (grain.centre + grain.halfLength), now + numSamples);
    if (first >= last)
        return;

    if (grain.readRate != 1.0)
    {
        // The read point moves at its own rate: weights (third-order Lagrange) for each sample.
        const auto inverseHalf = 1.0 / grain.halfLength;
        const auto readCentre = grain.centre - grain.delay;
        for (auto t = first; t < last; ++t)
        {
            const auto position = readCentre + grain.readRate * ((double) t - grain.centre);
            const auto n = (std::int64_t) std::floor (position);
            const auto f = (float) (position - (double) n);
            const auto wm1 = -f * (f - 1.0f) * (f - 2.0f) / 6.0f;
            const auto w0 = (f + 1.0f) * (f - 1.0f) * (f - 2.0f) / 2.0f;
            const auto w1 = -(f + 1.0f) * f * (f - 2.0f) / 2.0f;
            const auto w2 = (f + 1.0f) * f * (f - 1.0f) / 6.0f;
            const auto x = wm1 * samples[(n - 1) & mask] + w0 * samples[n & mask] + w1 * samples[(n + 1) & mask] +
                           w2 * samples[(n + 2) & mask];
            out[t - now] += grain.gain * hann.at (((double) t - grain.centre) * inverseHalf) * x;
        }
        return;
    }

    // The same fractional delay all through the grain: one set of weights (third-order
    // Lagrange) for all its samples, worked out from the delay alone so that they are the
    // same wherever the stretch begins.
    const auto delayWhole = (std::int64_t) std::floor (grain.delay);
    const auto delayFraction = grain.delay - (double) delayWhole;
    const auto whole = first - delayWhole - (delayFraction > 0.0 ? 1 : 0);
    const auto f = delayFraction > 0.0 ? (float) (1.0 - delayFraction) : 0.0f;
    const auto wm1 = -f * (f - 1.0f) * (f - 2.0f) / 6.0f;
    const auto w0 = (f + 1.0f) * (f - 1.0f) * (f - 2.0f) / 2.0f;
    const auto w1 = -(f + 1.0f) * f * (f - 2.0f) / 2.0f;
    const auto w2 = (f + 1.0f) * f * (f - 1.0f) / 6.0f;
    const auto inverseHalf = 1.0 / grain.halfLength;

    for (auto t = first; t < last; ++t)
    {
        const auto n = whole + (t - first);
        const auto x = wm1 * samples[(n - 1) & mask] + w0 * samples[n & mask] + w1 * samples[(n + 1) & mask] +
                       w2 * samples[(n + 2) & mask];
        out[t - now] += grain.gain * hann.at (((double) t - grain.centre) * inverseHalf) * x;
    }
}

// A voice's pitch ratio as the grains take it: a quarter to four, 1 for what is not a number.
inline float saneRatio (float ratio) noexcept { return std::isfinite (ratio) ? std::clamp (ratio, 0.25f, 4.0f) : 1.0f; }

// A voice's formant factor as the grains take it: a half to two, 1 for what is not a number.
inline float saneCharacter (float factor) noexcept
{
    return std::isfinite (factor) ? std::clamp (factor, 0.5f, 2.0f) : 1.0f;
}

inline int powerOfTwoAtLeast (int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// The input of one channel as the grains read it: circular, a power of two long, written at
// the output's own sample times.
struct History
{
    std::vector<float> samples;
    int mask = 0;

    // Silent, at least `length` long (allocates).
    void prepare (int length)
    {
        samples.assign ((std::size_t) powerOfTwoAtLeast (length), 0.0f);
        mask = (int) samples.size() - 1;
    }
};

// Keeps each channel's chunk in its history from sample `now` on, and writes the channels'
// mean into `mono`, which the period is tracked on.
inline void keepInput (std::vector<History>& histories, float* mono, std::int64_t now, const float* const* input,
                       int numChannels, int numSamples) noexcept
{
    const auto scale = 1.0f / (float) numChannels;
    std::fill (mono, mono + numSamples, 0.0f);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& history = histories[(std::size_t) ch];
        for (int i = 0; i < numSamples; ++i)
        {
            history.samples[(std::size_t) ((now + i) & history.mask)] = input[ch][i];
            mono[i] += input[ch][i] * scale;
        }
    }
}

// Drops the grains that end by `time`, keeping the others in order; returns how many are left.
inline int dropGrainsEndedBy (Grain* grains, int numGrains, std::int64_t time) noexcept
{
    int kept = 0;
    for (int g = 0; g < numGrains; ++g)
        if (grains[g].centre + grains[g].halfLength > (double) time)
            grains[kept++] = grains[g];
    return kept;
}
} // namespace grains
