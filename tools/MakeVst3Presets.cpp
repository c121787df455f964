// morvane-make-vst3-presets BUNDLE FOLDER
//
// Writes FOLDER/<name>.vstpreset for each factory preset, with the state the built VST3
// itself saves for those values: the bundle is loaded through JUCE's VST3 hosting, its
// seven parameters are set from the table as a host sets them (normalised over each
// range), one block runs so the processor has them, and the component and controller
// states are taken as the SDK's own preset writer takes them. The files get the same
// states, the class ID and an "Info" chunk naming the preset. Other .vstpreset files in
// FOLDER (a renamed row's) are removed.
#include "HostedVst3.h"
#include "Presets.h"

#include <cstdio>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The table's value normalised over the parameter's range, as the plug-in computes it.
float normalised (const ParameterInfo& info, float value)
{
    return (value - info.minimum) / (info.maximum - info.minimum);
}

bool makePreset (juce::VST3PluginFormat& format, const juce::String& bundle, const FactoryPreset& preset,
                 const juce::File& folder)
{
    const auto fail = [&preset] (const juce::String& why)
    {
        std::fprintf (stderr, "morvane-make-vst3-presets: %s: %s\n", preset.name, why.toRawUTF8());
        return false;
    };

    juce::String error;
    auto plugin = hostedvst3::load (format, bundle, rate, blockSize, error);
    if (plugin == nullptr)
        return fail (error);
    plugin->prepareToPlay (rate, blockSize);

    for (int i = 0; i < numParameters; ++i)
    {
        auto* p = hostedparameters::named (*plugin, kParameters[i].name);
        if (p == nullptr)
            return fail (juce::String ("the plug-in has no parameter ") + kParameters[i].name);
        p->setValueNotifyingHost (normalised (kParameters[i], preset.values[(size_t) i]));
    }
    hostedvst3::runSilentBlock (*plugin, blockSize);

    const auto saved = hostedvst3::savedBySdk (*plugin);
    plugin->releaseResources();
    auto state = vst3preset::read (saved, error);
    if (! state)
        return fail ("the SDK's preset of the instance cannot be read: " + error);
    const auto* comp = state->find ("Comp");
    if (comp == nullptr || comp->data.isEmpty())
        return fail ("the instance saved no component state");

    vst3preset::File file;
    file.classId = state->classId;
    file.chunks.push_back (*comp);
    if (const auto* cont = state->find ("Cont"); cont != nullptr && ! cont->data.isEmpty())
        file.chunks.push_back (*cont);
    file.chunks.push_back (
        { "Info", vst3preset::metaInfo ({ { "MediaType", "VstPreset" },
                                          { "PlugInName", plugin->getName() },
                                          { "PlugInCategory", plugin->getPluginDescription().category },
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
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: morvane-make-vst3-presets BUNDLE FOLDER\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "morvane-make-vst3-presets: cannot make %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    juce::StringArray written;
    juce::VST3PluginFormat format;
    for (const auto& preset : kFactoryPresets)
    {
        if (! makePreset (format, bundle.getFullPathName(), preset, folder))
            return 1;
        written.add (juce::String (preset.name) + ".vstpreset");
    }
    for (const auto& old : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        if (! written.contains (old.getFileName()))
            old.deleteFile();
    return 0;
}
