// The benchmark's pitch measurement, on signals whose answer is known: the performance
// page's pitch table is only as right as this.
#include "PitchAnalysis.h"
#include "BenchMaterial.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int length = 1 << 16;

struct Case
{
    const char* name;
    std::vector<float> signal;
    double expectedFundamental;
    int partials;
    double cents;                 // what the analysis should report
    double purityLow, purityHigh; // the range the purity should fall in
};

double shifted (double hz, double cents) { return hz * std::pow (2.0, cents / 1200.0); }

std::vector<float> mix (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

// Partials 1..8 at 1/h: the fundamental carries 1 / (1 + 1/4 + ... + 1/64) of the energy.
const double fundamentalShareOfTone = 1.0 / 1.527422052154195;

std::vector<Case> cases()
{
    return {
        { "sine on pitch", testsignals::sine (330.0, rate, length), 330.0, 1, 0.0, 0.99, 1.0 },
        { "sine 20 cents sharp", testsignals::sine (shifted (330.0, 20.0), rate, length), 330.0, 1, 20.0, 0.99, 1.0 },
        // 30 cents at 880 Hz is 15 Hz, well beyond the 4-bin floor of the band
        { "sine 45 cents flat, outside the purity band", testsignals::sine (shifted (880.0, -45.0), rate, length),
          880.0, 1, -45.0, 0.0, 0.01 },
        // below ~400 Hz the band is 4 bins (2.9 Hz) wide, more than 30 cents
        { "sine 45 cents flat at 110 Hz, inside the 4-bin band",
          testsignals::sine (shifted (110.0, -45.0), rate, length), 110.0, 1, -45.0, 0.9, 1.0 },
        { "tone counted with all its partials", benchmaterial::harmonicVoice (rate, length, 220.0, 0.0, 0.0), 220.0, 8,
          0.0, 0.99, 1.0 },
        { "tone counted by its fundamental only", benchmaterial::harmonicVoice (rate, length, 220.0, 0.0, 0.0), 220.0,
          1, 0.0, fundamentalShareOfTone - 0.01, fundamentalShareOfTone + 0.01 },
        // a 0.5 sine carries 0.125 of power, uniform noise of +-0.6 0.12: about half is on the partial
        { "sine with as much noise",
          mix (testsignals::sine (440.0, rate, length, 0.5f), testsignals::noise (length, 3, 0.6f)), 440.0, 1, 0.0,
          0.48, 0.54 },
    };
}

class PitchAnalysis : public ::testing::TestWithParam<size_t>
{
};

TEST_P (PitchAnalysis, ReportsTheKnownPitchErrorAndPurity)
{
    const auto c = cases()[GetParam()];
    const auto result = pitchanalysis::analyse (c.signal.data(), rate, c.expectedFundamental, c.partials);
    EXPECT_NEAR (result.centsError, c.cents, 0.5) << c.name;
    EXPECT_GE (result.purity, c.purityLow) << c.name;
    EXPECT_LE (result.purity, c.purityHigh) << c.name;
}

INSTANTIATE_TEST_SUITE_P (KnownSignals, PitchAnalysis, ::testing::Range<size_t> (0, cases().size()));
} // namespace
