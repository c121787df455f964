#pragma once

#include "engine/VoiceRatios.h"

// What the processor asks of whichever engine makes the voices: every voice that is on, on
// every channel, from the input, at the pitch ratios it is given. The processor prepares every
// engine beside the others, so that switching builds nothing, and runs the one chosen.
//
// Only prepare() and release() may allocate; everything else is called on the audio thread
// and never allocates, frees, locks or waits.
class HarmonyEngine
{
public:
    // What an interval change did to the voices.
    enum class Change
    {
        refused,  // nothing: the voices play on as they were
        moved,    // they moved to the new ratios as they play
        restarted // they start again from silence at the new ratios
    };

    virtual ~HarmonyEngine() = default;

    // Allocates; throws what its allocations throw, and then holds nothing. Only the voices
    // `on` need be ready to sing at once; another may take a moment when it is switched on.
    virtual void prepare (double sampleRate, int numChannels, int maxBlockSize, const VoiceRatios& ratios,
                          const VoicesOn& on, bool followsNotes) = 0;
    virtual void release() noexcept = 0;
    virtual int getNumChannels() const noexcept = 0;

    // How late the voices are, which the host is told and the dry path is delayed by; 0 for
    // none, and then the dry path passes as it comes.
    virtual int getLatencySamples() const noexcept = 0;

    // The knobs moved, or following notes (a key, or MIDI) was switched on or off.
    virtual Change change (const VoiceRatios& ratios, bool followsNotes) noexcept = 0;
    // The engine was just switched to: silence, as if nothing had been heard, then the voices
    // at these ratios.
    virtual Change restart (const VoiceRatios& ratios, bool followsNotes) noexcept = 0;
    // A note heard or a key moved the voices: they glide there from the input just taken on.
    virtual void glide (const VoiceRatios& ratios) noexcept = 0;
    // Which voices the engine makes: one switched on starts from silence at its ratio, as if it
    // had heard nothing yet, one switched off stops at once (the processor fades it out first),
    // and the others sing on untouched.
    virtual void setVoicesOn (const VoicesOn& on) noexcept = 0;
    // Whether the voices follow notes, as the last change or restart set.
    virtual bool followsNotes() const noexcept = 0;
    // Moves each voice's formants by a factor (1 keeps them) while its pitch stays, from the
    // next moment the engine can; an engine whose voices cannot keep their pitch apart from
    // their formants (Studio) ignores it.
    virtual void setCharacter (const VoiceRatios& factors) noexcept { static_cast<void> (factors); }

    // Every voice that is on, on every channel, for one chunk of at most the block size:
    // `voices[v][ch]` is voice v's channel ch. A voice that is off is not written.
    virtual void process (const float* const* input, float* const* const* voices, int numChannels,
                          int numSamples) noexcept = 0;
};
