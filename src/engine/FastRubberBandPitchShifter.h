#pragma once

#include "engine/FloatRingBuffer.h"
#include "engine/RubberBandMemory.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

// Shifts one mono channel by a pitch scale without changing its duration.
//
// Wraps a real-time Rubber Band stretcher and makes it block-synchronous: every call
// of process() writes exactly as many samples as it reads. The output is the input,
// pitch-shifted, delayed by exactly getLatencySamples() samples, for the shifter's
// whole life and whatever block sizes the caller uses.
//
// A shifter is built ahead of need, off the audio thread, and started once at whatever
// scale a voice then wants (start), which gives exactly the samples a shifter built at
// that scale would. Once played, it is never used again for a restart: its stretcher keeps
// some of what it heard through a reset.
class FastRubberBandPitchShifter
{
public:
    // Throws std::invalid_argument for a rate outside 8000 ... 384000 Hz or a pitch
    // scale outside 0.125 ... 8.0, std::runtime_error if the stretcher cannot be made.
    // The channel count is accepted for interface symmetry; a shifter is always mono.
    FastRubberBandPitchShifter (int sampleRate, unsigned long channels, float pitchScale,
                                bool smoothPitchChanges = false);
    ~FastRubberBandPitchShifter();

    FastRubberBandPitchShifter (const FastRubberBandPitchShifter&) = delete;
    FastRubberBandPitchShifter& operator= (const FastRubberBandPitchShifter&) = delete;

    // Never throws and never allocates. numSamples outside 1 ... 8192 silences the output.
    void process (const float* const* inputs, float* const* outputs, int numSamples) noexcept;

    int getLatencySamples() const noexcept;
    float getPitchScale() const noexcept { return pitchScale; }

    // Up to an octave either way a shifter has its rate's latency; beyond, one of its own.
    static bool keepsRateLatency (float pitchScale) noexcept { return pitchScale >= 0.5f && pitchScale <= 2.0f; }

    // Starts a shifter that has never played at another scale and pitch mode (see
    // setSmoothPitchChanges), as if just built at them. A voice that waited for it has
    // answered heldCount samples of input with silence already: they go in first, held,
    // and the output takes up where that silence left off, so that it stays what a new
    // shifter's would have been from the first of them. Refused (false) for a shifter
    // that has played, a scale outside the shifter's range or one that would change the
    // latency, and more held input than the latency. Never allocates.
    //
    // Started at the very scale and mode it was built at, a shifter that has never played
    // is used as it stands, which costs nothing; at another, its stretcher is reset to it,
    // and the first blocks after cost what a new ratio costs the stretcher (see warmUp).
    bool start (float newPitchScale, bool smooth, const float* held, std::size_t heldCount) noexcept;
    // The stretcher's resampler works out its filter for a ratio the first time it runs at
    // it, which costs a block up to ten times its usual time and allocates, and a reset
    // keeps what it worked out only while the ratio stays. Runs a new shifter through
    // silence until that is done and resets it, so that started at its own scale it plays
    // from the first block at its usual cost. The shifter then still gives exactly what a
    // new one gives, at the rates where a reset makes it so (canWarmUpAtRate); elsewhere,
    // and in the smooth mode, whose resampler needs no such filter, this does nothing.
    // Allocates: never on the audio thread.
    void warmUp();
    static bool canWarmUpAtRate (int sampleRate) noexcept { return sampleRate >= 32000; }
    // Whether a shifter built at one scale and pitch mode can be started at another without
    // its stretcher sizing its buffers anew, which allocates. In the cheaper mode the stretcher
    // resamples ahead of the phase vocoder when shifting up, and from an octave up it halves
    // its analysis window to match; a start across that line (either way, or into the smooth
    // mode, whose window never changes) gives it another window.
    static bool startsWithoutResizing (float builtScale, bool builtSmooth, float scale, bool smooth) noexcept
    {
        const auto halvedWindow = [] (float s, bool sm) { return ! sm && s >= 2.0f; };
        return halvedWindow (builtScale, builtSmooth) == halvedWindow (scale, smooth);
    }
    // Makes a shifter that has played a new one again, at another scale and mode: builds its
    // stretcher anew in its region, emptied first, and warms it up, which gives exactly what a
    // new shifter built at them gives, at every rate and whatever the shifter did before, and
    // keeps what it holds from growing however often it is used again. Refused (false) for a
    // scale start would refuse, or when the stretcher cannot be built (the shifter is then of
    // no further use). Never on the audio thread (it costs a stretcher's construction).
    bool recycle (float newPitchScale, bool smooth);
    // Moves a playing shifter to another scale as it plays, without a restart: the
    // stretcher carries on from where it is, so a note change in a key makes no gap. The
    // latency stays as declared; a scale that would change it is refused (false). Never
    // allocates.
    bool glideTo (float newPitchScale) noexcept;
    // Whether the stretcher resamples in the way that keeps pitch changes on the fly
    // smooth and in time (twice the CPU), or in the cheaper way that suits a scale that
    // only changes with a restart.
    bool hasSmoothPitchChanges() const noexcept { return smoothPitchChanges; }
    // True from construction until the first block is processed: the shifter is then
    // exactly what a new one at its scale would be, and can still be started at another.
    bool isUnheard() const noexcept { return unheard; }
    // True while a started shifter is still feeding its pad and the audio held behind it.
    bool isCatchingUp() const noexcept { return catchingUp; }

    // The fixed configuration a sample rate implies; exposed so that the processor and
    // the tests can reason about it without building a stretcher.
    static constexpr int minSampleRate = 8000;
    static constexpr int maxSampleRate = 384000;
    static constexpr float minPitchScale = 0.125f;
    static constexpr float maxPitchScale = 8.0f;
    static constexpr int maxBlockSamples = 8192;

    static std::size_t blockSizeForRate (int sampleRate) noexcept;
    static std::size_t latencyForRate (int sampleRate) noexcept;
    static int stretcherOptionsForRate (int sampleRate) noexcept;
    // The pitch option the stretcher runs with, for smooth pitch changes or not.
    static int pitchOption (bool smoothPitchChanges) noexcept;

    // Where the stretcher's memory lies (see RubberBandMemory.h).
    const rubberbandmemory::Region& getRegion() const noexcept { return region; }

    std::size_t getBlockSize() const noexcept { return blockSize; }
    std::size_t getRingCapacity() const noexcept { return ringCapacity; }

private:
    // Fills the ring with the declared latency of silence, less what a waiting voice has
    // answered already, and gives the stretcher its preferred pad, now or ahead of the
    // audio to come, so that the output lines up with the input from the first sample.
    void prime (bool deferPad, std::size_t silenceGivenAlready = 0) noexcept;
    // Makes the stretcher at the shifter's rate, scale and pitch mode, in its region (throws
    // std::runtime_error).
    void buildStretcher();
    // What a new stretcher goes through before a shifter is ready: a reset at its scale and
    // the priming.
    void startAsBuilt();
    // Four windows of silence through the phase vocoder, then a reset and the constructor's
    // priming at the shifter's scale.
    void runThroughSilence();
    // Whether start or glideTo may take this scale: a valid one that keeps the latency.
    bool canMoveTo (float newPitchScale) const noexcept;
    // Feeds a started shifter's deferred pad and the audio held back behind it, faster
    // than audio arrives, until it has caught up.
    void catchUp (const float* input, std::size_t chunk) noexcept;
    void feed (const float* source, std::size_t count) noexcept;
    void retrieveAvailable();
    void handOut (std::size_t outputOffset, std::size_t count) noexcept;

    // What the stretcher takes as it is built, warmed up and recycled, handed back whole with
    // the shifter; before the stretcher, so that it outlives it.
    rubberbandmemory::Region region;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::vector<std::unique_ptr<FloatRingBuffer>> outputRings;
    std::vector<std::unique_ptr<float[]>> scratchBuffers;
    std::unique_ptr<float[]> silence;
    std::unique_ptr<FloatRingBuffer> backlog;
    std::unique_ptr<float[]> catchUpBuffer;
    std::vector<const float*> feedPointers;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    std::vector<float*> retrievePointers;

    int sampleRate = 0;
    std::size_t numChannels = 1;
    float pitchScale = 1.0f;
    std::size_t blockSize = 0;
    std::size_t latencySamples = 0;
    std::size_t ringCapacity = 0;

    // Stretcher output still to be dropped: its start delay at first, then any stretch
    // of silence handed out because the stretcher fell behind, so that the output
    // never drifts away from the declared latency.
    std::size_t samplesToDiscard = 0;

    bool smoothPitchChanges = false;
    bool unheard = true;
    // Built (and perhaps warmed up) and not started since: as a new shifter at its scale.
    bool pristine = true;
    bool catchingUp = false;
    std::size_t padToFeed = 0;
};
