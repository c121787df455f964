#include "FastRubberBandPitchShifter.h"
#include "ReferenceStretch.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
// Runs a signal through a shifter in blocks whose sizes cycle through a pattern.
std::vector<float> runShifter (FastRubberBandPitchShifter& shifter, const std::vector<float>& input,
                               const std::vector<int>& blockPattern)
{
    std::vector<float> output (input.size(), -99.0f);
    std::size_t pos = 0;
    for (std::size_t b = 0; pos < input.size(); ++b)
    {
        const auto n = std::min ((std::size_t) blockPattern[b % blockPattern.size()], input.size() - pos);
        const float* in[] = { input.data() + pos };
        float* out[] = { output.data() + pos };
        shifter.process (in, out, (int) n);
        pos += n;
    }
    return output;
}

std::string constructionError (int rate, float scale)
{
    try
    {
        FastRubberBandPitchShifter shifter (rate, 1, scale);
        return {};
    }
    catch (const std::invalid_argument& e)
    {
        return std::string ("invalid_argument: ") + e.what();
    }
    catch (const std::exception& e)
    {
        return std::string ("other: ") + e.what();
    }
}
} // namespace

TEST (PitchShifterConstruction, AcceptsRatesAndScalesInRangeAndRefusesTheRestWithTheFixedMessage)
{
    const std::string refused = "invalid_argument: Invalid parameters for FastRubberBandPitchShifter";
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        int rate;
        float scale;
        bool accepted;
    };
    const Case cases[] = {
        { 8000, 1.0f, true },     { 384000, 1.0f, true },   { 44100, 8.0f, true },      { 44100, 0.125f, true },
        { 7999, 1.0f, false },    { 46, 1.0f, false },      { 1, 1.0f, false },         { 0, 1.0f, false },
        { 384001, 1.0f, false },  { -44100, 1.0f, false },  { 44100, 0.0f, false },     { 44100, -1.0f, false },
        { 44100, 8.001f, false }, { 44100, 0.124f, false }, { 44100, 1.0e-20f, false }, { 44100, inf, false },
        { 44100, nan, false },    { 44100, -inf, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (constructionError (c.rate, c.scale), c.accepted ? "" : refused)
            << "rate " << c.rate << ", scale " << c.scale;
}

TEST (PitchShifterConstruction, DerivesBlockSizeLatencyAndOptionsFromTheRateBand)
{
    struct Case
    {
        int rate;
        std::size_t blockSize, latency;
        int options;
    };
    // Below 32 kHz, and at 32 kHz itself, 50 ms cannot hold the stretcher's delay, so the
    // latency is raised to two analysis windows.
    const Case cases[] = {
        { 8000, 256, 2048, 0x00200101 },    { 11025, 256, 2048, 0x00200101 },    { 22050, 256, 4096, 0x00200101 },
        { 31999, 256, 8192, 0x00200101 },   { 32000, 512, 2048, 0x01100201 },    { 44100, 512, 2205, 0x01100201 },
        { 48000, 512, 2400, 0x01100201 },   { 96000, 512, 4800, 0x01100201 },    { 96001, 1024, 4800, 0x00100201 },
        { 192000, 1024, 9600, 0x00100201 }, { 384000, 1024, 19200, 0x00100201 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        EXPECT_EQ (FastRubberBandPitchShifter::blockSizeForRate (c.rate), c.blockSize);
        EXPECT_EQ (FastRubberBandPitchShifter::latencyForRate (c.rate), c.latency);
        EXPECT_EQ (FastRubberBandPitchShifter::stretcherOptionsForRate (c.rate), c.options);

        FastRubberBandPitchShifter shifter (c.rate, 1, 0.5f);
        EXPECT_EQ (shifter.getBlockSize(), c.blockSize);
        EXPECT_EQ (shifter.getLatencySamples(), (int) c.latency);
        EXPECT_EQ (shifter.getRingCapacity(), c.blockSize + c.latency + 2048);
    }
}

TEST (PitchShifterProcess, HandlesEmptyOversizedAndMissingBuffersWithoutTouchingAnythingElse)
{
    FastRubberBandPitchShifter shifter (48000, 1, 1.5f);
    std::vector<float> in (8200, 0.25f), out (8200, 7.0f);
    const float* ins[] = { in.data() };
    float* outs[] = { out.data() };

    shifter.process (ins, outs, 0);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float s) { return s == 7.0f; }))
        << "0 samples writes nothing";

    shifter.process (ins, outs, 8193);
    EXPECT_TRUE (std::all_of (out.begin(), out.begin() + 8193, [] (float s) { return s == 0.0f; }));
    EXPECT_EQ (out[8193], 7.0f) << "nothing beyond the block is written";

    std::fill (out.begin(), out.end(), 7.0f);
    shifter.process (nullptr, outs, 100);
    EXPECT_TRUE (std::all_of (out.begin(), out.begin() + 100, [] (float s) { return s == 0.0f; }));
    EXPECT_EQ (out[100], 7.0f);

    shifter.process (ins, nullptr, 100); // must simply return
}

TEST (PitchShifterProcess, OutputIsTheStretchedInputDelayedByExactlyTheLatencyForAnyBlockPattern)
{
    const std::vector<std::vector<int>> patterns = { { 512 }, { 64 }, { 1, 7, 1000, 8192, 3, 513 }, { 4096 } };
    struct Case
    {
        int rate;
        float scale;
    };
    const Case cases[] = { { 48000, 0.5f }, { 48000, 1.4983f }, { 44100, 0.6674f }, { 22050, 0.5f },
                           { 96000, 2.0f }, { 192000, 0.5f },   { 8000, 1.0595f },  { 48000, 4.0f } };

    for (const auto& c : cases)
    {
        const auto input = testsignals::noise ((std::size_t) c.rate / 2 + 20000, 7);
        const auto reference = referenceStretch (c.rate, c.scale, input);

        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE (testing::Message()
                          << "rate " << c.rate << " scale " << c.scale << " first block " << pattern[0]);
            FastRubberBandPitchShifter shifter (c.rate, 1, c.scale);
            const auto latency = (std::size_t) shifter.getLatencySamples();
            const auto output = runShifter (shifter, input, pattern);

            ASSERT_TRUE (
                std::all_of (output.begin(), output.begin() + (long) latency, [] (float s) { return s == 0.0f; }));
            const auto comparable = std::min (output.size() - latency, reference.size());
            ASSERT_GT (comparable, input.size() / 2);
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < comparable; ++i)
                mismatches += std::abs (output[latency + i] - reference[i]) > 1.0e-6f;
            EXPECT_EQ (mismatches, 0u);
        }
    }
}

TEST (PitchShifterProcess, ShiftsASineToTheExpectedPitch)
{
    struct Case
    {
        int rate;
        float scale;
        double inputHz;
    };
    const Case cases[] = { { 48000, 0.5f, 440.0 },
                           { 48000, 1.4983f, 440.0 },
                           { 44100, 1.0595f, 330.0 },
                           { 96000, 0.7492f, 500.0 },
                           { 22050, 2.0f, 300.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " scale " << c.scale);
        FastRubberBandPitchShifter shifter (c.rate, 1, c.scale);
        const auto input = testsignals::sine (c.inputHz, c.rate, (std::size_t) c.rate * 2);
        const auto output = runShifter (shifter, input, { 480 });

        const auto start = (std::size_t) c.rate; // well after start-up
        const auto expected = c.inputHz * c.scale;
        const auto found = testsignals::dominantFrequency (output.data() + start, (std::size_t) c.rate / 2, c.rate,
                                                           expected * 0.7, expected * 1.3);
        EXPECT_NEAR (found, expected, expected * 0.01);
    }
}

// The rate bands outside 32 ... 96 kHz once used time-domain smoothing, which made
// bursts of tens to hundreds of times the input at every start.
TEST (PitchShifterProcess, KeepsASineNearItsLevelWithoutStartUpBursts)
{
    const int rates[] = { 8000, 22050, 24000, 31999, 176400, 192000 };
    const float scales[] = { 0.5f, 1.4983f };

    for (auto rate : rates)
        for (auto scale : scales)
        {
            SCOPED_TRACE (testing::Message() << "rate " << rate << " scale " << scale);
            FastRubberBandPitchShifter shifter (rate, 1, scale);
            const auto input = testsignals::sine (440.0, rate, (std::size_t) rate * 2);
            const auto output = runShifter (shifter, input, { 256 });

            EXPECT_LT (testsignals::peak (output.data(), output.size()), 0.75f);
            // A phase vocoder's level on a steady sine wanders by a few dB at high rates;
            // what matters here is that it neither explodes nor dies.
            const auto settled = testsignals::rms (output.data() + rate, (std::size_t) rate);
            const auto gainDb = 20.0 * std::log10 (settled / testsignals::rms (input.data(), input.size()));
            EXPECT_LT (gainDb, 1.0);
            EXPECT_GT (gainDb, -15.0);
        }
}

TEST (PitchShifterProcess, TheChannelArgumentChangesNothing)
{
    FastRubberBandPitchShifter one (48000, 1, 0.75f), two (48000, 2, 0.75f);
    const auto input = testsignals::noise (20000, 3);
    EXPECT_EQ (runShifter (one, input, { 333 }), runShifter (two, input, { 333 }));
}

// A retired shifter cleaned with silence and retuned must give exactly what a new shifter
// at the new scale gives: the voices restart from silence, in step on every channel.
TEST (PitchShifterStandby, ACleanedShifterRetunesToExactlyANewOnesOutput)
{
    struct Case
    {
        int rate;
        float from, to;
    };
    const Case cases[] = { { 32000, 0.5f, 1.4983f },    { 44100, 1.2599f, 0.7937f }, { 48000, 2.0f, 0.5f },
                           { 48000, 0.8909f, 1.0595f }, { 96000, 1.4983f, 0.6674f }, { 192000, 0.5f, 2.0f } };

    int carriedHistory = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " from " << c.from << " to " << c.to);
        ASSERT_TRUE (FastRubberBandPitchShifter::canRetuneAtRate (c.rate));
        const auto heard = testsignals::noise ((std::size_t) c.rate / 3, 3, 0.3f);
        const auto next = testsignals::harmonicTone (220.0, c.rate, (std::size_t) c.rate / 2, 5, 0.3f);

        FastRubberBandPitchShifter fresh (c.rate, 1, c.to);
        const auto expected = runShifter (fresh, next, { 256 });

        FastRubberBandPitchShifter used (c.rate, 1, c.from);
        runShifter (used, heard, { 64 });
        used.retire();
        EXPECT_FALSE (used.isClean());
        while (used.cleanSome (100) > 0)
        {
        }
        ASSERT_TRUE (used.isClean());
        ASSERT_TRUE (used.retune (c.to));
        EXPECT_EQ (used.getPitchScale(), c.to);
        EXPECT_EQ (used.getLatencySamples(), fresh.getLatencySamples());
        EXPECT_TRUE (runShifter (used, next, { 256 }) == expected);

        // Retuned without cleaning, the same shifter carries its history into the new voice
        // (between some pairs of octaves it happens not to show).
        FastRubberBandPitchShifter unclean (c.rate, 1, c.from);
        runShifter (unclean, heard, { 64 });
        ASSERT_TRUE (unclean.retune (c.to));
        carriedHistory += runShifter (unclean, next, { 256 }) != expected;
    }
    EXPECT_GE (carriedHistory, 4) << "the comparison must be able to see a shifter's history";
}

TEST (PitchShifterStandby, RefusesScalesThatWouldChangeItsLatencyAndRatesBelowThirtyTwoKilohertz)
{
    FastRubberBandPitchShifter shifter (48000, 1, 1.5f);
    EXPECT_FALSE (shifter.retune (2.5f));
    EXPECT_FALSE (shifter.retune (0.4f));
    EXPECT_FALSE (shifter.retune (std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ (shifter.getPitchScale(), 1.5f);
    EXPECT_TRUE (shifter.retune (0.5f));

    EXPECT_FALSE (FastRubberBandPitchShifter::canRetuneAtRate (22050));
    EXPECT_FALSE (FastRubberBandPitchShifter::canRetuneAtRate (31999));
    EXPECT_TRUE (FastRubberBandPitchShifter::canRetuneAtRate (32000));
}
