#pragma once

#include "engine/HarmonyEngine.h"
#include "engine/VoiceShifters.h"

// The Studio engine: the stretchers (VoiceShifters), each voice delayed by their latency. An
// interval change starts the voices again from silence on shifters built for it; a note
// heard glides them.
class StudioEngine final : public HarmonyEngine
{
public:
    void prepare (double sampleRate, int numChannels, int maxBlockSize, const VoiceRatios& ratios, const VoicesOn& on,
                  bool followsNotes) override;
    void release() noexcept override { shifters.release(); }
    int getNumChannels() const noexcept override { return shifters.getNumChannels(); }
    // The stretchers' latency, limited to half a second.
    int getLatencySamples() const noexcept override;

    Change change (const VoiceRatios& ratios, bool followsNotes) noexcept override;
    Change restart (const VoiceRatios& ratios, bool followsNotes) noexcept override
    {
        return change (ratios, followsNotes);
    }
    void glide (const VoiceRatios& ratios) noexcept override { shifters.glide (ratios); }
    void setVoicesOn (const VoicesOn& on) noexcept override { shifters.setVoicesOn (on); }
    bool followsNotes() const noexcept override { return shifters.hasSmoothPitchChanges(); }

    void process (const float* const* input, float* const* const* voices, int numChannels,
                  int numSamples) noexcept override;

    bool isEmpty() const noexcept { return shifters.isEmpty(); }
    // See VoiceShifters: off the audio thread, but for an offline render.
    bool maintain() { return shifters.maintain(); }
    bool isWaiting() const noexcept { return shifters.isWaiting(); }

private:
    VoiceShifters shifters;
    double rate = 0.0;
};
