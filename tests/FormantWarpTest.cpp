// The formant warp (FormantWarp.h) on sung vowels of our own: a voice resampled by r measures r,
// the same vowel sung at another note measures 1, level does not count, and where nothing is
// voiced nothing is measured.
#include "FormantWarp.h"
#include "TestSignals.h"
#include "TrackerSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <vector>

namespace
{
using trackersignals::Segment;
using trackersignals::Source;

const double rates[] = { 44100.0, 48000.0, 96000.0 };
// Down to a telephone's, whose band leaves a 660 Hz voice five partials between 250 Hz and 3.6 kHz.
const double everyRate[] = { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 };

// Three cycles of the vibrato: held notes long enough for a voice read twice as fast to keep
// some 30 frames.
const double noteSeconds = 0.6;

// The vowel "ah" with a singer's vibrato, so that each frame's partials fall a little apart.
std::vector<float> sung (const std::vector<Segment>& melody, double rate, Source source = Source::sung)
{
    trackersignals::Style style;
    style.source = source;
    style.vibratoCents = 25.0;
    return trackersignals::render (melody, rate, style).audio;
}

std::vector<float> held (int note, double rate, Source source = Source::sung)
{
    return sung ({ { note, noteSeconds } }, rate, source);
}

// The signal read `ratio` times as fast, as a plain pitch shift by resampling does: every
// frequency, the formants' with the partials', times the ratio. Windowed-sinc interpolation
// (Blackman window, 24 zero crossings a side), its cutoff brought under the new Nyquist
// frequency when reading faster so that nothing folds back. The sine and the window's cosine
// turn by a fixed angle from tap to tap, so they are rotated rather than recomputed.
std::vector<float> resampled (const std::vector<float>& x, double ratio)
{
    const auto pi = testsignals::twoPi / 2.0;
    const auto cutoff = 0.95 * std::min (1.0, 1.0 / ratio);
    const auto reach = (long) std::ceil (24.0 / cutoff);
    const auto sincTurn = std::polar (1.0, -pi * cutoff), windowTurn = std::polar (1.0, -pi / (double) reach);
    std::vector<float> out ((std::size_t) ((double) (x.size() - 1) / ratio));
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const auto t = (double) i * ratio;
        auto k = (long) std::floor (t) - reach + 1;
        auto d = t - (double) k;
        auto sine = std::polar (1.0, pi * cutoff * d), window = std::polar (1.0, pi * d / (double) reach);
        double sum = 0.0;
        for (; d > -(double) reach; ++k, d -= 1.0, sine *= sincTurn, window *= windowTurn)
        {
            if (k < 0 || k >= (long) x.size())
                continue;
            const auto a = pi * cutoff * d;
            const auto sinc = std::abs (a) < 1e-9 ? 1.0 : sine.imag() / a;
            const auto c = window.real();
            sum += x[(std::size_t) k] * cutoff * sinc * (0.42 + 0.5 * c + 0.08 * (2.0 * c * c - 1.0));
        }
        out[i] = (float) sum;
    }
    return out;
}

formantwarp::Envelope envelopeOf (const std::vector<float>& x, double rate)
{
    return formantwarp::longTermEnvelope (x.data(), x.size(), rate);
}

formantwarp::Warp warpOf (const std::vector<float>& input, const std::vector<float>& voice, double rate)
{
    return formantwarp::envelopeWarp (input.data(), input.size(), voice.data(), voice.size(), rate);
}

TEST (FormantWarp, AResampledVoiceMeasuresItsRatio)
{
    struct Material
    {
        const char* name;
        std::vector<Segment> melody;
        double lowestHz;
        double tolerance;
    };
    const Material materials[] = {
        { "A2, 110 Hz", { { 45, noteSeconds } }, 110.0, 0.01 },
        { "A3, 220 Hz", { { 57, noteSeconds } }, 220.0, 0.01 },
        { "E4, 330 Hz", { { 64, noteSeconds } }, 329.6, 0.01 },
        // Less closely: the frames that straddle a change of note hold two pitches, and a voice
        // read twice as fast has twice as many of them (1.9 % at 96 kHz; 0.1 % with notes of
        // 0.6 s instead of 0.15).
        { "A3 C4 E4 D4, legato", trackersignals::legato ({ 57, 60, 64, 62 }, 0.15, 0.05), 220.0, 0.03 },
    };
    const double ratios[] = { 0.5, 0.667, 0.79, 1.26, 1.5, 2.0 };
    for (auto rate : everyRate)
        for (const auto& material : materials)
        {
            const auto input = sung (material.melody, rate);
            const auto envelope = envelopeOf (input, rate);
            for (auto ratio : ratios)
            {
                // 55 Hz is below what the measure takes for a voice (see MeasuresNothingWithoutAVoice).
                if (material.lowestHz * ratio < formantwarp::Settings {}.lowestPitchHz)
                    continue;
                const auto warp = formantwarp::warpBetween (envelope, envelopeOf (resampled (input, ratio), rate));
                const auto where = ::testing::Message() << material.name << " resampled by " << ratio << " at " << rate;
                EXPECT_NEAR (warp.factor / ratio, 1.0, material.tolerance) << where;
                // Nothing but the warp tells a resampled voice from its input.
                EXPECT_LT (warp.residualDb, 0.5) << where;
            }
        }
}

// Pairs with one of the two at 220 Hz or below: the measure tells formants apart no finer than
// the partials of the lower voice (FormantWarp.h).
TEST (FormantWarp, TheSameVowelAtAnotherNoteMeasuresOne)
{
    struct Pair
    {
        int input, voice;
    };
    const Pair pairs[] = {
        { 45, 38 }, { 45, 40 },                                     // 110 Hz: a fifth and a fourth down
        { 45, 49 }, { 45, 52 }, { 45, 57 },                         // a third, a fifth, an octave up
        { 57, 45 }, { 57, 52 }, { 57, 61 }, { 57, 64 }, { 57, 69 }, // 220 Hz: both ways
        { 64, 52 }, { 64, 57 }, { 64, 59 },                         // 330 Hz: an octave, a fifth, a fourth down
    };
    for (auto rate : rates)
    {
        std::map<int, formantwarp::Envelope> envelopes;
        for (const auto& pair : pairs)
            for (auto note : { pair.input, pair.voice })
                if (envelopes.count (note) == 0)
                    envelopes[note] = envelopeOf (held (note, rate), rate);
        for (const auto& pair : pairs)
            EXPECT_NEAR (formantwarp::warpBetween (envelopes[pair.input], envelopes[pair.voice]).factor, 1.0, 0.015)
                << "note " << pair.input << " sung as " << pair.voice << " at " << rate;
    }
}

TEST (FormantWarp, LevelDoesNotCount)
{
    const auto rate = 48000.0;
    const auto input = held (57, rate);
    const auto voice = resampled (input, 1.26);
    const auto reference = warpOf (input, voice, rate);
    for (auto gain : { 0.01f, 0.1f, 4.0f })
    {
        auto scaled = voice;
        for (auto& x : scaled)
            x *= gain;
        const auto warp = warpOf (input, scaled, rate);
        EXPECT_NEAR (warp.factor, reference.factor, 1e-3 * reference.factor) << "gain " << gain;
        EXPECT_NEAR (warp.residualDb, reference.residualDb, 0.05) << "gain " << gain;
    }
}

// A tilt of the spectrum is no warp of it: what the warp cannot lay over the input is left,
// and it is the tilt's spread over the partials that were compared.
TEST (FormantWarp, WhatTheWarpCannotExplainIsLeft)
{
    const auto rate = 48000.0;
    const auto input = held (57, rate);
    // The first difference: 20 log10 (2 sin (pi f / rate)) dB added at every frequency.
    std::vector<float> voice (input.size());
    for (std::size_t i = 1; i < input.size(); ++i)
        voice[i] = input[i] - input[i - 1];
    const auto warp = warpOf (input, voice, rate);

    const auto pitch = envelopeOf (voice, rate).pitchHz;
    std::vector<double> tilt;
    for (double f = std::ceil (250.0 / pitch) * pitch; f <= 4000.0; f += pitch)
        tilt.push_back (20.0 * std::log10 (2.0 * std::sin (testsignals::twoPi / 2.0 * f / rate)));
    double mean = 0.0, spread = 0.0;
    for (auto t : tilt)
        mean += t / (double) tilt.size();
    for (auto t : tilt)
        spread += (t - mean) * (t - mean) / (double) tilt.size();

    // The tilt leans the fit a little, as the formants' differences from it are not
    // independent of frequency either: the rest is left.
    EXPECT_NEAR (warp.factor, 1.0, 0.03);
    EXPECT_NEAR (warp.residualDb, std::sqrt (spread), 0.3);
}

// Frames 30 dB under the loudest do not count, though voiced: here another instrument's bleed
// after the voice, whose partials at 1/h carry no formants at all.
TEST (FormantWarp, QuietFramesDoNotCount)
{
    const auto rate = 48000.0;
    // The note let go, so that no frame holds it cut off.
    const auto input = sung ({ { 57, noteSeconds }, { -1, 0.1 } }, rate);
    auto voice = resampled (input, 1.26);
    for (auto x : held (61, rate, Source::harmonic))
        voice.push_back (0.01f * x);
    const auto warp = warpOf (input, voice, rate);
    EXPECT_NEAR (warp.factor / 1.26, 1.0, 0.01);
    EXPECT_LT (warp.residualDb, 0.5);
}

TEST (FormantWarp, MeasuresNothingWithoutAVoice)
{
    const auto rate = 44100.0;
    const auto tone = held (57, rate);
    struct Case
    {
        const char* name;
        std::vector<float> input, voice;
    };
    const Case cases[] = {
        { "silent voice", tone, std::vector<float> ((std::size_t) rate, 0.0f) },
        { "silent input", std::vector<float> ((std::size_t) rate, 0.0f), tone },
        { "noise", tone, testsignals::noise ((std::size_t) rate) },
        { "voice shorter than a frame", tone, std::vector<float> (tone.begin(), tone.begin() + (long) (0.03 * rate)) },
        { "55 Hz, below the lowest pitch", tone, resampled (held (45, rate), 0.5) },
    };
    for (const auto& c : cases)
    {
        const auto warp = warpOf (c.input, c.voice, rate);
        EXPECT_TRUE (std::isnan (warp.factor)) << c.name;
        EXPECT_TRUE (std::isnan (warp.residualDb)) << c.name;
        EXPECT_EQ (std::min (envelopeOf (c.input, rate).voicedFrames, envelopeOf (c.voice, rate).voicedFrames), 0u)
            << c.name;
    }
}
} // namespace
