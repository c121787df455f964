#include "engine/VoiceEngine.h"
#include "FormantWarp.h"
#include "LiveMeasures.h"
#include "PitchAnalysis.h"
#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "TrackerSignals.h"
#include "engine/LiveVoices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The Voice engine as a singer's harmony in a host that compensates its latency: in tune,
// clean, with the note from its start, through the consonants, lined up with the dry voice.
using namespace testhost;
using namespace intervals;

namespace
{
constexpr double rate = 48000.0;

struct Voice
{
    bool high;
    int interval;
    int semitones() const { return high ? interval + 1 : -(interval + 1); }
};

// A processor on the Voice engine (or another), mono, one voice heard (the other at -60 dB),
// voices only.
std::unique_ptr<QBMorvaneAudioProcessor> voiceProcessor (const Voice& voice, int block = 512, double at = rate,
                                                         Engine engine = Engine::voice)
{
    auto processor = makePrepared (at, block, 1);
    setParameter (*processor, engineID, (float) engine);
    setParameter (*processor, voice.high ? hiIntervalID : loIntervalID, (float) voice.interval);
    setParameter (*processor, voice.high ? loVolID : hiVolID, -60.0f);
    setParameter (*processor, mixID, 100.0f);
    processor->prepareToPlay (at, block);
    return processor;
}

// What the host's timeline holds: the output moved back by the latency reported.
std::vector<float> renderCompensated (QBMorvaneAudioProcessor& processor, const std::vector<float>& input,
                                      int block = 512)
{
    const auto latency = processor.getLatencySamples();
    juce::AudioBuffer<float> buffer (1, (int) input.size() + latency);
    buffer.clear();
    buffer.copyFrom (0, 0, input.data(), (int) input.size());
    const auto output = run (processor, buffer, block);
    return { output.getReadPointer (0) + latency, output.getReadPointer (0) + latency + input.size() };
}

std::vector<float> sung (const std::vector<trackersignals::Segment>& melody, double vibratoCents,
                         std::vector<std::int64_t>* onsets = nullptr, double at = rate)
{
    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    style.vibratoCents = vibratoCents;
    auto material = trackersignals::render (melody, at, style);
    if (onsets != nullptr)
        *onsets = material.onsets;
    return std::move (material.audio);
}
} // namespace

TEST (VoiceEngine, VoicesAreInTuneCleanAndFollowVibrato)
{
    struct Case
    {
        int note;
        Voice voice;
    };
    const Case cases[] = { { 44, { false, P8 } }, { 44, { true, P5 } },  { 57, { false, P5 } },
                           { 57, { true, M3 } },  { 57, { true, P8 } },  { 69, { false, m3 } },
                           { 69, { true, m2 } },  { 81, { false, P8 } }, { 84, { true, P5 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + ", " + std::to_string (c.voice.semitones()) + " semitones");
        const auto shifted = trackersignals::frequencyOf (c.note + c.voice.semitones());

        auto steady = voiceProcessor (c.voice);
        const auto still = renderCompensated (*steady, sung ({ { c.note, 2.5 } }, 0.0));
        const auto analysis = pitchanalysis::analyse (still.data() + (std::size_t) (0.5 * rate), rate, shifted, 40);
        EXPECT_LE (std::abs (analysis.centsError), 1.0);
        EXPECT_LE (10.0 * std::log10 (1.0 - analysis.purity), -45.0) << "dB outside the partials";

        // The pitch on a vibrato alone; the timing on one with a tremolo too, for the envelopes
        // to show.
        const auto vibrato = sung ({ { c.note, 3.0 } }, 50.0);
        auto tremolo = vibrato;
        livemeasures::addTremolo (tremolo, rate);
        const auto from = (std::size_t) (0.5 * rate), to = vibrato.size() - (std::size_t) (0.1 * rate);
        auto following = voiceProcessor (c.voice);
        EXPECT_LE (livemeasures::followingErrorCents (vibrato, renderCompensated (*following, vibrato), rate, from, to,
                                                      c.note, c.voice.semitones()),
                   3.0)
            << "cents RMS";
        auto timed = voiceProcessor (c.voice);
        const auto delays = livemeasures::envelopeDelays (tremolo, renderCompensated (*timed, tremolo), rate, from, to);
        EXPECT_LE (std::abs (delays.meanMs), 2.0);
        EXPECT_LE (std::abs (delays.worstMs), 3.0);
    }
}

// Each note from silence: the voice sounds with the dry note, within 5 ms, from 82 Hz to 1 kHz.
TEST (VoiceEngine, EachVoiceSoundsFromItsNotesStart)
{
    for (const auto base : { 40, 52, 64, 76, 83 })
    {
        SCOPED_TRACE ("around note " + std::to_string (base));
        const std::vector<int> notes { base, base + 2, base - 1, base };
        std::vector<std::int64_t> onsets;
        auto melody = trackersignals::separateNotes (notes, 0.35, 0.1);
        melody.insert (melody.begin(), { -1, 0.1 });
        const auto input = sung (melody, 30.0, &onsets);
        for (const auto& v : { Voice { true, M3 }, Voice { false, P8 } })
        {
            auto processor = voiceProcessor (v);
            const auto voice = renderCompensated (*processor, input);
            const auto voiceLevel = livemeasures::envelope (voice, rate, 0.002);
            const auto dryLevel = livemeasures::envelope (input, rate, 0.002);
            for (size_t i = 0; i < notes.size(); ++i)
            {
                const auto onset = (std::size_t) onsets[i], end = onset + (std::size_t) (0.35 * rate);
                const auto voiceSettled =
                    livemeasures::settledLevel (voiceLevel, onset + (std::size_t) (0.1 * rate), end);
                const auto drySettled = livemeasures::settledLevel (dryLevel, onset + (std::size_t) (0.1 * rate), end);
                const auto voiceAt =
                    livemeasures::timeToSound (voiceLevel, onset - (std::size_t) (0.02 * rate), end, voiceSettled);
                const auto dryAt =
                    livemeasures::timeToSound (dryLevel, onset - (std::size_t) (0.02 * rate), end, drySettled);
                ASSERT_GE (voiceAt, 0) << "note " << i;
                EXPECT_LE (std::abs ((double) (voiceAt - dryAt)) * 1000.0 / rate, 5.0)
                    << "ms, note " << i << ", " << v.semitones() << " semitones";
            }
        }
    }
}

namespace
{
// A consonant: noise, high-passed as a fricative's, between notes.
std::vector<float> fricative (std::size_t length, unsigned seed, float amplitude)
{
    const auto white = testsignals::noise (length, seed, amplitude);
    std::vector<float> x (length, 0.0f);
    for (std::size_t i = 1; i < length; ++i)
        x[i] = 0.5f * (white[i] - 0.9f * white[i - 1]);
    return x;
}

double meanSquare (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return sum / (double) (to - from);
}

double correlation (const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (auto i = from; i < to; ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return ab / std::sqrt (aa * bb + 1e-30);
}

} // namespace

// Consonants between the notes of a line, and a breath: each voice sings them at the input's
// level and its own volume, not in phase with the dry voice or the other voice, and goes in
// and out of them without a click. On Voice, with its look-ahead, and on Live, which has none.
TEST (UnvoicedInput, VoicesCarryConsonantsAndBreathsAtTheInputsLevelWithoutCopyingThem)
{
    const std::vector<int> notes { 57, 60, 62, 64 };
    const auto gapSeconds = 0.09;
    std::vector<std::int64_t> onsets;
    auto melody = trackersignals::separateNotes (notes, 0.4, gapSeconds);
    melody.insert (melody.begin(), { -1, 0.1 });
    melody.push_back ({ -1, 0.1 });
    auto input = sung (melody, 20.0, &onsets);
    // A fricative in each gap but the last, which is a breath: quieter, low-passed noise.
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    for (std::size_t i = 0; i < onsets.size(); ++i)
    {
        const auto start = (std::size_t) onsets[i] + (std::size_t) (0.4 * rate);
        const auto length = std::min ((std::size_t) (gapSeconds * rate), input.size() - start);
        auto noise =
            i + 1 < onsets.size() ? fricative (length, 11 + (unsigned) i, 0.2f) : testsignals::noise (length, 5, 0.05f);
        if (i + 1 == onsets.size())
            for (std::size_t k = 1; k < noise.size(); ++k)
                noise[k] = 0.9f * noise[k - 1] + 0.1f * noise[k];
        for (std::size_t k = 0; k < length; ++k)
            input[start + k] += noise[k];
        stretches.emplace_back (start, start + length);
    }

    struct Case
    {
        Engine engine;
        Voice voice;
        float volumeDb;
    };
    for (const auto& c : { Case { Engine::voice, { true, P5 }, 0.0f }, Case { Engine::voice, { false, P8 }, -6.0f },
                           Case { Engine::live, { true, P5 }, 0.0f }, Case { Engine::live, { false, P8 }, -6.0f } })
    {
        SCOPED_TRACE ((c.engine == Engine::live ? "Live, " : "Voice, ") + std::to_string (c.voice.semitones()) +
                      " semitones");
        auto processor = voiceProcessor (c.voice, 512, rate, c.engine);
        setParameter (*processor, c.voice.high ? hiVolID : loVolID, c.volumeDb);
        const auto voice = renderCompensated (*processor, input);
        // Both voices heard: the other at its own volume, for how the two add.
        auto both = voiceProcessor (c.voice, 512, rate, c.engine);
        setParameter (*both, c.voice.high ? loVolID : hiVolID, 0.0f);
        const auto other = [&]
        {
            auto pair = renderCompensated (*both, input);
            for (std::size_t i = 0; i < pair.size(); ++i)
                pair[i] -= voice[i] * std::pow (10.0f, -c.volumeDb / 20.0f);
            return pair;
        }();

        const auto gain = std::pow (10.0, c.volumeDb / 20.0);
        for (std::size_t s = 0; s < stretches.size(); ++s)
        {
            // Inside the stretch, clear of the crossfades and of the notes' tails.
            const auto from = stretches[s].first + (std::size_t) (0.02 * rate);
            const auto to = stretches[s].second - (std::size_t) (0.01 * rate);
            const auto levelDb =
                10.0 * std::log10 (meanSquare (voice, from, to) / (gain * gain * meanSquare (input, from, to)));
            EXPECT_LE (std::abs (levelDb), 3.0) << "dB against the input, stretch " << s;
            EXPECT_LT (std::abs (correlation (voice, input, from, to)), 0.3) << "with the dry voice, stretch " << s;
            EXPECT_LT (std::abs (correlation (voice, other, from, to)), 0.3) << "with the other voice, stretch " << s;

            // In and out: no step larger than the input's own around the crossing, shifted.
            for (const auto edge : { stretches[s].first, stretches[s].second })
            {
                const auto around = (std::size_t) (0.015 * rate);
                EXPECT_LE (livemeasures::largestStep (voice, edge - around, edge + around),
                           2.0 * gain * livemeasures::largestStep (input, edge - around, edge + around))
                    << "stretch " << s << (edge == stretches[s].first ? ", in" : ", out");
            }
        }
    }
}

// At every rate the engine reports its look-ahead, 50 ms, never more than Studio's latency; at
// a mix of 0 the output is the input that much later, to the sample, and at 100 % the voice
// keeps time with the dry voice the host lines up.
TEST (VoiceEngine, ReportsItsLatencyAtEveryRateAndLinesTheDryPathUpToTheSample)
{
    for (const auto at : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) at) + " Hz");
        const auto studioLatency = makePrepared (at, 512, 2)->getLatencySamples();
        auto processor = makePrepared (at, 512, 2);
        setParameter (*processor, engineID, (float) Engine::voice);
        setParameter (*processor, mixID, 0.0f);
        processor->prepareToPlay (at, 512);
        const auto latency = processor->getLatencySamples();
        EXPECT_EQ (latency, (int) std::floor (0.05 * at + 0.5));
        EXPECT_LE (latency, studioLatency);

        const auto length = (int) (0.3 * at);
        const auto noise = testsignals::noise ((std::size_t) length, 3, 0.3f);
        juce::AudioBuffer<float> buffer (2, length);
        for (int i = 0; i < length; ++i)
        {
            buffer.setSample (0, i, noise[(std::size_t) i]);
            buffer.setSample (1, i, -0.5f * noise[(std::size_t) (length - 1 - i)]);
        }
        const auto output = run (*processor, buffer, 512);
        int differing = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                differing += output.getSample (ch, i) != (i < latency ? 0.0f : buffer.getSample (ch, i - latency));
        EXPECT_EQ (differing, 0);

        auto voiced = voiceProcessor ({ true, P5 }, 512, at);
        auto tone = sung ({ { 57, 1.5 } }, 30.0, nullptr, at);
        livemeasures::addTremolo (tone, at);
        const auto voice = renderCompensated (*voiced, tone);
        const auto delays = livemeasures::envelopeDelays (tone, voice, at, (std::size_t) (0.3 * at),
                                                          tone.size() - (std::size_t) (0.05 * at));
        EXPECT_LE (std::abs (delays.meanMs), 2.0);
    }
}

// Cut into blocks of any size, the Voice engine sings the same samples.
TEST (VoiceEngine, SamplesDoNotDependOnTheBlockSize)
{
    auto input = sung (trackersignals::separateNotes ({ 52, 59, 64, 71 }, 0.3, 0.05), 40.0);
    const auto noise = testsignals::noise (input.size(), 4, 0.05f);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] += (i / 4800) % 7 == 3 ? noise[i] : 0.0f;
    std::vector<float> first;
    for (const auto block : { 512, 64, 1001, 7 })
    {
        auto processor = voiceProcessor ({ true, m3 }, block);
        setParameter (*processor, loVolID, -6.0f);
        const auto output = renderCompensated (*processor, input, block);
        if (first.empty())
            first = output;
        else
            EXPECT_TRUE (output == first) << "block " << block;
    }
}

// A knob turned while a note is held: the voice moves to the new interval where the host lines
// the change up with the dry voice, within a period of it, with no gap in between and no step
// in the waveform that the note does not have.
TEST (VoiceEngine, AnIntervalChangeMovesTheVoiceAtOnceWithoutAGapOrAClick)
{
    const auto input = sung ({ { 57, 2.0 } }, 0.0);
    const auto block = 256;
    auto processor = voiceProcessor ({ true, M3 }, block);
    const auto latency = processor->getLatencySamples();
    const auto changeAt = (int) (1.0 * rate) / block * block;
    juce::AudioBuffer<float> buffer (1, (int) input.size() + latency);
    buffer.clear();
    buffer.copyFrom (0, 0, input.data(), (int) input.size());
    juce::MidiBuffer midi;
    for (int pos = 0; pos < buffer.getNumSamples(); pos += block)
    {
        if (pos == changeAt)
            setParameter (*processor, hiIntervalID, (float) P5);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 1, pos,
                                       std::min (block, buffer.getNumSamples() - pos));
        processor->processBlock (view, midi);
    }
    const std::vector<float> voice (buffer.getReadPointer (0) + latency,
                                    buffer.getReadPointer (0) + latency + input.size());
    const auto at = (std::size_t) changeAt;
    const auto ms = [] (double m) { return (std::size_t) (m * rate / 1000.0); };
    EXPECT_EQ (trackersignals::strongestNoteNear (voice.data() + at - ms (200), (int) ms (190), 61, rate), 61);
    EXPECT_EQ (trackersignals::strongestNoteNear (voice.data() + at + ms (5), (int) ms (190), 64, rate), 64);

    const auto level = livemeasures::envelope (voice, rate, 0.002);
    const auto settled = livemeasures::settledLevel (level, at - ms (300), at - ms (50));
    for (auto i = at - ms (20); i < at + ms (20); ++i)
        ASSERT_GT (level[i], 0.5 * settled)
            << (double) ((std::int64_t) i - (std::int64_t) at) * 1000.0 / rate << " ms from the change";
    EXPECT_LE (livemeasures::largestStep (voice, at - ms (20), at + ms (20)),
               1.2 * livemeasures::largestStep (voice, at + ms (100), at + ms (500)));
}

namespace
{
// A C major triad in just intonation on C4: every partial a harmonic of C2 (65.4 Hz), whose
// period is longer than any note the engine follows.
std::vector<float> justTriad (std::size_t length)
{
    const auto root = trackersignals::frequencyOf (36);
    std::vector<float> chord (length, 0.0f);
    for (const auto multiple : { 4, 5, 6 })
    {
        const auto tone = testsignals::harmonicTone (root * multiple, rate, length, 8, 0.15f);
        for (std::size_t i = 0; i < length; ++i)
            chord[i] += tone[i];
    }
    return chord;
}
} // namespace

// Input with no one period, a chord or noise: the voices sing it unshifted, at its level, apart
// from the dry voice, and add nothing to it (no partial the chord does not have).
TEST (VoiceEngine, InputWithNoSinglePeriodIsSungUnshiftedApartFromTheDryVoice)
{
    const auto length = (std::size_t) (2.5 * rate);
    const std::pair<const char*, std::vector<float>> inputs[] = { { "a chord", justTriad (length) },
                                                                  { "noise", testsignals::noise (length, 8, 0.2f) } };
    for (const auto& [what, input] : inputs)
        for (const auto& v : { Voice { true, P5 }, Voice { false, P8 } })
        {
            SCOPED_TRACE (std::string (what) + ", " + std::to_string (v.semitones()) + " semitones");
            auto processor = voiceProcessor (v);
            const auto voice = renderCompensated (*processor, input);
            const auto from = (std::size_t) (0.3 * rate), to = length;
            EXPECT_LE (std::abs (10.0 * std::log10 (meanSquare (voice, from, to) / meanSquare (input, from, to))), 3.0)
                << "dB against the input";
            EXPECT_LT (std::abs (correlation (voice, input, from, to)), 0.3);
            if (what == inputs[0].first)
            {
                const auto analysis =
                    pitchanalysis::analyse (voice.data() + from, rate, trackersignals::frequencyOf (36), 60);
                EXPECT_LE (10.0 * std::log10 (1.0 - analysis.purity), -40.0) << "dB outside the chord's partials";
            }
        }
}

// The formants stay where the singer's were on every interval, up and down, at a man's and
// at a woman's pitch: the voice's long-term spectral envelope laid over the input's within
// 5 % of where it was (a plain shift moves it by the interval's ratio, up to twice or half).
TEST (VoiceEngine, KeepsTheFormantsOnEveryInterval)
{
    formantwarp::Settings settings;
    // Voices down to 55 Hz count as voiced, over frames that hold two of their periods.
    settings.lowestPitchHz = 45.0;
    settings.frameSeconds = 0.06;
    for (const auto note : { 45, 57 })
    {
        const auto input = sung ({ { note, 3.0 } }, 30.0);
        const auto from = (std::size_t) (0.3 * rate);
        const auto heard = formantwarp::longTermEnvelope (input.data() + from, input.size() - from, rate, settings);
        for (const auto high : { false, true })
#if MORVANE_SANITIZED
            // The sanitizers look for memory errors, which take the same paths on every interval.
            for (const auto interval : { M3, P5, P8 })
#else
            for (int interval = m2; interval <= P8; ++interval)
#endif
            {
                const Voice v { high, interval };
                auto processor = voiceProcessor (v);
                const auto voice = renderCompensated (*processor, input);
                const auto warp = formantwarp::warpBetween (
                    heard, formantwarp::longTermEnvelope (voice.data() + from, voice.size() - from, rate, settings),
                    settings);
                EXPECT_NEAR (warp.factor, 1.0, 0.05) << "note " << note << ", " << v.semitones() << " semitones";
            }
    }
}

namespace
{
// One voice of an engine on its own, mono, compensated by its latency.
template <typename Engine>
std::vector<float> renderEngine (const std::vector<float>& input, const Voice& v, float character)
{
    const auto ratio = std::pow (2.0f, (float) v.semitones() / 12.0f);
    Engine engine;
    engine.prepare (rate, 1, 512, { v.high ? 1.0f : ratio, v.high ? ratio : 1.0f, 1.0f, 1.0f },
                    { true, true, false, false }, false);
    engine.setCharacter ({ character, character, 1.0f, 1.0f });
    const auto latency = (std::size_t) engine.getLatencySamples();
    std::vector<float> padded (input.begin(), input.end()), low (input.size() + latency), high (low.size());
    padded.resize (low.size(), 0.0f);
    for (std::size_t pos = 0; pos < padded.size(); pos += 512)
    {
        const auto n = (int) std::min<std::size_t> (512, padded.size() - pos);
        const float* in[] = { padded.data() + pos };
        float* lows[] = { low.data() + pos };
        float* highs[] = { high.data() + pos };
        float* const* voices[] = { lows, highs, nullptr, nullptr };
        engine.process (in, voices, 1, n);
    }
    const auto& out = v.high ? high : low;
    return { out.begin() + (std::ptrdiff_t) latency, out.begin() + (std::ptrdiff_t) (latency + input.size()) };
}
} // namespace

// A voice's character moves its formants by the factor asked, measured by the envelope, while
// it sings the same note as without: darker (down to an octave lower) or brighter (up to an
// octave higher), at a man's and a woman's pitch, on both engines that keep the formants.
TEST (VoiceCharacter, MovesTheFormantsByItsFactorAndKeepsThePitch)
{
    formantwarp::Settings settings;
    settings.lowestPitchHz = 45.0;
    settings.frameSeconds = 0.06;
    using Render = std::vector<float> (*) (const std::vector<float>&, const Voice&, float);
    const std::pair<const char*, Render> engines[] = { { "Voice", &renderEngine<VoiceEngine> },
                                                       { "Live", &renderEngine<LiveVoices> } };
    // A man's range (98 and 117 Hz) on the intervals down a low voice takes and a fifth up, at
    // the characters of a darker low voice and a brighter high one; then 110 and 220 Hz.
    struct Case
    {
        int note;
        std::vector<Voice> voices;
        std::vector<int> characters;
    };
    const Case cases[] = { { 43, { { false, M3 }, { false, P5 }, { false, P8 }, { true, P5 } }, { -5, 7 } },
                           { 46, { { false, M3 }, { false, P5 }, { false, P8 }, { true, P5 } }, { -5, 7 } },
                           { 45, { { true, P5 }, { false, P8 } }, { -12, -5, 4, 12 } },
                           { 57, { { true, P5 }, { false, P8 } }, { -12, -5, 4, 12 } } };
    for (const auto& [note, voicesOfNote, characters] : cases)
    {
        const auto input = sung ({ { note, 3.0 } }, 0.0);
        const auto from = (std::size_t) (0.3 * rate);
        const auto heard = formantwarp::longTermEnvelope (input.data() + from, input.size() - from, rate, settings);
        for (const auto& [name, renderWith] : engines)
            for (const auto& v : voicesOfNote)
                for (const auto semitones : characters)
                {
                    SCOPED_TRACE (std::string (name) + ", note " + std::to_string (note) + ", " +
                                  std::to_string (v.semitones()) + " semitones, character " +
                                  std::to_string (semitones));
                    const auto factor = std::pow (2.0f, (float) semitones / 12.0f);
                    const auto voice = renderWith (input, v, factor);
                    const auto warp = formantwarp::warpBetween (
                        heard, formantwarp::longTermEnvelope (voice.data() + from, voice.size() - from, rate, settings),
                        settings);
                    EXPECT_NEAR (warp.factor / factor, 1.0, 0.05);
                    const auto analysis =
                        pitchanalysis::analyse (voice.data() + (std::size_t) (0.5 * rate), rate,
                                                trackersignals::frequencyOf (note + v.semitones()), 30);
                    EXPECT_LE (std::abs (analysis.centsError), 1.0);
                }
    }
}
