#include "engine/StudioEngine.h"

#include <algorithm>

void StudioEngine::prepare (double sampleRate, int numChannels, int, float lowRatio, float highRatio, bool followsNotes)
{
    rate = sampleRate;
    shifters.prepare ((int) sampleRate, numChannels, lowRatio, highRatio, followsNotes);
}

int StudioEngine::getLatencySamples() const noexcept
{
    return std::clamp (shifters.getLatencySamples(), 0, (int) (0.5 * rate));
}

HarmonyEngine::Change StudioEngine::change (float lowRatio, float highRatio, bool followsNotes) noexcept
{
    return shifters.change (lowRatio, highRatio, followsNotes) ? Change::restarted : Change::refused;
}

void StudioEngine::process (const float* const* input, float* const* low, float* const* high, int numChannels,
                            int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        shifters.process (ch, input[ch], low[ch], high[ch], numSamples);
}
