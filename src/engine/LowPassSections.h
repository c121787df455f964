#pragma once

#include <cmath>

// The low-pass the pitch trackers put before decimating: a Butterworth filter as a cascade of
// second-order sections, each the bilinear transform of one pole pair (the resonant low-pass
// of Bristow-Johnson's "Audio EQ Cookbook", with the pair's Q). Coefficients are worked out in
// double and kept in float.
namespace lowpass
{
struct Section
{
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1 = 0, z2 = 0;

    float process (float x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Section `index` of `count` of a Butterworth low-pass of order 2 * count, its cutoff at
// `radians` per sample.
inline Section butterworthSection (int index, int count, double radians) noexcept
{
    constexpr double pi = 3.141592653589793;
    const auto q = 1.0 / (2.0 * std::cos (pi * (2 * index + 1) / (4.0 * count)));
    const auto alpha = std::sin (radians) / (2.0 * q), cosw = std::cos (radians), a0 = 1.0 + alpha;
    Section section;
    section.b0 = section.b2 = (float) ((1.0 - cosw) / 2.0 / a0);
    section.b1 = (float) ((1.0 - cosw) / a0);
    section.a1 = (float) (-2.0 * cosw / a0);
    section.a2 = (float) ((1.0 - alpha) / a0);
    return section;
}
} // namespace lowpass
