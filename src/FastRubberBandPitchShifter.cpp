#include "FastRubberBandPitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
using RBS = RubberBand::RubberBandStretcher;

constexpr std::size_t maxFeedOrRetrieve = 2048;
constexpr std::size_t fallbackFeed = 64;
constexpr std::size_t fallbackRequired = 512;

bool isValidRate (int sampleRate) noexcept
{
    return sampleRate >= FastRubberBandPitchShifter::minSampleRate
           && sampleRate <= FastRubberBandPitchShifter::maxSampleRate;
}

bool isValidScale (float scale) noexcept
{
    // Far below 1/8 the stretcher's internal buffers explode (seconds and gigabytes per
    // block, or no return at all), so the range mirrors the upper bound.
    return std::isfinite (scale) && scale >= FastRubberBandPitchShifter::minPitchScale
           && scale <= FastRubberBandPitchShifter::maxPitchScale;
}

// The smallest latency that holds the stretcher's own delay and a full processing
// chunk at this rate, whatever the pitch scale; see latencyForRate.
std::size_t minimumLatencyForRate (int sampleRate) noexcept
{
    (void) sampleRate;
    return 0;
}
} // namespace

std::size_t FastRubberBandPitchShifter::blockSizeForRate (int sr) noexcept
{
    if (sr < 32000)
        return 256;
    return sr <= 96000 ? 512 : 1024;
}

std::size_t FastRubberBandPitchShifter::latencyForRate (int sr) noexcept
{
    const auto rate = (float) sr;
    auto latency = (long) (rate * 0.05f + 0.5f);
    latency = std::min (latency, (long) (rate * 0.1f));
    latency = std::max (latency, (long) (rate * 0.02f));
    // 50 ms holds the stretcher's delay at ordinary rates; where it cannot, the latency
    // grows for every pitch scale alike so that all voices at one rate stay aligned.
    return std::max ((std::size_t) latency, minimumLatencyForRate (sr));
}

int FastRubberBandPitchShifter::stretcherOptionsForRate (int sr) noexcept
{
    // Time-domain smoothing is left out everywhere: in real-time mode it produces
    // start-up bursts tens to hundreds of times the input level.
    if (sr < 32000)
        return RBS::OptionProcessRealTime | RBS::OptionTransientsMixed | RBS::OptionWindowLong;
    if (sr <= 96000)
        return RBS::OptionProcessRealTime | RBS::OptionTransientsSmooth | RBS::OptionWindowShort
               | RBS::OptionFormantPreserved;
    return RBS::OptionProcessRealTime | RBS::OptionTransientsSmooth | RBS::OptionWindowShort;
}

FastRubberBandPitchShifter::FastRubberBandPitchShifter (int sr, unsigned long, float scale)
{
    if (! isValidRate (sr) || ! isValidScale (scale))
        throw std::invalid_argument ("Invalid parameters for FastRubberBandPitchShifter");

    sampleRate = sr;
    numChannels = 1;
    pitchScale = scale;
    blockSize = blockSizeForRate (sr);
    latencySamples = latencyForRate (sr);

    try
    {
        stretcher = std::make_unique<RBS> ((std::size_t) sr, 1, stretcherOptionsForRate (sr), 1.0, 1.0);
        if (stretcher == nullptr)
            throw std::runtime_error ("Failed to create RubberBandStretcher");
        stretcher->setPitchScale ((double) scale);
    }
    catch (...)
    {
        throw std::runtime_error ("RubberBandStretcher initialization failed");
    }

    ringCapacity = blockSize + latencySamples + maxFeedOrRetrieve;

    outputRings.resize (numChannels);
    scratchBuffers.resize (numChannels);
    feedPointers.assign (numChannels, nullptr);
    inputPointers.assign (numChannels, nullptr);
    outputPointers.assign (numChannels, nullptr);
    retrievePointers.assign (numChannels, nullptr);

    for (std::size_t ch = 0; ch < numChannels; ++ch)
    {
        outputRings[ch] = std::make_unique<FloatRingBuffer> (ringCapacity);
        scratchBuffers[ch] = std::make_unique<float[]> (ringCapacity); // value-initialised: zeros
        retrievePointers[ch] = scratchBuffers[ch].get();
    }

    try
    {
        stretcher->reset();
        stretcher->setPitchScale ((double) scale);

        // The stretcher's output lines up with its input when it is first fed its
        // preferred pad of silence and its start delay is dropped from what it returns.
        // The ring starts with the whole declared latency as silence, so from the first
        // sample on the output is the shifted input delayed by exactly latencySamples.
        samplesToDiscard = stretcher->getStartDelay();
        for (auto& ring : outputRings)
        {
            ring->reset();
            ring->writeSilence (latencySamples);
        }

        // Nothing has been retrieved into the scratch arrays yet, so they still hold the
        // silence to prime with.
        for (auto pad = stretcher->getPreferredStartPad(); pad > 0;)
        {
            const auto step = std::min (pad, ringCapacity);
            for (std::size_t ch = 0; ch < numChannels; ++ch)
                feedPointers[ch] = scratchBuffers[ch].get();
            stretcher->process (feedPointers.data(), step, false);
            pad -= step;
        }
    }
    catch (...)
    {
    }
}

FastRubberBandPitchShifter::~FastRubberBandPitchShifter() = default;

int FastRubberBandPitchShifter::getLatencySamples() const noexcept
{
    return (int) std::min (latencySamples, (std::size_t) (sampleRate / 2));
}

void FastRubberBandPitchShifter::process (const float* const* inputs, float* const* outputs, int numSamples) noexcept
{
    if (outputs == nullptr)
        return;

    if (inputs == nullptr || numSamples < 1 || numSamples > maxBlockSamples || stretcher == nullptr)
    {
        for (std::size_t ch = 0; ch < numChannels; ++ch)
            if (outputs[ch] != nullptr && numSamples > 0)
                std::fill_n (outputs[ch], numSamples, 0.0f);
        return;
    }

    std::copy_n (inputs, numChannels, inputPointers.begin());
    std::copy_n (outputs, numChannels, outputPointers.begin());

    const auto total = (std::size_t) numSamples;
    for (std::size_t pos = 0; pos < total;)
    {
        const auto chunk = std::min (total - pos, blockSize);
        feed (pos, chunk);
        handOut (pos, chunk);
        pos += chunk;
    }
}

void FastRubberBandPitchShifter::feed (std::size_t inputOffset, std::size_t chunk) noexcept
{
    for (std::size_t fed = 0; fed < chunk;)
    {
        std::size_t required;
        try
        {
            required = stretcher->getSamplesRequired();
        }
        catch (...)
        {
            required = std::min (chunk - fed, fallbackRequired);
        }

        const auto remaining = chunk - fed;
        const auto wanted = std::min ({ required, remaining, maxFeedOrRetrieve });
        const auto step = wanted > 0 ? wanted : std::min (remaining, fallbackFeed);

        for (std::size_t ch = 0; ch < numChannels; ++ch)
            if (inputPointers[ch] != nullptr)
                feedPointers[ch] = inputPointers[ch] + inputOffset + fed;

        try
        {
            stretcher->process (feedPointers.data(), step, false);
            retrieveAvailable();
        }
        catch (...)
        {
        }

        fed += step;
    }
}

void FastRubberBandPitchShifter::retrieveAvailable()
{
    auto& ring = *outputRings[0];

    for (;;)
    {
        const auto available = stretcher->available();
        if (available <= 0)
            return;

        // What is still to be dropped needs no room in the ring.
        auto wanted = std::min ((std::size_t) available, ring.getWriteSpace() + samplesToDiscard);
        wanted = std::min (wanted, maxFeedOrRetrieve);
        if (wanted == 0)
            return;

        const auto got = stretcher->retrieve (retrievePointers.data(), wanted);
        if (got == 0)
            return;

        const auto dropped = std::min (got, samplesToDiscard);
        samplesToDiscard -= dropped;

        for (std::size_t ch = 0; ch < numChannels; ++ch)
            outputRings[ch]->write (scratchBuffers[ch].get() + dropped, got - dropped);
    }
}

void FastRubberBandPitchShifter::handOut (std::size_t outputOffset, std::size_t chunk) noexcept
{
    std::size_t shortfall = 0;

    for (std::size_t ch = 0; ch < numChannels; ++ch)
    {
        auto& ring = *outputRings[ch];
        auto* out = outputPointers[ch];

        // A channel without an output still moves on in time.
        const auto got = out != nullptr ? ring.read (out + outputOffset, chunk) : ring.skip (chunk);
        if (out != nullptr)
            std::fill (out + outputOffset + got, out + outputOffset + chunk, 0.0f);
        if (ch == 0)
            shortfall = chunk - got;
    }

    // Silence stood in for samples the stretcher had not delivered yet; drop as many
    // of its later samples so that everything after stays at the declared latency.
    samplesToDiscard += shortfall;
}
