#pragma once

#include "ProcessorHost.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <vector>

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

// A MIDI message at a sample of the input, as a sequencer would send it.
struct TimedMidi
{
    int sample;
    juce::MidiMessage message;
};

inline TimedMidi noteOn (int sample, int note, int channel = 1)
{
    return { sample, juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100) };
}

inline TimedMidi noteOff (int sample, int note, int channel = 1)
{
    return { sample, juce::MidiMessage::noteOff (channel, note) };
}

// Runs a multichannel signal through the processor in blocks of a fixed size, each MIDI
// message in the block it falls in, at its sample there. The messages are in time order.
inline juce::AudioBuffer<float> run (QBMorvaneAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                     int block, const std::vector<TimedMidi>& messages = {})
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    auto next = messages.begin();
    for (int pos = 0; pos < output.getNumSamples(); pos += block)
    {
        const auto n = std::min (block, output.getNumSamples() - pos);
        midi.clear();
        for (; next != messages.end() && next->sample < pos + n; ++next)
            midi.addEvent (next->message, std::max (0, next->sample - pos));
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), pos, n);
        processor.processBlock (view, midi);
    }
    return output;
}
} // namespace testhost
