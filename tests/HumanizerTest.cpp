#include "engine/Humanizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

struct Take
{
    std::vector<double> cents, delayMs; // one a millisecond
};

Take wander (std::uint32_t seed, float amount, double seconds)
{
    Humanizer humanizer;
    humanizer.prepare (rate, seed);
    humanizer.setAmount (amount);
    Take take;
    for (int i = 0; i < (int) (seconds * rate); ++i)
    {
        const auto w = humanizer.next();
        if (i % 48 == 0)
        {
            take.cents.push_back (w.cents);
            take.delayMs.push_back (w.delaySamples * 1000.0 / rate);
        }
    }
    return take;
}

double mean (const std::vector<double>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += x[i];
    return sum / (double) (to - from);
}

double rms (const std::vector<double>& x)
{
    double sum = 0.0;
    for (auto v : x)
        sum += v * v;
    return std::sqrt (sum / (double) x.size());
}

// Turning points a second: how often the curve changes direction.
double turnsPerSecond (const std::vector<double>& x)
{
    int turns = 0;
    for (std::size_t i = 2; i < x.size(); ++i)
        turns += (x[i] - x[i - 1]) * (x[i - 1] - x[i - 2]) < 0.0 ? 1 : 0;
    return turns / (x.size() / 1000.0);
}
} // namespace

// At the full amount, over a take of 60 s, for several voices: the pitch wanders 5 to 25 cents
// RMS around the note, slowly, its mean within 5 cents of it over every 10 s; the timing wanders
// between 0 and 40 ms behind, over at least 2 ms; two voices wander on their own.
TEST (Humanizer, WandersAsASecondSingerDoesAndEachVoiceItsOwnWay)
{
    std::vector<Take> takes;
    for (const std::uint32_t seed : { 1u, 2u, 77u, 1234567u })
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        const auto take = wander (seed, 1.0f, 60.0);
        const auto pitchRms = rms (take.cents);
        EXPECT_GE (pitchRms, 5.0);
        EXPECT_LE (pitchRms, 25.0);
        for (std::size_t from = 0; from + 10000 <= take.cents.size(); from += 10000)
            EXPECT_LE (std::abs (mean (take.cents, from, from + 10000)), 5.0) << "from " << from / 1000 << " s";
        EXPECT_LE (turnsPerSecond (take.cents), 5.0);

        const auto [earliest, latest] = std::minmax_element (take.delayMs.begin(), take.delayMs.end());
        EXPECT_GE (*earliest, 0.0);
        EXPECT_LE (*latest, 40.0);
        EXPECT_GE (*latest - *earliest, 2.0);
        // Slow enough not to bend the pitch by more than a few cents: a delay moving by d
        // seconds a second shifts the pitch by a factor of 1 - d.
        double fastest = 0.0; // ms of delay per ms
        for (std::size_t i = 1; i < take.delayMs.size(); ++i)
            fastest = std::max (fastest, std::abs (take.delayMs[i] - take.delayMs[i - 1]));
        EXPECT_LE (-1200.0 * std::log2 (1.0 - fastest), 10.0) << "cents at the fastest";
        takes.push_back (take);
    }

    for (std::size_t a = 0; a < takes.size(); ++a)
        for (auto b = a + 1; b < takes.size(); ++b)
        {
            double ab = 0.0, aa = 0.0, bb = 0.0;
            for (std::size_t i = 0; i < takes[a].cents.size(); ++i)
            {
                ab += takes[a].cents[i] * takes[b].cents[i];
                aa += takes[a].cents[i] * takes[a].cents[i];
                bb += takes[b].cents[i] * takes[b].cents[i];
            }
            EXPECT_LT (std::abs (ab / std::sqrt (aa * bb)), 0.5) << "voices " << a << " and " << b;
        }
}

// The same seed wanders the same way every time, from the start again after a reset; at 0 the
// voice neither wanders nor waits; half the amount is half the wander.
TEST (Humanizer, IsTheSameEveryTimeAndNothingAtZero)
{
    const auto first = wander (9, 1.0f, 5.0), second = wander (9, 1.0f, 5.0);
    EXPECT_EQ (first.cents, second.cents);
    EXPECT_EQ (first.delayMs, second.delayMs);

    Humanizer humanizer;
    humanizer.prepare (rate, 9);
    humanizer.setAmount (1.0f);
    for (int i = 0; i < 48000; ++i)
        humanizer.next();
    humanizer.reset();
    EXPECT_FLOAT_EQ (humanizer.next().cents, (float) first.cents[0]);

    const auto none = wander (9, 0.0f, 5.0);
    EXPECT_TRUE (std::all_of (none.cents.begin(), none.cents.end(), [] (double c) { return c == 0.0; }));
    EXPECT_TRUE (std::all_of (none.delayMs.begin(), none.delayMs.end(), [] (double d) { return d == 0.0; }));

    const auto half = wander (9, 0.5f, 5.0);
    for (std::size_t i = 0; i < half.cents.size(); ++i)
        EXPECT_NEAR (half.cents[i], 0.5 * first.cents[i], 1e-4);
}
