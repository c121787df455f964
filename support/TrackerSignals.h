#pragma once

#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Melodies whose notes are known at every sample, for the pitch tracker's tests and its
// benchmark: harmonic or sung-like tones with vibrato, glides between notes, silences.
namespace trackersignals
{
inline double frequencyOf (double midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69.0) / 12.0); }

enum class Source
{
    harmonic, // partials at 1/h, as a bowed or blown instrument
    sung,     // a glottal-like source (partials at 1/h^2) through three vowel formants
};

// One stretch of the melody: a glide of `glideSeconds` from where the melody was to
// `note`, then `note` held for `seconds`. A note of -1 is a silence of `seconds`.
struct Segment
{
    int note;
    double seconds;
    double glideSeconds = 0.0;
};

struct Material
{
    std::vector<float> audio;
    // The note held at each sample; -1 in silences and while gliding.
    std::vector<int> note;
    // The first sample of each held note.
    std::vector<std::int64_t> onsets;
};

struct Style
{
    Source source = Source::harmonic;
    double vibratoCents = 0.0; // either side of the note
    double vibratoHz = 5.5;
    float amplitude = 0.5f; // the peak
};

namespace detail
{
// A two-pole resonance, as a formant of the vocal tract.
struct Resonator
{
    double a1 = 0, a2 = 0, gain = 1, y1 = 0, y2 = 0;

    Resonator (double centre, double bandwidth, double rate)
    {
        const auto r = std::exp (-testsignals::twoPi / 2.0 * bandwidth / rate);
        a1 = -2.0 * r * std::cos (testsignals::twoPi * centre / rate);
        a2 = r * r;
        gain = 1.0 - r;
    }

    double process (double x)
    {
        const auto y = gain * x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace detail

inline Material render (const std::vector<Segment>& melody, double rate, const Style& style = {})
{
    Material out;
    std::vector<double> pitch;      // the MIDI pitch to sound at each sample; NaN for silence
    std::vector<double> sinceOnset; // how long the note has been held, for its vibrato; 0 elsewhere
    double last = std::nan ("");
    for (const auto& segment : melody)
    {
        if (segment.note < 0)
        {
            pitch.insert (pitch.end(), (size_t) (segment.seconds * rate), std::nan (""));
            sinceOnset.insert (sinceOnset.end(), (size_t) (segment.seconds * rate), 0.0);
            out.note.insert (out.note.end(), (size_t) (segment.seconds * rate), -1);
            last = std::nan ("");
            continue;
        }
        const auto glide = std::isnan (last) ? 0 : (size_t) (segment.glideSeconds * rate);
        for (size_t i = 0; i < glide; ++i)
        {
            const auto t = (double) i / (double) glide;
            pitch.push_back (last + (segment.note - last) * (0.5 - 0.5 * std::cos (testsignals::twoPi / 2.0 * t)));
            sinceOnset.push_back (0.0);
            out.note.push_back (-1);
        }
        out.onsets.push_back ((std::int64_t) pitch.size());
        pitch.insert (pitch.end(), (size_t) (segment.seconds * rate), (double) segment.note);
        for (size_t i = 0; i < (size_t) (segment.seconds * rate); ++i)
            sinceOnset.push_back ((double) i / rate);
        out.note.insert (out.note.end(), (size_t) (segment.seconds * rate), segment.note);
        last = segment.note;
    }

    // Vowel "ah": F1, F2, F3 with their bandwidths.
    detail::Resonator formants[] = { { 730.0, 90.0, rate }, { 1090.0, 110.0, rate }, { 2440.0, 160.0, rate } };
    const auto attack = 0.005 * rate, release = 0.01 * rate;
    out.audio.resize (pitch.size());
    double phase = 0.0, envelope = 0.0;
    for (size_t i = 0; i < pitch.size(); ++i)
    {
        const auto silent = std::isnan (pitch[i]);
        envelope = silent ? std::max (0.0, envelope - 1.0 / release) : std::min (1.0, envelope + 1.0 / attack);
        // As a singer's, the vibrato starts from the note itself; glides have none.
        const auto cents = style.vibratoCents * std::sin (testsignals::twoPi * style.vibratoHz * sinceOnset[i]);
        const auto f = frequencyOf ((silent ? 60.0 : pitch[i]) + cents / 100.0);
        phase = std::fmod (phase + testsignals::twoPi * f / rate, testsignals::twoPi * 64.0);

        // Partials below 0.45 of the rate only: none may fold back.
        const auto partials = std::min (style.source == Source::sung ? 40 : 12, (int) (0.45 * rate / f));
        double s = 0.0;
        for (int h = 1; h <= partials; ++h)
            s += std::sin (h * phase) / (style.source == Source::sung ? (double) h * h : (double) h);
        if (style.source == Source::sung)
            s = 0.2 * s + formants[0].process (s) + 0.5 * formants[1].process (s) + 0.25 * formants[2].process (s);
        out.audio[i] = (float) (envelope * s);
    }

    const auto peak = testsignals::peak (out.audio.data(), out.audio.size());
    if (peak > 0.0f)
        for (auto& x : out.audio)
            x *= style.amplitude / peak;
    return out;
}

// Each note held for `seconds` with a silence after it: onsets from nothing.
inline std::vector<Segment> separateNotes (const std::vector<int>& notes, double seconds, double silence)
{
    std::vector<Segment> melody;
    for (auto n : notes)
    {
        melody.push_back ({ n, seconds });
        melody.push_back ({ -1, silence });
    }
    return melody;
}

// The notes one after another, each reached by a glide of `glideSeconds` (0: a step).
inline std::vector<Segment> legato (const std::vector<int>& notes, double seconds, double glideSeconds)
{
    std::vector<Segment> melody;
    for (auto n : notes)
        melody.push_back ({ n, seconds, glideSeconds });
    return melody;
}
// The note, within two semitones of `around`, whose first three partials hold the most power
// in the stretch: which note a shifted voice sings, told from its neighbours.
inline int strongestNoteNear (const float* x, int n, int around, double rate)
{
    int best = around;
    double bestPower = -1.0;
    for (int note = around - 2; note <= around + 2; ++note)
    {
        double power = 0.0;
        for (int h = 1; h <= 3; ++h)
            power += testsignals::energyAt (x, (std::size_t) n, h * frequencyOf (note), rate);
        if (power > bestPower)
            best = note, bestPower = power;
    }
    return best;
}
} // namespace trackersignals
