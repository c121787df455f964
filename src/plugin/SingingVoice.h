#pragma once

#include "engine/Humanizer.h"
#include "engine/VoiceGate.h"
#include "engine/WanderingDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// One singer of a voice: the wander in time and pitch that makes it another singer, from a
// seed of its own, and its gains into the two output channels, which glide to where the choir
// places it so that nothing clicks when the choir grows, shrinks or spreads.
struct Singer
{
    static constexpr double glideSeconds = 0.02;

    void prepare (double sampleRate, int numChannels, int samplesPerBlock, std::uint32_t seed, int longestWander)
    {
        humanizer.prepare (sampleRate, seed);
        wanderingDelay.prepare (sampleRate, numChannels, longestWander);
        wanderDelays.assign ((std::size_t) samplesPerBlock, 0.0f);
        wanderCents.assign ((std::size_t) samplesPerBlock, 0.0f);
        for (auto* gain : { &left, &right })
            gain->reset (sampleRate, glideSeconds);
        joining = true;
    }

    // Where the singer's timing and pitch wander to at each sample of a chunk.
    void wander (float share, int length) noexcept
    {
        humanizer.setAmount (share);
        for (int i = 0; i < length; ++i)
        {
            const auto w = humanizer.next();
            wanderDelays[(std::size_t) i] = w.delaySamples;
            wanderCents[(std::size_t) i] = w.cents;
        }
        // A singer joining the choir comes in already behind by its wander, and stays silent
        // until what its delay reads is the voice rather than the silence before it.
        if (joining && length > 0)
        {
            wanderingDelay.startAt (wanderDelays[0]);
            silentFor = (int) std::ceil (wanderDelays[0]) + 4;
        }
        joining = false;
    }

    // The channels, behind the singer by the wander just drawn.
    void delay (float* const* channels, int numChannels, int length) noexcept
    {
        wanderingDelay.process (channels, numChannels, length, wanderDelays.data(), wanderCents.data());
    }

    Humanizer humanizer;
    WanderingDelay wanderingDelay;
    std::vector<float> wanderDelays, wanderCents;
    juce::SmoothedValue<float> left, right;
    // Not heard since it last left the choir.
    bool joining = true;
    // How many samples more its delay needs, having just joined, before it may be heard.
    int silentFor = 0;
};

// What the processor keeps for one harmony voice around the engine: the chunk the engine sang
// for it, the gate that opens and closes it with the notes and its On switch, and its singers.
// The first singer is the voice as it sings alone; the others join it in a choir. All its
// memory is taken in prepare.
struct SingingVoice
{
    static constexpr int maxSingers = 8;

    // For every channel and up to `samplesPerBlock` samples; each singer's wander from a seed
    // of its own drawn from `seed` (the first singer's is `seed` itself), its delay up to
    // `longestWander` samples.
    void prepare (double sampleRate, int numChannels, int samplesPerBlock, std::uint32_t seed, int longestWander)
    {
        gateGains.assign ((std::size_t) samplesPerBlock, 1.0f);
        auto singerSeed = seed;
        for (auto& singer : singers)
        {
            singer.prepare (sampleRate, numChannels, samplesPerBlock, singerSeed, longestWander);
            // A step of a 32-bit multiplicative generator: seeds that share no curve.
            singerSeed = singerSeed * 747796405u + 2891336453u;
        }
        evening.reset (sampleRate, 0.2);
        evening.setCurrentAndTargetValue (1.0f);
        alonePower = choirPower = 0.0f;
        startAfresh();
    }

    // As if it had sung nothing: every singer's delay empty, the first singer alone, the others
    // to join when a choir forms. Nothing here allocates.
    void startAfresh() noexcept
    {
        for (std::size_t k = 0; k < singers.size(); ++k)
        {
            singers[k].wanderingDelay.reset();
            singers[k].joining = k > 0;
        }
        choirSung = false;
    }

    // The first singer alone: where its timing and pitch wander to, and its chunk behind the
    // singer by that wander.
    void wander (float share, int length) noexcept { singers[0].wander (share, length); }
    void delayByItsWander (int numChannels, int length) noexcept
    {
        singers[0].delay (buffer.getArrayOfWritePointers(), numChannels, length);
    }
    bool isStill() const noexcept { return singers[0].wanderingDelay.isIdle(); }

    juce::AudioBuffer<float> buffer;
    VoiceGate gate;
    std::vector<float> gateGains;
    std::array<Singer, maxSingers> singers;
    // Whether the engines make the voice: from its switch on until its fade out has ended.
    bool sung = true;
    // Whether it was last sung by its choir rather than by its first singer alone.
    bool choirSung = false;
    // The power of the voice as it would sound alone and of its choir, lately, and the gain that
    // holds the choir at the voice's.
    float alonePower = 0.0f, choirPower = 0.0f;
    juce::SmoothedValue<float> evening;
    // Samples since the choir formed.
    int choirAge = 0;
};
