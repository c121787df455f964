/*
 * Splits the voices between two pitch shifters, by whether each voice's ratio passes isFar, and
 * brings both out at one latency. The split is decided in prepare and change and held in `far`,
 * which glide and setVoicesOn leave as it is. From it handOut tells each part which voices to
 * make, and process sends each voice's buffers to its part. Grains that come out earlier than the
 * stretchers pass through padding lines, which share one write position.
 */
#include "engine/StudioEngine.h"

#include <algorithm>
#include <cmath>

void StudioEngine::prepare (double sampleRate, int numChannels, int maxBlockSize, const VoiceRatios& ratios,
                            const VoicesOn& on, bool followsNotes)
{
    rate = sampleRate;
    voicesOn = on;
    // Set before the calls below, since nearRatios and voicesWhere both read `far`.
    for (std::size_t v = 0; v < far.size(); ++v)
        far[v] = isFar (ratios[v]);
    shifters.prepare ((int) sampleRate, numChannels, nearRatios (ratios), voicesWhere (false), followsNotes);
    grainsOn = voicesWhere (true);
    grains.prepare (sampleRate, numChannels, maxBlockSize, ratios, grainsOn, followsNotes);
    // Read after grains.prepare, which works out the grains' latency for this rate.
    padding =
        std::max (0, (int) FastRubberBandPitchShifter::latencyForRate ((int) sampleRate) - grains.getLatencySamples());
    // Longer than the padding, so that a sample is read back before its slot is written again.
    // With no padding the lines stay empty and process never touches them.
    const auto lineLength = padding > 0 ? padding + std::max (1, maxBlockSize) : 0;
    paddingLines.assign ((std::size_t) (numVoices * std::max (0, numChannels)),
                         std::vector<float> ((std::size_t) lineLength, 0.0f));
    paddingWritten = 0;
}

void StudioEngine::release() noexcept
{
    shifters.release();
    grains.release();
}

int StudioEngine::getLatencySamples() const noexcept
{
    // The limit follows the rate: at 48000 Hz it is 24000 samples.
    return std::clamp (shifters.getLatencySamples(), 0, (int) (0.5 * rate));
}

VoiceRatios StudioEngine::nearRatios (const VoiceRatios& ratios) const noexcept
{
    auto near = ratios;
    for (std::size_t v = 0; v < near.size(); ++v)
        if (far[v])
            near[v] = 1.0f;
    return near;
}

VoicesOn StudioEngine::voicesWhere (bool beyondAnOctave) const noexcept
{
    VoicesOn these {};
    for (std::size_t v = 0; v < these.size(); ++v)
        these[v] = voicesOn[v] && far[v] == beyondAnOctave;
    return these;
}

void StudioEngine::handOut() noexcept
{
    const auto distant = voicesWhere (true);
    const auto anyOf = [] (const VoicesOn& on) { return std::find (on.begin(), on.end(), true) != on.end(); };
    // The grains hear nothing while they sing no voice: the first far voice starts them afresh,
    // as a voice on a new stretcher starts, and comes out a latency on.
    if (anyOf (distant) && ! anyOf (grainsOn))
    {
        grains.reset();
        for (auto& line : paddingLines)
            std::fill (line.begin(), line.end(), 0.0f);
    }
    shifters.setVoicesOn (voicesWhere (false));
    grains.setVoicesOn (distant);
    grainsOn = distant;
}

HarmonyEngine::Change StudioEngine::change (const VoiceRatios& ratios, bool followsNotes) noexcept
{
    // A voice's knob decides which part sings it; a change starts every voice again anyway.
    const auto wasFar = far;
    for (std::size_t v = 0; v < far.size(); ++v)
        far[v] = isFar (ratios[v]);
    // Handed out before the stretchers are asked to change; a refusal puts back both the old split
    // and the voices that go with it.
    if (far != wasFar)
        handOut();
    if (! shifters.change (nearRatios (ratios), followsNotes))
    {
        if (far != wasFar)
        {
            far = wasFar;
            handOut();
        }
        return Change::refused;
    }
    // A restart rather than a glide: the new ratios hold at once instead of waiting in a queue for
    // the latency to pass.
    grains.restart (ratios, followsNotes);
    for (auto& line : paddingLines)
        std::fill (line.begin(), line.end(), 0.0f);
    return Change::restarted;
}

void StudioEngine::glide (const VoiceRatios& ratios) noexcept
{
    auto near = nearRatios (ratios);
    for (std::size_t v = 0; v < near.size(); ++v)
    {
        // An octave nearer where a stretcher would need another latency.
        while (near[v] > 2.0f && std::isfinite (near[v]))
            near[v] *= 0.5f;
        while (near[v] < 0.5f && near[v] > 0.0f)
            near[v] *= 2.0f;
    }
    shifters.glide (near);
    // The grains take the ratios unfolded, and for every voice, so one switched on later starts at
    // the latest ratio.
    grains.glide (ratios);
}

void StudioEngine::setVoicesOn (const VoicesOn& on) noexcept
{
    voicesOn = on;
    handOut();
}

void StudioEngine::delayToLatency (int voice, int channel, float* samples, int numSamples) noexcept
{
    auto& line = paddingLines[(std::size_t) (channel * numVoices + voice)];
    const auto length = (int) line.size();
    for (int i = 0; i < numSamples; ++i)
    {
        const auto at = (paddingWritten + i) % length;
        // Reads what was written `padding` samples ago, before this sample is stored. Adding the
        // length keeps the index from going negative: with padding 100 and length 612, slot 50
        // reads slot 562.
        const auto out = line[(std::size_t) ((at - padding + length) % length)];
        line[(std::size_t) at] = samples[i];
        samples[i] = out;
    }
}

void StudioEngine::process (const float* const* input, float* const* const* voices, int numChannels,
                            int numSamples) noexcept
{
    // A voice is left null in the other part's array, which is how each part knows to skip it.
    float* const* nearVoices[numVoices] = {};
    float* const* farVoices[numVoices] = {};
    auto anyFar = false;
    for (int v = 0; v < numVoices; ++v)
    {
        (far[(std::size_t) v] ? farVoices : nearVoices)[v] = voices[v];
        anyFar = anyFar || (grainsOn[(std::size_t) v] && voices[v] != nullptr);
    }
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* outputs[numVoices] = {};
        for (int v = 0; v < numVoices; ++v)
            outputs[v] = nearVoices[v] != nullptr ? nearVoices[v][ch] : nullptr;
        shifters.process (ch, input[ch], outputs, numSamples);
    }
    // The grains' clock and the padding lines stand still meanwhile, which is why handOut clears
    // them before the grains sing again.
    if (! anyFar)
        return;
    grains.process (input, farVoices, numChannels, numSamples);
    if (padding == 0)
        return;
    for (int v = 0; v < numVoices; ++v)
        if (farVoices[v] != nullptr && grainsOn[(std::size_t) v])
            for (int ch = 0; ch < numChannels; ++ch)
                delayToLatency (v, ch, farVoices[v][ch], numSamples);
    // Moved on once, after every voice and channel has used the same starting position.
    paddingWritten = (paddingWritten + numSamples) % (int) paddingLines.front().size();
}
