#pragma once

#include "FloatRingBuffer.h"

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
// A shifter can be used again at another scale without building a new stretcher: once
// retired, it is cleaned by feeding it silence in slices (cleanSome), and a clean shifter
// retuned with retune() gives exactly the samples a new one built at that scale would.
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

    // Whether a clean shifter at this rate retunes to exactly what a new one gives. Below
    // 32 kHz it does not (the stretcher keeps transient-detection state that its reset
    // leaves behind), and new shifters must be built instead.
    static bool canRetuneAtRate (int sampleRate) noexcept;
    // Up to an octave either way a shifter has its rate's latency; beyond, one of its own.
    static bool keepsRateLatency (float pitchScale) noexcept { return pitchScale >= 0.5f && pitchScale <= 2.0f; }
    // How much silence a retired shifter is fed before it counts as clean.
    static std::size_t cleaningSilenceForRate (int sampleRate) noexcept;

    // Starts the shifter afresh at another scale, as if just built at it. Only a clean
    // shifter gives a new one's output; a scale that would change the latency is refused
    // (false), as is one outside the shifter's range. Never allocates.
    bool retune (float newPitchScale) noexcept;
    // Moves a playing shifter to another scale as it plays, without a restart: the
    // stretcher carries on from where it is, so a note change in a key makes no gap. The
    // latency stays as declared; a scale that would change it is refused (false). Never
    // allocates.
    bool glideTo (float newPitchScale) noexcept;
    // Whether the shifter has ever played on after a glide. Such a stretcher keeps some of
    // what the glide set up through its reset and any silence, so once it is retuned it
    // restarts cleanly but not sample for sample as a new shifter would.
    bool hasGlided() const noexcept { return glided; }
    // Whether the stretcher resamples in the way that keeps pitch changes on the fly
    // smooth and in time (twice the CPU), or in the cheaper way that suits a scale that
    // only changes with a restart. Takes effect at the next retune, which is what a new
    // shifter in that mode would give. Never allocates.
    void setSmoothPitchChanges (bool smooth) noexcept { smoothPitchChanges = smooth; }
    bool hasSmoothPitchChanges() const noexcept { return smoothPitchChanges; }
    // Takes the shifter out of play; its stretcher still holds the audio it heard.
    void retire() noexcept;
    // Feeds a retired shifter up to maxSamples of silence and drops what comes out;
    // returns how much silence is still to go. Never allocates.
    std::size_t cleanSome (std::size_t maxSamples) noexcept;
    bool isClean() const noexcept { return ! awaitingReset && silenceToClean == 0; }
    std::size_t getSilenceStillToFeed() const noexcept { return silenceToClean; }
    // True from construction or a retune until the first block is processed: the shifter
    // is then exactly what a new one at its scale would be.
    bool isUnheard() const noexcept { return unheard; }
    // True while a retuned shifter is still feeding its pad and the audio held behind it.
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

    std::size_t getBlockSize() const noexcept { return blockSize; }
    std::size_t getRingCapacity() const noexcept { return ringCapacity; }

private:
    // Fills the ring with the declared latency of silence and gives the stretcher its
    // preferred pad, now or ahead of the audio to come, so that the output lines up with
    // the input from the first sample.
    void prime (bool deferPad) noexcept;
    // Whether retune or glideTo may take this scale: a valid one that keeps the latency.
    bool canMoveTo (float newPitchScale) const noexcept;
    // Feeds a retuned shifter's deferred pad and the audio held back behind it, faster
    // than audio arrives, until it has caught up.
    void catchUp (const float* input, std::size_t chunk) noexcept;
    void feed (const float* source, std::size_t count) noexcept;
    void retrieveAvailable();
    void handOut (std::size_t outputOffset, std::size_t count) noexcept;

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
    bool glided = false;
    bool unheard = true;
    bool catchingUp = false;
    std::size_t padToFeed = 0;
    bool awaitingReset = false;
    std::size_t silenceToClean = 0;
};
