#include "AllocationCounter.h"
#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "engine/RubberBandMemory.h"
#include "harmony/ScaleHarmony.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

// One voice on one channel, rebuilt from nothing at every change. A new shifter answers
// its first latency of input with silence, so a voice that is restarted again within its
// latency has only ever been silent; building one for it would change nothing, and is
// left out, which keeps a change in every block affordable at 192 kHz.
struct FreshVoice
{
    std::unique_ptr<FastRubberBandPitchShifter> shifter;
    bool silent = false;
    void rebuild (int rate, float scale, bool heardBeforeNextChange)
    {
        silent = ! heardBeforeNextChange;
        shifter = silent ? nullptr : std::make_unique<FastRubberBandPitchShifter> (rate, 1, scale);
    }
    void process (const float* in, float* out, int n) const
    {
        if (silent)
        {
            std::fill_n (out, n, 0.0f);
            return;
        }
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
    latency = FastRubberBandPitchShifter (rate, 1, 1.0f).getLatencySamples();
    std::vector<FreshVoice> low ((std::size_t) s.channels), high ((std::size_t) s.channels);
    auto rebuildAll = [&] (int block)
    {
        auto next = std::numeric_limits<int>::max();
        for (const auto& change : changes)
            if (change.block > block)
                next = std::min (next, change.block);
        const auto heard = (long) (next - block) * s.blockSize > (long) latency;
        for (int ch = 0; ch < s.channels; ++ch)
        {
            low[(std::size_t) ch].rebuild (rate, QBMorvaneAudioProcessor::voiceScale (-(lowInterval + 1)), heard);
            high[(std::size_t) ch].rebuild (rate, QBMorvaneAudioProcessor::voiceScale (highInterval + 1), heard);
        }
    };
    rebuildAll (0);

    std::vector<std::vector<float>> dryLines ((std::size_t) s.channels, std::vector<float> ((std::size_t) latency));
    std::size_t dryPos = 0;

    const auto wet = mixPercent / 100.0f;
    const auto dry = 1.0f - wet;
    juce::AudioBuffer<float> output (input);
    std::vector<float> lo ((std::size_t) s.blockSize), hi ((std::size_t) s.blockSize);
    const auto length = input.getNumSamples();
    for (int block = 0, pos = 0; pos < length; ++block, pos += s.blockSize)
    {
        auto changed = false;
        for (const auto& change : changes)
            if (change.block == block)
            {
                lowInterval = change.lowInterval;
                highInterval = change.highInterval;
                changed = true;
            }
        if (changed)
            rebuildAll (block);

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
    const auto maintainEvery = std::max (1, (int) std::lround (0.006 * s.rate / s.blockSize));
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
        // What the background thread does, here at fixed blocks so that the render does
        // not depend on when it runs: about every 6 ms, as long as it takes to build the
        // shifters of four voices, so that voices wait for shifters as they do live.
        if (block % maintainEvery == 0)
            processor.maintainShifters();
        processor.processBlock (view, midi);
        EXPECT_EQ (processor.getLatencySamples(), latency) << "block " << block;
    }
    return output;
}

// The first difference between two renders on any channel, -1 for none.
int firstDifference (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, int from,
                     int& channel)
{
    for (channel = 0; channel < expected.getNumChannels(); ++channel)
        for (int i = from; i < expected.getNumSamples(); ++i)
            if (actual.getSample (channel, i) != expected.getSample (channel, i))
                return i;
    return -1;
}

// Sequences of changes, from a host's automation or a hand on a knob, in blocks of the
// scenario; each ends with the intervals it leaves and the block of its last change.
struct ChangeSequence
{
    const char* name;
    std::vector<IntervalChange> (*make) (const Scenario&);
};

int blocksFor (const Scenario& s, double seconds)
{
    return std::max (1, (int) std::lround (seconds * s.rate / s.blockSize));
}

std::vector<IntervalChange> sweep (const Scenario& s, double spacingSeconds, bool low, bool high)
{
    std::vector<IntervalChange> changes;
    const auto start = blocksFor (s, 0.25);
    for (int step = 0; step < numIntervals; ++step)
        // Down from M7 for the low voice (it starts on P8), up from m2 for the high one:
        // every step moves the knob.
        changes.push_back ({ start + step * blocksFor (s, spacingSeconds),
                             low ? (2 * numIntervals - 2 - step) % numIntervals : 11, high ? step : 6 });
    return changes;
}

const ChangeSequence sequences[] = {
    // The high voice alone, then both voices one block later, then the low voice alone a
    // second after that.
    { "twoInARowThenOneLater",
      [] (const Scenario& s) -> std::vector<IntervalChange>
      {
          const auto first = blocksFor (s, 0.25);
          return { { first, 11, 3 }, { first + 1, 2, 8 }, { first + 1 + blocksFor (s, 1.0), 6, 8 } };
      } },
    // A change in every block for a second, the two voices in turn.
    { "everyBlockForASecond",
      [] (const Scenario& s)
      {
          std::vector<IntervalChange> changes;
          auto low = 11, high = 6;
          const auto first = blocksFor (s, 0.25);
          for (int b = 0; b < blocksFor (s, 1.0); ++b)
          {
              (b % 2 == 0 ? high : low) = (b * 5) % numIntervals;
              changes.push_back ({ first + b, low, high });
          }
          return changes;
      } },
    { "highKnobSweptEvery10ms", [] (const Scenario& s) { return sweep (s, 0.010, false, true); } },
    { "lowKnobSweptEvery30ms", [] (const Scenario& s) { return sweep (s, 0.030, true, false); } },
    { "bothKnobsSweptEvery10ms", [] (const Scenario& s) { return sweep (s, 0.010, true, true); } },
};

class IntervalChanges : public ::testing::TestWithParam<Scenario>
{
};
} // namespace

TEST_P (IntervalChanges, GiveExactlyWhatNewShiftersAtEachChangeGive)
{
    const auto s = GetParam();
    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.name);
        const auto changes = sequence.make (s);
        const auto length = (changes.back().block + 1) * s.blockSize + (int) (0.3 * s.rate);
        const auto input = testInput (s.rate, s.channels, length);

        int expectedLatency = 0, latency = 0;
        const auto expected = renderWithNewShiftersAtEachChange (input, s, 11, 6, changes, expectedLatency);
        const auto actual = renderWithTheProcessor (input, s, 11, 6, changes, latency);
        EXPECT_EQ (latency, expectedLatency);

        int channel = 0;
        const auto difference = firstDifference (actual, expected, 0, channel);
        EXPECT_EQ (difference, -1) << "channel " << channel << ": first difference at " << difference << " ("
                                   << (double) difference / s.rate << " s)";

        // The voices are really there after the last change, so the comparison compares them.
        const auto tailStart = length - (int) (0.15 * s.rate);
        EXPECT_GT (testsignals::rms (expected.getReadPointer (0, tailStart), (std::size_t) (length - tailStart)), 0.05);
    }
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
#if MORVANE_SANITIZED
                                  // The sanitizers look for memory errors and undefined
                                  // behaviour, which take the same paths at every rate; the
                                  // plain build checks every sample at all of them.
                                  for (double rate : { 22050.0, 48000.0 })
                                      for (int channels : { 2 })
                                          for (int block : { 64, 333 })
#else
                                  for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
                                      for (int channels : { 1, 2 })
                                          for (int block : { 64, 512, 333 })
#endif
                                              all.push_back ({ rate, channels, block });
                                  return all;
                              }()),
                          [] (const ::testing::TestParamInfo<Scenario>& param)
                          {
                              return std::to_string ((int) param.param.rate) + "Hz_" +
                                     (param.param.channels == 1 ? "mono" : "stereo") + "_" +
                                     std::to_string (param.param.blockSize);
                          });

// With no shifter ready, a restarted voice waits, silent, and holds the input; however
// long it waits, once a shifter is built it comes in at the latency, in time with the dry
// path, rather than late by the wait.
TEST (VoiceShiftersWaiting, AVoiceWithNoShifterReadyWaitsSilentThenComesInAtTheLatency)
{
    constexpr int rate = 48000, block = 64;
    VoiceShifters voices;
    voices.prepare (rate, 1, { 0.5f, 1.4983f, 1.0f, 1.0f }, { true, true, false, false });
    const auto latency = voices.getLatencySamples();
    // A tone that starts one second in: the voice's first sound marks when it came in.
    const auto length = 3 * rate;
    auto input = testsignals::harmonicTone (220.0, rate, (std::size_t) length, 5, 0.3f);
    std::fill_n (input.begin(), rate, 0.0f);
    std::vector<float> low ((std::size_t) length), high ((std::size_t) length);
    auto play = [&] (int from, int to)
    {
        for (int pos = from; pos < to; pos += block)
        {
            float* outputs[] = { low.data() + pos, high.data() + pos, nullptr, nullptr };
            voices.process (0, input.data() + pos, outputs, block);
        }
    };

    // Three changes, each to a scale no ready shifter was built at: each voice waits for
    // one at its scale as long as it may, then takes another ready one, until none is
    // left. Nothing builds new ones.
    int pos = 0;
    for (auto scale : { 0.75f, 0.6674f, 0.5946f })
    {
        ASSERT_TRUE (voices.change ({ scale, 1.2599f, 1.0f, 1.0f }));
        play (pos, pos + rate / 20);
        pos += rate / 20;
    }
    EXPECT_TRUE (voices.isWaiting());
    play (pos, 2 * rate);
    EXPECT_TRUE (voices.isWaiting());
    EXPECT_EQ (testsignals::rms (high.data(), (std::size_t) (2 * rate)), 0.0) << "a waiting voice is silent";

    // Shifters built two seconds in: the tone is a second old by then, and the voice
    // sounds it at once, as the dry path does a latency after it.
    ASSERT_TRUE (voices.maintain());
    play (2 * rate, length);
    EXPECT_FALSE (voices.isWaiting());
    EXPECT_EQ (voices.getLatencySamples(), latency);
    const auto settled = testsignals::rms (high.data() + length - rate / 2, (std::size_t) rate / 2);
    EXPECT_GT (settled, 0.05);
    const auto soon = 2 * rate + latency + rate / 20;
    EXPECT_GT (testsignals::rms (high.data() + soon, (std::size_t) rate / 20), settled * 0.5)
        << "the voice came in later than the latency after its shifter was ready";
}

// A voice that has waited as long as it may for a shifter at its scale takes another ready
// one only where starting it there makes the stretcher size nothing anew: from a fifth up to
// an octave up it waits on, silent and allocating nothing, until one is built at the octave.
TEST (VoiceShiftersWaiting, AVoiceTakesAnotherReadyShifterOnlyWhereStartingItAllocatesNothing)
{
    constexpr int rate = 48000, block = 64;
    VoiceShifters voices;
    voices.prepare (rate, 1, { 0.5f, 1.4983f, 1.0f, 1.0f }, { true, true, false, false });
    const auto input = testsignals::harmonicTone (220.0, rate, (std::size_t) rate, 5, 0.3f);
    std::vector<float> low ((std::size_t) rate), high ((std::size_t) rate);
    auto play = [&] (int from, int to)
    {
        const rubberbandmemory::RealTimeScope realTime (true);
        allocationcounter::Watch watch;
        for (int pos = from; pos < to; pos += block)
        {
            float* outputs[] = { low.data() + pos, high.data() + pos, nullptr, nullptr };
            voices.process (0, input.data() + pos, outputs, block);
        }
        return watch.allocations() + watch.frees();
    };

    ASSERT_TRUE (voices.change ({ 0.5f, 2.0f, 1.0f, 1.0f }));
    EXPECT_EQ (play (0, rate / 5), 0);
    EXPECT_TRUE (voices.isWaiting());
    EXPECT_EQ (testsignals::rms (high.data(), (std::size_t) rate / 5), 0.0);
    EXPECT_GT (testsignals::rms (low.data() + rate / 10, (std::size_t) rate / 10), 0.05)
        << "the low voice, whose scale stayed, plays on a shifter ready at it";

    ASSERT_TRUE (voices.maintain());
    rubberbandmemory::releaseDeferred();
    EXPECT_EQ (play (rate / 5, rate), 0);
    EXPECT_FALSE (voices.isWaiting());
    EXPECT_GT (testsignals::rms (high.data() + rate / 2, (std::size_t) rate / 2), 0.05);
}
