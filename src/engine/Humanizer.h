#pragma once

#include <cstdint>

// The small imperfections of one voice, as a second singer has them: its pitch wanders around
// the note and its timing wanders behind the singer's, slowly, each voice its own way from its
// own seed, and the same on every run.
//
// Each wander is a smooth random curve: from one point to the next over a random time, along
// half a cosine, so that it has no corner. The pitch's points lie up to `pitchSpanCents` either
// side of the note, each drawn against the last (half of it taken back) and against the
// curve's mean over the last few seconds (twice that taken back), so that it keeps near the
// note on average; they come every 0.25 to 0.6 s, no faster than a few times a
// second. The timing's points lie 2 to 38 ms behind, each at most `timingStepSeconds` from the
// last and 2 to 4 s after it, so that the delay moves slowly enough to bend the pitch by no
// more than a few cents. Both scale with the amount, 0 to 1; at 0 both are exactly 0.
//
// Nothing here allocates, locks or waits.
class Humanizer
{
public:
    static constexpr float pitchSpanCents = 25.0f;
    static constexpr double earliestSeconds = 0.002, latestSeconds = 0.038, timingStepSeconds = 0.005;

    void prepare (double sampleRate, std::uint32_t seed) noexcept;
    // Back to the start of the same curves.
    void reset() noexcept;
    void setAmount (float share) noexcept;

    struct Wanders
    {
        float cents;        // the pitch's deviation from the note
        float delaySamples; // how far behind the singer
    };
    // The wanders at this sample; time moves on by one.
    Wanders next() noexcept;

private:
    struct Curve
    {
        double from = 0.0, to = 0.0;
        std::int64_t length = 1, position = 0;
        double valueAndStep() noexcept;
    };
    double random() noexcept; // uniform in 0 ... 1
    void drawPitch() noexcept;
    void drawTiming() noexcept;

    double rate = 48000.0;
    std::uint32_t firstSeed = 1, state = 1;
    float amount = 0.0f;
    Curve pitch, timing;
    double pitchMean = 0.0;
};
