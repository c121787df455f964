#include "ProcessorFixture.h"
#include "ScaleHarmony.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace testhost;

// An interval change restarts both voices from silence at the new intervals. Built as new
// shifters at the change, that is the plain model below; the processor reaches the same
// samples without building anything. Both are run on the same input and block pattern
// and must agree sample for sample, dry path and latency included.
namespace
{
struct IntervalChange
{
    int block;
    int lowInterval, highInterval;
    // The key set with the change, as a pitch class, or noKey; the model knows no keys and
    // is compared only where none is set.
    int key = scaleharmony::noKey;
};

struct Scenario
{
    double rate;
    int channels;
    int blockSize;
};

constexpr float mixPercent = 70.0f;

// A tone and noise, different on each channel, so that a voice from the wrong history or
// the wrong channel shows at once.
juce::AudioBuffer<float> testInput (double rate, int channels, int length)
{
    juce::AudioBuffer<float> input (channels, length);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto tone = testsignals::harmonicTone (196.0 * (ch + 1), rate, (std::size_t) length, 6, 0.3f);
        const auto hiss = testsignals::noise ((std::size_t) length, 7u + (unsigned) ch, 0.05f);
        for (int i = 0; i < length; ++i)
            input.setSample (ch, i, tone[(std::size_t) i] + hiss[(std::size_t) i]);
    }
    return input;
}

// One voice on one channel, rebuilt from nothing at every change.
struct FreshVoice
{
    std::unique_ptr<FastRubberBandPitchShifter> shifter;
    void rebuild (int rate, float scale) { shifter = std::make_unique<FastRubberBandPitchShifter> (rate, 1, scale); }
    void process (const float* in, float* out, int n) const
    {
        const float* const ins[] = { in };
        float* const outs[] = { out };
        shifter->process (ins, outs, n);
    }
};

juce::AudioBuffer<float> renderWithNewShiftersAtEachChange (const juce::AudioBuffer<float>& input, const Scenario& s,
                                                            int lowInterval, int highInterval,
                                                            const std::vector<IntervalChange>& changes, int& latency)
{
    const auto rate = (int) s.rate;
    std::vector<FreshVoice> low ((std::size_t) s.channels), high ((std::size_t) s.channels);
    auto rebuildAll = [&]
    {
        for (int ch = 0; ch < s.channels; ++ch)
        {
            low[(std::size_t) ch].rebuild (rate, QBMorvaneAudioProcessor::lowVoiceScale (lowInterval));
            high[(std::size_t) ch].rebuild (rate, QBMorvaneAudioProcessor::highVoiceScale (highInterval));
        }
    };
    rebuildAll();
    latency = low[0].shifter->getLatencySamples();

    std::vector<std::vector<float>> dryLines ((std::size_t) s.channels, std::vector<float> ((std::size_t) latency));
    std::size_t dryPos = 0;

    const auto wet = mixPercent / 100.0f;
    const auto dry = 1.0f - wet;
    juce::AudioBuffer<float> output (input);
    std::vector<float> lo ((std::size_t) s.blockSize), hi ((std::size_t) s.blockSize);
    const auto length = input.getNumSamples();
    for (int block = 0, pos = 0; pos < length; ++block, pos += s.blockSize)
    {
        for (const auto& change : changes)
            if (change.block == block)
            {
                lowInterval = change.lowInterval;
                highInterval = change.highInterval;
                rebuildAll();
            }

        const auto n = std::min (s.blockSize, length - pos);
        for (int ch = 0; ch < s.channels; ++ch)
        {
            auto* samples = output.getWritePointer (ch, pos);
            low[(std::size_t) ch].process (samples, lo.data(), n);
            high[(std::size_t) ch].process (samples, hi.data(), n);
            auto& line = dryLines[(std::size_t) ch];
            for (int i = 0; i < n; ++i)
            {
                auto& slot = line[(dryPos + (std::size_t) i) % line.size()];
                const auto delayed = slot;
                slot = samples[i];
                const auto voices = lo[(std::size_t) i] * 1.0f + hi[(std::size_t) i] * 1.0f;
                const auto y = (delayed * dry + voices * wet) * 1.0f;
                samples[i] = juce::jlimit (-2.0f, 2.0f, y);
            }
        }
        dryPos = (dryPos + (std::size_t) n) % (std::size_t) latency;
    }
    return output;
}

juce::AudioBuffer<float> renderWithTheProcessor (const juce::AudioBuffer<float>& input, const Scenario& s,
                                                 int lowInterval, int highInterval,
                                                 const std::vector<IntervalChange>& changes, int& latency)
{
    QBMorvaneAudioProcessor processor;
    setChannels (processor, s.channels);
    setParameter (processor, loIntervalID, (float) lowInterval);
    setParameter (processor, hiIntervalID, (float) highInterval);
    setParameter (processor, mixID, mixPercent);
    processor.prepareToPlay (s.rate, s.blockSize);

    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    latency = processor.getLatencySamples();
    const auto length = input.getNumSamples();
    for (int block = 0, pos = 0; pos < length; ++block, pos += s.blockSize)
    {
        for (const auto& change : changes)
            if (change.block == block)
            {
                setParameter (processor, loIntervalID, (float) change.lowInterval);
                setParameter (processor, hiIntervalID, (float) change.highInterval);
                setParameter (processor, keyID, keyParameterValue (change.key));
            }
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), s.channels, pos,
                                       std::min (s.blockSize, length - pos));
        // What the background thread does every 100 ms, here between every two blocks so
        // that the render does not depend on when it runs.
        processor.replaceGlidedShifters();
        processor.processBlock (view, midi);
        EXPECT_EQ (processor.getLatencySamples(), latency) << "block " << block;
    }
    return output;
}

class IntervalChanges : public ::testing::TestWithParam<Scenario>
{
};
} // namespace

TEST_P (IntervalChanges, GiveExactlyWhatNewShiftersAtEachChangeGive)
{
    const auto s = GetParam();
    const auto blocksPerSecond = (int) std::ceil (s.rate / s.blockSize);
    const auto first = blocksPerSecond / 4;
    // The high voice alone, then both voices one block later, then the low voice alone a
    // second after that: every standby is in use at once, and all are clean again in time.
    const std::vector<IntervalChange> changes = {
        { first, 11, 3 },
        { first + 1, 2, 8 },
        { first + 1 + blocksPerSecond, 6, 8 },
    };
    const auto length = (first + 1 + blocksPerSecond) * s.blockSize + (int) (0.3 * s.rate);
    const auto input = testInput (s.rate, s.channels, length);

    int expectedLatency = 0, latency = 0;
    const auto expected = renderWithNewShiftersAtEachChange (input, s, 11, 6, changes, expectedLatency);
    const auto actual = renderWithTheProcessor (input, s, 11, 6, changes, latency);
    EXPECT_EQ (latency, expectedLatency);

    for (int ch = 0; ch < s.channels; ++ch)
    {
        int firstDifference = -1;
        for (int i = 0; i < length && firstDifference < 0; ++i)
            if (actual.getSample (ch, i) != expected.getSample (ch, i))
                firstDifference = i;
        EXPECT_EQ (firstDifference, -1) << "channel " << ch << ": first difference at " << firstDifference << " ("
                                        << (double) firstDifference / s.rate << " s)";
    }

    // The voices are really there after the last change, so the comparison compares them.
    const auto tailStart = length - (int) (0.15 * s.rate);
    EXPECT_GT (testsignals::rms (expected.getReadPointer (0, tailStart), (std::size_t) (length - tailStart)), 0.05);
}

// A key switched on restarts the voices in the stretcher's other pitch mode, and off again
// in the usual one. Once the key is off, every restart must again give exactly what new
// shifters give, although the shifters that played in the key glided from note to note
// (which no reset or silence undoes): they are replaced by new ones off the audio thread.
TEST (IntervalChangesAfterAKey, GiveExactlyWhatNewShiftersGiveOnceTheKeyIsOff)
{
    const Scenario scenarios[] = { { 48000.0, 2, 512 }, { 44100.0, 1, 64 }, { 96000.0, 2, 333 } };
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (juce::String (s.rate) + " Hz, " + juce::String (s.channels) + " channels, block " +
                      juce::String (s.blockSize));
        const auto blocksPerSecond = (int) std::ceil (s.rate / s.blockSize);
        const auto keyOn = blocksPerSecond / 4, keyOff = keyOn + blocksPerSecond, knob = keyOff + blocksPerSecond;
        const std::vector<IntervalChange> changes = {
            { keyOn, 11, 3, 5 }, // F major, on a tone on G: its third up is B flat, not B
            { keyOff, 11, 6 },
            { knob, 4, 2 },
        };
        const auto length = knob * s.blockSize + (int) (0.4 * s.rate);
        const auto input = testInput (s.rate, s.channels, length);

        int expectedLatency = 0, latency = 0;
        const auto expected = renderWithNewShiftersAtEachChange (input, s, 11, 6, changes, expectedLatency);
        const auto actual = renderWithTheProcessor (input, s, 11, 6, changes, latency);
        EXPECT_EQ (latency, expectedLatency);

        const auto from = keyOff * s.blockSize;
        for (int ch = 0; ch < s.channels; ++ch)
        {
            int firstDifference = -1;
            for (int i = from; i < length && firstDifference < 0; ++i)
                if (actual.getSample (ch, i) != expected.getSample (ch, i))
                    firstDifference = i;
            EXPECT_EQ (firstDifference, -1) << "channel " << ch << ": first difference at " << firstDifference;

            // While the key was on, the voices did play, and otherwise than by semitones.
            double keyed = 0.0;
            for (int i = (keyOn + blocksPerSecond / 2) * s.blockSize; i < from; ++i)
                keyed = std::max (keyed, (double) std::abs (actual.getSample (ch, i) - expected.getSample (ch, i)));
            EXPECT_GT (keyed, 0.01) << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RatesChannelsAndBlocks, IntervalChanges,
                          ::testing::ValuesIn (
                              []
                              {
                                  std::vector<Scenario> all;
                                  for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
                                      for (int channels : { 1, 2 })
                                          for (int block : { 64, 512, 333 })
                                              all.push_back ({ rate, channels, block });
                                  return all;
                              }()),
                          [] (const ::testing::TestParamInfo<Scenario>& param)
                          {
                              return std::to_string ((int) param.param.rate) + "Hz_" +
                                     (param.param.channels == 1 ? "mono" : "stereo") + "_" +
                                     std::to_string (param.param.blockSize);
                          });

// Nothing may hang on the replacing thread: without it, shifters that glided stand by as a
// last resort, and changes keep landing once the retired ones are clean.
TEST (VoiceShiftersAfterGlides, ChangesLandWithoutTheReplacingThread)
{
    constexpr int rate = 48000, block = 512;
    VoiceShifters voices;
    voices.prepare (rate, 1, 0.5f, 1.4983f);
    const auto tone = testsignals::harmonicTone (220.0, rate, block, 5, 0.3f);
    std::vector<float> low (block), high (block);
    const auto play = [&] (double seconds)
    {
        for (int n = 0; n < (int) (seconds * rate / block); ++n)
        {
            voices.process (0, tone.data(), low.data(), high.data(), block);
            voices.cleanRetired (block);
        }
    };

    // In a key every shifter in turn glides: three restarts, each with glides after it.
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_EQ (voices.change (0.5f, 1.2599f, true), VoiceShifters::Change::done) << "round " << round;
        play (0.1);
        voices.glide (0.6674f, 1.3348f);
        play (0.5);
    }
    // Key off: every standby has glided, and the changes still land.
    for (int change = 0; change < 4; ++change)
    {
        EXPECT_EQ (voices.change (0.7491f, 1.1892f + 0.1f * (float) change, false), VoiceShifters::Change::done)
            << "change " << change;
        play (0.5);
    }
    EXPECT_GT (testsignals::rms (high.data(), high.size()), 0.01);
}
