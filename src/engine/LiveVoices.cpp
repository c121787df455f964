#include "engine/LiveVoices.h"

#include "engine/Grains.h"

#include <algorithm>
#include <cmath>

namespace
{
// The nearest a grain reads behind the output: the interpolation's newest point is then
// the sample just in.
constexpr double shortestDelay = 2.0;
} // namespace

void LiveVoices::prepare (double sampleRate, int numChannels, int maxBlockSize, const VoiceRatios& ratios,
                          const VoicesOn& on, bool followsNotes)
{
    following = followsNotes;
    tracker.prepare (sampleRate);
    maxChunk = std::max (1, maxBlockSize);
    const auto longestPeriod = (int) std::ceil (sampleRate / PeriodTracker::lowestFrequency) + 8;
    histories.resize ((std::size_t) std::max (0, numChannels));
    for (auto& history : histories)
    {
        // Room for a grain that reads half as fast as it plays: a period more behind, and its
        // own two periods; or for the scatter's reach.
        history.prepare (maxChunk + std::max (4 * longestPeriod, VelvetScatter::reachSamples (sampleRate)) + 16);
    }
    mono.assign ((std::size_t) maxChunk, 0.0f);
    const auto scatters = velvetScatters (sampleRate);
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        voices[v].crossfade.prepare (stretch);
        voices[v].scatter = scatters[v];
        voices[v].inputPower.assign (histories.size(), 0.0f);
        voices[v].scatterPower.assign (histories.size(), 0.0f);
    }
    scatterLevelCoefficient = (float) std::exp (-1.0 / std::max (1.0, scatterLevelSeconds * sampleRate));
    fadeInStep = (float) (1.0 / std::max (1.0, fadeInSeconds * sampleRate));
    fadeOutStep = (float) (1.0 / std::max (1.0, fadeOutSeconds * sampleRate));
    reset();
    setRatios (ratios);
    for (std::size_t v = 0; v < voices.size(); ++v)
        voices[v].on = on[v];
}

HarmonyEngine::Change LiveVoices::change (const VoiceRatios& ratios, bool followsNotes) noexcept
{
    following = followsNotes;
    setRatios (ratios);
    return Change::moved;
}

HarmonyEngine::Change LiveVoices::restart (const VoiceRatios& ratios, bool followsNotes) noexcept
{
    following = followsNotes;
    setRatios (ratios);
    reset();
    return Change::restarted;
}

void LiveVoices::setVoicesOn (const VoicesOn& on) noexcept
{
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        if (on[v] && ! voices[v].on)
            voices[v].reset();
        voices[v].on = on[v];
    }
}

void LiveVoices::Voice::reset() noexcept
{
    numGrains = 0;
    running = false;
    crossfade.voicedness = voicednessBefore = 0.0f;
    // The scatter starts afresh, as if it had not sung before.
    std::fill (inputPower.begin(), inputPower.end(), 0.0f);
    std::fill (scatterPower.begin(), scatterPower.end(), 0.0f);
    delay = shortestDelay;
}

void LiveVoices::reset() noexcept
{
    tracker.reset();
    trend.reset();
    for (auto& history : histories)
        std::fill (history.samples.begin(), history.samples.end(), 0.0f);
    for (auto& voice : voices)
        voice.reset();
    now = 0;
}

void LiveVoices::setCharacter (const VoiceRatios& factors) noexcept
{
    for (std::size_t v = 0; v < voices.size(); ++v)
        voices[v].character = grains::saneCharacter (factors[v]);
}

void LiveVoices::setRatios (const VoiceRatios& ratios) noexcept
{
    for (std::size_t v = 0; v < voices.size(); ++v)
        voices[v].ratio = grains::saneRatio (ratios[v]);
}

void LiveVoices::Voice::planGrainsUpTo (std::int64_t time, double period, bool voiced) noexcept
{
    if (! running)
    {
        if (! voiced || period <= 0.0)
            return;
        running = true;
        nextStart = (double) time;
        delay = shortestDelay + longestExtraDelay (period);
        numGrains = 0;
        lastCentre = -1.0;
    }
    if (! voiced && crossfade.voicedness <= 0.0f)
    {
        // Crossed over to the scatter: nothing more to plan until a period comes back. The
        // grains under way play on, silenced, and end as they would.
        running = false;
        return;
    }
    if ((double) time < nextStart)
        return;

    const auto halfLength = period / character;
    const auto centre = nextStart + halfLength;
    // A grain that reads faster or slower than it plays reaches nearer the output at one end.
    const auto nearest = shortestDelay + longestExtraDelay (period);
    if (lastCentre >= 0.0)
    {
        // The read point moves on by the grains' spacing, less whole periods: grains that
        // lie whole periods apart in the input line up when laid one output period apart.
        delay = nearest + std::fmod (delay - nearest + (centre - lastCentre), period);
        if (delay < nearest)
            delay += period;
    }
    lastCentre = centre;
    if (numGrains < maxGrains)
        grains[(std::size_t) numGrains++] = {
            time, centre, halfLength, delay, std::sqrt (character) / std::sqrt (ratio), character
        };
    nextStart = centre + period / ratio - halfLength;
}

void LiveVoices::process (const float* const* input, float* const* const* outputs, int numChannels,
                          int numSamples) noexcept
{
    numChannels = std::min (numChannels, getNumChannels());
    numSamples = std::min (numSamples, maxChunk);
    if (numChannels < 1 || numSamples < 1)
        return;

    grains::keepInput (histories, mono.data(), now, input, numChannels, numSamples);

    // Planned and rendered a short stretch at a time, so that the grains of high notes
    // (one every 16 samples at the top of the range) never outnumber the places for them.
    for (int done = 0; done < numSamples;)
    {
        const auto length = std::min (stretch, numSamples - done);
        planAndFade (mono.data() + done, length);
        for (int ch = 0; ch < numChannels; ++ch)
            for (std::size_t v = 0; v < voices.size(); ++v)
                if (voices[v].on && outputs[v] != nullptr)
                    renderVoice (voices[v], ch, outputs[v][ch] + done, length);
        now += length;
        for (auto& voice : voices)
            if (voice.on)
                voice.numGrains = grains::dropGrainsEndedBy (voice.grains.data(), voice.numGrains, now);
        done += length;
    }
}

void LiveVoices::PeriodTrend::add (double time, double period) noexcept
{
    if (count > 0 && std::abs (period / periods[(std::size_t) newest] - 1.0) > largestJump)
        count = 0;
    newest = (newest + 1) % frames;
    times[(std::size_t) newest] = time;
    periods[(std::size_t) newest] = period;
    count = std::min (count + 1, frames);
}

double LiveVoices::PeriodTrend::at (double time, double measured) const noexcept
{
    if (count < 3)
        return measured;
    // Least squares through the frames, about the newest one's time.
    const auto origin = times[(std::size_t) newest];
    double st = 0.0, sp = 0.0, stt = 0.0, stp = 0.0;
    for (int k = 0; k < count; ++k)
    {
        const auto index = (std::size_t) ((newest - k + frames) % frames);
        const auto t = times[index] - origin, p = periods[index];
        st += t;
        sp += p;
        stt += t * t;
        stp += t * p;
    }
    const auto n = (double) count;
    const auto spread = stt - st * st / n;
    if (spread <= 0.0)
        return measured;
    const auto slope = (stp - st * sp / n) / spread;
    const auto line = sp / n + slope * (time - origin - st / n);
    return std::clamp (line, measured * (1.0 - largestReach), measured * (1.0 + largestReach));
}

void LiveVoices::planAndFade (const float* monoInput, int numSamples) noexcept
{
    for (auto& voice : voices)
    {
        voice.voicednessBefore = voice.crossfade.voicedness;
        voice.crossfade.startStretch();
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const auto time = now + i;
        if (tracker.push (monoInput[i]))
        {
            if (tracker.isVoiced() && tracker.period() > 0.0)
                trend.add ((double) time - tracker.centreLagFor (tracker.period()), tracker.period());
            else
                trend.reset();
        }
        const auto voiced = tracker.isVoiced();
        const auto measured = tracker.period();
        const auto carried = voiced ? trend.at ((double) time, measured) : measured;
        for (auto& voice : voices)
        {
            if (! voice.on)
                continue;
            voice.planGrainsUpTo (time, voice.ratio >= 1.0f ? carried : measured, voiced);
            voice.crossfade.step (i, voiced && voice.running, fadeInStep, fadeOutStep);
        }
    }
}

void LiveVoices::renderVoice (Voice& voice, int channel, float* out, int numSamples) noexcept
{
    const auto& history = histories[(std::size_t) channel];
    std::fill (out, out + numSamples, 0.0f);
    const auto* samples = history.samples.data();
    const auto& crossfade = voice.crossfade;
    if (crossfade.anyGrains)
    {
        for (int g = 0; g < voice.numGrains; ++g)
            grains::addGrain (voice.grains[(std::size_t) g], samples, history.mask, now, out, numSamples);
        for (int i = 0; i < numSamples; ++i)
            out[i] *= crossfade.grainGains[(std::size_t) i];
    }
    if (crossfade.anyScatter)
    {
        // The scatter's power against what it would be on noise, both over the same taps, so
        // that they rise together at a note's start; measured from the sample the scatter
        // starts at.
        auto& inputPower = voice.inputPower[(std::size_t) channel];
        auto& scatterPower = voice.scatterPower[(std::size_t) channel];
        const auto a = scatterLevelCoefficient;
        for (int i = 0; i < numSamples; ++i)
        {
            // Sample i follows one without the scatter: the grains alone, settled.
            if (i == 0 ? voice.voicednessBefore >= 1.0f : crossfade.scatterGains[(std::size_t) (i - 1)] <= 0.0f)
                inputPower = scatterPower = 0.0f;
            const auto y = voice.scatter.at (samples, history.mask, now + i);
            inputPower = a * inputPower + (1.0f - a) * voice.scatter.energyAt (samples, history.mask, now + i);
            scatterPower = a * scatterPower + (1.0f - a) * y * y;
            constexpr float floor = 1.0e-12f;
            const auto gain = std::clamp (std::sqrt ((inputPower + floor) / (scatterPower + floor)), leastScatterGain,
                                          mostScatterGain);
            out[i] += crossfade.scatterGains[(std::size_t) i] * gain * y;
        }
    }
}
