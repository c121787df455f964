#pragma once

#include "plugin/PluginProcessor.h"

// What a host does to a processor before and between blocks, for our own hosts: the
// renderer, the tests and the benchmark.
namespace processorhost
{
// Mono or stereo in and out, or mono in and stereo out: the layouts the processor accepts; and
// the band's sidechain off (0), mono or stereo, its channels after the main input's.
inline void setChannels (QBMorvaneAudioProcessor& processor, int inputs, int outputs, int sidechain = 0)
{
    const auto set = [] (int channels)
    {
        return channels == 0   ? juce::AudioChannelSet::disabled()
               : channels == 1 ? juce::AudioChannelSet::mono()
                               : juce::AudioChannelSet::stereo();
    };
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set (inputs));
    layout.inputBuses.add (set (sidechain));
    layout.outputBuses.add (set (outputs));
    processor.setBusesLayout (layout);
}

inline void setChannels (QBMorvaneAudioProcessor& processor, int channels)
{
    setChannels (processor, channels, channels);
}

// Sets a parameter in its own units, announcing it as host automation would.
inline void setParameter (QBMorvaneAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float plainValue (QBMorvaneAudioProcessor& processor, const juce::String& id)
{
    return processor.parameterState.getRawParameterValue (id)->load();
}
} // namespace processorhost
