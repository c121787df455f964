#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

// Prints the parameters of the state the Standalone app saved in its settings file, one
// "id=value" line each, in the parameters' own units. The end-to-end editor test reads
// what a person's typing left behind with it.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s SETTINGS_FILE\n", argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;

    const auto xml = juce::parseXML (juce::File (juce::String::fromUTF8 (argv[1])));
    if (xml == nullptr)
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    juce::String encoded;
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        if (value->getStringAttribute ("name") == "filterState")
            encoded = value->getStringAttribute ("val");

    juce::MemoryBlock state;
    if (encoded.isEmpty() || ! state.fromBase64Encoding (encoded))
    {
        std::fprintf (stderr, "no saved plug-in state in %s\n", argv[1]);
        return 1;
    }

    QBMorvaneAudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    for (const auto& parameter : kParameters)
        std::printf ("%s=%g\n", parameter.id.toRawUTF8(),
                     processor.parameterState.getRawParameterValue (parameter.id)->load());
    return 0;
}
