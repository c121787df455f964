#include "engine/FastRubberBandPitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace
{
using RBS = RubberBand::RubberBandStretcher;

constexpr std::size_t maxFeedOrRetrieve = 2048;
constexpr std::size_t fallbackFeed = 64;
constexpr std::size_t fallbackRequired = 512;

bool isValidRate (int sampleRate) noexcept
{
    return sampleRate >= FastRubberBandPitchShifter::minSampleRate &&
           sampleRate <= FastRubberBandPitchShifter::maxSampleRate;
}

bool isValidScale (float scale) noexcept
{
    // Far below 1/8 the stretcher's internal buffers explode (seconds and gigabytes per
    // block, or no return at all), so the range mirrors the upper bound.
    return std::isfinite (scale) && scale >= FastRubberBandPitchShifter::minPitchScale &&
           scale <= FastRubberBandPitchShifter::maxPitchScale;
}

std::size_t nextPowerOfTwo (std::size_t value) noexcept
{
    std::size_t result = 1;
    while (result < value)
        result <<= 1;
    return result;
}

// The stretcher's analysis window at this rate: a 2048-sample window at 48 kHz scaled
// to the rate and rounded up to a power of two, doubled by the long-window option and
// halved by the short one. Everything the stretcher holds back is measured in it.
std::size_t analysisWindowForRate (int sampleRate) noexcept
{
    const auto base = nextPowerOfTwo ((std::size_t) ((double) sampleRate * 2048.0 / 48000.0));
    if (sampleRate < 32000)
        return base * 2;
    return base / 2;
}

// Between an octave down and an octave up, the stretcher's start delay plus the input it
// buffers before a chunk comes out never exceeds 1.8 windows (measured over every rate
// band and host block pattern); two windows is the latency that always holds it.
std::size_t minimumLatencyForRate (int sampleRate) noexcept { return 2 * analysisWindowForRate (sampleRate); }

// The silence a warm-up feeds the phase vocoder: four of its windows.
std::size_t warmUpSilenceForRate (int sampleRate) noexcept { return 4 * analysisWindowForRate (sampleRate); }

// Beyond an octave the stretcher's start delay grows much faster than the ratio, so such
// a shifter declares a longer latency of its own.
std::size_t latencyForExtremeScale (int sampleRate, float scale, std::size_t startDelay) noexcept
{
    if (FastRubberBandPitchShifter::keepsRateLatency (scale))
        return 0;
    const auto stretch = (double) std::max (scale, 1.0f / scale);
    return startDelay + (std::size_t) std::ceil (2.0 * (double) analysisWindowForRate (sampleRate) * stretch);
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
        return RBS::OptionProcessRealTime | RBS::OptionTransientsSmooth | RBS::OptionWindowShort |
               RBS::OptionFormantPreserved;
    return RBS::OptionProcessRealTime | RBS::OptionTransientsSmooth | RBS::OptionWindowShort;
}

int FastRubberBandPitchShifter::pitchOption (bool smooth) noexcept
{
    return smooth ? RBS::OptionPitchHighConsistency : RBS::OptionPitchHighSpeed;
}

FastRubberBandPitchShifter::FastRubberBandPitchShifter (int sr, unsigned long, float scale, bool smooth)
{
    if (! isValidRate (sr) || ! isValidScale (scale))
        throw std::invalid_argument ("Invalid parameters for FastRubberBandPitchShifter");

    sampleRate = sr;
    smoothPitchChanges = smooth;
    numChannels = 1;
    pitchScale = scale;
    blockSize = blockSizeForRate (sr);
    latencySamples = latencyForRate (sr);

    buildStretcher();

    latencySamples = std::max (latencySamples, latencyForExtremeScale (sr, scale, stretcher->getStartDelay()));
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

    // The silence to prime with; the scratch arrays hold retrieved audio.
    silence = std::make_unique<float[]> (ringCapacity);
    // Audio that arrives while a retuned shifter's pad is still going in: at most the pad
    // and a little more.
    backlog = std::make_unique<FloatRingBuffer> (ringCapacity + 2 * blockSize);
    catchUpBuffer = std::make_unique<float[]> (2 * blockSize);

    startAsBuilt();
}

void FastRubberBandPitchShifter::buildStretcher()
{
    const rubberbandmemory::RegionScope inRegion (region);
    try
    {
        stretcher =
            std::make_unique<RBS> ((std::size_t) sampleRate, 1,
                                   stretcherOptionsForRate (sampleRate) | pitchOption (smoothPitchChanges), 1.0, 1.0);
        if (stretcher == nullptr)
            throw std::runtime_error ("Failed to create RubberBandStretcher");
        stretcher->setPitchScale ((double) pitchScale);
    }
    catch (...)
    {
        throw std::runtime_error ("RubberBandStretcher initialization failed");
    }
}

void FastRubberBandPitchShifter::startAsBuilt()
{
    const rubberbandmemory::RegionScope inRegion (region);
    try
    {
        stretcher->reset();
        stretcher->setPitchScale ((double) pitchScale);
    }
    catch (...)
    {
    }
    prime (false);
}

void FastRubberBandPitchShifter::prime (bool deferPad, std::size_t silenceGivenAlready) noexcept
{
    try
    {
        // The stretcher's output lines up with its input when it is first fed its
        // preferred pad of silence and its start delay is dropped from what it returns.
        // The ring starts with the whole declared latency as silence, so from the first
        // sample on the output is the shifted input delayed by exactly latencySamples.
        samplesToDiscard = stretcher->getStartDelay();
        for (auto& ring : outputRings)
        {
            ring->reset();
            ring->writeSilence (latencySamples - std::min (silenceGivenAlready, latencySamples));
        }
        padToFeed = stretcher->getPreferredStartPad();
        catchingUp = deferPad && (padToFeed > 0 || backlog->getReadSpace() > 0);
        if (catchingUp)
            return;

        for (; padToFeed > 0;)
        {
            const auto step = std::min (padToFeed, ringCapacity);
            for (std::size_t ch = 0; ch < numChannels; ++ch)
                feedPointers[ch] = silence.get();
            stretcher->process (feedPointers.data(), step, false);
            padToFeed -= step;
        }
    }
    catch (...)
    {
        padToFeed = 0;
        catchingUp = false;
    }
}

bool FastRubberBandPitchShifter::start (float newPitchScale, bool smooth, const float* held,
                                        std::size_t heldCount) noexcept
{
    if (! unheard || ! canMoveTo (newPitchScale) || heldCount > latencySamples || (held == nullptr && heldCount > 0))
        return false;

    backlog->reset();
    if (std::exchange (pristine, false) && newPitchScale == pitchScale && smooth == smoothPitchChanges)
    {
        // As built: its pad is in and its ring holds the latency of silence; only what the
        // voice has answered already comes off, and the held input goes in ahead.
        if (heldCount > 0)
            backlog->write (held, heldCount);
        for (auto& ring : outputRings)
        {
            ring->reset();
            ring->writeSilence (latencySamples - heldCount);
        }
        catchingUp = heldCount > 0;
        return true;
    }

    try
    {
        // The same order as a new shifter's: the options and the scale first, so that
        // the reset clears state sized for them.
        stretcher->setPitchOption (pitchOption (smooth));
        stretcher->setPitchScale ((double) newPitchScale);
        stretcher->reset();
    }
    catch (...)
    {
        return false;
    }

    pitchScale = newPitchScale;
    smoothPitchChanges = smooth;
    if (heldCount > 0)
        backlog->write (held, heldCount);

    // Its pad goes in with the audio that follows instead of all at once here: through
    // the resampler the pad costs as much as that much audio (0.2 ms at 48 kHz for a voice
    // shifted up), and this call is on the block that restarts the voices.
    prime (true, heldCount);
    return true;
}

void FastRubberBandPitchShifter::warmUp()
{
    if (! pristine || smoothPitchChanges || ! canWarmUpAtRate (sampleRate))
        return;
    const rubberbandmemory::RegionScope inRegion (region);
    runThroughSilence();
}

bool FastRubberBandPitchShifter::recycle (float newPitchScale, bool smooth)
{
    if (! canMoveTo (newPitchScale))
        return false;

    // A new stretcher where the old one was: its region starts afresh, every page of the old
    // one handed back, and it is built and warmed up as the constructor and warmUp build a
    // new shifter's, so that whatever the old one heard or glided through, nothing of it is
    // left, and however often a shifter is used again it holds what a new one holds.
    stretcher.reset();
    region.clear();
    pitchScale = newPitchScale;
    smoothPitchChanges = smooth;
    try
    {
        buildStretcher();
    }
    catch (...)
    {
        stretcher.reset();
        return false;
    }
    backlog->reset();
    catchingUp = false;
    unheard = true;
    pristine = true;
    startAsBuilt();
    warmUp();
    return true;
}

void FastRubberBandPitchShifter::runThroughSilence()
{
    // Four windows of silence through the phase vocoder, as many more as the resampler
    // ahead of it shrinks them: by then the resampler has run whether it comes before the
    // phase vocoder or after it, and what the silence left behind is what the reset below
    // clears. Less left traces that the reset does not clear (two windows at 48 kHz, or
    // four of input at 1.89 shifted up), and the shifter then differed from a new one.
    const auto limit =
        (std::size_t) std::ceil ((double) warmUpSilenceForRate (sampleRate) * std::max (1.0f, pitchScale));
    for (std::size_t fed = 0; fed < limit; fed += blockSize)
    {
        feedPointers[0] = silence.get();
        stretcher->process (feedPointers.data(), blockSize, false);
        for (auto available = stretcher->available(); available > 0; available = stretcher->available())
            stretcher->retrieve (retrievePointers.data(), std::min ((std::size_t) available, ringCapacity));
    }

    // Back to what the constructor leaves: the same scale, so the reset keeps the filter.
    stretcher->reset();
    stretcher->setPitchScale ((double) pitchScale);
    prime (false);
}

bool FastRubberBandPitchShifter::canMoveTo (float newPitchScale) const noexcept
{
    // Beyond an octave a shifter declares a longer latency of its own; such a change
    // needs a new shifter.
    return stretcher != nullptr && isValidScale (newPitchScale) && keepsRateLatency (newPitchScale) &&
           keepsRateLatency (pitchScale);
}

bool FastRubberBandPitchShifter::glideTo (float newPitchScale) noexcept
{
    if (! canMoveTo (newPitchScale))
        return false;
    if (newPitchScale == pitchScale)
        return true;

    try
    {
        stretcher->setPitchScale ((double) newPitchScale);
    }
    catch (...)
    {
        return false;
    }
    pitchScale = newPitchScale;
    return true;
}

FastRubberBandPitchShifter::~FastRubberBandPitchShifter() = default;

int FastRubberBandPitchShifter::getLatencySamples() const noexcept
{
    // Up to an octave either way this is at most half a second; only the longer latency
    // of a more extreme scale goes beyond, and it is reported as it is.
    return (int) latencySamples;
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

    unheard = false;
    pristine = false;
    std::copy_n (inputs, numChannels, inputPointers.begin());
    std::copy_n (outputs, numChannels, outputPointers.begin());

    const auto total = (std::size_t) numSamples;
    for (std::size_t pos = 0; pos < total;)
    {
        const auto chunk = std::min (total - pos, blockSize);
        const auto* input = inputPointers[0] != nullptr ? inputPointers[0] + pos : nullptr;
        if (catchingUp)
            catchUp (input, chunk);
        else
            feed (input, chunk);
        handOut (pos, chunk);
        pos += chunk;
    }
}

void FastRubberBandPitchShifter::catchUp (const float* input, std::size_t chunk) noexcept
{
    if (input != nullptr)
        backlog->write (input, chunk);
    else
        backlog->writeSilence (chunk);

    // Half as much again as arrives: the pad and what arrived meanwhile are in after two
    // pads' worth of audio, long before the ring's silence runs out, and a block costs at
    // most half a voice more.
    auto budget = chunk + (chunk + 1) / 2;
    if (padToFeed > 0)
    {
        const auto step = std::min (padToFeed, budget);
        feed (silence.get(), step);
        padToFeed -= step;
        budget -= step;
    }
    while (budget > 0 && backlog->getReadSpace() > 0)
    {
        const auto step = backlog->read (catchUpBuffer.get(), std::min (budget, 2 * blockSize));
        feed (catchUpBuffer.get(), step);
        budget -= step;
    }
    catchingUp = padToFeed > 0 || backlog->getReadSpace() > 0;
}

void FastRubberBandPitchShifter::feed (const float* source, std::size_t chunk) noexcept
{
    // A missing input channel is heard as silence.
    if (source == nullptr)
        source = silence.get();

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
            feedPointers[ch] = source + fed;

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
