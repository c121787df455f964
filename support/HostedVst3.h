#pragma once

#include "HostedParameters.h"
#include "Vst3PresetFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// For our hosts of the built VST3 (the preset maker and the hosted-bundle test): what a
// VST 3 host does with a plug-in's state, through JUCE's hosting of the bundle.
namespace hostedvst3
{
inline std::unique_ptr<juce::AudioPluginInstance> load (juce::VST3PluginFormat& format, const juce::String& bundle,
                                                        double rate, int blockSize, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    if (found.isEmpty())
    {
        error = "no VST3 plug-in in " + bundle;
        return nullptr;
    }
    return format.createInstanceFromDescription (*found[0], rate, blockSize, error);
}

// Calls `use` with the instance's VST 3 side; false if the instance is not a VST3.
inline bool withClient (juce::AudioPluginInstance& plugin,
                        const std::function<void (const juce::ExtensionsVisitor::VST3Client&)>& use)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        const std::function<void (const VST3Client&)>* use;
        bool visited = false;
        void visitVST3Client (const VST3Client& client) override
        {
            visited = true;
            (*use) (client);
        }
    } visitor;
    visitor.use = &use;
    plugin.getExtensions (visitor);
    return visitor.visited;
}

// The preset a host saves for the instance as it is now, written by the VST 3 SDK's own
// preset writer: the class ID the bundle's factory gives the processor component, the
// component's state (IComponent::getState) and the edit controller's. Empty on failure.
inline juce::MemoryBlock savedBySdk (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock preset;
    withClient (plugin, [&] (const auto& client) { preset = client.getPreset(); });
    return preset;
}

// Loads a preset file through the SDK's own reader, as a host opening it does: it checks
// the class ID, gives the component its state and the controller the same and its own.
inline bool loadBySdk (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& presetFile)
{
    bool loaded = false;
    withClient (plugin, [&] (const auto& client) { loaded = client.setPreset (presetFile); });
    return loaded;
}

// The state JUCE's host keeps for a VST3 (the component's and the controller's states in
// an XML wrapper), made from a preset's chunks: given to setStateInformation, it restores
// the component and controller the way a project reload does.
inline juce::MemoryBlock hostStateFrom (const vst3preset::File& preset)
{
    juce::XmlElement state ("VST3PluginState");
    if (const auto* comp = preset.find ("Comp"))
        state.createNewChildElement ("IComponent")->addTextElement (comp->data.toBase64Encoding());
    if (const auto* cont = preset.find ("Cont"))
        state.createNewChildElement ("IEditController")->addTextElement (cont->data.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (state, blob);
    return blob;
}

// Runs one block of silence, so that parameter changes reach the processor component the
// way a host delivers them, with the audio.
inline void runSilentBlock (juce::AudioPluginInstance& plugin, int blockSize)
{
    juce::AudioBuffer<float> silence (
        juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
}
} // namespace hostedvst3
