#pragma once

#include "plugin/PluginProcessor.h"

// What a host does to a processor before and between blocks, for our own hosts: the
// renderer, the tests and the benchmark.
namespace processorhost
{
// Mono or stereo in and out, the two layouts the processor accepts.
inline void setChannels (QBMorvaneAudioProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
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
