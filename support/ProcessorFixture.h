#pragma once

#include "ProcessorHost.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// A processor set up as a host would: a bus layout, then prepareToPlay.
namespace testhost
{
using processorhost::plainValue;
using processorhost::setChannels;
using processorhost::setParameter;

inline std::unique_ptr<QBMorvaneAudioProcessor> makePrepared (double rate = 48000.0, int block = 512, int channels = 2)
{
    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    setChannels (*processor, channels);
    processor->prepareToPlay (rate, block);
    return processor;
}

// Runs a multichannel signal through the processor in blocks of a fixed size.
inline juce::AudioBuffer<float> run (QBMorvaneAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                     int block)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < output.getNumSamples(); pos += block)
    {
        const auto n = std::min (block, output.getNumSamples() - pos);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), pos, n);
        processor.processBlock (view, midi);
    }
    return output;
}
} // namespace testhost
