#pragma once

#include "engine/Humanizer.h"
#include "engine/VoiceGate.h"
#include "engine/WanderingDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// What the processor keeps for one harmony voice around the engine: the chunk the engine sang
// for it, the gate that opens and closes it with the notes, and the wander in time and pitch
// that makes it another singer, from a seed of its own. All its memory is taken in prepare.
struct SingingVoice
{
    // For every channel and up to `samplesPerBlock` samples; the voice's wander from `seed`, its
    // delay up to `longestWander` samples.
    void prepare (double sampleRate, int numChannels, int samplesPerBlock, std::uint32_t seed, int longestWander)
    {
        gateGains.assign ((std::size_t) samplesPerBlock, 1.0f);
        humanizer.prepare (sampleRate, seed);
        wanderingDelay.prepare (sampleRate, numChannels, longestWander);
        wanderDelays.assign ((std::size_t) samplesPerBlock, 0.0f);
        wanderCents.assign ((std::size_t) samplesPerBlock, 0.0f);
    }

    // Where the voice's timing and pitch wander to at each sample of a chunk.
    void wander (float share, int length) noexcept
    {
        humanizer.setAmount (share);
        for (int i = 0; i < length; ++i)
        {
            const auto w = humanizer.next();
            wanderDelays[(std::size_t) i] = w.delaySamples;
            wanderCents[(std::size_t) i] = w.cents;
        }
    }

    // The chunk the engine sang, behind the singer by the wander just drawn.
    void delayByItsWander (int numChannels, int length) noexcept
    {
        wanderingDelay.process (buffer.getArrayOfWritePointers(), numChannels, length, wanderDelays.data(),
                                wanderCents.data());
    }

    juce::AudioBuffer<float> buffer;
    VoiceGate gate;
    std::vector<float> gateGains;
    Humanizer humanizer;
    WanderingDelay wanderingDelay;
    std::vector<float> wanderDelays, wanderCents;
};
