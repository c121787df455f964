/*
 * Follows a FastRubberBandPitchShifter through its life: what it can be built with, what it puts
 * out, and how it is started late or used again. Most processing tests send a whole signal through
 * runShifter in blocks and then judge the complete output, either against a reference or a second
 * shifter sample by sample, or by its pitch and level. A shifter carries what it has heard, so
 * start is for one that has not played, and one that has played goes through recycle first. For
 * the same reason nearly every case builds its own shifters.
 */
#include "ReferenceStretch.h"
#include "TestSignals.h"
#include "engine/FastRubberBandPitchShifter.h"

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
    // Filled with a value far outside the signal's range, so that a sample process leaves
    // unwritten stands out.
    std::vector<float> output (input.size(), -99.0f);
    std::size_t pos = 0;
    // The pattern must not be empty, and it needs a size above zero or pos would never reach the
    // end.
    for (std::size_t b = 0; pos < input.size(); ++b)
    {
        // The last block is cut to what is left: 1100 samples with a pattern of 512 go in as 512,
        // 512 and 76.
        const auto n = std::min ((std::size_t) blockPattern[b % blockPattern.size()], input.size() - pos);
        // One channel pointer each way, even when the shifter was built for two channels.
        const float* in[] = { input.data() + pos };
        float* out[] = { output.data() + pos };
        shifter.process (in, out, (int) n);
        pos += n;
    }
    return output;
}

// Returns an empty string when construction succeeds. Otherwise the prefix records the exception's
// type, so comparing the text checks type and message at once. The invalid_argument handler has to
// come first, since std::exception would catch it too.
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

// Both ends of each range are accepted, 8000 and 384000 Hz and scales of 0.125 and 8, and the
// values just outside them are refused.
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
    // NaN needs its own row because every ordered comparison with it is false: a check that only
    // asks whether the scale is too small or too large would let it through.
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

// The bands change between 31999 and 32000 Hz and between 96000 and 96001 Hz, and there is a row
// on either side of each change. Latency is 50 ms where that is enough: 44100 gives 2205 samples.
// At 8000 it would be 400, so the raised value of 2048 applies.
TEST (PitchShifterConstruction, DerivesBlockSizeLatencyAndOptionsFromTheRateBand)
{
    struct Case
    {
        int rate;
        std::size_t blockSize, latency;
        // Compared as one whole word, so a change to any single option shows up.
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

        // The static functions answer without a shifter; a built one has to report the same
        // figures.
        FastRubberBandPitchShifter shifter (c.rate, 1, 0.5f);
        EXPECT_EQ (shifter.getBlockSize(), c.blockSize);
        EXPECT_EQ (shifter.getLatencySamples(), (int) c.latency);
        // At 48 kHz this is 512 + 2400 + 2048 = 4960 samples.
        EXPECT_EQ (shifter.getRingCapacity(), c.blockSize + c.latency + 2048);
    }
}

TEST (PitchShifterProcess, HandlesEmptyOversizedAndMissingBuffersWithoutTouchingAnythingElse)
{
    FastRubberBandPitchShifter shifter (48000, 1, 1.5f);
    // The output starts at 7, which is neither silence nor the input's value, so untouched samples
    // can be told from ones written as zero.
    std::vector<float> in (8200, 0.25f), out (8200, 7.0f);
    const float* ins[] = { in.data() };
    float* outs[] = { out.data() };

    shifter.process (ins, outs, 0);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float s) { return s == 7.0f; }))
        << "0 samples writes nothing";

    // One sample more than the 8192 used as the largest block elsewhere in these tests. Such a
    // block is answered with silence over its full length.
    shifter.process (ins, outs, 8193);
    EXPECT_TRUE (std::all_of (out.begin(), out.begin() + 8193, [] (float s) { return s == 0.0f; }));
    EXPECT_EQ (out[8193], 7.0f) << "nothing beyond the block is written";

    // Refilled because the call before has zeroed the first 8193 samples.
    std::fill (out.begin(), out.end(), 7.0f);
    shifter.process (nullptr, outs, 100);
    EXPECT_TRUE (std::all_of (out.begin(), out.begin() + 100, [] (float s) { return s == 0.0f; }));
    EXPECT_EQ (out[100], 7.0f);

    shifter.process (ins, nullptr, 100); // must simply return
}

TEST (PitchShifterProcess, OutputIsTheStretchedInputDelayedByExactlyTheLatencyForAnyBlockPattern)
{
    // The sizes lie below, at and above the inner block size, from a single sample to 8192; 513 is
    // one more than the inner block at 48 kHz.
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
        // Made once per case, since the reference does not depend on how the shifter is fed.
        const auto reference = referenceStretch (c.rate, c.scale, input);

        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE (testing::Message()
                          << "rate " << c.rate << " scale " << c.scale << " first block " << pattern[0]);
            FastRubberBandPitchShifter shifter (c.rate, 1, c.scale);
            const auto latency = (std::size_t) shifter.getLatencySamples();
            const auto output = runShifter (shifter, input, pattern);

            // The delay has to be exact silence. The tests of start rely on this too, as a waiting
            // voice puts out zeros in its place.
            ASSERT_TRUE (
                std::all_of (output.begin(), output.begin() + (long) latency, [] (float s) { return s == 0.0f; }));
            // The reference may be shorter or longer than what remains after the delay, so only
            // the overlap is compared.
            const auto comparable = std::min (output.size() - latency, reference.size());
            // Without this, a very short reference would leave little to compare and the test
            // would pass for nothing.
            ASSERT_GT (comparable, input.size() / 2);
            // Counted rather than checked one by one, so a failure gives one line and not
            // thousands.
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
        // 480 does not divide evenly into the inner block sizes, so the shifter's own blocks keep
        // straddling the calls.
        const auto output = runShifter (shifter, input, { 480 });

        const auto start = (std::size_t) c.rate; // well after start-up
        // The scale multiplies the frequency: 440 Hz at 1.4983 should come out near 659.2 Hz.
        const auto expected = c.inputHz * c.scale;
        const auto found = testsignals::dominantFrequency (output.data() + start, (std::size_t) c.rate / 2, c.rate,
                                                           expected * 0.7, expected * 1.3);
        // 1% is about 17 cents. The smallest shift here, 1.0595, moves the pitch by about 6%, so
        // an unshifted sine fails.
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

            // The peak is taken over the whole output, start included, because that is where a
            // burst would be; the level below leaves out the first second.
            EXPECT_LT (testsignals::peak (output.data(), output.size()), 0.75f);
            // A phase vocoder's level on a steady sine wanders by a few dB at high rates;
            // what matters here is that it neither explodes nor dies.
            const auto settled = testsignals::rms (output.data() + rate, (std::size_t) rate);
            // Relative to the input: the limits of 1 dB and -15 dB allow about 1.12 times down to
            // 0.18 times its level.
            const auto gainDb = 20.0 * std::log10 (settled / testsignals::rms (input.data(), input.size()));
            EXPECT_LT (gainDb, 1.0);
            EXPECT_GT (gainDb, -15.0);
        }
}

TEST (PitchShifterProcess, TheChannelArgumentChangesNothing)
{
    FastRubberBandPitchShifter one (48000, 1, 0.75f), two (48000, 2, 0.75f);
    const auto input = testsignals::noise (20000, 3);
    // Exact equality, with no tolerance: the two outputs have to match in every sample.
    EXPECT_EQ (runShifter (one, input, { 333 }), runShifter (two, input, { 333 }));
}

// A shifter built ahead of need (and warmed up) and started at the scale a voice then
// wants must give exactly what one built at that scale gives, at every rate, in both pitch
// modes, whether it was built at that scale or another; and when
// the voice waited for it, silent, the input held meanwhile goes in first and the output
// takes up where that silence left off. The waits are within what a voice may wait (a
// third of the latency) and past what a 1.5-times catch-up absorbs at once.
TEST (PitchShifterStart, AShifterThatNeverPlayedStartsAsOneBuiltAtItsScale)
{
    struct Case
    {
        int rate;
        float builtAt, startedAt;
        // The mode the shifter is started in, not necessarily the one it was built in.
        bool smooth;
        double waitMs;
        int block;
    };
    const Case cases[] = {
        // Started at another scale or mode than built at.
        { 8000, 1.0f, 0.5f, false, 20.0, 64 },
        { 22050, 1.0f, 1.4983f, false, 30.0, 333 },
        { 22050, 0.5f, 2.0f, true, 0.0, 64 },
        { 32000, 2.0f, 0.5f, false, 12.0, 64 },
        { 44100, 1.0f, 0.7937f, false, 16.0, 512 },
        { 48000, 0.8909f, 1.0595f, true, 10.0, 64 },
        { 48000, 1.0f, 0.5f, false, 16.0, 64 },
        { 96000, 1.4983f, 0.6674f, false, 16.0, 333 },
        { 192000, 0.5f, 2.0f, false, 16.0, 64 },
        { 384000, 1.0f, 1.2599f, false, 5.0, 512 },
        // Started at the scale and mode built at, warmed up where that applies.
        { 8000, 0.7491f, 0.7491f, false, 20.0, 64 },
        { 22050, 1.4983f, 1.4983f, false, 30.0, 333 },
        { 32000, 0.6674f, 0.6674f, false, 12.0, 64 },
        { 44100, 0.7937f, 0.7937f, false, 10.0, 512 },
        { 48000, 1.0595f, 1.0595f, true, 10.0, 64 },
        { 48000, 0.7491f, 0.7491f, false, 16.0, 64 },
        { 48000, 1.8877f, 1.8877f, false, 0.0, 333 },
        { 96000, 0.5612f, 0.5612f, false, 16.0, 333 },
        { 192000, 1.3348f, 1.3348f, false, 16.0, 64 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << ", built at " << c.builtAt << ", started at "
                                         << c.startedAt << (c.smooth ? " smooth" : "") << ", after " << c.waitMs
                                         << " ms, block " << c.block);
        const auto input = testsignals::harmonicTone (220.0, c.rate, (std::size_t) c.rate / 2, 5, 0.3f);
        // Neither warmed up nor started, so it stands for plain construction at the wanted scale
        // and mode.
        FastRubberBandPitchShifter fresh (c.rate, 1, c.startedAt, c.smooth);
        const auto expected = runShifter (fresh, input, { c.block });

        // The voice waits whole blocks, answering them with silence.
        const auto wait = (std::size_t) (c.waitMs * c.rate / 1000.0) / (std::size_t) c.block * (std::size_t) c.block;
        // Built smooth only if the scale stays the same, so the smooth rows that change scale also
        // change mode in start.
        FastRubberBandPitchShifter ahead (c.rate, 1, c.builtAt, c.builtAt == c.startedAt && c.smooth);
        ahead.warmUp();
        // Hands over the input that arrived during the wait, so that the shifter can catch up with
        // the one that heard it as it came.
        ASSERT_TRUE (ahead.start (c.startedAt, c.smooth, input.data(), wait));
        EXPECT_EQ (ahead.getPitchScale(), c.startedAt);
        EXPECT_EQ (ahead.hasSmoothPitchChanges(), c.smooth);
        EXPECT_EQ (ahead.getLatencySamples(), fresh.getLatencySamples());
        // The voice's silence stands at the front, so index i means the same moment in output and
        // in expected. A shifter that took up late or early would differ from there on.
        std::vector<float> output (wait, 0.0f);
        // The first wait samples already went in through start and must not be fed twice.
        const auto rest =
            runShifter (ahead, std::vector<float> (input.begin() + (std::ptrdiff_t) wait, input.end()), { c.block });
        output.insert (output.end(), rest.begin(), rest.end());

        // Looks for the position instead of comparing the vectors whole, because where they part
        // tells whether the start or the later sound is wrong.
        std::size_t firstDifference = 0;
        while (firstDifference < output.size() && output[firstDifference] == expected[firstDifference])
            ++firstDifference;
        EXPECT_EQ (firstDifference, output.size()) << "first difference at " << firstDifference;
        // Two silent outputs would be equal as well, so the second half has to carry sound.
        EXPECT_GT (testsignals::rms (expected.data() + expected.size() / 2, expected.size() / 2), 0.05);
    }
}

// What start refuses leaves the shifter as it was, ready for a start it accepts.
TEST (PitchShifterStart, RefusesAPlayedShifterScalesThatChangeTheLatencyAndTooMuchHeldInput)
{
    const auto input = testsignals::noise (48000, 3, 0.3f);
    FastRubberBandPitchShifter shifter (48000, 1, 1.5f);
    const auto latency = (std::size_t) shifter.getLatencySamples();
    // 2.5 and 0.4 lie within the scales the constructor takes; start refuses them because they
    // would need another latency. A NaN is refused as well.
    EXPECT_FALSE (shifter.start (2.5f, false, nullptr, 0));
    EXPECT_FALSE (shifter.start (0.4f, false, nullptr, 0));
    EXPECT_FALSE (shifter.start (std::numeric_limits<float>::quiet_NaN(), false, nullptr, 0));
    // Held input may be as long as the latency and no longer: one sample more fails here, and
    // exactly the latency is accepted below.
    EXPECT_FALSE (shifter.start (1.2f, false, input.data(), latency + 1));
    // A null input is accepted only with a length of 0.
    EXPECT_FALSE (shifter.start (1.2f, false, nullptr, 64));
    // The refusals must not have stored the scale they were given, and the accepted start that
    // follows shows the shifter is still ready.
    EXPECT_EQ (shifter.getPitchScale(), 1.5f);
    EXPECT_TRUE (shifter.start (0.5f, false, input.data(), latency));

    runShifter (shifter, input, { 64 });
    EXPECT_FALSE (shifter.isUnheard());
    EXPECT_FALSE (shifter.start (0.75f, false, nullptr, 0)) << "a shifter that has played keeps what it heard";
}

// A shifter that has played, used again, must give exactly what a new one built at its new
// scale and mode gives, at every rate band and after a glide; a scale that changes the latency
// is refused.
TEST (PitchShifterRecycle, APlayedShifterUsedAgainGivesANewOnesOutput)
{
    struct Case
    {
        int rate;
        float from, to;
        bool smoothBefore, smoothAfter;
        // 0 means no glide. The rows that do glide are built with smooth pitch changes.
        float glidedTo = 0.0f;
    };
    const Case cases[] = {
        { 8000, 0.5f, 1.4983f, false, false },
        { 22050, 1.2599f, 1.4983f, false, false },
        { 32000, 0.5f, 1.4983f, false, false },
        { 44100, 1.2599f, 0.7937f, false, false },
        { 48000, 2.0f, 0.5f, true, false },
        { 48000, 0.8909f, 1.0595f, false, true },
        { 48000, 1.2599f, 1.4983f, true, false, 1.3348f },
        { 22050, 0.7937f, 0.6674f, true, true, 0.7492f },
        { 96000, 1.4983f, 0.6674f, false, false },
        { 192000, 0.5f, 2.0f, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " from " << c.from << " to " << c.to
                                         << (c.glidedTo > 0.0f ? ", glided" : ""));
        // Noise before and a tone after: anything the shifter kept of the noise would show in the
        // comparison.
        const auto heard = testsignals::noise ((std::size_t) c.rate / 3, 3, 0.3f);
        const auto next = testsignals::harmonicTone (220.0, c.rate, (std::size_t) c.rate / 2, 5, 0.3f);
        FastRubberBandPitchShifter fresh (c.rate, 1, c.to, c.smoothAfter);
        fresh.warmUp();
        const auto expected = runShifter (fresh, next, { 256 });

        FastRubberBandPitchShifter used (c.rate, 1, c.from, c.smoothBefore);
        runShifter (used, heard, { 64 });
        if (c.glidedTo > 0.0f)
        {
            ASSERT_TRUE (used.glideTo (c.glidedTo));
            // Plays on after the glide is asked for, so that recycle meets a shifter whose scale
            // has moved since it was built.
            runShifter (used, heard, { 64 });
        }
        // Clears what was heard and sets the new scale and mode. It has to come before start,
        // which refuses a shifter that has played.
        ASSERT_TRUE (used.recycle (c.to, c.smoothAfter));
        EXPECT_TRUE (used.isUnheard());
        ASSERT_TRUE (used.start (c.to, c.smoothAfter, nullptr, 0));
        EXPECT_TRUE (runShifter (used, next, { 256 }) == expected);
    }

    FastRubberBandPitchShifter played (48000, 1, 1.2599f);
    // Recycling has the same limit as start: 2.5 would change the latency at 48 kHz.
    EXPECT_FALSE (played.recycle (2.5f, false));
}
