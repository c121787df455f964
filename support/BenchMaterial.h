#pragma once

#include "TestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <string>
#include <vector>

// The material every measurement of the benchmarks runs on, generated the same way in
// both benchmark programs so their figures compare.
namespace benchmaterial
{
enum class Kind
{
    sine,   // 440 Hz, the easiest case for a pitch shifter
    tone,   // a harmonic tone with vibrato, as a sung note
    phrase, // a melody of harmonic tones over noise, with a percussive tick every half second
};

inline const Kind allKinds[] = { Kind::sine, Kind::tone, Kind::phrase };

inline std::string nameOf (Kind kind)
{
    switch (kind)
    {
    case Kind::sine:
        return "sine";
    case Kind::tone:
        return "tone";
    case Kind::phrase:
        return "phrase";
    }
    return {};
}

// Partials 1..8 at 1/h, around 0.25 peak: the fundamental moves by `vibratoDepth`
// (a fraction of its frequency) at 5.5 Hz and steps through a scale every
// `stepSeconds` (0 keeps it on one note).
inline std::vector<float> harmonicVoice (double rate, int length, double fundamental, double vibratoDepth,
                                         double stepSeconds)
{
    static const int scale[] = { 0, 2, 3, 5, 7, 8, 10, 12 };
    std::vector<float> out ((size_t) length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;
        const auto step = stepSeconds > 0.0 ? scale[(int) (t / stepSeconds) % 8] : 0;
        const auto f =
            fundamental * std::pow (2.0, step / 12.0) * (1.0 + vibratoDepth * std::sin (testsignals::twoPi * 5.5 * t));
        phase += testsignals::twoPi * f / rate;
        double s = 0.0;
        for (int h = 1; h <= 8; ++h)
            s += std::sin (h * phase) / h;
        out[(size_t) i] = (float) (0.25 * s);
    }
    return out;
}

// `seed` varies the noise between channels; the pitched part is the same in each.
inline std::vector<float> generate (Kind kind, double rate, int length, unsigned seed)
{
    switch (kind)
    {
    case Kind::sine:
        return testsignals::sine (440.0, rate, (size_t) length, 0.5f);
    case Kind::tone:
        return harmonicVoice (rate, length, 220.0, 0.006, 0.0);
    case Kind::phrase:
    {
        auto out = harmonicVoice (rate, length, 220.0, 0.005, 0.5);
        const auto noise = testsignals::noise ((size_t) length, seed, 1.0f);
        const auto tickPeriod = (int) (rate / 2.0);
        for (int i = 0; i < length; ++i)
        {
            const auto sinceTick = i % tickPeriod;
            const auto tick = 0.3 * std::exp (-sinceTick / (rate / 600.0));
            out[(size_t) i] += (float) ((0.02 + tick) * noise[(size_t) i]);
        }
        return out;
    }
    }
    return {};
}

// `seconds` of the material on each channel, the noise differing between channels.
inline juce::AudioBuffer<float> buffer (Kind kind, double rate, int channels, double seconds)
{
    const auto length = (int) (rate * seconds);
    juce::AudioBuffer<float> out (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        out.copyFrom (ch, 0, generate (kind, rate, length, 1u + (unsigned) ch).data(), length);
    return out;
}
} // namespace benchmaterial
