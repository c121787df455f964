#include "LiveMeasures.h"
#include "PitchAnalysis.h"
#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "TrackerSignals.h"
#include "engine/PeriodTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

// The Live engine as a singer on stage meets it: no latency, the dry voice as it comes, the
// voices close behind and in tune, heard from a note's start.
using namespace testhost;
using namespace intervals;

namespace
{
constexpr double rate = 48000.0;

// A processor on the Live engine, mono, one voice heard (the other at -60 dB), voices only.
std::unique_ptr<QBMorvaneAudioProcessor> liveProcessor (bool highHeard, int lowInterval, int highInterval,
                                                        int block = 512)
{
    // The engine, intervals and levels are set between two preparations, so the second one finds
    // the Live engine already chosen and a test does not begin with a switch from the default
    // engine.
    auto processor = makePrepared (rate, block, 1);
    setParameter (*processor, engineID, (float) Engine::live);
    setParameter (*processor, loIntervalID, (float) lowInterval);
    setParameter (*processor, hiIntervalID, (float) highInterval);
    setParameter (*processor, highHeard ? loVolID : hiVolID, -60.0f);
    setParameter (*processor, mixID, 100.0f);
    processor->prepareToPlay (rate, block);
    return processor;
}

// Gives the whole signal to the run in one mono buffer and copies the result out, so callers can
// index input and output by the same sample position.
std::vector<float> render (QBMorvaneAudioProcessor& processor, const std::vector<float>& input, int block = 512)
{
    juce::AudioBuffer<float> buffer (1, (int) input.size());
    buffer.copyFrom (0, 0, input.data(), (int) input.size());
    const auto output = run (processor, buffer, block);
    return { output.getReadPointer (0), output.getReadPointer (0) + output.getNumSamples() };
}

// Onsets are sample positions in the returned audio, written only when the caller passes a vector
// for them. Tests that time a voice against a note's start need them; steady tones do not.
std::vector<float> sung (const std::vector<trackersignals::Segment>& melody, double vibratoCents,
                         std::vector<std::int64_t>* onsets = nullptr)
{
    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    style.vibratoCents = vibratoCents;
    auto material = trackersignals::render (melody, rate, style);
    if (onsets != nullptr)
        *onsets = material.onsets;
    // The audio is a member of a local object, which a plain return would copy; the explicit move
    // hands over its storage instead.
    return std::move (material.audio);
}

struct Voice
{
    bool high;
    int interval;
    // Interval values count from zero for one semitone, hence the added one. A high voice with
    // interval 6 sings 7 semitones up, a low voice with interval 11 sings 12 down.
    int semitones() const { return high ? interval + 1 : -(interval + 1); }
};
} // namespace

TEST (LiveEngine, ReportsNoLatencyAndAtMixZeroPassesTheInputGainedToTheSample)
{
    for (const auto block : { 64, 333, 512 })
    {
        auto processor = makePrepared (rate, block, 2);
        // The engine that is active before the switch has to report some latency, otherwise the
        // zero expected further down would prove nothing about the change to Live.
        EXPECT_GT (processor->getLatencySamples(), 0);
        setParameter (*processor, engineID, (float) Engine::live);
        setParameter (*processor, mixID, 0.0f);
        setParameter (*processor, inputID, 3.5f);
        setParameter (*processor, outputID, -2.25f);

        auto input = sung (trackersignals::separateNotes ({ 57, 60, 64 }, 0.3, 0.05), 30.0);
        const auto noise = testsignals::noise (input.size(), 7, 0.1f);
        juce::AudioBuffer<float> buffer (2, (int) input.size());
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            buffer.setSample (0, i, input[(size_t) i]);
            // The right channel is half the left plus noise, so swapped channels, or a mix down to
            // mono, would show up as differing samples.
            buffer.setSample (1, i, input[(size_t) i] * 0.5f + noise[(size_t) i]);
        }
        const auto output = run (*processor, buffer, block);
        // Latency is read after audio has run, once the processor has had blocks in which to act
        // on the engine change.
        EXPECT_EQ (processor->getLatencySamples(), 0) << "block " << block;

        // The two gains come to about 1.496 for 3.5 dB and 0.772 for -2.25 dB.
        const auto in = std::pow (10.0f, 3.5f / 20.0f), out = std::pow (10.0f, -2.25f / 20.0f);
        int differing = 0;
        // Equality is exact, so the product must be formed in this order, input gain first and
        // then output gain: another grouping can round differently in the last bit. A delay of a
        // single sample would also be counted here.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                differing += output.getSample (ch, i) != (buffer.getSample (ch, i) * in) * out ? 1 : 0;
        EXPECT_EQ (differing, 0) << "block " << block;
    }
}

// The engine's targets on steady sung tones a fifth up and an octave down, at 110, 220 and
// 440 Hz: in tune and clean when still; with vibrato and a 6 Hz tremolo, close behind the
// input and following its pitch. It follows a period behind, so its pitch is that late on a
// vibrato: 10.7 cents RMS an octave below 110 Hz, measured over the same span of time as the
// input.
TEST (LiveEngine, VoicesAreInTuneCleanAndCloseBehindTheInput)
{
    struct Case
    {
        int note;
        Voice voice;
    };
    const Case cases[] = { { 45, { true, P5 } },  { 45, { false, P8 } }, { 57, { true, P5 } },
                           { 57, { false, P8 } }, { 69, { true, P5 } },  { 69, { false, P8 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + ", " + std::to_string (c.voice.semitones()) + " semitones");
        const auto shifted = trackersignals::frequencyOf (c.note + c.voice.semitones());

        auto steady =
            liveProcessor (c.voice.high, c.voice.high ? P8 : c.voice.interval, c.voice.high ? c.voice.interval : P5);
        const auto still = render (*steady, sung ({ { c.note, 2.5 } }, 0.0));
        const auto analysis = pitchanalysis::analyse (still.data() + (std::size_t) (0.5 * rate), rate, shifted, 40);
        EXPECT_LE (std::abs (analysis.centsError), 1.0);
        EXPECT_LE (10.0 * std::log10 (1.0 - analysis.purity), -45.0) << "dB outside the partials";

        auto moving =
            liveProcessor (c.voice.high, c.voice.high ? P8 : c.voice.interval, c.voice.high ? c.voice.interval : P5);
        auto input = sung ({ { c.note, 3.0 } }, 50.0);
        livemeasures::addTremolo (input, rate);
        const auto voice = render (*moving, input);
        const auto from = (std::size_t) (0.5 * rate), to = input.size();
        const auto delays = livemeasures::envelopeDelays (input, voice, rate, from, to);
        EXPECT_LE (delays.meanMs, 6.0);
        EXPECT_LE (delays.worstMs, 10.0);
        EXPECT_GE (delays.meanMs, 0.0);
        // A voice above sings the period carried to the moment; a voice below, whose grains hold
        // two of the input's periods read up to a period behind, follows later.
        EXPECT_LE (livemeasures::followingErrorCents (input, voice, rate, from, to, c.note, c.voice.semitones()),
                   c.voice.high ? 5.0 : 12.0)
            << "cents RMS";
    }
}

// A melody sung with vibrato, each note from silence: each voice sings its interval on every
// note, and sounds within 30 ms of the note's start.
TEST (LiveEngine, VoicesSingEachNoteOfAMelodySoonAfterItStarts)
{
    for (const auto base : { 45, 57, 69 })
    {
        SCOPED_TRACE ("around note " + std::to_string (base));
        const std::vector<int> notes { base, base + 2, base + 4, base + 7, base + 5, base };
        std::vector<std::int64_t> onsets;
        const auto input = sung (trackersignals::separateNotes (notes, 0.35, 0.08), 30.0, &onsets);
        auto processor = liveProcessor (true, P8, M3);
        const auto voice = render (*processor, input);
        const auto level = livemeasures::envelope (voice, rate, 0.005);

        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto onset = (std::size_t) onsets[i], end = onset + (std::size_t) (0.35 * rate);
            // The level from 150 ms into the note to its end is the reference against which the
            // voice counts as sounding.
            const auto settled = livemeasures::settledLevel (level, onset + (std::size_t) (0.15 * rate), end);
            const auto toSound = livemeasures::timeToSound (level, onset, end, settled);
            // A negative time would slip under the 30 ms ceiling below, so it is ruled out first.
            EXPECT_GE (toSound, 0) << "note " << i;
            EXPECT_LE (toSound * 1000.0 / rate, 30.0) << "ms, note " << i;
            // Listens from 100 to 300 ms into the note, inside its 350 ms, and expects the major
            // third, four semitones above the sung note.
            EXPECT_EQ (trackersignals::strongestNoteNear (voice.data() + onset + (std::size_t) (0.1 * rate),
                                                          (int) (0.2 * rate), notes[i] + 4, rate),
                       notes[i] + 4)
                << "note " << i;
        }
    }
}

// A note from silence, low to high: with no latency to look ahead by, each voice is heard within
// 5 ms of the note's start, singing it unshifted and apart from the dry voice until its period
// is known, and then on its interval for the rest of the note.
TEST (LiveEngine, EachVoiceIsHeardWithinFiveMillisecondsOfANotesStart)
{
    for (const auto note : { 40, 45, 57, 69, 84 })
    {
        SCOPED_TRACE ("note " + std::to_string (note));
        std::vector<std::int64_t> onsets;
        const auto input = sung ({ { -1, 0.1 }, { note, 0.5 }, { -1, 0.1 } }, 0.0, &onsets);
        auto processor = liveProcessor (true, P8, M3);
        const auto voice = render (*processor, input);
        const auto onset = (std::size_t) onsets[0], end = onset + (std::size_t) (0.5 * rate);
        // Half the level each settles at, the input's own swell taken out.
        const auto heardAfter = [&] (const std::vector<float>& x)
        {
            const auto level = livemeasures::envelope (x, rate, 0.005);
            return livemeasures::timeToSound (
                level, onset, end, livemeasures::settledLevel (level, onset + (std::size_t) (0.2 * rate), end));
        };
        const auto inputHeard = heardAfter (input), voiceHeard = heardAfter (voice);
        ASSERT_GE (inputHeard, 0);
        ASSERT_GE (voiceHeard, 0);
        std::printf ("[ live ] note %d: the voice heard %.2f ms after the input\n", note,
                     (double) (voiceHeard - inputHeard) * 1000.0 / rate);
        EXPECT_LE ((double) (voiceHeard - inputHeard) * 1000.0 / rate, 5.0) << "ms";
        // Into the scatter and over to the grains: no step larger than twice the input's own.
        const auto start = onset - (std::size_t) (0.005 * rate), until = onset + (std::size_t) (0.08 * rate);
        EXPECT_LE (livemeasures::largestStep (voice, start, until),
                   2.0f * livemeasures::largestStep (input, start, until));
        EXPECT_EQ (trackersignals::strongestNoteNear (voice.data() + onset + (std::size_t) (0.2 * rate),
                                                      (int) (0.2 * rate), note + 4, rate),
                   note + 4);
    }
}

// Cut into blocks of any size, the Live voices sing the same samples.
TEST (LiveEngine, SamplesDoNotDependOnTheBlockSize)
{
    const auto input = sung (trackersignals::separateNotes ({ 52, 59, 64, 71 }, 0.3, 0.05), 40.0);
    std::vector<float> first;
    // The output at 512 becomes the reference for the rest. Sizes 1001 and 7 are odd, so their
    // block edges fall at other places in the signal than those of 512 and 64.
    for (const auto block : { 512, 64, 1001, 7 })
    {
        auto processor = liveProcessor (true, M6, m3, block);
        // Brings up the low voice that the helper turned down, so both voices take part in the
        // comparison.
        setParameter (*processor, loVolID, -6.0f);
        const auto output = render (*processor, input, block);
        if (first.empty())
            first = output;
        else
            EXPECT_TRUE (output == first) << "block " << block;
    }
}

// Switching the engine while audio runs: the latency the host sees follows, and the voices
// start again from silence.
TEST (LiveEngine, SwitchingEngineMovesTheLatencyAndRestartsTheVoicesFromSilence)
{
    auto processor = makePrepared (rate, 256, 1);
    const auto studioLatency = processor->getLatencySamples();
    const auto tone = sung ({ { 57, 4.0 } }, 20.0);
    juce::AudioBuffer<float> buffer (1, 256);
    juce::MidiBuffer midi;
    std::vector<float> output;
    auto play = [&] (double seconds)
    {
        for (int n = 0; n < (int) (seconds * rate / 256); ++n)
        {
            // The length of the output so far doubles as the playing position, so the tone
            // continues unbroken across calls and engine switches. Wrapping 256 samples short of
            // the end keeps a full block readable.
            buffer.copyFrom (0, 0, tone.data() + output.size() % (tone.size() - 256), 256);
            processor->processBlock (buffer, midi);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        }
    };
    play (0.5);
    setParameter (*processor, engineID, (float) Engine::live);
    // Half a second is 93 whole blocks, so the switch falls at sample 23808, on a block's edge.
    const auto switchedAt = output.size();
    play (0.5);
    EXPECT_EQ (processor->getLatencySamples(), 0);
    // From silence: quiet for the first millisecond, fully there 100 ms on.
    const auto level = livemeasures::envelope (output, rate, 0.001);
    EXPECT_LT (level[switchedAt + (std::size_t) (0.001 * rate)], 1.0e-6);
    EXPECT_GT (level[switchedAt + (std::size_t) (0.1 * rate)], 1.0e-3);

    setParameter (*processor, engineID, (float) Engine::studio);
    play (0.5);
    EXPECT_EQ (processor->getLatencySamples(), studioLatency);
    // Covers the whole run, both switches included, and stops at the first bad sample instead of
    // reporting thousands.
    for (auto x : output)
        ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= QBMorvaneAudioProcessor::outputLimit);
}

TEST (PeriodTracker, FindsThePeriodOfTonesAcrossTheRangeAndNoneInNoiseOrSilence)
{
    struct Case
    {
        const char* what;
        double frequency; // 0: no period expected
        std::vector<float> signal;
    };
    const auto length = (std::size_t) (0.3 * rate);
    std::vector<Case> cases;
    for (const auto f : { 72.0, 110.0, 261.6, 440.0, 987.8, 1400.0 })
        cases.push_back ({ "tone", f, testsignals::harmonicTone (f, rate, length, 8, 0.3f) });
    cases.push_back ({ "sine", 196.0, testsignals::sine (196.0, rate, length, 0.3f) });
    cases.push_back ({ "noise", 0.0, testsignals::noise (length, 5, 0.3f) });
    cases.push_back ({ "silence", 0.0, std::vector<float> (length, 0.0f) });
    cases.push_back ({ "below the range", 0.0, testsignals::harmonicTone (50.0, rate, length, 8, 0.3f) });
    // Above it, a note repeats at twice its period too, which is in the range: no period either.
    for (const auto f : { 1760.0, 2200.0 })
        cases.push_back ({ "above the range", 0.0, testsignals::sine (f, rate, length, 0.3f) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.what) + " " + std::to_string (c.frequency));
        PeriodTracker tracker;
        tracker.prepare (rate);
        int voicedFrames = 0, frames = 0;
        double worstError = 0.0;
        for (std::size_t i = 0; i < c.signal.size(); ++i)
            if (tracker.push (c.signal[i]) && i > (std::size_t) (0.05 * rate))
            {
                ++frames;
                voicedFrames += tracker.isVoiced() ? 1 : 0;
                if (tracker.isVoiced() && c.frequency > 0.0)
                    worstError = std::max (worstError, std::abs (tracker.period() * c.frequency / rate - 1.0));
            }
        if (c.frequency > 0.0)
        {
            EXPECT_EQ (voicedFrames, frames);
            EXPECT_LT (worstError, 0.001);
        }
        else
            EXPECT_EQ (voicedFrames, 0);
    }
}
