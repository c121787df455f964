// morvane-lv2-state: writes Morvane's saved state in the forms LV2 hosts read it.
//
//   morvane-lv2-state BLOB DIR PLUGIN_URI
//     A state folder, as LV2 hosts save and load one (jalv -l DIR, a session's plug-in
//     folder), holding the state blob BLOB (what getStateInformation wrote).
//   morvane-lv2-state --presets DIR PLUGIN_URI
//     The factory presets for the LV2 bundle: DIR/presets.ttl, each preset with the state
//     Morvane saves for its values, and DIR/presets-manifest.ttl, the entries the bundle's
//     manifest lists them by. The build runs this and puts both into the bundle.
//
// Morvane's LV2 state reader takes back one property, <PLUGIN_URI:StateString>: the blob
// in the framework's own base64 flavour ("size.chars"), as a plain string. A preset holds
// every parameter's value besides as its port's value, which a host sets as it loads the
// preset and then shows; the two say the same.
#include "ProcessorHost.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"

#include <cstdio>
#include <cstring>

namespace
{
const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                              "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

juce::String stateStringProperty (const juce::String& uri, const juce::MemoryBlock& blob)
{
    return "<" + uri + ":StateString> \"" + blob.toBase64Encoding() + "\"";
}

int writeStateFolder (const juce::File& blobFile, const juce::File& dir, const juce::String& uri)
{
    juce::MemoryBlock blob;
    if (! blobFile.loadFileAsData (blob) || blob.isEmpty())
    {
        std::fprintf (stderr, "cannot read %s\n", blobFile.getFullPathName().toRawUTF8());
        return 1;
    }
    const auto manifest =
        prefixes + "\n<state.ttl>\n\tlv2:appliesTo <" + uri + "> ;\n\ta pset:Preset ;\n\trdfs:seeAlso <state.ttl> .\n";
    const auto state = prefixes + "\n<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + uri + "> ;\n\tstate:state [\n\t\t" +
                       stateStringProperty (uri, blob) + "\n\t] .\n";
    if (! dir.createDirectory() || ! dir.getChildFile ("manifest.ttl").replaceWithText (manifest, false, false, "\n") ||
        ! dir.getChildFile ("state.ttl").replaceWithText (state, false, false, "\n"))
    {
        std::fprintf (stderr, "cannot write %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}

// A preset's URI: the plug-in's, then its name in lower case with hyphens for spaces
// ("...:preset-power-chord").
juce::String presetURI (const juce::String& uri, const FactoryPreset& preset)
{
    return uri + ":preset-" + juce::String (preset.name).toLowerCase().replaceCharacter (' ', '-');
}

// A port's value as Turtle writes a decimal ("4.0", "-12.5"), which LV2 hosts read back
// as the same float.
juce::String portValue (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", (double) value);
    const juce::String result (text);
    return result.containsAnyOf (".eE") ? result : result + ".0";
}

int writePresets (const juce::File& dir, const juce::String& uri)
{
    juce::String presets = prefixes +
                           "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                           "@prefix plug: <" +
                           uri +
                           ":> .\n"
                           "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                           "\nplug:StateString\n\ta rdf:Property ;\n\trdfs:label \"Morvane state\" ;\n"
                           "\trdfs:comment \"The plug-in's saved state, in JUCE's base64 form.\" ;\n"
                           "\trdfs:range atom:String .\n";
    juce::String manifest = "\n# The factory presets, made from the table in src/plugin/Presets.cpp\n" + prefixes;

    for (const auto& preset : kFactoryPresets)
    {
        // What a host would save for these values: a fresh processor set to them.
        QBMorvaneAudioProcessor processor;
        for (size_t p = 0; p < (size_t) numParameters; ++p)
            processorhost::setParameter (processor, kParameters[p].id, preset.values[p]);
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);

        const auto name = juce::String (preset.name).quoted();
        presets << "\n<" << presetURI (uri, preset) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << uri
                << "> ;\n\trdfs:label " << name << " ;\n\tlv2:port ";
        for (size_t p = 0; p < (size_t) numParameters; ++p)
            presets << (p == 0 ? "" : " , ") << "[\n\t\tlv2:symbol \"" << kParameters[p].id << "\" ;\n\t\tpset:value "
                    << portValue (preset.values[p]) << "\n\t]";
        presets << " ;\n\tstate:state [\n\t\tplug:StateString " << blob.toBase64Encoding().quoted() << "\n\t] .\n";

        manifest << "\n<" << presetURI (uri, preset) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << uri
                 << "> ;\n\trdfs:label " << name << " ;\n\trdfs:seeAlso <presets.ttl> .\n";
    }

    if (! dir.createDirectory() || ! dir.getChildFile ("presets.ttl").replaceWithText (presets, false, false, "\n") ||
        ! dir.getChildFile ("presets-manifest.ttl").replaceWithText (manifest, false, false, "\n"))
    {
        std::fprintf (stderr, "cannot write %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: morvane-lv2-state BLOB DIR PLUGIN_URI\n"
                              "       morvane-lv2-state --presets DIR PLUGIN_URI\n");
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File dir (cwd.getChildFile (juce::String::fromUTF8 (argv[2])));
    const auto uri = juce::String::fromUTF8 (argv[3]);
    if (std::strcmp (argv[1], "--presets") != 0)
        return writeStateFolder (cwd.getChildFile (juce::String::fromUTF8 (argv[1])), dir, uri);

    juce::ScopedJuceInitialiser_GUI juceInit;
    return writePresets (dir, uri);
}
