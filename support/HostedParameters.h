#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// For our hosts of built plug-ins (the hosted-bundle test and the peer benchmark): a
// hosted plug-in's parameters are found by the names it shows a host.
namespace hostedparameters
{
inline juce::AudioProcessorParameter* named (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}
} // namespace hostedparameters
