// Writes a saved plug-in state blob as an LV2 state folder, in the form LV2 hosts save
// and load (jalv -l DIR, a session's plugins folder):
//
//   morvane-lv2-state BLOB DIR PLUGIN_URI
//
// The blob goes under the property Morvane stores its state by, in the framework's own
// base64 flavour: the form Morvane's LV2 state reader takes back.
#include <juce_core/juce_core.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: morvane-lv2-state BLOB DIR PLUGIN_URI\n");
        return 2;
    }
    juce::MemoryBlock blob;
    if (! juce::File (argv[1]).loadFileAsData (blob) || blob.isEmpty())
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const juce::File dir (argv[2]);
    const juce::String uri (argv[3]);
    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    const auto manifest =
        prefixes + "<state.ttl>\n\tlv2:appliesTo <" + uri + "> ;\n\ta pset:Preset ;\n\trdfs:seeAlso <state.ttl> .\n";
    const auto state = prefixes + "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + uri + "> ;\n\tstate:state [\n\t\t<" +
                       uri + ":StateString> \"" + blob.toBase64Encoding() + "\"\n\t] .\n";
    if (! dir.createDirectory() || ! dir.getChildFile ("manifest.ttl").replaceWithText (manifest) ||
        ! dir.getChildFile ("state.ttl").replaceWithText (state))
    {
        std::fprintf (stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
