// The factory presets as the built LV2 bundle holds them: every row of the preset table
// is there under its name, listed in the manifest, and a host that restores it gets
// exactly the table's values, whether it restores Morvane's own state or reads the
// values the preset gives its ports.
#include "ProcessorFixture.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

using namespace testhost;

namespace
{
const juce::String pluginURI = MORVANE_LV2_URI;
const juce::File bundle (MORVANE_LV2_BUNDLE);

// One subject of a Turtle file as the bundle's files write them: "<URI>" on a line of its
// own, then its properties up to the blank line.
struct Lv2Preset
{
    std::string uri, text;

    std::string first (const std::string& pattern) const
    {
        std::smatch match;
        return std::regex_search (text, match, std::regex (pattern)) ? match[1].str() : std::string();
    }
};

std::vector<Lv2Preset> presetsIn (const juce::File& file)
{
    std::vector<Lv2Preset> presets;
    const auto text = file.loadFileAsString().toStdString();
    const std::regex subject ("(^|\n)<([^>\n]+)>\n((\t[^\n]*\n)+)");
    for (auto it = std::sregex_iterator (text.begin(), text.end(), subject); it != std::sregex_iterator(); ++it)
        if ((*it)[3].str().find ("\ta pset:Preset ;") != std::string::npos)
            presets.push_back ({ (*it)[2].str(), (*it)[3].str() });
    return presets;
}

const Lv2Preset* labelled (const std::vector<Lv2Preset>& presets, const char* name)
{
    const Lv2Preset* found = nullptr;
    for (const auto& preset : presets)
        if (preset.first ("\trdfs:label \"([^\"]*)\" ;") == name)
        {
            EXPECT_EQ (found, nullptr) << "two presets named " << name;
            found = &preset;
        }
    return found;
}

// A value of each parameter that no preset row has in that place: restoring a preset must
// overwrite every one of them.
void setAwayFrom (QBMorvaneAudioProcessor& processor, const FactoryPreset& preset)
{
    for (size_t p = 0; p < (size_t) numParameters; ++p)
    {
        const auto& info = kParameters[p];
        setParameter (processor, info.id, preset.values[p] == info.maximum ? info.minimum : info.maximum);
    }
}
} // namespace

TEST (Lv2Presets, TheBundleHoldsEachPresetOnceAndItsManifestListsThem)
{
    const auto presets = presetsIn (bundle.getChildFile ("presets.ttl"));
    const auto listed = presetsIn (bundle.getChildFile ("manifest.ttl"));
    EXPECT_EQ (presets.size(), (size_t) numFactoryPresets);
    EXPECT_EQ (listed.size(), (size_t) numFactoryPresets);

    for (const auto& row : kFactoryPresets)
    {
        SCOPED_TRACE (row.name);
        const auto* preset = labelled (presets, row.name);
        const auto* entry = labelled (listed, row.name);
        ASSERT_NE (preset, nullptr);
        ASSERT_NE (entry, nullptr);
        EXPECT_EQ (entry->uri, preset->uri);
        EXPECT_EQ (preset->first ("\tlv2:appliesTo <([^>]*)> ;"), pluginURI.toStdString());
        EXPECT_EQ (entry->first ("\tlv2:appliesTo <([^>]*)> ;"), pluginURI.toStdString());
        EXPECT_EQ (entry->first ("\trdfs:seeAlso <([^>]*)> \\."), "presets.ttl");
    }
}

TEST (Lv2Presets, RestoringAPresetGivesExactlyTheTablesValues)
{
    const auto presets = presetsIn (bundle.getChildFile ("presets.ttl"));
    for (const auto& row : kFactoryPresets)
    {
        SCOPED_TRACE (row.name);
        const auto* preset = labelled (presets, row.name);
        ASSERT_NE (preset, nullptr);

        // The state Morvane's LV2 side restores: the blob under <URI:StateString>.
        juce::MemoryBlock blob;
        ASSERT_TRUE (blob.fromBase64Encoding (preset->first ("\t\tplug:StateString \"([^\"]*)\"")));
        QBMorvaneAudioProcessor processor;
        setAwayFrom (processor, row);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        for (size_t p = 0; p < (size_t) numParameters; ++p)
        {
            const auto& id = kParameters[p].id;
            EXPECT_EQ (plainValue (processor, id), row.values[p]) << id;

            // The same value as its port's, which a host sets as it loads the preset.
            const auto literal =
                preset->first ("\t\tlv2:symbol \"" + id.toStdString() + "\" ;\n\t\tpset:value ([-+0-9.eE]+)\n");
            ASSERT_FALSE (literal.empty()) << id;
            EXPECT_EQ (std::stof (literal), row.values[p]) << id;
        }
    }
}
