#include "ProcessorFixture.h"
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
            }
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), s.channels, pos,
                                       std::min (s.blockSize, length - pos));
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
