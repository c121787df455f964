#include "engine/StudioEngine.h"

#include <algorithm>

void StudioEngine::prepare (double sampleRate, int numChannels, int, const VoiceRatios& ratios, const VoicesOn& on,
                            bool followsNotes)
{
    rate = sampleRate;
    shifters.prepare ((int) sampleRate, numChannels, ratios, on, followsNotes);
}

int StudioEngine::getLatencySamples() const noexcept
{
    return std::clamp (shifters.getLatencySamples(), 0, (int) (0.5 * rate));
}

HarmonyEngine::Change StudioEngine::change (const VoiceRatios& ratios, bool followsNotes) noexcept
{
    return shifters.change (ratios, followsNotes) ? Change::restarted : Change::refused;
}

void StudioEngine::process (const float* const* input, float* const* const* voices, int numChannels,
                            int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* outputs[numVoices] = {};
        for (int v = 0; v < numVoices; ++v)
            outputs[v] = voices[v] != nullptr ? voices[v][ch] : nullptr;
        shifters.process (ch, input[ch], outputs, numSamples);
    }
}
