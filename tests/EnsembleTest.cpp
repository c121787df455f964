#include "LiveMeasures.h"
#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "TrackerSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The third and the fourth voice and the choir, heard at the processor's output: each voice
// sings its own interval, unison among them, on every engine; a voice that is off leaves the
// others as they were; a choir's singers are apart from one another and together as loud as
// the voice alone; and nothing clicks when voices or singers come and go.
namespace
{
using namespace testhost;
constexpr double rate = 48000.0;
constexpr int block = 512;

const char* nameOf (Engine engine)
{
    return engine == Engine::studio ? "Studio" : engine == Engine::live ? "Live" : "Voice";
}

double db (double ratio) { return 20.0 * std::log10 (ratio); }

// A sung-like tone at A3 (220 Hz).
constexpr double sungNote = 57.0;
std::vector<float> sungTone (double seconds)
{
    return testsignals::harmonicTone (trackersignals::frequencyOf (sungNote), rate, (std::size_t) (seconds * rate), 6,
                                      0.2f);
}

using Settings = std::vector<std::pair<const juce::String*, float>>;

// A processor on one engine, voices only (mix 100 %), the low and the high voice down at
// -60 dB, with the settings given, from a mono input into `outputs` channels.
std::unique_ptr<QBMorvaneAudioProcessor> prepared (Engine engine, const Settings& settings, int outputs = 1)
{
    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    setChannels (*processor, 1, outputs);
    setParameter (*processor, engineID, (float) engine);
    setParameter (*processor, loVolID, -60.0f);
    setParameter (*processor, hiVolID, -60.0f);
    for (const auto& [id, value] : settings)
        setParameter (*processor, *id, value);
    processor->setNonRealtime (true);
    processor->prepareToPlay (rate, block);
    return processor;
}

// The input through the processor and then a latency of silence, each output channel from
// where the input comes out; `beforeBlock` is told each block's first sample before it runs.
std::vector<std::vector<float>> render (QBMorvaneAudioProcessor& processor, const std::vector<float>& input,
                                        const std::function<void (int)>& beforeBlock = {})
{
    const auto latency = processor.getLatencySamples();
    const auto outputs = processor.getMainBusNumOutputChannels();
    juce::AudioBuffer<float> buffer (outputs, (int) input.size() + latency);
    buffer.clear();
    buffer.copyFrom (0, 0, input.data(), (int) input.size());
    juce::MidiBuffer midi;
    for (int pos = 0; pos < buffer.getNumSamples(); pos += block)
    {
        if (beforeBlock)
            beforeBlock (pos);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), outputs, pos,
                                       std::min (block, buffer.getNumSamples() - pos));
        processor.processBlock (view, midi);
    }
    std::vector<std::vector<float>> out;
    for (int ch = 0; ch < outputs; ++ch)
        out.emplace_back (buffer.getReadPointer (ch) + latency, buffer.getReadPointer (ch) + latency + input.size());
    return out;
}

double rmsFrom (const std::vector<float>& x, double fromSeconds, double toSeconds)
{
    const auto from = (std::size_t) (fromSeconds * rate), to = std::min (x.size(), (std::size_t) (toSeconds * rate));
    return testsignals::rms (x.data() + from, to - from);
}

// The normalised correlation of two signals over a stretch.
double correlation (const std::vector<float>& a, const std::vector<float>& b, double fromSeconds, double toSeconds)
{
    const auto from = (std::size_t) (fromSeconds * rate), to = (std::size_t) (toSeconds * rate);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (auto i = from; i < to; ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return ab / std::sqrt (aa * bb + 1.0e-30);
}

// The largest change of slope from one sample to the next: a click is a corner the signal's own
// partials never make.
double sharpestCorner (const std::vector<float>& x, double fromSeconds, double toSeconds)
{
    double sharpest = 0.0;
    std::size_t where = 0;
    for (auto i = std::max<std::size_t> (2, (std::size_t) (fromSeconds * rate)); i < (std::size_t) (toSeconds * rate);
         ++i)
        if (const auto corner = std::abs ((double) x[i] - 2.0 * x[i - 1] + x[i - 2]); corner > sharpest)
        {
            sharpest = corner;
            where = i;
        }
    if (std::getenv ("MORVANE_TEST_CORNERS") != nullptr)
        std::printf ("corner %.5f at %zu\n", sharpest, where);
    return sharpest;
}
} // namespace

// Each of the two new voices alone, on every engine: the note it sings is the note sung moved by
// its interval, to within 10 cents over a second of the tone, and it is as loud as the input
// within 3 dB. Unison sings the note sung; beyond an octave and two octaves down the same.
TEST (Ensemble, TheThirdAndFourthVoiceEachSingTheirOwnIntervalOnEveryEngine)
{
    struct Case
    {
        const juce::String *on, *interval;
        int semitones;
    };
    const Case cases[] = {
        { &voice3OnID, &voice3IntervalID, 4 },  { &voice4OnID, &voice4IntervalID, -7 },
        { &voice3OnID, &voice3IntervalID, 0 },  { &voice4OnID, &voice4IntervalID, 0 },
        { &voice3OnID, &voice3IntervalID, 16 }, { &voice4OnID, &voice4IntervalID, -19 },
    };
    const auto input = sungTone (1.6);
    const auto inputLevel = rmsFrom (input, 0.5, 1.5);
    for (const auto engine : { Engine::studio, Engine::live, Engine::voice })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (nameOf (engine)) + ", " + c.on->toStdString() + " at " +
                          std::to_string (c.semitones) + " semitones");
            auto processor = prepared (engine, { { c.on, 1.0f }, { c.interval, (float) c.semitones } });
            const auto out = render (*processor, input)[0];
            const auto expected = sungNote + c.semitones;
            const auto window = (int) (4.0 * rate / trackersignals::frequencyOf (expected - 3.0));
            double worst = 0.0;
            for (auto at = 0.5; at < 1.4; at += 0.1)
                worst = std::max (worst, std::abs (100.0 * (livemeasures::pitchNear (out.data() + (int) (at * rate),
                                                                                     window, rate, expected) -
                                                            expected)));
            EXPECT_LT (worst, 10.0) << "cents off the voice's note";
            // Within an octave the tone's partials stay under its own envelope; past it, the engines
            // that keep the formants leave the top partials little to sing with.
            if (std::abs (c.semitones) <= 12)
            {
                EXPECT_NEAR (db (rmsFrom (out, 0.5, 1.5) / inputLevel), 0.0, 3.0);
            }
        }
}

// With its switch off, nothing a voice's knobs are set to reaches the output, to the bit; and a
// voice switched on and off again while the music plays leaves the others as they were: once it
// has faded out, the output is the output of the voice never switched on, sample for sample.
TEST (Ensemble, AVoiceOffIsNotHeardAndSwitchingOneOnAndOffTouchesNoOtherVoice)
{
    const auto input = sungTone (2.0);
    for (const auto engine : { Engine::studio, Engine::live, Engine::voice })
    {
        SCOPED_TRACE (nameOf (engine));
        const Settings twoVoices { { &loVolID, 0.0f }, { &hiVolID, 0.0f }, { &humanizeID, 40.0f } };
        auto plain = prepared (engine, twoVoices, 2);
        const auto reference = render (*plain, input);

        auto setOff = twoVoices;
        for (const auto& more : Settings { { &voice3IntervalID, -12.0f },
                                           { &voice3VolID, 12.0f },
                                           { &voice3PanID, 100.0f },
                                           { &voice3CharacterID, 5.0f },
                                           { &voice4IntervalID, 7.0f } })
            setOff.push_back (more);
        auto offButSet = prepared (engine, setOff, 2);
        const auto heard = render (*offButSet, input);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (heard[(std::size_t) ch], reference[(std::size_t) ch]) << "channel " << ch;

        // The third voice on from 0.5 s to 1.0 s: heard meanwhile, then gone without a trace.
        auto switched = prepared (engine, twoVoices, 2);
        const auto latency = switched->getLatencySamples();
        const auto withAVisit = render (*switched, input,
                                        [&] (int pos)
                                        {
                                            if (pos == 24 * block)
                                                setParameter (*switched, voice3OnID, 1.0f);
                                            if (pos == 48 * block)
                                                setParameter (*switched, voice3OnID, 0.0f);
                                        });
        const auto visitFrom = 24 * block - latency, visitTo = 48 * block - latency;
        double differenceDuring = 0.0;
        for (auto i = (std::size_t) visitFrom; i < (std::size_t) visitTo; ++i)
            differenceDuring = std::max (differenceDuring, (double) std::abs (withAVisit[0][i] - reference[0][i]));
        EXPECT_GT (differenceDuring, 0.05) << "the third voice was not heard while it was on";
        // Its fade takes 10 ms; from 20 ms after the switch the output is as if it never sang.
        const auto after = (std::size_t) (visitTo + (int) (0.02 * rate));
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (std::equal (withAVisit[(std::size_t) ch].begin() + (std::ptrdiff_t) after,
                                     withAVisit[(std::size_t) ch].end(),
                                     reference[(std::size_t) ch].begin() + (std::ptrdiff_t) after))
                << "channel " << ch << ": the other voices changed after the third was switched off";
        // Neither coming nor going clicks: no corner sharper than the steady voices make.
        const auto steady = sharpestCorner (reference[0], 0.2, 1.9);
        EXPECT_LT (sharpestCorner (withAVisit[0], 0.2, 1.9), 2.0 * steady);
    }
}

// A choir of two, spread fully, around a voice in the middle: one singer fully left, the other
// fully right, so that each channel holds one singer. The two correlate below 0.3, with Humanize
// at 0 (the choir's singers wander as at 30 % even so) and at 60 %.
TEST (Ensemble, TheSingersOfAChoirAreApartFromOneAnother)
{
    const auto input = sungTone (4.0);
    for (const auto engine : { Engine::studio, Engine::live, Engine::voice })
        for (const auto humanize : { 0.0f, 60.0f })
        {
            SCOPED_TRACE (std::string (nameOf (engine)) + ", Humanize " + std::to_string ((int) humanize));
            auto processor = prepared (engine,
                                       { { &voice3OnID, 1.0f },
                                         { &voice3IntervalID, 0.0f },
                                         { &voice3PanID, 0.0f },
                                         { &choirID, 1.0f },
                                         { &choirSpreadID, 100.0f },
                                         { &humanizeID, humanize } },
                                       2);
            const auto out = render (*processor, input);
            const auto r = correlation (out[0], out[1], 0.5, 3.9);
            std::printf ("[ choir ] %s, Humanize %.0f %%: two singers correlate %.3f\n", nameOf (engine),
                         (double) humanize, r);
            EXPECT_LT (std::abs (r), 0.3);
            EXPECT_GT (rmsFrom (out[1], 0.5, 3.9), 0.5 * rmsFrom (out[0], 0.5, 3.9)) << "both singers sing";
        }
}

// A choir of 2, 4 and 8 sounds at the voice's volume: its power within 1 dB of the voice sung by
// one singer, spread or not. The same settings render the same every time, and a state saved
// and loaded into a new instance renders the same again.
TEST (Ensemble, AChoirSoundsAtTheVoicesVolumeAndTheSameEveryTime)
{
    const auto input = sungTone (3.0);
    for (const auto engine : { Engine::studio, Engine::live, Engine::voice })
    {
        SCOPED_TRACE (nameOf (engine));
        const auto settingsFor = [] (int choirIndex, float spread)
        {
            return Settings { { &voice3OnID, 1.0f },   { &voice3IntervalID, 4.0f },      { &voice3PanID, 0.0f },
                              { &voice3VolID, -3.0f }, { &choirID, (float) choirIndex }, { &choirSpreadID, spread },
                              { &humanizeID, 20.0f } };
        };
        const auto powerOf = [] (const std::vector<std::vector<float>>& out)
        { return std::pow (rmsFrom (out[0], 0.5, 2.9), 2.0) + std::pow (rmsFrom (out[1], 0.5, 2.9), 2.0); };
        auto alone = prepared (engine, settingsFor (0, 0.0f), 2);
        const auto single = powerOf (render (*alone, input));
        for (const auto choirIndex : { 1, 2, 3 })
            for (const auto spread : { 0.0f, 80.0f })
            {
                SCOPED_TRACE (std::to_string (singersInChoir (choirIndex)) + " singers, spread " +
                              std::to_string ((int) spread));
                auto choir = prepared (engine, settingsFor (choirIndex, spread), 2);
                const auto out = render (*choir, input);
                const auto level = 10.0 * std::log10 (powerOf (out) / single);
                std::printf ("[ choir ] %s, %d singers, spread %.0f %%: %+.2f dB against one\n", nameOf (engine),
                             singersInChoir (choirIndex), (double) spread, level);
                EXPECT_NEAR (level, 0.0, 1.0);

                if (choirIndex != 3 || spread == 0.0f)
                    continue;
                auto again = prepared (engine, settingsFor (choirIndex, spread), 2);
                EXPECT_EQ (render (*again, input), out) << "rendered twice";
                juce::MemoryBlock state;
                choir->getStateInformation (state);
                QBMorvaneAudioProcessor restored;
                setChannels (restored, 1, 2);
                restored.setStateInformation (state.getData(), (int) state.getSize());
                restored.setNonRealtime (true);
                restored.prepareToPlay (rate, block);
                EXPECT_EQ (render (restored, input), out) << "from the saved state";
            }
    }
}

// The choir grows, spreads, shrinks and goes back to one singer while a tone plays: no corner
// in the output sharper than twice what the steady choirs make, and once back to one singer
// and settled, the voice is exactly the voice that never had a choir.
TEST (Ensemble, NothingClicksWhenTheChoirChangesWhileItSings)
{
    const auto input = sungTone (3.0);
    for (const auto engine : { Engine::studio, Engine::live, Engine::voice })
    {
        SCOPED_TRACE (nameOf (engine));
        const Settings voice { { &voice3OnID, 1.0f }, { &voice3IntervalID, 4.0f }, { &voice3PanID, 30.0f } };
        auto steadyAlone = prepared (engine, voice, 2);
        const auto alone = render (*steadyAlone, input);
        auto choirSettings = voice;
        choirSettings.push_back ({ &choirID, 3.0f });
        choirSettings.push_back ({ &choirSpreadID, 100.0f });
        auto steadyChoir = prepared (engine, choirSettings, 2);
        const auto choir = render (*steadyChoir, input);

        auto changing = prepared (engine, voice, 2);
        const auto changed = render (*changing, input,
                                     [&] (int pos)
                                     {
                                         const std::pair<int, std::pair<const juce::String*, float>> steps[] = {
                                             { 20, { &choirID, 3.0f } }, { 35, { &choirSpreadID, 100.0f } },
                                             { 50, { &choirID, 1.0f } }, { 65, { &choirSpreadID, 0.0f } },
                                             { 80, { &choirID, 0.0f } },
                                         };
                                         for (const auto& [at, setting] : steps)
                                             if (pos == at * block)
                                                 setParameter (*changing, *setting.first, setting.second);
                                     });
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto steady = std::max (sharpestCorner (alone[(std::size_t) ch], 0.2, 2.9),
                                          sharpestCorner (choir[(std::size_t) ch], 0.2, 2.9));
            EXPECT_LT (sharpestCorner (changed[(std::size_t) ch], 0.2, 2.9), 2.0 * steady) << "channel " << ch;
        }
        // Alone again from 80 blocks on (0.85 s), its glides over (200 ms at most): the voice as it was.
        const auto settled = (std::size_t) (81 * block + (int) (0.25 * rate));
        EXPECT_EQ (std::vector<float> (changed[0].begin() + (std::ptrdiff_t) settled, changed[0].end()),
                   std::vector<float> (alone[0].begin() + (std::ptrdiff_t) settled, alone[0].end()));
    }
}

// A voice set beyond an octave on Studio, where a stretcher would need a latency of its own: it is
// the Voice engine's voice at the same interval, delayed to Studio's latency, so that it lines up
// with the other voices and the dry path, and the latency the host is told stays Studio's. At
// 48 kHz the two latencies are one; at 32 kHz Studio's is longer, and the voice waits for it.
TEST (Ensemble, AVoiceBeyondAnOctaveOnStudioKeepsStudiosLatencyAndLinesUp)
{
    for (const auto sampleRate : { 48000.0, 32000.0 })
        for (const auto semitones : { 19, -24 })
        {
            SCOPED_TRACE (std::to_string ((int) sampleRate) + " Hz, " + std::to_string (semitones) + " semitones");
            const auto make = [&] (Engine engine, bool far)
            {
                auto processor = std::make_unique<QBMorvaneAudioProcessor>();
                setChannels (*processor, 1, 1);
                setParameter (*processor, engineID, (float) engine);
                setParameter (*processor, loVolID, -60.0f);
                setParameter (*processor, hiVolID, -60.0f);
                setParameter (*processor, voice3OnID, far ? 1.0f : 0.0f);
                setParameter (*processor, voice3IntervalID, (float) semitones);
                processor->setNonRealtime (true);
                processor->prepareToPlay (sampleRate, block);
                return processor;
            };
            const auto tone = testsignals::harmonicTone (trackersignals::frequencyOf (sungNote), sampleRate,
                                                         (std::size_t) (1.5 * sampleRate), 6, 0.2f);
            auto studioAlone = make (Engine::studio, false);
            auto studio = make (Engine::studio, true);
            auto voice = make (Engine::voice, true);
            EXPECT_EQ (studio->getLatencySamples(), studioAlone->getLatencySamples());
            const auto compensated = [&] (QBMorvaneAudioProcessor& processor)
            {
                const auto latency = processor.getLatencySamples();
                juce::AudioBuffer<float> buffer (1, (int) tone.size() + latency);
                buffer.clear();
                buffer.copyFrom (0, 0, tone.data(), (int) tone.size());
                const auto out = run (processor, buffer, block);
                return std::vector<float> (out.getReadPointer (0) + latency,
                                           out.getReadPointer (0) + latency + tone.size());
            };
            const auto fromStudio = compensated (*studio), fromVoice = compensated (*voice);
            const auto from = (std::size_t) (0.3 * sampleRate), to = (std::size_t) (1.4 * sampleRate);
            double ab = 0.0, aa = 0.0, bb = 0.0;
            for (auto i = from; i < to; ++i)
            {
                ab += (double) fromStudio[i] * fromVoice[i];
                aa += (double) fromStudio[i] * fromStudio[i];
                bb += (double) fromVoice[i] * fromVoice[i];
            }
            EXPECT_GT (ab / std::sqrt (aa * bb), 0.99) << "Studio's far voice is not the Voice engine's, in time";
            EXPECT_GT (testsignals::rms (fromStudio.data() + from, to - from), 0.02);
        }
}
