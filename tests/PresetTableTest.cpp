#include "PluginProcessor.h"
#include "Presets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// As the README writes numbers: a true minus sign, no fraction on whole numbers.
juce::String readmeNumber (float value)
{
    const auto text =
        value == std::floor (value) ? juce::String ((int) std::abs (value)) : juce::String (std::abs (value));
    return value < 0.0f ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + text : text;
}

float valueOf (const FactoryPreset& preset, const juce::String& id)
{
    return preset.values[(size_t) (&parameterInfo (id) - kParameters)];
}
} // namespace

// Every value is one its parameter can hold, on the parameter's own step; the names can be
// told apart the way the renderer looks them up (any case), and the first row is the
// plug-in's defaults.
TEST (FactoryPresets, EachValueIsOneItsParameterHoldsAndTheNamesDiffer)
{
    QBMorvaneAudioProcessor processor;
    for (const auto& preset : kFactoryPresets)
    {
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (findFactoryPreset (juce::String (preset.name).toUpperCase()), &preset);
        for (size_t p = 0; p < (size_t) numParameters; ++p)
        {
            const auto& info = kParameters[p];
            auto* parameter = processor.parameterState.getParameter (info.id);
            const auto value = preset.values[p];
            EXPECT_GE (value, info.minimum) << info.id;
            EXPECT_LE (value, info.maximum) << info.id;
            EXPECT_EQ (parameter->convertFrom0to1 (parameter->convertTo0to1 (value)), value) << info.id;
        }
    }
    for (size_t p = 0; p < (size_t) numParameters; ++p)
        EXPECT_EQ (kFactoryPresets[0].values[p], kParameters[p].defaultValue) << kParameters[p].id;
}

// The README's preset table is for people; it is checked against the table here so that a
// change to a preset cannot leave it behind.
TEST (FactoryPresets, TheReadmeTableSaysWhatTheTableSays)
{
    const auto readme = juce::StringArray::fromLines (juce::File (MORVANE_README_PATH).loadFileAsString());
    const auto section = readme.indexOf ("## Factory presets");
    ASSERT_GE (section, 0);

    for (const auto& preset : kFactoryPresets)
    {
        SCOPED_TRACE (preset.name);
        juce::StringArray cells;
        for (int i = section + 1; i < readme.size() && ! readme[i].startsWith ("#"); ++i)
            if (readme[i].startsWith ("| " + juce::String (preset.name) + " |"))
                cells.addTokens (readme[i], "|", {});
        cells.trim();
        cells.removeEmptyStrings();
        ASSERT_EQ (cells.size(), 6) << "one row, six columns";

        const auto voice = [&preset] (const juce::String& interval, const juce::String& vol, const char* way)
        {
            return juce::String (kIntervals[(int) valueOf (preset, interval)]) + " " + way + ", " +
                   readmeNumber (valueOf (preset, vol)) + " dB";
        };
        EXPECT_EQ (cells[1], voice (loIntervalID, loVolID, "down"));
        EXPECT_EQ (cells[2], voice (hiIntervalID, hiVolID, "up"));
        EXPECT_EQ (cells[3], readmeNumber (valueOf (preset, mixID)) + " %");
        EXPECT_EQ (cells[4], readmeNumber (valueOf (preset, inputID)) + " dB / " +
                                 readmeNumber (valueOf (preset, outputID)) + " dB");
    }
}
