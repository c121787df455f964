#include "FromEnvironment.h"
#include "HostedVst3.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

// The VST3 factory presets the build made, checked against the table they come from: one
// well-formed file per row, for the bundle's processor, holding the state the plug-in
// saves for the row; and loaded into the hosted VST3, each gives exactly the row's
// values, whether a host reads the file with the SDK's own reader or restores the
// component state from it.
//
// The package test points MORVANE_VST3_PRESETS at the presets the package installs.
namespace
{
const juce::String vst3Bundle = fromEnvironment ("MORVANE_VST3_BUNDLE", MORVANE_VST3_BUNDLE);
const juce::String presetsFolder = fromEnvironment ("MORVANE_VST3_PRESETS", MORVANE_VST3_PRESETS_DIR);
const char* const noPresets = "this build makes no VST3 presets: a sanitized build does not run the plug-in "
                              "while it builds (see cmake/Vst3Presets.cmake)";

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::File presetFile (const FactoryPreset& preset)
{
    return juce::File (presetsFolder).getChildFile (juce::String (preset.name) + ".vstpreset");
}

// The value a host sees for the table's value: normalised over the parameter's range.
float normalised (const ParameterInfo& info, float value)
{
    return (value - info.minimum) / (info.maximum - info.minimum);
}

// The text the plug-in shows for the table's value.
juce::String textOf (const ParameterInfo& info, float value)
{
    // Levels in whole steps (the pans) read without a fraction, the others to hundredths.
    return info.isChoice() ? choiceNames (info)[(int) value] : juce::String (value, info.step >= 1.0f ? 0 : 2);
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    static juce::VST3PluginFormat format;
    juce::String error;
    auto plugin = hostedvst3::load (format, vst3Bundle, rate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin != nullptr)
        plugin->prepareToPlay (rate, blockSize);
    return plugin;
}

std::optional<vst3preset::File> readPreset (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return std::nullopt;
    }
    juce::String error;
    auto preset = vst3preset::read (bytes, error);
    if (! preset)
        ADD_FAILURE() << file.getFileName() << ": " << error;
    return preset;
}

TEST (Vst3FactoryPresets, TheFolderHoldsOneFilePerTableRowAndNothingElse)
{
    if (presetsFolder.isEmpty())
        GTEST_SKIP() << noPresets;
    juce::StringArray expected, found;
    for (const auto& preset : kFactoryPresets)
        expected.add (presetFile (preset).getFileName());
    for (const auto& file : juce::File (presetsFolder).findChildFiles (juce::File::findFilesAndDirectories, false))
        found.add (file.getFileName());
    expected.sort (false);
    found.sort (false);
    EXPECT_EQ (found.joinIntoString ("|"), expected.joinIntoString ("|"));
}

// Every file names the processor class the bundle's factory declares, the class a host
// matches presets with, and its metadata names the row and the plug-in.
TEST (Vst3FactoryPresets, EachFileIsForTheBundlesProcessorAndNamedAfterItsRow)
{
    if (presetsFolder.isEmpty())
        GTEST_SKIP() << noPresets;
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    juce::String error;
    const auto live = vst3preset::read (hostedvst3::savedBySdk (*plugin), error);
    ASSERT_TRUE (live) << "the SDK's preset of a live instance: " << error;
    std::printf ("[ presets ] the processor's class ID: %s\n", live->classId.toRawUTF8());

    for (const auto& row : kFactoryPresets)
    {
        SCOPED_TRACE (row.name);
        const auto preset = readPreset (presetFile (row));
        ASSERT_TRUE (preset);
        EXPECT_EQ (preset->classId, live->classId);
        const auto* comp = preset->find ("Comp");
        ASSERT_NE (comp, nullptr);
        EXPECT_FALSE (comp->data.isEmpty());
        const auto* info = preset->find ("Info");
        ASSERT_NE (info, nullptr);
        EXPECT_EQ (vst3preset::metaInfoAttribute (*info, "Name"), juce::String (row.name));
        EXPECT_EQ (vst3preset::metaInfoAttribute (*info, "PlugInName"), plugin->getName());
    }
}

// Our writer against the SDK's: given the chunks the SDK's own writer saved for a live
// instance, it writes the same bytes, header, offsets and chunk list alike.
TEST (Vst3PresetFile, OurWriterWritesWhatTheSdksWriterWritesForTheSameChunks)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    auto* mix = hostedparameters::named (*plugin, "Mix");
    ASSERT_NE (mix, nullptr);
    mix->setValueNotifyingHost (0.25f);
    hostedvst3::runSilentBlock (*plugin, blockSize);
    const auto sdk = hostedvst3::savedBySdk (*plugin);
    juce::String error;
    const auto parsed = vst3preset::read (sdk, error);
    ASSERT_TRUE (parsed) << error;
    EXPECT_NE (parsed->find ("Comp"), nullptr);
    EXPECT_EQ (vst3preset::write (*parsed), sdk);
}

// The reader refuses a file that is not whole or whose list does not add up, each fault
// made in a file that reads well.
TEST (Vst3PresetFile, TheReaderRefusesBrokenFiles)
{
    vst3preset::File good;
    good.classId = "0123456789ABCDEF0123456789ABCDEF";
    good.chunks.push_back ({ "Comp", juce::MemoryBlock ("state", 5) });
    good.chunks.push_back ({ "Info", vst3preset::metaInfo ({ { "Name", "Test" } }) });
    const auto bytes = vst3preset::write (good);
    const auto listOffset = (int) bytes.getSize() - 8 - 2 * vst3preset::listEntrySize;

    juce::String error;
    const auto back = vst3preset::read (bytes, error);
    ASSERT_TRUE (back) << error;
    EXPECT_EQ (back->classId, good.classId);
    ASSERT_EQ (back->chunks.size(), 2u);
    EXPECT_EQ (back->chunks[0].data, good.chunks[0].data);
    EXPECT_EQ (vst3preset::metaInfoAttribute (back->chunks[1], "Name"), "Test");

    const auto put64 = [] (juce::MemoryBlock& b, int at, juce::int64 v)
    {
        const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint64) v);
        b.copyFrom (&le, (size_t) at, 8);
    };
    const struct
    {
        const char* fault;
        std::function<void (juce::MemoryBlock&)> make;
    } cases[] = {
        { "another header ID", [] (juce::MemoryBlock& b) { b[0] = 'X'; } },
        { "version 2", [] (juce::MemoryBlock& b) { b[4] = 2; } },
        { "a class ID with a non-hex digit", [] (juce::MemoryBlock& b) { b[8] = 'g'; } },
        { "the list offset past the end", [&] (juce::MemoryBlock& b) { put64 (b, 40, (juce::int64) b.getSize()); } },
        { "the list offset inside the header", [&] (juce::MemoryBlock& b) { put64 (b, 40, 8); } },
        { "a byte more at the end", [] (juce::MemoryBlock& b) { b.append ("x", 1); } },
        { "the last byte missing", [] (juce::MemoryBlock& b) { b.setSize (b.getSize() - 1); } },
        { "a chunk running into the list",
          [&] (juce::MemoryBlock& b) { put64 (b, listOffset + 8 + vst3preset::listEntrySize + 12, 100000); } },
        { "two chunks overlapping",
          [&] (juce::MemoryBlock& b) { put64 (b, listOffset + 8 + vst3preset::listEntrySize + 4, 50); } },
        { "a chunk listed twice", [&] (juce::MemoryBlock& b)
          { b.copyFrom ("Comp", (size_t) (listOffset + 8 + vst3preset::listEntrySize), 4); } },
    };
    for (const auto& c : cases)
    {
        auto broken = bytes;
        c.make (broken);
        error.clear();
        EXPECT_FALSE (vst3preset::read (broken, error)) << c.fault;
        std::printf ("[ preset file ] %s: %s\n", c.fault, error.toRawUTF8());
    }
}

class Vst3FactoryPreset : public ::testing::TestWithParam<int>
{
protected:
    const FactoryPreset& row() const { return kFactoryPresets[GetParam()]; }

    void SetUp() override
    {
        if (presetsFolder.isEmpty())
            GTEST_SKIP() << noPresets;
    }

    // A fresh instance with every parameter away from the row's value, so that a load
    // that changes nothing cannot pass.
    std::unique_ptr<juce::AudioPluginInstance> awayFromTheRow() const
    {
        auto plugin = loadPlugin();
        if (plugin == nullptr)
            return nullptr;
        for (int i = 0; i < numParameters; ++i)
        {
            auto* p = hostedparameters::named (*plugin, kParameters[i].name);
            if (p == nullptr)
            {
                ADD_FAILURE() << "no parameter " << kParameters[i].name;
                return nullptr;
            }
            p->setValueNotifyingHost (normalised (kParameters[i], row().values[(size_t) i]) < 0.5f ? 0.9f : 0.1f);
        }
        hostedvst3::runSilentBlock (*plugin, blockSize);
        return plugin;
    }

    void expectTheRowsValues (juce::AudioPluginInstance& plugin, const char* how) const
    {
        for (int i = 0; i < numParameters; ++i)
        {
            const auto& info = kParameters[i];
            const auto value = row().values[(size_t) i];
            auto* p = hostedparameters::named (plugin, info.name);
            ASSERT_NE (p, nullptr) << info.name;
            EXPECT_EQ (p->getValue(), normalised (info, value)) << how << ": " << info.name;
            EXPECT_EQ (p->getText (p->getValue(), 64), textOf (info, value)) << how << ": " << info.name;
        }
    }
};

// What the plug-in keeps: its saved state's parameter tree holds each of the row's values
// exactly, not a neighbour that rounds to the same text.
TEST_P (Vst3FactoryPreset, ComponentStateHoldsTheRowsValuesExactly)
{
    const auto preset = readPreset (presetFile (row()));
    ASSERT_TRUE (preset);
    const auto* comp = preset->find ("Comp");
    ASSERT_NE (comp, nullptr);
    const auto* bytes = static_cast<const char*> (comp->data.getData());
    const auto size = (int) comp->data.getSize();
    int start = 0;
    while (start + 5 <= size && std::memcmp (bytes + start, "<?xml", 5) != 0)
        ++start;
    ASSERT_LT (start + 5, size) << "no parameter tree in the component state";
    int end = start;
    while (end < size && bytes[end] != 0)
        ++end;
    const auto tree = juce::parseXML (juce::String::fromUTF8 (bytes + start, end - start));
    ASSERT_NE (tree, nullptr);

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& info = kParameters[i];
        const auto* param = tree->getChildByAttribute ("id", info.id);
        ASSERT_NE (param, nullptr) << info.id;
        ASSERT_TRUE (param->hasAttribute ("value")) << info.id;
        EXPECT_EQ (param->getDoubleAttribute ("value"), (double) row().values[(size_t) i]) << info.id;
    }
}

// The file is what a host saves: the SDK's own writer, given the built VST3 set to the
// row's values as a host sets them, saves the same component state byte for byte, under
// the same class ID, with no controller state the file lacks; and the file's metadata
// names the plug-in and its category as the bundle declares them.
TEST_P (Vst3FactoryPreset, IsWhatTheSdksWriterSavesFromTheBundleSetToTheRow)
{
    const auto preset = readPreset (presetFile (row()));
    ASSERT_TRUE (preset);
    auto plugin = awayFromTheRow();
    ASSERT_NE (plugin, nullptr);
    for (int i = 0; i < numParameters; ++i)
        hostedparameters::named (*plugin, kParameters[i].name)
            ->setValueNotifyingHost (normalised (kParameters[i], row().values[(size_t) i]));
    hostedvst3::runSilentBlock (*plugin, blockSize);

    juce::String error;
    const auto live = vst3preset::read (hostedvst3::savedBySdk (*plugin), error);
    ASSERT_TRUE (live) << "the SDK's preset of the instance: " << error;
    EXPECT_EQ (preset->classId, live->classId);
    const auto* comp = preset->find ("Comp");
    const auto* liveComp = live->find ("Comp");
    ASSERT_NE (comp, nullptr);
    ASSERT_NE (liveComp, nullptr);
    EXPECT_EQ (comp->data.getSize(), liveComp->data.getSize());
    EXPECT_TRUE (comp->data == liveComp->data) << "the component states differ";
    const auto* cont = preset->find ("Cont");
    const auto* liveCont = live->find ("Cont");
    if (liveCont != nullptr && ! liveCont->data.isEmpty())
    {
        ASSERT_NE (cont, nullptr) << "the bundle saves a controller state the file lacks";
        EXPECT_TRUE (cont->data == liveCont->data);
    }
    else
    {
        EXPECT_EQ (cont, nullptr);
    }
    const auto* info = preset->find ("Info");
    ASSERT_NE (info, nullptr);
    EXPECT_EQ (vst3preset::metaInfoAttribute (*info, "PlugInName"), plugin->getName());
    EXPECT_EQ (vst3preset::metaInfoAttribute (*info, "PlugInCategory"), plugin->getPluginDescription().category);
    EXPECT_EQ (vst3preset::metaInfoAttribute (*info, "MediaType"), "VstPreset");
}

// A host opens the file: with the SDK's preset reader (it checks the class ID and gives the
// component and the controller the state), and by restoring the component state the way
// a project reload does. Either way the host then sees the row's values.
TEST_P (Vst3FactoryPreset, LoadedIntoTheHostedVst3GivesTheRowsValues)
{
    const auto file = presetFile (row());
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    const auto preset = readPreset (file);
    ASSERT_TRUE (preset);

    {
        auto plugin = awayFromTheRow();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (hostedvst3::loadBySdk (*plugin, bytes)) << "the SDK's reader refuses " << file.getFileName();
        // The host's parameters follow what the plug-in now holds once the state goes
        // round a host's save and restore.
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        expectTheRowsValues (*plugin, "through the SDK's reader");
    }
    {
        auto plugin = awayFromTheRow();
        ASSERT_NE (plugin, nullptr);
        const auto state = hostedvst3::hostStateFrom (*preset);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        expectTheRowsValues (*plugin, "as a restored component state");
    }
}

std::string rowName (const ::testing::TestParamInfo<int>& info)
{
    return juce::String (kFactoryPresets[info.param].name)
        .retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                           "abcdefghijklmnopqrstuvwxyz0123456789")
        .toStdString();
}

INSTANTIATE_TEST_SUITE_P (Rows, Vst3FactoryPreset, ::testing::Range (0, numFactoryPresets), rowName);

} // namespace
