#include "engine/VoiceEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
// The level that counts as the note's start, against the note's level once it was found
// voiced: 20 dB below.
constexpr float onsetLevelShare = 0.01f;
// A note's period may take this much longer to count than the tracker needs on a steady
// tone, while the note swells in.
constexpr double attackSeconds = 0.005;
// The time constant of the level a note's start is found by.
constexpr double levelSeconds = 0.0005;
// A note's start is not written back into what sounds like a consonant: where the input's
// changes from sample to sample hold more than this share of its energy, which the partials of
// a sung note below 2.5 kHz never do and a fricative or a breath does.
constexpr double roughestPartialHz = 2500.0;
// The most periods the analysis marks move on for one grain: beyond it (a jump from the lowest
// note to the highest) they start again at the grain's moment.
constexpr int maxMarkSteps = 64;
} // namespace

void VoiceEngine::prepare (double sampleRate, int numChannels, int maxBlockSize, const VoiceRatios& ratios,
                           const VoicesOn& on, bool followsNotes)
{
    following = followsNotes;
    tracker.prepare (sampleRate);
    maxChunk = std::max (1, maxBlockSize);
    latency = (int) std::floor (lookAheadSeconds * sampleRate + 0.5);
    longestPeriod = (int) std::ceil (sampleRate / PeriodTracker::lowestFrequency) + 2;
    halfCrossfade = std::max (1, (int) std::lround (0.5 * crossfadeSeconds * sampleRate));
    crossfadeStep = 1.0f / (float) (2 * halfCrossfade);
    onsetReach = tracker.longestOnsetDelay() + (int) std::lround (attackSeconds * sampleRate);
    levelCoefficient = (float) std::exp (-1.0 / std::max (1.0, levelSeconds * sampleRate));
    // A sine's step from sample to sample holds (2 sin (pi f / rate))^2 of its energy.
    roughnessLimit = (float) std::pow (
        2.0 * std::sin (3.141592653589793 * std::min (roughestPartialHz, 0.25 * sampleRate) / sampleRate), 2.0);

    const auto reach = VelvetScatter::reachSamples (sampleRate);
    histories.resize ((std::size_t) std::max (0, numChannels));
    for (auto& history : histories)
        history.prepare (latency + 2 * longestPeriod + reach + maxChunk + 16);
    const auto trackLength = grains::powerOfTwoAtLeast (latency + 4 * longestPeriod + 2 * halfCrossfade + maxChunk);
    track.period.assign ((std::size_t) trackLength, 0.0f);
    track.voiced.assign ((std::size_t) trackLength, 0);
    track.level.assign ((std::size_t) trackLength, 0.0f);
    track.rough.assign ((std::size_t) trackLength, 0);
    track.mask = trackLength - 1;
    mono.assign ((std::size_t) maxChunk, 0.0f);

    const auto scatters = velvetScatters (sampleRate);
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        auto& voice = voices[v];
        voice.crossfade.prepare (stretch);
        voice.scatter = scatters[v];
    }
    reset();
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        voices[v].ratio = grains::saneRatio (ratios[v]);
        voices[v].on = on[v];
    }
}

void VoiceEngine::Voice::reset() noexcept
{
    numGrains = 0;
    queueCount = 0;
    running = false;
    lastCentre = -1.0;
    crossfade.voicedness = 0.0f;
}

void VoiceEngine::setVoicesOn (const VoicesOn& on) noexcept
{
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        if (on[v] && ! voices[v].on)
        {
            // Its ratio is the latest asked for: what it waited to take no longer applies.
            auto& voice = voices[v];
            if (voice.queueCount > 0)
                voice.ratio =
                    voice.queue[(std::size_t) ((voice.queueHead + voice.queueCount - 1) % Voice::queueSize)].ratio;
            voice.reset();
        }
        voices[v].on = on[v];
    }
}

void VoiceEngine::reset() noexcept
{
    tracker.reset();
    for (auto& history : histories)
        std::fill (history.samples.begin(), history.samples.end(), 0.0f);
    std::fill (track.period.begin(), track.period.end(), 0.0f);
    std::fill (track.voiced.begin(), track.voiced.end(), (std::uint8_t) 0);
    std::fill (track.level.begin(), track.level.end(), 0.0f);
    std::fill (track.rough.begin(), track.rough.end(), (std::uint8_t) 0);
    for (auto& voice : voices)
        voice.reset();
    now = 0;
    trackWritten = -1;
    lastTrackPeriod = 0.0f;
    trackVoiced = false;
    recentCount = recentHead = 0;
    level = stepLevel = lastInput = 0.0f;
}

HarmonyEngine::Change VoiceEngine::change (const VoiceRatios& ratios, bool followsNotes) noexcept
{
    following = followsNotes;
    glide (ratios);
    return Change::moved;
}

HarmonyEngine::Change VoiceEngine::restart (const VoiceRatios& ratios, bool followsNotes) noexcept
{
    following = followsNotes;
    reset();
    for (std::size_t v = 0; v < voices.size(); ++v)
        voices[v].ratio = grains::saneRatio (ratios[v]);
    return Change::restarted;
}

void VoiceEngine::glide (const VoiceRatios& ratios) noexcept
{
    for (std::size_t v = 0; v < voices.size(); ++v)
        voices[v].schedule (now, grains::saneRatio (ratios[v]));
}

void VoiceEngine::setCharacter (const VoiceRatios& factors) noexcept
{
    for (std::size_t v = 0; v < voices.size(); ++v)
        voices[v].character = grains::saneCharacter (factors[v]);
}

void VoiceEngine::Voice::schedule (std::int64_t at, float newRatio) noexcept
{
    // A full queue (more changes within one latency than any player makes) keeps the latest.
    if (queueCount == queueSize)
        --queueCount;
    queue[(std::size_t) ((queueHead + queueCount) % queueSize)] = { at, newRatio };
    ++queueCount;
}

void VoiceEngine::Voice::takeRatioUpTo (std::int64_t inputTime) noexcept
{
    while (queueCount > 0 && queue[(std::size_t) queueHead].at <= inputTime)
    {
        ratio = queue[(std::size_t) queueHead].ratio;
        queueHead = (queueHead + 1) % queueSize;
        --queueCount;
    }
}

void VoiceEngine::process (const float* const* input, float* const* const* outputs, int numChannels,
                           int numSamples) noexcept
{
    numChannels = std::min (numChannels, getNumChannels());
    numSamples = std::min (numSamples, maxChunk);
    if (numChannels < 1 || numSamples < 1)
        return;

    grains::keepInput (histories, mono.data(), now, input, numChannels, numSamples);

    for (int done = 0; done < numSamples;)
    {
        const auto length = std::min (stretch, numSamples - done);
        analyseAndPlan (mono.data() + done, length);
        for (int ch = 0; ch < numChannels; ++ch)
            for (std::size_t v = 0; v < voices.size(); ++v)
                if (voices[v].on && outputs[v] != nullptr)
                    renderVoice (voices[v], histories[(std::size_t) ch], outputs[v][ch] + done, length);
        now += length;
        for (auto& voice : voices)
            voice.numGrains = grains::dropGrainsEndedBy (voice.playing.data(), voice.numGrains, now);
        done += length;
    }
}

void VoiceEngine::analyseAndPlan (const float* monoInput, int numSamples) noexcept
{
    // A sample analysed, then a sample planned: what the plan reads of the track was written by
    // the samples up to it, and never by later ones, however the blocks fall.
    for (auto& voice : voices)
        voice.crossfade.startStretch();
    for (int i = 0; i < numSamples; ++i)
    {
        const auto time = now + i;
        const auto x = monoInput[i];
        level = levelCoefficient * level + (1.0f - levelCoefficient) * x * x;
        const auto step = x - lastInput;
        lastInput = x;
        stepLevel = levelCoefficient * stepLevel + (1.0f - levelCoefficient) * step * step;
        track.level[(std::size_t) (time & track.mask)] = level;
        track.rough[(std::size_t) (time & track.mask)] = stepLevel > roughnessLimit * level ? 1 : 0;
        if (tracker.push (x))
            writeTrack (time);

        const auto aligned = time - latency;
        for (auto& voice : voices)
        {
            if (! voice.on)
                continue;
            planGrains (voice, time);
            // Centred on where the track changes: it moves half a crossfade ahead of the moment.
            const auto target = voicedAt (aligned + halfCrossfade) && voice.running;
            voice.crossfade.step (i, target, crossfadeStep, crossfadeStep);
        }
    }
}

void VoiceEngine::writeTrack (std::int64_t frameTime) noexcept
{
    const auto voiced = tracker.isVoiced() && tracker.period() > 0.0;
    // A frame's period wavers by a cent or two on low notes; the mean of the frames across
    // about one period of the note, placed at their middle, does not.
    if (! voiced)
        recentCount = 0;
    recentPeriods[(std::size_t) (recentHead = (recentHead + 1) % maxRecent)] = (float) tracker.period();
    recentCount = std::min (recentCount + 1, maxRecent);
    const auto framesAcross = std::clamp ((int) std::lround (tracker.period() / tracker.frameHop()), 1, recentCount);
    auto sum = 0.0;
    for (int k = 0; k < framesAcross; ++k)
        sum += recentPeriods[(std::size_t) ((recentHead - k + maxRecent) % maxRecent)];
    const auto period = (float) (sum / framesAcross);
    const auto centre = frameTime - (std::int64_t) std::lround (tracker.centreLagFor (tracker.period()) +
                                                                0.5 * (framesAcross - 1) * tracker.frameHop());
    if (centre <= trackWritten)
        return;

    // Forward to the frame's middle: the period in a line from the last one while voiced, the
    // last one kept while not (for the grains that fade out on it).
    const auto from = trackWritten + 1;
    const auto startPeriod = trackVoiced && lastTrackPeriod > 0.0f ? lastTrackPeriod : period;
    for (auto t = from; t <= centre; ++t)
    {
        const auto i = (std::size_t) (t & track.mask);
        if (voiced)
        {
            const auto share = (float) (t - trackWritten) / (float) (centre - trackWritten);
            track.period[i] = startPeriod + share * (period - startPeriod);
        }
        else
            track.period[i] = lastTrackPeriod;
        track.voiced[i] = voiced ? 1 : 0;
    }
    if (voiced && ! trackVoiced)
        writeOnsetBack (frameTime, from - 1, period);
    trackWritten = centre;
    trackVoiced = voiced;
    if (voiced)
        lastTrackPeriod = period;
}

void VoiceEngine::writeOnsetBack (std::int64_t frameTime, std::int64_t from, float period) noexcept
{
    // No further back than the crossfade has looked by now: the grains start from the first
    // voiced sample they meet.
    const auto earliest = frameTime - std::min (onsetReach, latency - halfCrossfade);
    const auto threshold = onsetLevelShare * track.level[(std::size_t) ((trackWritten + 1) & track.mask)];
    for (auto t = from; t >= earliest; --t)
    {
        const auto i = (std::size_t) (t & track.mask);
        if (track.level[i] < threshold || track.rough[i] != 0)
            break;
        track.period[i] = period;
        track.voiced[i] = 1;
    }
}

void VoiceEngine::planGrains (Voice& voice, std::int64_t time) noexcept
{
    const auto aligned = time - latency;
    const auto ahead = aligned + longestPeriod;
    if (voice.running && voice.crossfade.voicedness <= 0.0f && ! voicedAt (ahead) &&
        ! voicedAt (aligned + halfCrossfade))
    {
        // Faded out with nothing voiced ahead: the grains stop, and the next voiced stretch
        // starts them again on its first sample, wherever the last ones left off.
        voice.running = false;
    }
    if (! voice.running)
    {
        if (! voicedAt (ahead) || periodAt (ahead) <= 0.0f)
            return;
        voice.running = true;
        voice.nextCentre = (double) (ahead + latency);
        voice.lastCentre = -1.0;
    }

    for (;;)
    {
        const auto centre = voice.nextCentre;
        const auto centreInput = (std::int64_t) std::floor (centre) - latency;
        const auto period = (double) periodAt (centreInput);
        const auto halfLength = period / voice.character;
        if (! (period > 0.0) || centre - halfLength > (double) time)
            return;
        voice.takeRatioUpTo (centreInput);
        // The grain reads the input at the analysis mark nearest its own moment. The marks lie
        // one period apart, each period the one half-way to the next mark, so that grains
        // read whole periods apart line up even as a vibrato moves the period.
        const auto moment = centre - (double) latency;
        if (voice.lastCentre < 0.0)
            voice.analysisMark = moment;
        for (int step = 0; step < maxMarkSteps; ++step)
        {
            const auto mark = voice.analysisMark;
            const auto halfWay = (double) periodAt ((std::int64_t) (mark + 0.5 * period));
            const auto next = mark + (halfWay > 0.0 ? halfWay : period);
            if (std::abs (next - moment) >= std::abs (mark - moment))
                break;
            voice.analysisMark = next;
        }
        if (std::abs (voice.analysisMark - moment) > period)
            voice.analysisMark = moment;
        voice.lastCentre = centre;
        if (voice.numGrains < Voice::maxGrains)
            voice.playing[(std::size_t) voice.numGrains++] = { time,
                                                               centre,
                                                               halfLength,
                                                               centre - voice.analysisMark,
                                                               std::sqrt (voice.character) / std::sqrt (voice.ratio),
                                                               voice.character };
        // The gap to the next grain is the output period half-way across it, so that a
        // vibrato's voice keeps time with it.
        const auto across = (double) periodAt (centreInput + (std::int64_t) (0.5 * period / voice.ratio));
        voice.nextCentre = centre + (across > 0.0 ? across : period) / voice.ratio;
    }
}

void VoiceEngine::renderVoice (const Voice& voice, const History& history, float* out, int numSamples) const noexcept
{
    std::fill (out, out + numSamples, 0.0f);
    const auto* samples = history.samples.data();
    const auto mask = history.mask;

    const auto& crossfade = voice.crossfade;
    if (crossfade.anyGrains)
    {
        for (int g = 0; g < voice.numGrains; ++g)
            grains::addGrain (voice.playing[(std::size_t) g], samples, mask, now, out, numSamples);
        for (int i = 0; i < numSamples; ++i)
            out[i] *= crossfade.grainGains[(std::size_t) i];
    }
    if (crossfade.anyScatter)
    {
        for (int i = 0; i < numSamples; ++i)
            out[i] += crossfade.scatterGains[(std::size_t) i] * voice.scatter.at (samples, mask, now + i - latency);
    }
}
