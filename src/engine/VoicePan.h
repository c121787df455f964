#pragma once

#include <algorithm>
#include <cmath>

// Where a voice sits between two channels: a constant-power (sine-cosine) law, scaled so that
// the middle keeps the voice exactly as it is, at full level in both channels. From -100
// (left) to +100 (right): at +50 the right channel is 7.66 dB above the left; fully to one side
// the other channel is silent and this one 3 dB up, so the voice's power is the same anywhere.
// For a stereo voice the same two gains act as a balance on its own two channels.
namespace voicepan
{
struct Gains
{
    float left, right;
};

inline Gains gainsAt (float position) noexcept
{
    if (! std::isfinite (position) || position == 0.0f)
        return { 1.0f, 1.0f };
    if (position <= -100.0f)
        return { 1.41421356237f, 0.0f };
    if (position >= 100.0f)
        return { 0.0f, 1.41421356237f };
    const auto angle = (std::clamp (position, -100.0f, 100.0f) / 100.0f + 1.0f) * 0.25f * 3.14159265358979f;
    return { 1.41421356237f * std::cos (angle), 1.41421356237f * std::sin (angle) };
}
} // namespace voicepan
