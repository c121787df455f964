#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

// What a listener would check of a pitch-shifted steady tone: is it at the pitch it
// should be, and how much of its energy sits on the partials it should have.
namespace pitchanalysis
{
struct Result
{
    double centsError = 0.0; // of the strongest peak near the expected fundamental
    double purity = 0.0;     // energy on the expected partials / all energy above 20 Hz
};

// `x` holds at least 2^16 samples of the steady part of the output. The expected
// partials are 1..partials times `expectedFundamental`; each counts the bins within
// 30 cents or 4 bins of it, whichever is wider (a Hann window's main lobe).
inline Result analyse (const float* x, double rate, double expectedFundamental, int partials,
                       double searchCents = 300.0)
{
    constexpr int order = 16, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);
    for (int i = 0; i < size; ++i)
        data[(size_t) i] =
            x[i] * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (size - 1)));
    fft.performFrequencyOnlyForwardTransform (data.data());

    const auto binHz = rate / size;
    auto binOf = [&] (double hz) { return (int) std::lround (hz / binHz); };
    std::vector<double> power (size / 2);
    for (int k = 0; k < size / 2; ++k)
        power[(size_t) k] = (double) data[(size_t) k] * data[(size_t) k];

    // The peak within searchCents (a minor third) either side of where the fundamental
    // should be, placed between bins by a parabola through the log magnitudes.
    Result result;
    const auto lo = std::max (1, binOf (expectedFundamental * std::pow (2.0, -searchCents / 1200.0)));
    const auto hi = std::min (size / 2 - 2, binOf (expectedFundamental * std::pow (2.0, searchCents / 1200.0)));
    int peak = lo;
    for (int k = lo; k <= hi; ++k)
        if (power[(size_t) k] > power[(size_t) peak])
            peak = k;
    const auto a = std::log (power[(size_t) peak - 1] + 1e-30), b = std::log (power[(size_t) peak] + 1e-30),
               c = std::log (power[(size_t) peak + 1] + 1e-30);
    const auto offset = (a - 2.0 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2.0 * b + c) : 0.0;
    result.centsError = 1200.0 * std::log2 ((peak + offset) * binHz / expectedFundamental);

    double total = 0.0, onPartials = 0.0;
    for (int k = binOf (20.0); k < size / 2; ++k)
        total += power[(size_t) k];
    for (int h = 1; h <= partials; ++h)
    {
        const auto centre = h * expectedFundamental;
        if (centre > rate / 2.0 - 100.0)
            break;
        const auto halfWidth = std::max (4, binOf (centre * (std::pow (2.0, 30.0 / 1200.0) - 1.0)));
        for (int k = std::max (0, binOf (centre) - halfWidth); k <= std::min (size / 2 - 1, binOf (centre) + halfWidth);
             ++k)
            onPartials += power[(size_t) k];
    }
    result.purity = total > 0.0 ? onPartials / total : 0.0;
    return result;
}
} // namespace pitchanalysis
