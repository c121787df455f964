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
        // own two periods.
        history.prepare (maxChunk + 4 * longestPeriod + 16);
    }
    mono.assign ((std::size_t) maxChunk, 0.0f);
    for (auto& voice : voices)
        voice.fades.assign ((std::size_t) stretch, 0.0f);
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
    fade = 0.0f;
    delay = shortestDelay;
}

void LiveVoices::reset() noexcept
{
    tracker.reset();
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
    if (! voiced && fade <= 0.0f)
    {
        // Faded out: nothing more to plan until a period comes back. The grains under way
        // play on, silenced by the fade, and end as they would.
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
                    renderVoice (voices[v], histories[(std::size_t) ch], outputs[v][ch] + done, length);
        now += length;
        for (auto& voice : voices)
            if (voice.on)
                voice.numGrains = grains::dropGrainsEndedBy (voice.grains.data(), voice.numGrains, now);
        done += length;
    }
}

void LiveVoices::planAndFade (const float* monoInput, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        tracker.push (monoInput[i]);
        const auto voiced = tracker.isVoiced();
        const auto period = tracker.period();
        for (auto& voice : voices)
        {
            if (! voice.on)
                continue;
            voice.planGrainsUpTo (now + i, period, voiced);
            voice.fade = voiced ? std::min (1.0f, voice.fade + fadeInStep) : std::max (0.0f, voice.fade - fadeOutStep);
            // A smooth step rather than a straight line: no corner at either end.
            voice.fades[(std::size_t) i] = voice.fade * voice.fade * (3.0f - 2.0f * voice.fade);
        }
    }
}

void LiveVoices::renderVoice (const Voice& voice, const History& history, float* out, int numSamples) const noexcept
{
    std::fill (out, out + numSamples, 0.0f);
    for (int g = 0; g < voice.numGrains; ++g)
        grains::addGrain (voice.grains[(std::size_t) g], history.samples.data(), history.mask, now, out, numSamples);
    const auto& fades = voice.fades;
    for (int i = 0; i < numSamples; ++i)
        out[i] *= fades[(std::size_t) i];
}
