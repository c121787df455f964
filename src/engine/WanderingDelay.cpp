#include "engine/WanderingDelay.h"

#include "engine/Grains.h"

#include <algorithm>
#include <cmath>

void WanderingDelay::prepare (double sampleRate, int numChannels, int longestDelaySamples)
{
    leak = 1.0 / (bendSeconds * (sampleRate > 0.0 ? sampleRate : 48000.0));
    // Four samples of room for the interpolation's reach around the longest delay.
    const auto length = grains::powerOfTwoAtLeast (std::max (longestDelaySamples, 1) + 4);
    lines.assign ((std::size_t) std::max (numChannels, 0), std::vector<float> ((std::size_t) length, 0.0f));
    mask = length - 1;
    longest = (float) std::max (longestDelaySamples, 0);
    reset();
}

void WanderingDelay::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    written = 0;
    current = 0.0f;
    bend = 0.0;
}

void WanderingDelay::startAt (float delaySamples) noexcept
{
    reset();
    current = std::isfinite (delaySamples) ? std::clamp (delaySamples, 0.0f, longest) : 0.0f;
}

void WanderingDelay::process (float* const* channels, int numChannels, int numSamples, const float* delays,
                              const float* cents) noexcept
{
    // 1 - 2^(c / 1200), to within a hundredth of a cent over the humanizer's range.
    constexpr double perCent = 0.69314718055994530942 / 1200.0;
    numChannels = std::min (numChannels, (int) lines.size());
    for (int i = 0; i < numSamples; ++i)
    {
        bend += -(double) cents[i] * perCent - bend * leak;
        // Settled back: exactly nothing, so that the voice passes as it comes again.
        if (cents[i] == 0.0f && std::abs (bend) < 1.0e-6)
            bend = 0.0;
        const auto target = std::clamp (delays[i] + (float) bend, 0.0f, longest);
        current = std::clamp (target, current - maxSlope, current + maxSlope);
        const auto whole = (int) current;
        const auto d = current - (float) whole;
        const auto at = written + i;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& line = lines[(std::size_t) ch];
            line[(std::size_t) (at & mask)] = channels[ch][i];
            const auto x = [&line, this, at] (int behind) { return line[(std::size_t) ((at - behind) & mask)]; };
            if (whole < 1)
            {
                // Less than a sample behind, where the newest sample is the last there is.
                channels[ch][i] = x (0) + d * (x (1) - x (0));
                continue;
            }
            // The four samples around the delay, one before the whole part and two after, so
            // that the fraction falls between the middle two.
            const auto p = d + 1.0f;
            const auto a = x (whole - 1), b = x (whole), c = x (whole + 1), e = x (whole + 2);
            channels[ch][i] = -a * (p - 1.0f) * (p - 2.0f) * (p - 3.0f) / 6.0f +
                              b * p * (p - 2.0f) * (p - 3.0f) / 2.0f - c * p * (p - 1.0f) * (p - 3.0f) / 2.0f +
                              e * p * (p - 1.0f) * (p - 2.0f) / 6.0f;
        }
    }
    written += numSamples;
    // The write position wraps long before the counter could overflow.
    written &= mask;
}
