#include "RenderOptions.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"

#include "ReadmeTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

namespace
{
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

// Hosts and saved sessions may name a preset by its place in the list: the rows keep theirs,
// and the rows from before the third and the fourth voice sound as they did, with both voices
// off and one singer to each voice.
TEST (FactoryPresets, EarlierRowsKeepTheirPlacesAndTheirSound)
{
    const char* const earlier[] = {
        "Default",         "Thirds",          "Sixths",       "Power Chord",   "Octaves",           "Fifths",
        "Major Chord",     "Minor Chord",     "Octave Below", "Subtle Double", "Thirds in C Major", "Triad in A Minor",
        "Keyboard Voices", "Keyboard Chords", "Live Thirds",  "Bass Singer",   "Backing Singers",   "Wide Choir",
        "Dark Bass"
    };
    ASSERT_GT (numFactoryPresets, (int) std::size (earlier));
    for (size_t row = 0; row < std::size (earlier); ++row)
    {
        const auto& preset = kFactoryPresets[row];
        SCOPED_TRACE (preset.name);
        EXPECT_STREQ (preset.name, earlier[row]);
        for (size_t p = 16; p < (size_t) numParameters; ++p)
            EXPECT_EQ (preset.values[p], kParameters[p].defaultValue) << kParameters[p].id;
    }
}

// The README's preset table is for people; it is checked against the table here so that a
// change to a preset cannot leave it behind.
TEST (FactoryPresets, TheReadmeTableSaysWhatTheTableSays)
{

    for (const auto& preset : kFactoryPresets)
    {
        SCOPED_TRACE (preset.name);
        const auto cells = readmetable::rowCells (MORVANE_README_PATH, "### Factory presets", preset.name);
        ASSERT_EQ (cells.size(), 11) << "one row, eleven columns";

        const auto voice = [&preset] (const juce::String& interval, const juce::String& vol, const char* way)
        {
            return juce::String (kIntervals[(int) valueOf (preset, interval)]) + " " + way + ", " +
                   readmetable::number (valueOf (preset, vol)) + " dB";
        };
        EXPECT_EQ (cells[1], voice (loIntervalID, loVolID, "down"));
        EXPECT_EQ (cells[2], voice (hiIntervalID, hiVolID, "up"));
        const auto pan = [] (float position)
        {
            return position == 0.0f
                       ? juce::String ("C")
                       : juce::String (position < 0.0f ? "L " : "R ") + readmetable::number (std::abs (position));
        };
        const auto signedNumber = [] (float value) { return (value > 0.0f ? "+" : "") + readmetable::number (value); };
        // Voices 3 and 4: off, or their interval in the renderer's words, volume, place and character.
        for (const int v : { 2, 3 })
        {
            SCOPED_TRACE (v + 1);
            const auto& ids = kVoiceParameters[v];
            juce::String expected = "off";
            if (valueOf (preset, *ids.on) != 0.0f)
            {
                const auto shift = voiceShiftOf (ids, valueOf (preset, ids.interval));
                ASSERT_TRUE (shift.has_value());
                expected = shiftName (*shift) + ", " + readmetable::number (valueOf (preset, ids.volume)) + " dB, " +
                           pan (valueOf (preset, ids.pan));
                if (const auto character = valueOf (preset, ids.character); character != 0.0f)
                    expected << ", character " << signedNumber (character) << " st";
            }
            EXPECT_EQ (cells[1 + v], expected);
        }
        EXPECT_EQ (cells[5], readmetable::number (valueOf (preset, mixID)) + " %");
        EXPECT_EQ (cells[6], readmetable::number (valueOf (preset, inputID)) + " dB / " +
                                 readmetable::number (valueOf (preset, outputID)) + " dB");
        const auto key = (int) valueOf (preset, keyID);
        const auto midi = (int) valueOf (preset, midiID);
        EXPECT_EQ (cells[7], (key == 0 ? juce::String ("off")
                                       : choiceNames (parameterInfo (keyID))[key] + " " +
                                             choiceNames (parameterInfo (scaleID))[(int) valueOf (preset, scaleID)]) +
                                 (midi == 0 ? juce::String() : ", MIDI " + choiceNames (parameterInfo (midiID))[midi]));
        EXPECT_EQ (cells[8], choiceNames (parameterInfo (engineID))[(int) valueOf (preset, engineID)]);

        // What makes the voices other singers, each part only when it is not at its default.
        juce::StringArray singers;
        if (valueOf (preset, loPanID) != 0.0f || valueOf (preset, hiPanID) != 0.0f)
            singers.add ("pan " + pan (valueOf (preset, loPanID)) + " / " + pan (valueOf (preset, hiPanID)));
        if (valueOf (preset, humanizeID) != 0.0f)
            singers.add ("humanize " + readmetable::number (valueOf (preset, humanizeID)) + " %");
        if (valueOf (preset, loCharacterID) != 0.0f || valueOf (preset, hiCharacterID) != 0.0f)
            singers.add ("character " + signedNumber (valueOf (preset, loCharacterID)) + " / " +
                         signedNumber (valueOf (preset, hiCharacterID)) + " st");
        if (const auto singersEach = singersInChoir ((int) valueOf (preset, choirID)); singersEach > 1)
            singers.add ("choir of " + juce::String (singersEach) + ", spread " +
                         readmetable::number (valueOf (preset, choirSpreadID)) + " %");
        EXPECT_EQ (cells[9], singers.isEmpty() ? juce::String::fromUTF8 ("—") : singers.joinIntoString (", "));
    }
}
