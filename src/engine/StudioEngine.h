#pragma once

#include "engine/HarmonyEngine.h"
#include "engine/VoiceEngine.h"
#include "engine/VoiceShifters.h"

#include <vector>

// The Studio engine: the stretchers (VoiceShifters), each voice delayed by their latency. An
// interval change starts the voices again from silence on shifters built for it; a note
// heard glides them.
//
// A stretcher beyond an octave up or down needs a longer latency than the others, which would
// leave them early against it. A voice that an interval change or a restart sets beyond an octave
// (the third and the fourth reach two) is sung instead by the Voice engine's grains, whose
// look-ahead is Studio's latency at 44.1 kHz and above and is delayed to it below. A voice on the
// stretchers that a note or a key would take beyond an octave glides there an octave nearer.
class StudioEngine final : public HarmonyEngine
{
public:
    void prepare (double sampleRate, int numChannels, int maxBlockSize, const VoiceRatios& ratios, const VoicesOn& on,
                  bool followsNotes) override;
    void release() noexcept override;
    int getNumChannels() const noexcept override { return shifters.getNumChannels(); }
    // The stretchers' latency, limited to half a second.
    int getLatencySamples() const noexcept override;

    Change change (const VoiceRatios& ratios, bool followsNotes) noexcept override;
    Change restart (const VoiceRatios& ratios, bool followsNotes) noexcept override
    {
        return change (ratios, followsNotes);
    }
    void glide (const VoiceRatios& ratios) noexcept override;
    void setVoicesOn (const VoicesOn& on) noexcept override;
    bool followsNotes() const noexcept override { return shifters.hasSmoothPitchChanges(); }

    void process (const float* const* input, float* const* const* voices, int numChannels,
                  int numSamples) noexcept override;

    bool isEmpty() const noexcept { return shifters.isEmpty(); }
    // See VoiceShifters: off the audio thread, but for an offline render.
    bool maintain() { return shifters.maintain(); }
    bool isWaiting() const noexcept { return shifters.isWaiting(); }

    // Whether a voice at this ratio is sung by the grains rather than a stretcher.
    static bool isFar (float ratio) noexcept { return ! FastRubberBandPitchShifter::keepsRateLatency (ratio); }

private:
    // The voices on that are (or are not) beyond an octave.
    VoicesOn voicesWhere (bool beyondAnOctave) const noexcept;
    // Which voices each part makes: the stretchers those near, the grains those far.
    void handOut() noexcept;
    // The ratios as the stretchers take them: a far voice's stands in unison, unheard.
    VoiceRatios nearRatios (const VoiceRatios& ratios) const noexcept;
    // A far voice's chunk of one channel, delayed from the grains' latency to the stretchers'.
    void delayToLatency (int voice, int channel, float* samples, int numSamples) noexcept;

    VoiceShifters shifters;
    VoiceEngine grains;
    double rate = 0.0;
    VoicesOn voicesOn {};
    std::array<bool, numVoices> far {};
    // The voices the grains make now.
    VoicesOn grainsOn {};
    // Per voice and channel, what the grains sang that is still to come out: the stretchers'
    // latency less theirs.
    int padding = 0;
    std::vector<std::vector<float>> paddingLines;
    int paddingWritten = 0;
};
