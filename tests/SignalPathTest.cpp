/*
 * Runs known signals through processors built afresh in each test and checks the audio that comes
 * back, along with the latency the processor reports. The usual path is to prepare a processor,
 * set its parameters, push a buffer through it in blocks and compare the result with a value
 * worked out here. The dry path is a pure delay with gains, so it is compared sample by sample.
 * The voices are judged by energy, peaks or silence instead. Output lags input by the reported
 * latency, so comparisons of sound must look past it.
 */
#include "ProcessorFixture.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <limits>

using namespace testhost;

namespace
{
// The two channels get different noise, so a channel that leaks into the other or is swapped with
// it shows up in a comparison.
juce::AudioBuffer<float> stereoNoise (int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto n = testsignals::noise ((size_t) length, 11u + (unsigned) ch, 0.4f);
        buffer.copyFrom (ch, 0, n.data(), length);
    }
    return buffer;
}

// The comparison is exact, so the faintest residue or a NaN makes it false. The range must lie
// inside the buffer, and a length of 0 gives true.
bool allZero (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            if (buffer.getSample (ch, i) != 0.0f)
                return false;
    return true;
}
} // namespace

TEST (SignalPath, SilenceBeforePreparationAndAfterRelease)
{
    QBMorvaneAudioProcessor processor;
    setChannels (processor, 2);
    // The input is noise, so silence here can only come from the processor clearing the block, not
    // from passing it on.
    auto out = run (processor, stereoNoise (1024), 512);
    EXPECT_TRUE (allZero (out, 0, 1024));

    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 2400);
    processor.releaseResources();
    out = run (processor, stereoNoise (1024), 512);
    EXPECT_TRUE (allZero (out, 0, 1024));
    EXPECT_EQ (processor.getLatencySamples(), 2400) << "the host keeps the last reported latency";
}

TEST (SignalPath, ReportedLatencyIsTheVoicesLatencyAtEachRate)
{
    // The first four latencies are a twentieth of a second, such as 48000 * 0.05 = 2400. At 22050
    // Hz that would be about 1102, but 4096 is expected, so the rule does not extend to that rate.
    const std::pair<double, int> cases[] = {
        { 44100.0, 2205 }, { 48000.0, 2400 }, { 96000.0, 4800 }, { 192000.0, 9600 }, { 22050.0, 4096 }
    };
    for (const auto& [rate, latency] : cases)
        EXPECT_EQ (makePrepared (rate, 256)->getLatencySamples(), latency) << rate;
}

TEST (SignalPath, MixZeroIsTheDelayedInputTimesTheGainsOnEachChannelAlone)
{
    for (int channels : { 1, 2 })
    {
        auto processor = makePrepared (48000.0, 256, channels);
        setParameter (*processor, mixID, 0.0f);
        setParameter (*processor, inputID, 6.0f);
        setParameter (*processor, outputID, -3.5f);

        // 12000 samples in blocks of 300 make 40 calls, each longer than the 256 samples prepared
        // for, so the delay must also hold across blocks above the prepared size.
        const int length = 12000;
        auto input = stereoNoise (length);
        // Keeps the existing content, so the mono case runs on the first noise channel alone.
        input.setSize (channels, length, true);
        const auto output = run (*processor, input, 300);

        const auto latency = processor->getLatencySamples();
        // About 1.995 and 0.668, together a gain of about 1.33.
        const auto gIn = exp10f (6.0f / 20.0f), gOut = exp10f (-3.5f / 20.0f);
        int mismatches = 0;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
            {
                // The result must match to the last bit, so the gains are multiplied in one by
                // one, input first. Multiplying gIn by gOut beforehand could round differently.
                // With a latency of 2400, output sample 2400 is compared with input sample 0.
                const auto expected =
                    i < latency ? 0.0f : juce::jlimit (-2.0f, 2.0f, input.getSample (ch, i - latency) * gIn * gOut);
                // Counts the differences, so that a broken path gives one failure per channel
                // count rather than thousands.
                mismatches += output.getSample (ch, i) != expected;
            }
        EXPECT_EQ (mismatches, 0) << channels << " channel(s)";
    }
}

TEST (SignalPath, GainsAreLimitedAndTheOutputIsClippedAtTwo)
{
    struct Case
    {
        float inputDb, outputDb, in;
        float expected;
    };
    // The inputs are chosen so that a missing limit shows. An unlimited +24 dB is a gain of about
    // 15.8, which would take 0.25 to about 3.96 and so to the clip at 2.0, not to 1.0.
    const Case cases[] = {
        { 24.0f, 0.0f, 0.25f, 1.0f },           // +24 dB acts as 4.0
        { 0.0f, 24.0f, 0.3f, 1.2f },            // on the output too
        { -24.0f, 0.0f, 1.0f, exp10f (-1.2f) }, // -24 dB is about 0.063
        { 24.0f, 0.0f, 0.9f, 2.0f },            // 3.6 is clipped at 2.0
        { 24.0f, 0.0f, -0.9f, -2.0f },
        { 6.0f, 0.0f, 0.9f, 0.9f * exp10f (0.3f) }, // about 1.8: no limit at 1.0
    };

    for (const auto& c : cases)
    {
        auto processor = makePrepared (48000.0, 512, 1);
        setParameter (*processor, mixID, 0.0f);
        setParameter (*processor, inputID, c.inputDb);
        setParameter (*processor, outputID, c.outputDb);

        juce::AudioBuffer<float> input (1, 4096);
        for (int i = 0; i < 4096; ++i)
            input.setSample (0, i, c.in);
        const auto output = run (*processor, input, 512);
        // The input is constant, so one sample is enough, but it must lie beyond the 2400 samples
        // of latency, before which the output is zero.
        EXPECT_FLOAT_EQ (output.getSample (0, 4000), c.expected) << c.inputDb << " / " << c.outputDb << " / " << c.in;
    }
}

TEST (SignalPath, VoicesSoundAtTheirIntervalsAndAreNeverMutedByVolume)
{
    const double rate = 48000.0;
    // A harmonic tone: formant preservation keeps its partials audible when shifted.
    const int length = 96000;
    const auto tone = testsignals::harmonicTone (300.0, rate, (std::size_t) length, 8, 0.3f);
    juce::AudioBuffer<float> input (1, length);
    input.copyFrom (0, 0, tone.data(), length);

    // Builds a new processor for each pair of volumes, so no run inherits voices from the one
    // before. It returns the energy at the low and the high voice's fundamental.
    auto measure = [&] (float loVol, float hiVol)
    {
        auto processor = makePrepared (rate, 512, 1);
        setParameter (*processor, loVolID, loVol);
        setParameter (*processor, hiVolID, hiVol);
        // A major third up: a fifth up would land on the low voice's third partial.
        setParameter (*processor, hiIntervalID, 3.0f);
        const auto out = run (*processor, input, 512);
        // Skips the first second, which holds the latency and the voices' start. The 16384 samples
        // measured fit in the second that remains.
        const auto* x = out.getReadPointer (0) + 48000;
        return std::pair { testsignals::energyAt (x, 16384, 150.0, rate),
                           testsignals::energyAt (x, 16384, 300.0 * exp2f (4.0f / 12.0f), rate) };
    };

    const auto [lowBoth, highBoth] = measure (0.0f, 0.0f);
    const auto [lowQuiet, highLoud] = measure (-60.0f, 0.0f);
    const auto [lowLoud, highQuiet] = measure (0.0f, -60.0f);

    // 150 Hz only comes from the low voice (300 Hz down an octave), 378 Hz only from the
    // high voice (300 Hz up a major third).
    EXPECT_GT (lowBoth, 0.0);
    EXPECT_GT (highBoth, 0.0);
    // The energies are powers, hence the factor of 10: a gain of 0.001 is a power ratio of
    // 0.000001, or -60 dB. Dividing by the run with both voices at 0 dB cancels whatever the mix
    // and the shifting do to the level.
    EXPECT_NEAR (10.0 * std::log10 (lowQuiet / lowBoth), -60.0, 3.0) << "-60 dB is a gain of 0.001";
    EXPECT_NEAR (10.0 * std::log10 (highQuiet / highBoth), -60.0, 3.0);
    // Turning one voice down must leave the other where it was.
    EXPECT_NEAR (10.0 * std::log10 (lowLoud / lowBoth), 0.0, 0.5);
    EXPECT_NEAR (10.0 * std::log10 (highLoud / highBoth), 0.0, 0.5);
    EXPECT_GT (lowQuiet, 0.0) << "the volume alone never mutes a voice";
}

TEST (SignalPath, OneLargeBlockEqualsTheSameAudioInPreparedSizeBlocks)
{
    auto a = makePrepared (48000.0, 512);
    auto b = makePrepared (48000.0, 512);
    setParameter (*a, mixID, 60.0f);
    setParameter (*b, mixID, 60.0f);
    const auto input = stereoNoise (8192 * 3);

    // 8192 is sixteen times the prepared size and the longest block these tests expect to be
    // processed. One sample more is expected to be cleared.
    const auto inChunks = run (*a, input, 8192);
    const auto inBlocks = run (*b, input, 512);
    // Compares the bits, so even a zero of the other sign counts as a difference.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (0,
                   std::memcmp (inChunks.getReadPointer (ch), inBlocks.getReadPointer (ch), sizeof (float) * 8192 * 3));
}

TEST (SignalPath, BlocksThePathCannotTakeAreCleared)
{
    auto processor = makePrepared (48000.0, 512, 2);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> oversized (2, 8193);
    oversized.copyFrom (0, 0, stereoNoise (8193), 0, 0, 8193);
    processor->processBlock (oversized, midi);
    EXPECT_TRUE (allZero (oversized, 0, 8193));

    auto mono = makePrepared (48000.0, 512, 1);
    auto tooManyChannels = stereoNoise (256);
    mono->processBlock (tooManyChannels, midi);
    EXPECT_TRUE (allZero (tooManyChannels, 0, 256));
}

TEST (SignalPath, PreparationsWithABadRateOrBlockSizeChangeNothing)
{
    auto processor = makePrepared (44100.0, 256);
    setParameter (*processor, mixID, 0.0f);

    for (auto [rate, block] : { std::pair { 0.0, 512 }, { -1.0, 512 }, { 48000.0, 0 }, { 48000.0, 8193 } })
    {
        processor->prepareToPlay (rate, block);
        // 2205 belongs to 44.1 kHz. Had a call with 48000 Hz and a bad block size been taken even
        // in part, 2400 could appear here.
        EXPECT_EQ (processor->getLatencySamples(), 2205) << rate << " / " << block;
    }

    // Still prepared at 44.1 kHz: the dry path is delayed by 2205 samples.
    const auto input = stereoNoise (4096);
    const auto out = run (*processor, input, 256);
    EXPECT_EQ (out.getSample (0, 3000), input.getSample (0, 3000 - 2205));
}

TEST (SignalPath, AnIntervalChangeRestartsBothVoicesAtTheNextBlockAndAVolumeChangeDoesNot)
{
    const double rate = 48000.0;
    auto processor = makePrepared (rate, 512, 1);
    const auto latency = processor->getLatencySamples();
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (1, 512);

    // Refills the block on each call, since processBlock writes its output over the input, and
    // returns the peak of that output.
    auto nextBlock = [&]
    {
        const auto s = testsignals::sine (330.0, rate, 512);
        block.copyFrom (0, 0, s.data(), 512);
        processor->processBlock (block, midi);
        return testsignals::peak (block.getReadPointer (0), 512);
    };

    for (int i = 0; i < 40; ++i)
        nextBlock();
    // 40 blocks are 20480 samples, far past the latency. An assertion, because the checks below
    // mean nothing unless sound was already coming out.
    ASSERT_GT (nextBlock(), 0.05f);

    setParameter (*processor, loVolID, -3.0f);
    setParameter (*processor, mixID, 99.0f);
    EXPECT_GT (nextBlock(), 0.05f) << "a volume or mix change keeps the voices running";

    // Three changes fall between two blocks, yet the silence counted below is that of a single
    // restart.
    setParameter (*processor, hiIntervalID, 8.0f);
    setParameter (*processor, loIntervalID, 2.0f);
    setParameter (*processor, hiIntervalID, 9.0f);

    // The fresh voices hand out exactly their latency of silence; the 1 % dry signal is
    // the delayed sine and keeps sounding.
    setParameter (*processor, mixID, 100.0f);
    // At a mix of 100 % only the voices are heard, so a peak of exactly zero means that both are
    // silent.
    int silentBlocks = 0;
    while (nextBlock() == 0.0f)
        ++silentBlocks;
    // 2400 / 512 rounds down to 4. The fifth block still starts with 352 silent samples, but sound
    // follows within it, so it is not counted.
    EXPECT_EQ (silentBlocks, latency / 512);
    EXPECT_EQ (processor->getLatencySamples(), latency);
}

TEST (SignalPath, InputBeyondAnyAudioLevelNeverLeavesTheLimit)
{
    // Found by fuzzing: a block of -1.7e38 made the voices produce NaN, which the
    // clamp at 2.0 let through to the host.
    const float extremes[] = { -1.7e38f, 3.0e38f, std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN() };
    for (float level : extremes)
    {
        auto processor = makePrepared (48000.0, 512, 2);
        juce::AudioBuffer<float> input (2, 8192);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (input.getWritePointer (ch), level, 4096);
        // The second half returns to an ordinary level, so the check also covers what the voices
        // still hold from the extreme half.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (input.getWritePointer (ch, 4096), 0.25f, 4096);
        const auto output = run (*processor, input, 512);
        int bad = 0;
        // A plain clamp compares, and every comparison with NaN is false, so finiteness is tested
        // along with the limit.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                bad += std::isfinite (output.getSample (ch, i)) && std::abs (output.getSample (ch, i)) <= 2.0f ? 0 : 1;
        EXPECT_EQ (bad, 0) << level;
    }
}
