#pragma once

#include "FloatRingBuffer.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

// Shifts one mono channel by a fixed pitch scale without changing its duration.
//
// Wraps a real-time Rubber Band stretcher and makes it block-synchronous: every call
// of process() writes exactly as many samples as it reads. The output is the input,
// pitch-shifted, delayed by exactly getLatencySamples() samples, for the shifter's
// whole life and whatever block sizes the caller uses.
class FastRubberBandPitchShifter
{
public:
    // Throws std::invalid_argument for a rate outside 8000 ... 384000 Hz or a pitch
    // scale outside 0.125 ... 8.0, std::runtime_error if the stretcher cannot be made.
    // The channel count is accepted for interface symmetry; a shifter is always mono.
    FastRubberBandPitchShifter (int sampleRate, unsigned long channels, float pitchScale);
    ~FastRubberBandPitchShifter();

    FastRubberBandPitchShifter (const FastRubberBandPitchShifter&) = delete;
    FastRubberBandPitchShifter& operator= (const FastRubberBandPitchShifter&) = delete;

    // Never throws and never allocates. numSamples outside 1 ... 8192 silences the output.
    void process (const float* const* inputs, float* const* outputs, int numSamples) noexcept;

    int getLatencySamples() const noexcept;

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

    std::size_t getBlockSize() const noexcept { return blockSize; }
    std::size_t getRingCapacity() const noexcept { return ringCapacity; }

private:
    void feed (std::size_t inputOffset, std::size_t count) noexcept;
    void retrieveAvailable();
    void handOut (std::size_t outputOffset, std::size_t count) noexcept;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::vector<std::unique_ptr<FloatRingBuffer>> outputRings;
    std::vector<std::unique_ptr<float[]>> scratchBuffers;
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
};
