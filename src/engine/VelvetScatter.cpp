#include "engine/VelvetScatter.h"

#include <algorithm>
#include <cmath>

namespace
{
// How fast the taps die away from the moment.
constexpr double decaySeconds = 0.005;

// A small deterministic generator, so that every instance scatters alike.
struct Lcg
{
    unsigned state;
    double next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / (double) (1u << 24);
    }
};
} // namespace

int VelvetScatter::reachSamples (double sampleRate) noexcept { return (int) std::ceil (reachSeconds * sampleRate) + 1; }

std::array<VelvetScatter, numVoices> velvetScatters (double sampleRate) noexcept
{
    // Half-millisecond slots behind the moment, taken in turn by the first two voices: one tap
    // anywhere in each of a voice's slots, either sign, weighed down away from the moment. None
    // within gapSeconds of it, where a tap would make a copy. The third and the fourth voice
    // share the first two's slots, a pair of slots further back, with taps and signs drawn for
    // them alone: no two voices sum in phase.
    std::array<VelvetScatter, numVoices> scatters {};
    const auto slot = std::max (1, (int) std::lround (0.0005 * sampleRate));
    const auto gap = std::max (1, (int) std::lround (VelvetScatter::gapSeconds * sampleRate));
    const auto span = (int) std::lround (VelvetScatter::reachSeconds * sampleRate);
    Lcg random { 0x5eed1u };
    for (std::size_t v = 0; v < scatters.size(); ++v)
    {
        auto& scatter = scatters[v];
        double energy = 0.0;
        for (auto from = -gap - (int) (v + 1) * slot; from >= -span && scatter.numTaps < VelvetScatter::maxTaps;
             from -= 2 * slot)
        {
            const auto offset = from + std::min (slot - 1, (int) (random.next() * slot));
            const auto weight = (random.next() < 0.5 ? -1.0 : 1.0) * std::exp (offset / (decaySeconds * sampleRate));
            scatter.offsets[(std::size_t) scatter.numTaps] = offset;
            scatter.weights[(std::size_t) scatter.numTaps] = (float) weight;
            energy += weight * weight;
            ++scatter.numTaps;
        }
        for (int t = 0; t < scatter.numTaps; ++t)
            scatter.weights[(std::size_t) t] = (float) (scatter.weights[(std::size_t) t] / std::sqrt (energy));
    }
    return scatters;
}
