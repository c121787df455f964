#include "FormantWarp.h"
#include "LiveMeasures.h"
#include "PitchAnalysis.h"
#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "TrackerSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

// What makes the voices other singers, heard at the processor's output: each voice's place in
// the stereo field, its own wander in pitch and time, its own vocal tract.
namespace
{
using namespace testhost;
constexpr double rate = 48000.0;

double db (double ratio) { return 20.0 * std::log10 (ratio); }

double rmsOf (const float* x, int from, int to) { return testsignals::rms (x + from, (std::size_t) (to - from)); }

// A harmonic tone at 220 Hz in `channels` identical channels; a mono input spread to stereo
// reads only the first.
juce::AudioBuffer<float> toneIn (int channels, double seconds)
{
    const auto tone = testsignals::harmonicTone (220.0, rate, (std::size_t) (seconds * rate), 6, 0.2f);
    juce::AudioBuffer<float> buffer (channels, (int) tone.size());
    buffer.clear();
    for (int ch = 0; ch < channels; ++ch)
        buffer.copyFrom (ch, 0, tone.data(), (int) tone.size());
    return buffer;
}
} // namespace

// A voice's pan shares it between the two output channels at constant power: the channels'
// ratio is the law's, their power the voice's in the middle, and fully to one side the other
// channel holds nothing of it. The same whether the input is stereo (the voice balanced between
// its own channels) or a mono input spread to stereo.
TEST (OtherSingers, PansPlaceEachVoiceByTheConstantPowerLaw)
{
    const struct
    {
        const char* layout;
        int inputs;
    } layouts[] = { { "stereo", 2 }, { "mono into stereo", 1 } };
    const float positions[] = { -100.0f, -50.0f, -20.0f, 0.0f, 30.0f, 50.0f, 100.0f };

    for (const auto& l : layouts)
    {
        // The low voice alone (the high one at -60 dB, panned nowhere), voices only, on the
        // engine without latency.
        const auto render = [&l] (float position)
        {
            auto processor = std::make_unique<QBMorvaneAudioProcessor>();
            setChannels (*processor, l.inputs, 2);
            setParameter (*processor, engineID, (float) Engine::live);
            setParameter (*processor, hiVolID, -60.0f);
            setParameter (*processor, loPanID, position);
            processor->prepareToPlay (rate, 512);
            return run (*processor, toneIn (2, 1.0), 512);
        };
        const auto middle = render (0.0f);
        const auto from = (int) (0.3 * rate), to = middle.getNumSamples();
        const auto middlePower = std::pow (rmsOf (middle.getReadPointer (0), from, to), 2.0);

        for (const auto position : positions)
        {
            SCOPED_TRACE (std::string (l.layout) + ", pan " + std::to_string ((int) position));
            const auto out = render (position);
            const auto left = rmsOf (out.getReadPointer (0), from, to),
                       right = rmsOf (out.getReadPointer (1), from, to);
            const auto angle = (position / 100.0 + 1.0) * 0.25 * juce::MathConstants<double>::pi;
            if (std::abs (position) < 100.0f)
            {
                EXPECT_NEAR (db (right / left), db (std::tan (angle)), 0.05);
            }
            else
            {
                // Only the high voice's -60 dB is left in the far channel.
                EXPECT_LT (db (std::min (left, right) / std::max (left, right)), -50.0);
            }
            EXPECT_NEAR (10.0 * std::log10 ((left * left + right * right) / (2.0 * middlePower)), 0.0, 0.05);
        }
    }
}

// A mono vocal spread to stereo is, with the pans in the middle, the mono render in both
// channels to the bit; with the voices panned apart, each channel holds its own voice.
TEST (OtherSingers, AMonoVoiceSpreadToStereoIsTheMonoRenderInBothChannels)
{
    for (const auto engine : { Engine::studio, Engine::live, Engine::voice })
    {
        SCOPED_TRACE ((int) engine);
        const auto prepared = [engine] (int outputs, float lowPan, float highPan)
        {
            auto processor = std::make_unique<QBMorvaneAudioProcessor>();
            setChannels (*processor, 1, outputs);
            setParameter (*processor, engineID, (float) engine);
            setParameter (*processor, loPanID, lowPan);
            setParameter (*processor, hiPanID, highPan);
            setParameter (*processor, mixID, 70.0f);
            processor->setNonRealtime (true);
            processor->prepareToPlay (rate, 512);
            return processor;
        };
        auto mono = prepared (1, 0.0f, 0.0f);
        const auto alone = run (*mono, toneIn (1, 1.0), 512);
        auto spread = prepared (2, 0.0f, 0.0f);
        const auto both = run (*spread, toneIn (2, 1.0), 512);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (std::equal (alone.getReadPointer (0), alone.getReadPointer (0) + alone.getNumSamples(),
                                     both.getReadPointer (ch)))
                << "channel " << ch;

        // The low voice fully left and the high voice fully right, voices only: with either alone
        // heard (the other at -60 dB), the other channel holds only that -60 dB.
        for (const auto lowHeard : { true, false })
        {
            auto apart = prepared (2, -100.0f, 100.0f);
            setParameter (*apart, mixID, 100.0f);
            setParameter (*apart, lowHeard ? hiVolID : loVolID, -60.0f);
            const auto out = run (*apart, toneIn (2, 1.0), 512);
            const auto from = (int) (0.4 * rate), to = out.getNumSamples();
            const auto heard = rmsOf (out.getReadPointer (lowHeard ? 0 : 1), from, to),
                       other = rmsOf (out.getReadPointer (lowHeard ? 1 : 0), from, to);
            EXPECT_LT (db (other / heard), -50.0)
                << (lowHeard ? "the low voice alone on the left" : "the high voice alone on the right");
        }
    }
}

namespace
{
// A sung-like tone whose level swells six times a second, so that its envelope shows the
// voice's timing, with one voice heard (the other at -60 dB), voices only, humanized or not.
struct HumanizedTake
{
    std::vector<float> input;
    std::vector<float> plain[2], humanized[2]; // low, high
};

// A mono input through a prepared processor in blocks of 512, followed by its latency's worth of
// silence, and the output from where the input comes out, as long as the input; `beforeBlock`
// is told each block's first sample before it is processed.
std::vector<float> renderCompensated (QBMorvaneAudioProcessor& processor, const std::vector<float>& input,
                                      const std::function<void (int)>& beforeBlock = {})
{
    const auto latency = processor.getLatencySamples();
    juce::AudioBuffer<float> buffer (1, (int) input.size() + latency);
    buffer.clear();
    buffer.copyFrom (0, 0, input.data(), (int) input.size());
    juce::MidiBuffer midi;
    for (int pos = 0; pos < buffer.getNumSamples(); pos += 512)
    {
        if (beforeBlock)
            beforeBlock (pos);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 1, pos,
                                       std::min (512, buffer.getNumSamples() - pos));
        processor.processBlock (view, midi);
    }
    return { buffer.getReadPointer (0) + latency, buffer.getReadPointer (0) + latency + input.size() };
}

std::vector<float> renderVoice (Engine engine, bool high, float humanize, const std::vector<float>& input,
                                std::vector<float>* again = nullptr)
{
    const auto make = [&]
    {
        auto processor = std::make_unique<QBMorvaneAudioProcessor>();
        setChannels (*processor, 1);
        setParameter (*processor, engineID, (float) engine);
        setParameter (*processor, loIntervalID, (float) intervals::m3);
        setParameter (*processor, hiIntervalID, (float) intervals::P5);
        setParameter (*processor, high ? loVolID : hiVolID, -60.0f);
        setParameter (*processor, humanizeID, humanize);
        processor->setNonRealtime (true);
        processor->prepareToPlay (rate, 512);
        return processor;
    };
    auto processor = make();
    const auto first = renderCompensated (*processor, input);
    if (again != nullptr)
    {
        // A state saved and restored into a fresh instance renders the same.
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        QBMorvaneAudioProcessor restored;
        setChannels (restored, 1);
        restored.setStateInformation (state.getData(), (int) state.getSize());
        restored.setNonRealtime (true);
        restored.prepareToPlay (rate, 512);
        *again = renderCompensated (restored, input);
    }
    return first;
}

// The pitch of a voice every 20 ms, in cents from its note.
std::vector<double> centsFromNote (const std::vector<float>& voice, double note, std::size_t from)
{
    constexpr int window = 1200, hop = 960;
    std::vector<double> cents;
    for (auto at = from; at + 2 * window < voice.size(); at += hop)
        cents.push_back (100.0 * (livemeasures::pitchNear (voice.data() + at, window, rate, note) - note));
    return cents;
}

double meanOf (const std::vector<double>& x, std::size_t from, std::size_t to)
{
    return std::accumulate (x.begin() + (std::ptrdiff_t) from, x.begin() + (std::ptrdiff_t) to, 0.0) /
           (double) (to - from);
}

// How often the curve turns, a second: a turn counts once the curve has come back 2 cents from
// where it turned, so that the measure's own jitter of a cent or so turns nothing.
double turnsPerSecond (const std::vector<double>& cents, double framesPerSecond)
{
    constexpr double swing = 2.0;
    int turns = 0, direction = 0;
    auto extreme = cents.front();
    for (const auto c : cents)
    {
        if (direction >= 0 && c > extreme)
            extreme = c;
        else if (direction <= 0 && c < extreme)
            extreme = c;
        else if (std::abs (c - extreme) >= swing)
        {
            turns += direction != 0 ? 1 : 0;
            direction = c > extreme ? 1 : -1;
            extreme = c;
        }
    }
    return turns / ((double) cents.size() / framesPerSecond);
}

double correlation (const std::vector<double>& a, const std::vector<double>& b)
{
    const auto n = std::min (a.size(), b.size());
    const auto ma = meanOf (a, 0, n), mb = meanOf (b, 0, n);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
    return ab / std::sqrt (aa * bb);
}

float largestStep (const std::vector<float>& x, std::size_t from)
{
    float step = 0.0f;
    for (auto i = from + 1; i < x.size(); ++i)
        step = std::max (step, std::abs (x[i] - x[i - 1]));
    return step;
}
} // namespace

// Humanized at 100 %, each voice, measured from the output: its pitch wanders 5 to 25 cents RMS
// around its note, slowly, with a mean within 5 cents over every 10 s; its timing wanders 0 to
// 40 ms behind the voice as it is without, over at least 2 ms; the two voices' pitches wander
// apart; the step between samples stays the voice's own, so nothing clicks; and a render is the
// same every time, from a state reloaded too.
TEST (OtherSingers, HumanizedVoicesWanderInPitchAndTimeEachItsOwnWay)
{
#if MORVANE_SANITIZED
    constexpr double seconds = 12.0;
#else
    constexpr double seconds = 32.0;
#endif
    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    style.vibratoCents = 0.0;
    auto input = trackersignals::render ({ { 57, seconds } }, rate, style).audio;
    livemeasures::addTremolo (input, rate);
    const double notes[] = { 57.0 - 3.0, 57.0 + 7.0 };
    const auto from = (std::size_t) (1.0 * rate), to = input.size() - (std::size_t) (0.2 * rate);

    for (const auto engine : { Engine::voice, Engine::studio })
    {
        SCOPED_TRACE (engine == Engine::voice ? "Voice" : "Studio");
        std::vector<double> cents[2];
        for (int v = 0; v < 2; ++v)
        {
            SCOPED_TRACE (v == 0 ? "low voice" : "high voice");
            std::vector<float> reloaded;
            const auto plain = renderVoice (engine, v == 1, 0.0f, input);
            const auto humanized = renderVoice (engine, v == 1, 100.0f, input, &reloaded);
            EXPECT_TRUE (humanized == reloaded) << "rendered again from the state saved";
            EXPECT_TRUE (humanized == renderVoice (engine, v == 1, 100.0f, input)) << "rendered again";

            cents[v] = centsFromNote (humanized, notes[v], from);
            const auto rms = std::sqrt (std::inner_product (cents[v].begin(), cents[v].end(), cents[v].begin(), 0.0) /
                                        (double) cents[v].size());
            EXPECT_GE (rms, 5.0);
            EXPECT_LE (rms, 25.0);
            const auto framesPerSecond = rate / 960.0;
            const auto tenSeconds = (std::size_t) (10.0 * framesPerSecond);
            for (std::size_t at = 0; at + tenSeconds <= cents[v].size(); at += tenSeconds / 2)
                EXPECT_LE (std::abs (meanOf (cents[v], at, at + tenSeconds)), 5.0) << "from " << at / framesPerSecond;
            EXPECT_LE (turnsPerSecond (cents[v], framesPerSecond), 5.0);

            const auto lags = livemeasures::envelopeLagsMs (plain, humanized, rate, from, to, 1.0, 0.06);
            ASSERT_FALSE (lags.empty());
            const auto [earliest, latest] = std::minmax_element (lags.begin(), lags.end());
            EXPECT_GE (*earliest, 0.0);
            EXPECT_LE (*latest, 40.0);
            EXPECT_GE (*latest - *earliest, 2.0);

            EXPECT_LE (largestStep (humanized, from), 1.5f * largestStep (plain, from));
            std::printf ("[ humanized ] %s %s voice: pitch %.1f cents RMS, timing %.1f to %.1f ms behind\n",
                         engine == Engine::voice ? "Voice" : "Studio", v == 0 ? "low" : "high", rms, *earliest,
                         *latest);
        }
        EXPECT_LT (std::abs (correlation (cents[0], cents[1])), 0.5);
    }
}

// A voice's character moves its formants by 2^(c/12), measured by the envelope, on the engines
// that keep them apart from the pitch; Studio's voices are what they were without it, to the bit.
TEST (OtherSingers, CharacterMovesAVoicesFormantsOnVoiceAndLiveAndNothingOnStudio)
{
    formantwarp::Settings settings;
    settings.lowestPitchHz = 45.0;
    settings.frameSeconds = 0.06;
    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    const auto input = trackersignals::render ({ { 52, 3.0 } }, rate, style).audio;
    const auto from = (std::size_t) (0.3 * rate);
    const auto heard = formantwarp::longTermEnvelope (input.data() + from, input.size() - from, rate, settings);

    const auto render = [&input] (Engine engine, float lowCharacter, float highCharacter, bool high)
    {
        auto processor = std::make_unique<QBMorvaneAudioProcessor>();
        setChannels (*processor, 1);
        setParameter (*processor, engineID, (float) engine);
        setParameter (*processor, high ? loVolID : hiVolID, -60.0f);
        setParameter (*processor, loCharacterID, lowCharacter);
        setParameter (*processor, hiCharacterID, highCharacter);
        processor->setNonRealtime (true);
        processor->prepareToPlay (rate, 512);
        return renderCompensated (*processor, input);
    };

    for (const auto engine : { Engine::voice, Engine::live })
        for (const auto high : { false, true })
            for (const auto semitones : { -5.0f, 4.0f })
            {
                SCOPED_TRACE (std::string (engine == Engine::voice ? "Voice" : "Live") + (high ? ", high" : ", low") +
                              " voice, character " + std::to_string ((int) semitones));
                // Only the voice heard moves: the other knob is set the other way.
                const auto voice = render (engine, high ? -semitones : semitones, high ? semitones : -semitones, high);
                const auto warp = formantwarp::warpBetween (
                    heard, formantwarp::longTermEnvelope (voice.data() + from, voice.size() - from, rate, settings),
                    settings);
                EXPECT_NEAR (warp.factor / std::pow (2.0, semitones / 12.0), 1.0, 0.05);
            }

    for (const auto high : { false, true })
        EXPECT_TRUE (render (Engine::studio, -7.0f, 9.0f, high) == render (Engine::studio, 0.0f, 0.0f, high));
}

// Humanize turned from 0 to 100 % at once: each voice glides into its delay, its pitch bent by
// no more than the delay's fastest slope (52 cents) over the wander's own 25, instead of jumping
// there, which would click and sing a stretch twice; the largest step between samples stays
// the voice's own.
TEST (OtherSingers, HumanizeTurnedUpAtOnceGlidesTheVoicesIntoTheirDelay)
{
    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    style.vibratoCents = 0.0;
    const auto input = trackersignals::render ({ { 57, 4.0 } }, rate, style).audio;
    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    setChannels (*processor, 1);
    setParameter (*processor, engineID, (float) Engine::voice);
    setParameter (*processor, hiIntervalID, (float) intervals::P5);
    setParameter (*processor, loVolID, -60.0f);
    processor->setNonRealtime (true);
    processor->prepareToPlay (rate, 512);
    const auto turnedUp = (int) (2.0 * rate) + processor->getLatencySamples();
    const auto voice = renderCompensated (*processor, input,
                                          [&] (int pos)
                                          {
                                              if (pos >= turnedUp && pos < turnedUp + 512)
                                                  setParameter (*processor, humanizeID, 100.0f);
                                          });

    const std::vector<float> plain (voice.begin(), voice.begin() + (std::ptrdiff_t) (2.0 * rate));
    const auto from = (std::size_t) (0.5 * rate), turned = (std::size_t) (2.0 * rate);
    const auto largest = [] (const std::vector<double>& cents)
    {
        double most = 0.0;
        for (const auto c : cents)
            most = std::max (most, std::abs (c));
        return most;
    };
    const auto before = largest (centsFromNote (plain, 64.0, from)),
               after = largest (centsFromNote (voice, 64.0, turned));
    std::printf ("[ humanized ] turned up at once: the voice bent by up to %.1f cents (before: %.1f)\n", after, before);
    EXPECT_LE (before, 2.0);
    EXPECT_LE (after, 52.0 + 25.0);
    EXPECT_LE (largestStep (voice, turned), 1.5f * largestStep (plain, from));
}
