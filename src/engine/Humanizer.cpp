/*
 * Draws two slow random curves, a pitch deviation and a delay, from one seeded generator. next()
 * reads both, then draws a new segment for whichever has run out. Both curves share the
 * generator's state, so the order of the draws shapes the result. prepare() restarts the curves
 * but leaves the amount as it was.
 */
#include "engine/Humanizer.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double shortestPitchSeconds = 0.25, longestPitchSeconds = 0.6;
constexpr double shortestTimingSeconds = 2.0, longestTimingSeconds = 4.0;
// How long the pitch's mean is kept near the note over.
constexpr double meanSeconds = 4.0;
} // namespace

void Humanizer::prepare (double sampleRate, std::uint32_t seed) noexcept
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    // Zero is replaced because xorshift would stay at zero for ever.
    firstSeed = seed != 0 ? seed : 1;
    reset();
}

void Humanizer::reset() noexcept
{
    state = firstSeed;
    pitch = {};
    timing = {};
    pitch.from = pitch.to = 0.0;
    pitchMean = 0.0;
    timing.from = timing.to = 0.5 * (earliestSeconds + latestSeconds);
    drawPitch();
    drawTiming();
}

void Humanizer::setAmount (float share) noexcept
{
    amount = std::isfinite (share) ? std::clamp (share, 0.0f, 1.0f) : 0.0f;
}

double Humanizer::random() noexcept
{
    // xorshift32 (Marsaglia, "Xorshift RNGs", Journal of Statistical Software 8, 2003).
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (double) state / 4294967296.0;
}

void Humanizer::drawPitch() noexcept
{
    // The curve's recent mean, over about meanSeconds, from the segment just sung.
    const auto weight = 1.0 - std::exp (-(double) pitch.length / (meanSeconds * rate));
    pitchMean += weight * (0.5 * (pitch.from + pitch.to) - pitchMean);
    pitch.from = pitch.to;
    // With from at 20 and the mean at 5, the draw is centred on -20: it spans -45 to 5 before the
    // clamp cuts it at -25.
    const auto drawn = pitchSpanCents * (2.0 * random() - 1.0) - 0.5 * pitch.from - 2.0 * pitchMean;
    pitch.to = std::clamp (drawn, (double) -pitchSpanCents, (double) pitchSpanCents);
    // At least one sample, since valueAndStep() divides by the length.
    pitch.length = std::max<std::int64_t> (
        1, (std::int64_t) (rate * (shortestPitchSeconds + (longestPitchSeconds - shortestPitchSeconds) * random())));
    pitch.position = 0;
}

void Humanizer::drawTiming() noexcept
{
    timing.from = timing.to;
    const auto step = timingStepSeconds * (2.0 * random() - 1.0);
    timing.to = std::clamp (timing.from + step, earliestSeconds, latestSeconds);
    timing.length = std::max<std::int64_t> (
        1, (std::int64_t) (rate * (shortestTimingSeconds + (longestTimingSeconds - shortestTimingSeconds) * random())));
    timing.position = 0;
}

double Humanizer::Curve::valueAndStep() noexcept
{
    // The share stays below 1; the end point is first sounded as the next segment's start, so
    // segments join without a repeat.
    const auto share = (double) position / (double) length;
    ++position;
    return from + (to - from) * (0.5 - 0.5 * std::cos (pi * share));
}

Humanizer::Wanders Humanizer::next() noexcept
{
    const auto cents = pitch.valueAndStep();
    const auto seconds = timing.valueAndStep();
    if (pitch.position >= pitch.length)
        drawPitch();
    if (timing.position >= timing.length)
        drawTiming();
    // Tested only after both curves have moved on, so the amount never alters their course.
    if (amount <= 0.0f)
        return { 0.0f, 0.0f };
    return { (float) (amount * cents), (float) (amount * seconds * rate) };
}
