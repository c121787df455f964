#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

// Small signal helpers shared by the tests: generators and spectral measurements.
namespace testsignals
{
constexpr double twoPi = 6.283185307179586;

inline std::vector<float> sine (double frequency, double sampleRate, std::size_t length, float amplitude = 0.5f)
{
    std::vector<float> out (length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = amplitude * (float) std::sin (twoPi * frequency * (double) i / sampleRate);
    return out;
}

// Partials 1..harmonics of the fundamental at amplitude/h: a voice-like tone whose
// partials survive formant preservation when shifted.
inline std::vector<float> harmonicTone (double fundamental, double sampleRate, std::size_t length, int harmonics,
                                        float amplitude)
{
    std::vector<float> out (length, 0.0f);
    for (std::size_t i = 0; i < length; ++i)
        for (int h = 1; h <= harmonics; ++h)
            out[i] += amplitude / (float) h * (float) std::sin (twoPi * fundamental * h * (double) i / sampleRate);
    return out;
}

// A keyboard's note added into `into` from `from` for `length` samples: partials 1 to 6
// falling away as 1/h², struck in 5 ms and dying away over 2 s.
inline void addKeyboardNote (std::vector<float>& into, std::size_t from, std::size_t length, double frequency,
                             double sampleRate)
{
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto t = (double) i / sampleRate;
        double s = 0.0;
        for (int h = 1; h <= 6; ++h)
            s += std::sin (twoPi * frequency * h * t) / (h * h);
        const auto envelope = std::min (1.0, t / 0.005) * std::exp (-t / 2.0);
        into[from + i] += (float) (0.06 * envelope * s);
    }
}

// A melody up and down two octaves from C3, a new note every 60 ms: wider scale changes than
// any tune makes, for the voices to follow in a key.
inline std::vector<float> twoOctaveMelody (double sampleRate)
{
    std::vector<float> melody;
    const auto noteLength = (std::size_t) (0.06 * sampleRate);
    for (int step = 0; step < 48; ++step)
    {
        const auto note = 48 + (step < 24 ? step : 48 - step);
        const auto tone = harmonicTone (440.0 * std::pow (2.0, (note - 69) / 12.0), sampleRate, noteLength, 6, 0.3f);
        melody.insert (melody.end(), tone.begin(), tone.end());
    }
    return melody;
}

// Deterministic white-ish noise from a linear congruential generator.
inline std::vector<float> noise (std::size_t length, unsigned seed = 1, float amplitude = 0.5f)
{
    std::vector<float> out (length);
    for (auto& s : out)
    {
        seed = seed * 1664525u + 1013904223u;
        s = amplitude * ((float) (seed >> 8) / (float) (1u << 24) * 2.0f - 1.0f);
    }
    return out;
}

// Energy at one frequency over a Hann-windowed stretch (Goertzel).
inline double energyAt (const float* x, std::size_t length, double frequency, double sampleRate)
{
    const auto w = twoPi * frequency / sampleRate;
    const auto coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto hann = 0.5 - 0.5 * std::cos (twoPi * (double) i / (double) (length - 1));
        const auto s0 = hann * x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The strongest frequency between lo and hi, searched in 1 Hz steps.
inline double dominantFrequency (const float* x, std::size_t length, double sampleRate, double lo, double hi)
{
    double best = lo, bestEnergy = -1.0;
    for (double f = lo; f <= hi; f += 1.0)
        if (const auto e = energyAt (x, length, f, sampleRate); e > bestEnergy)
        {
            bestEnergy = e;
            best = f;
        }
    return best;
}

inline double rms (const float* x, std::size_t length)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < length; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) length);
}

inline float peak (const float* x, std::size_t length)
{
    float p = 0.0f;
    for (std::size_t i = 0; i < length; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}
} // namespace testsignals
