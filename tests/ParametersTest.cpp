/*
 * Holds the processor's parameters to three independent statements of what they are: rows written
 * out by hand, the kParameters table, and the README's table for people. The hand-written rows
 * would catch a wrong value entered in kParameters, which the processor check alone would accept
 * as long as both agree. Parameters are matched by index as well as by ID, so their order is
 * checked too. A last test covers turning text into an engine. No state is shared: each test that
 * needs a processor builds its own.
 */
#include "ProcessorFixture.h"

#include "ReadmeTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace testhost;

// Row i is compared with parameter i, so a parameter inserted in the middle makes the rows after
// it fail as well.
TEST (ProcessorParameters, EveryParameterInOrderWithNamesRangesAndDefaults)
{
    struct Expected
    {
        // Points at the shared ID constant, so this test ties each ID to its place in the order
        // but does not pin the ID's text.
        const juce::String* id;
        const char* name;
        // Plain values, not normalised ones. For a choice they are indices into its names: Low
        // Interval's default of 11 is the twelfth name, "P8".
        float min, max, defaultValue;
        // Levels in hundredths show two decimals, those in whole steps none, and choices show
        // their name.
        const char* defaultText;
        // The engine changes the latency the plug-in reports, which hosts take only between
        // runs: it is not offered for automation.
        bool automatable = true;
    };
    // Rows that end at the text take automatable from its default of true; Engine is the one row
    // that sets it.
    const Expected expected[] = {
        { &loIntervalID, "Low Interval", 0.0f, 11.0f, 11.0f, "P8" },
        { &loVolID, "Low Vol", -60.0f, 12.0f, 0.0f, "0.00" },
        { &hiIntervalID, "High Interval", 0.0f, 11.0f, 6.0f, "P5" },
        { &hiVolID, "High Vol", -60.0f, 12.0f, 0.0f, "0.00" },
        { &inputID, "Input", -24.0f, 24.0f, 0.0f, "0.00" },
        { &mixID, "Mix", 0.0f, 100.0f, 100.0f, "100.00" },
        { &outputID, "Output", -24.0f, 24.0f, 0.0f, "0.00" },
        { &keyID, "Key", 0.0f, 12.0f, 0.0f, "Off" },
        { &scaleID, "Scale", 0.0f, 8.0f, 0.0f, "Major" },
        { &midiID, "MIDI", 0.0f, 3.0f, 0.0f, "Off" },
        { &engineID, "Engine", 0.0f, 2.0f, 0.0f, "Studio", false },
        { &loPanID, "Low Pan", -100.0f, 100.0f, 0.0f, "0" },
        { &hiPanID, "High Pan", -100.0f, 100.0f, 0.0f, "0" },
        { &humanizeID, "Humanize", 0.0f, 100.0f, 0.0f, "0.00" },
        { &loCharacterID, "Low Character", -12.0f, 12.0f, 0.0f, "0.00" },
        { &hiCharacterID, "High Character", -12.0f, 12.0f, 0.0f, "0.00" },
        { &voice3OnID, "Voice 3", 0.0f, 1.0f, 0.0f, "Off" },
        { &voice3IntervalID, "Voice 3 Interval", -24.0f, 24.0f, 4.0f, "4" },
        { &voice3VolID, "Voice 3 Vol", -60.0f, 12.0f, 0.0f, "0.00" },
        { &voice3PanID, "Voice 3 Pan", -100.0f, 100.0f, -50.0f, "-50" },
        { &voice3CharacterID, "Voice 3 Character", -12.0f, 12.0f, 0.0f, "0.00" },
        { &voice4OnID, "Voice 4", 0.0f, 1.0f, 0.0f, "Off" },
        { &voice4IntervalID, "Voice 4 Interval", -24.0f, 24.0f, -5.0f, "-5" },
        { &voice4VolID, "Voice 4 Vol", -60.0f, 12.0f, 0.0f, "0.00" },
        { &voice4PanID, "Voice 4 Pan", -100.0f, 100.0f, 50.0f, "50" },
        { &voice4CharacterID, "Voice 4 Character", -12.0f, 12.0f, 0.0f, "0.00" },
        { &choirID, "Choir", 0.0f, 3.0f, 0.0f, "1" },
        { &choirSpreadID, "Choir Spread", 0.0f, 100.0f, 50.0f, "50.00" },
    };

    QBMorvaneAudioProcessor processor;
    const auto& params = processor.getParameters();
    // Must stop the test on a mismatch, because the loop below uses the parameter's index to read
    // expected and would run past its end.
    ASSERT_EQ (params.size(), (int) std::size (expected));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& e = expected[i];
        // The ID and the range are not part of JUCE's base parameter class, hence the cast. A null
        // ends the whole test, not just this row.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (e.name);
        EXPECT_EQ (p->getParameterID(), *e.id);
        // 100 is the longest name to return, well above any name here, so nothing is cut off.
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getNormalisableRange().start, e.min);
        EXPECT_EQ (p->getNormalisableRange().end, e.max);
        // The default is held normalised and is converted back here, which can round: High
        // Interval's 6 in 0 to 11 is held as 6/11, which a float cannot hold exactly. Hence the
        // float tolerance, where the range ends are compared exactly.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue);
        // A processor that has just been built must also stand at its defaults, not merely declare
        // them.
        EXPECT_FLOAT_EQ (plainValue (processor, *e.id), e.defaultValue);
        EXPECT_EQ (p->getCurrentValueAsText(), e.defaultText);
        EXPECT_EQ (p->isAutomatable(), e.automatable);
    }

    // The indices 0, 7, 8, 9 and 10 used from here on are positions in expected, so moving a row
    // means changing them too.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (params[0]);
    // The order carries meaning: a name's index is one less than its semitones, so P5 at index 6
    // is 7 semitones and P8 at 11 is 12.
    EXPECT_EQ (choice->choices.joinIntoString (" "), "m2 M2 m3 M3 P4 TT P5 m6 M6 m7 M7 P8");
    auto* key = dynamic_cast<juce::AudioParameterChoice*> (params[7]);
    // The names go beyond ASCII, so they need CharPointer_UTF8; a juce::String made from a plain
    // literal expects ASCII.
    EXPECT_EQ (key->choices.joinIntoString (" "),
               juce::String (juce::CharPointer_UTF8 ("Off C C\xe2\x99\xaf D E\xe2\x99\xad E F F\xe2\x99\xaf G "
                                                     "A\xe2\x99\xad A B\xe2\x99\xad B")));
    auto* scale = dynamic_cast<juce::AudioParameterChoice*> (params[8]);
    // Joined with commas because some scale names contain spaces.
    EXPECT_EQ (scale->choices.joinIntoString (", "), "Major, Natural Minor, Harmonic Minor, Melodic Minor, Dorian, "
                                                     "Mixolydian, Phrygian, Lydian, Locrian");
    auto* midi = dynamic_cast<juce::AudioParameterChoice*> (params[9]);
    EXPECT_EQ (midi->choices.joinIntoString (" "), "Off Notes Chord Sidechain");
    auto* engine = dynamic_cast<juce::AudioParameterChoice*> (params[10]);
    ASSERT_NE (engine, nullptr);
    EXPECT_EQ (engine->choices.joinIntoString (" "), "Studio Live Voice");
    // The enum's values are used as indices into the choices, so the enum, the list and numEngines
    // have to change together.
    EXPECT_EQ (engine->choices[(int) Engine::studio], "Studio");
    EXPECT_EQ (engine->choices[(int) Engine::live], "Live");
    EXPECT_EQ (engine->choices[(int) Engine::voice], "Voice");
    EXPECT_EQ (engine->choices.size(), numEngines);
    for (const auto* id : { &voice3OnID, &voice4OnID })
    {
        // An unknown ID and a parameter of another type both give null here, so the assertion
        // catches either.
        auto* onOff = dynamic_cast<juce::AudioParameterChoice*> (processor.parameterState.getParameter (*id));
        ASSERT_NE (onOff, nullptr) << *id;
        EXPECT_EQ (onOff->choices.joinIntoString (" "), "Off On");
    }
    auto* choir = dynamic_cast<juce::AudioParameterChoice*> (processor.parameterState.getParameter (choirID));
    ASSERT_NE (choir, nullptr);
    // The parameter's value is the position, not the number shown: value 2 is "4", and the default
    // of 0 is "1".
    EXPECT_EQ (choir->choices.joinIntoString (" "), "1 2 4 8");
    for (auto* p : params)
    {
        // Choices fail this cast and are skipped; their steps are not checked here.
        if (auto* level = dynamic_cast<juce::AudioParameterFloat*> (p))
        {
            // The pans and the intervals in semitones move in whole steps; every other level in
            // hundredths.
            const auto& id = level->getParameterID();
            const auto whole = id == loPanID || id == hiPanID || id == voice3PanID || id == voice4PanID ||
                               id == voice3IntervalID || id == voice4IntervalID;
            EXPECT_FLOAT_EQ (level->range.interval, whole ? 1.0f : 0.01f) << level->getName (100);
        }
    }
}

// Everything else (the renderer's ranges and usage, the editor's units, the LV2 labels)
// reads the table, so the processor must show exactly what the table says.
TEST (ProcessorParameters, TheProcessorShowsEveryRowOfTheTable)
{
    QBMorvaneAudioProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), numParameters);

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& row = kParameters[i];
        SCOPED_TRACE (row.name);
        // Compares addresses: the lookup has to return this very row. Two rows with the same ID
        // could not both pass, so this also proves the IDs unique.
        EXPECT_EQ (&parameterInfo (row.id), &row);

        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.step);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr, row.isChoice());
        // Every level has its unit but the pans, which run from left to right.
        const auto pan = std::any_of (std::begin (kVoiceParameters), std::end (kVoiceParameters),
                                      [&row] (const VoiceParameterIDs& voice) { return voice.pan == row.id; });
        EXPECT_EQ (juce::String (row.unit).isEmpty(), row.isChoice() || pan);
        EXPECT_EQ (p->isAutomatable(), row.automatable);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
        {
            EXPECT_EQ (choice->choices, choiceNames (row));
            // A choice's maximum is its last index, so twelve intervals go with a maximum of 11.
            EXPECT_EQ (choice->choices.size(), (int) row.maximum + 1);
        }
    }
}

// The README's parameter table is for people; it is checked against the table here so
// that a change to a range or default cannot leave it behind.
TEST (ProcessorParameters, TheReadmeTableSaysWhatTheTableSays)
{

    const auto ellipsis = juce::String (juce::CharPointer_UTF8 (" \xe2\x80\xa6 "));
    // Converts the linear gain ceiling to decibels; a gain of 2, for example, would give 6.02 dB.
    const auto ceilingDb = 20.0f * std::log10 (QBMorvaneAudioProcessor::maxGain);
    for (const auto& info : kParameters)
    {
        SCOPED_TRACE (info.name);
        const auto cells = readmetable::rowCells (MORVANE_README_PATH, "### The controls", info.name);
        // Guards the indexing below: cells[1] is the range and cells[2] the default.
        ASSERT_EQ (cells.size(), 3) << "one row, three columns";

        if (info.isChoice())
        {
            const auto choices = choiceNames (info);
            // The README may give a choice as first and last name or as the full list, and further
            // text may follow either.
            EXPECT_TRUE (cells[1].startsWith (choices[0] + ellipsis + choices[choices.size() - 1]) ||
                         cells[1].startsWith (choices.joinIntoString (", ")))
                << cells[1];
            EXPECT_EQ (cells[2], choices[(int) info.defaultValue]);
            continue;
        }
        // The space belongs to the unit, so that a pan, which has no unit, ends right after its
        // number.
        const auto unit = juce::String (info.unit).isEmpty() ? juce::String() : " " + juce::String (info.unit);
        EXPECT_TRUE (cells[1].startsWith (readmetable::number (info.minimum) + ellipsis +
                                          readmetable::number (info.maximum) + unit))
            << cells[1];
        // The default has to fill its cell exactly, while the range above may have a remark after
        // it.
        EXPECT_EQ (cells[2], readmetable::number (info.defaultValue) + unit);
        // A gain whose range reaches past the ceiling says where it stops acting.
        if (juce::String (info.unit) == "dB" && info.maximum > ceilingDb)
        {
            EXPECT_TRUE (cells[1].contains ("acts up to +" + juce::String (ceilingDb, 2) + " dB")) << cells[1];
        }
    }
}

// The editor's typed entry and the renderer's --engine read the engine's names through
// parseEngine.
TEST (ProcessorParameters, EnginesAreReadByNameInAnyCase)
{
    // Case and surrounding blanks or tabs are ignored, but the whole name has to match: "lives" is
    // refused, and so are choice indices such as "0".
    const struct
    {
        const char* text;
        std::optional<Engine> engine;
    } cases[] = {
        { "Studio", Engine::studio }, { "studio", Engine::studio }, { " STUDIO ", Engine::studio },
        { "Live", Engine::live },     { "lIvE", Engine::live },     { "live\t", Engine::live },
        { "Voice", Engine::voice },   { " VOICE", Engine::voice },  { "voices", std::nullopt },
        { "", std::nullopt },         { "0", std::nullopt },        { "1", std::nullopt },
        { "stage", std::nullopt },    { "lives", std::nullopt },    { "studio live", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseEngine (c.text), c.engine) << "\"" << c.text << "\"";
}
