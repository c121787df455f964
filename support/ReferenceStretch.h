#pragma once

#include "engine/FastRubberBandPitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <vector>

// The yardstick for the voice shifter, shared by its tests and the benchmark: what a bare stretcher makes of the signal
// when used as its documentation says: primed with its preferred pad of silence, its start delay dropped. With
// `smoothPitchChanges` it resamples as the voices do in a key.
inline std::vector<float> referenceStretch (int sampleRate, float scale, const std::vector<float>& input,
                                            bool smoothPitchChanges = false)
{
    RubberBand::RubberBandStretcher stretcher ((std::size_t) sampleRate, 1,
                                               FastRubberBandPitchShifter::stretcherOptionsForRate (sampleRate) |
                                                   FastRubberBandPitchShifter::pitchOption (smoothPitchChanges),
                                               1.0, 1.0);
    stretcher.setPitchScale (scale);
    stretcher.reset();
    stretcher.setPitchScale (scale);

    std::vector<float> pad (stretcher.getPreferredStartPad(), 0.0f);
    const float* padIn[] = { pad.data() };
    stretcher.process (padIn, pad.size(), false);

    auto toDrop = stretcher.getStartDelay();
    std::vector<float> result, scratch (8192);
    for (std::size_t pos = 0; pos < input.size();)
    {
        const auto n = std::min (
            { std::max<std::size_t> (stretcher.getSamplesRequired(), 1), (std::size_t) 2048, input.size() - pos });
        const float* in[] = { input.data() + pos };
        stretcher.process (in, n, false);
        pos += n;
        for (int available; (available = stretcher.available()) > 0;)
        {
            float* out[] = { scratch.data() };
            const auto got = stretcher.retrieve (out, std::min<std::size_t> ((std::size_t) available, scratch.size()));
            const auto dropped = std::min (got, toDrop);
            toDrop -= dropped;
            result.insert (result.end(), scratch.begin() + (long) dropped, scratch.begin() + (long) got);
        }
    }
    return result;
}
