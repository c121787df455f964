// morvane-make-vst3-presets FOLDER
//
// Writes FOLDER/<name>.vstpreset for each factory preset, with the state the VST3 saves
// for those values, without loading the bundle: the processor is built from the shared
// code the VST3 links, its parameters are set from the table as a host sets them
// (normalised over each range), and its state is wrapped the way the framework's VST3
// wrapper hands it to a host (JuceVST3Component::getState in JUCE 7). The file names the
// processor component's class ID, which the wrapper makes from the manufacturer and
// plug-in codes, and has an "Info" chunk naming the preset. Other .vstpreset files in
// FOLDER (a renamed row's) are removed.
//
// The host tests hold each file against what the SDK's own writer saves from the built
// bundle with the same values, byte for byte, and load each into the hosted VST3.
#include "Vst3PresetFile.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"

#include <cstdio>

namespace
{
// The component's class ID as a preset file writes it: the four 32-bit words of the
// wrapper's DECLARE_CLASS_IID (JuceVST3Component, ...), as 32 upper-case hex digits.
juce::String componentClassId()
{
    juce::String id;
    for (const juce::uint32 word :
         { 0xABCDEF01u, 0x9182FAEBu, (juce::uint32) JucePlugin_ManufacturerCode, (juce::uint32) JucePlugin_PluginCode })
        id << juce::String::toHexString ((juce::int64) word).paddedLeft ('0', 8).toUpperCase();
    return id;
}

// What the wrapper's getState writes: the plug-in's own state, then a zero, the
// framework's private data (the bypass flag, kept only when the plug-in has no bypass
// parameter of its own), that data's size and the magic that marks it.
juce::MemoryBlock componentState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    const juce::String magic ("JUCEPrivateData");
    juce::MemoryOutputStream extra;
    extra.writeInt64 (0);
    if (processor.getBypassParameter() == nullptr)
    {
        juce::ValueTree privateData (magic);
        privateData.setProperty ("Bypass", juce::var (false), nullptr);
        privateData.writeToStream (extra);
    }
    extra.writeInt64 ((juce::int64) extra.getDataSize() - (juce::int64) sizeof (juce::int64));
    extra << magic;
    state.append (extra.getData(), extra.getDataSize());
    return state;
}

// The table's value normalised over the parameter's range, as a host sets it.
float normalised (const ParameterInfo& info, float value)
{
    return (value - info.minimum) / (info.maximum - info.minimum);
}

bool makePreset (const FactoryPreset& preset, const juce::File& folder)
{
    const auto fail = [&preset] (const juce::String& why)
    {
        std::fprintf (stderr, "morvane-make-vst3-presets: %s: %s\n", preset.name, why.toRawUTF8());
        return false;
    };

    QBMorvaneAudioProcessor processor;
    for (int i = 0; i < numParameters; ++i)
    {
        auto* p = processor.parameterState.getParameter (kParameters[i].id);
        if (p == nullptr)
            return fail (juce::String ("the processor has no parameter ") + kParameters[i].id);
        p->setValueNotifyingHost (normalised (kParameters[i], preset.values[(size_t) i]));
    }

    vst3preset::File file;
    file.classId = componentClassId();
    file.chunks.push_back ({ "Comp", componentState (processor) });
    file.chunks.push_back ({ "Info", vst3preset::metaInfo ({ { "MediaType", "VstPreset" },
                                                             { "PlugInName", JucePlugin_Name },
                                                             { "PlugInCategory", JucePlugin_Vst3Category },
                                                             { "Name", preset.name } }) });

    const auto target = folder.getChildFile (juce::String (preset.name) + ".vstpreset");
    const auto bytes = vst3preset::write (file);
    if (! target.replaceWithData (bytes.getData(), bytes.getSize()))
        return fail ("cannot write " + target.getFullPathName());
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: morvane-make-vst3-presets FOLDER\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "morvane-make-vst3-presets: cannot make %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    juce::StringArray written;
    for (const auto& preset : kFactoryPresets)
    {
        if (! makePreset (preset, folder))
            return 1;
        written.add (juce::String (preset.name) + ".vstpreset");
    }
    for (const auto& old : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        if (! written.contains (old.getFileName()))
            old.deleteFile();
    return 0;
}
