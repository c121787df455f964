/*
 * Drives the processor from test code the way a host does. makePrepared chooses the layout and
 * then prepares, run pushes a signal through in blocks, and the two parameter helpers go through
 * the processor's parameterState in plain units.
 */
#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// A processor set up as a host would: a bus layout, then prepareToPlay.
namespace testhost
{
inline void setChannels (QBMorvaneAudioProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
}

inline void setParameter (QBMorvaneAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.parameterState.getParameter (id);
    // The host side speaks 0 to 1, so the plain value is converted first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float plainValue (QBMorvaneAudioProcessor& processor, const juce::String& id)
{
    return processor.parameterState.getRawParameterValue (id)->load();
}

inline std::unique_ptr<QBMorvaneAudioProcessor> makePrepared (double rate = 48000.0, int block = 512, int channels = 2)
{
    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    // The layout comes first, so that preparing sees the final channel count.
    setChannels (*processor, channels);
    processor->prepareToPlay (rate, block);
    return processor;
}

// Runs a multichannel signal through the processor in blocks of a fixed size.
inline juce::AudioBuffer<float> run (QBMorvaneAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                     int block)
{
    // A copy, since processBlock works in place on the buffer it is given.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < output.getNumSamples(); pos += block)
    {
        // The last block may be short: 1000 samples in 512s run as 512 and 488.
        const auto n = std::min (block, output.getNumSamples() - pos);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), pos, n);
        processor.processBlock (view, midi);
    }
    return output;
}
} // namespace testhost
