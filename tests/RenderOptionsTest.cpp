/*
 * Holds the renderer's command line to its contract: argument text becomes options or a refusal
 * with a reason, presets and named choices become parameter values, and the summary, the usage
 * text and the manual page have to agree with them. Many tests walk a table of cases through
 * parse, which splits a line into arguments for parseRenderOptions, and then compare the stored
 * values parameter by parameter. The parameter and preset tables are the common reference, while
 * ranges, defaults and wording are also written out here, so changing one of those in the tables
 * can mean changing the expectations too.
 */
#include "RenderOptions.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Does the work of a shell: splits at spaces outside double quotes and then takes the quotes off,
// so --high-interval "Major 6th" arrives as two arguments. The quotes have to stay on until the
// split is done, or the name would fall apart at its space.
std::optional<RenderOptions> parse (const juce::String& commandLine, juce::String& error)
{
    juce::StringArray args;
    args.addTokens (commandLine, " ", "\"");
    args.trim();
    for (auto& a : args)
        a = a.unquoted();
    // Drops what is left of surplus spaces, such as the one parseExpecting leaves at the end when
    // its arguments are empty, so that it cannot count as a further file argument.
    args.removeEmptyStrings();
    return parseRenderOptions (args, error);
}

// Parses "in.wav out.wav " and `arguments`. With `errorStart`, the command line must be refused
// with a reason that starts so, and nothing comes back; without, it must give options.
std::optional<RenderOptions> parseExpecting (const juce::String& arguments, const char* errorStart)
{
    juce::String error;
    auto options = parse ("in.wav out.wav " + arguments, error);
    if (errorStart != nullptr)
    {
        EXPECT_FALSE (options.has_value());
        EXPECT_TRUE (error.startsWith (errorStart)) << error;
        return std::nullopt;
    }
    // A failed expectation does not end the calling test, so an empty optional can come back from
    // here as well. Callers have to check has_value before they read the options, whichever
    // outcome they asked for.
    EXPECT_TRUE (options.has_value()) << error;
    return options;
}
} // namespace

TEST (RenderOptions, IntervalsByAbbreviationLongNameOrSemitones)
{
    // The result is a place in the interval list counted from 0, one less than the semitones: "7"
    // and "P5" both give 6, and "12" gives 11. Case decides between the abbreviations m2 and M2,
    // which are 0 and 1, while long names are taken in any case. Text that is empty, fractional or
    // out of range gives no value.
    const std::pair<const char*, std::optional<int>> cases[] = {
        { "P5", 6 },
        { "m2", 0 },
        { "M2", 1 },
        { "Perfect 5th", 6 },
        { "perfect octave", 11 },
        { "TRI-TONE", 5 },
        { "1", 0 },
        { "12", 11 },
        { "7", 6 },
        { "0", std::nullopt },
        { "13", std::nullopt },
        { "p5x", std::nullopt },
        { "", std::nullopt },
        { "2.5", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (parseInterval (text), expected) << text;
}

TEST (RenderOptions, GoodCommandLinesSetWhatTheySay)
{
    juce::String error;
    const auto o =
        parse ("in.wav out.flac --low-interval m3 --high-interval \"Major 6th\" --low-vol -6 --high-vol 12 "
               "--input -24 --output 24 --mix 37.5 --block-size 64 --float --no-latency-compensation --quiet",
               error);
    // Has to be an ASSERT: the lines below dereference the optional, which is undefined when the
    // parse was refused.
    ASSERT_TRUE (o.has_value()) << error;
    EXPECT_EQ (o->inputPath, "in.wav");
    EXPECT_EQ (o->outputPath, "out.flac");
    // Intervals are stored as places in the list, not as semitones: m3 is 3 semitones and becomes
    // 2, Major 6th is 9 and becomes 8. The levels below are stored as typed.
    EXPECT_EQ (o->valueOf (loIntervalID), 2.0f);
    EXPECT_EQ (o->valueOf (hiIntervalID), 8.0f);
    EXPECT_EQ (o->valueOf (loVolID), -6.0f);
    EXPECT_EQ (o->valueOf (hiVolID), 12.0f);
    EXPECT_EQ (o->valueOf (inputID), -24.0f);
    EXPECT_EQ (o->valueOf (outputID), 24.0f);
    EXPECT_EQ (o->valueOf (mixID), 37.5f);
    EXPECT_EQ (o->blockSize, 64);
    EXPECT_TRUE (o->floatOutput);
    EXPECT_FALSE (o->compensateLatency);
    EXPECT_TRUE (o->quiet);
}

TEST (RenderOptions, BadCommandLinesAreRefusedWithAReason)
{
    // Reasons are matched by their beginning, so a row can leave out the tail of the message.
    // "nan" needs its own row because a NaN compares false with both ends of a range, so a test
    // for values below or above it would not catch one. The negative values show that an argument
    // starting with a minus sign is still read as the value of the option before it.
    const std::pair<const char*, const char*> cases[] = {
        { "in.wav", "needs an INPUT and an OUTPUT" },
        { "a.wav b.wav c.wav", "too many file arguments" },
        { "a.wav b.wav --mix 101", "--mix must lie between 0 and 100 %" },
        { "a.wav b.wav --mix -0.5", "--mix must lie between 0 and 100 %" },
        { "a.wav b.wav --low-vol -61", "--low-vol must lie between -60 and 12 dB" },
        { "a.wav b.wav --input 25", "--input must lie between -24 and 24 dB" },
        { "a.wav b.wav --output abc", "--output needs a number" },
        { "a.wav b.wav --mix nan", "--mix needs a number" },
        { "a.wav b.wav --low-interval P9", "--low-interval takes an interval" },
        { "a.wav b.wav --block-size 0", "--block-size must be a whole number from 1 to 8192" },
        { "a.wav b.wav --block-size 8193", "--block-size must be" },
        { "a.wav b.wav --block-size 12x", "--block-size must be" },
        { "a.wav b.wav --frobnicate", "unknown option --frobnicate" },
        { "a.wav b.wav --mix", "--mix needs a value" },
    };
    for (const auto& [line, reason] : cases)
    {
        juce::String error;
        EXPECT_FALSE (parse (line, error).has_value()) << line;
        EXPECT_TRUE (error.startsWith (reason)) << line << " -> " << error;
    }
}

TEST (RenderOptions, ParametersNotOnTheCommandLineAreLeftAlone)
{
    juce::String error;
    const auto o = parse ("in.wav out.wav --mix 50", error);
    ASSERT_TRUE (o.has_value()) << error;
    // A parameter that was not named has to stay an empty optional rather than take its default,
    // so that "not asked for" can be told from "asked for at the default value". With --mix 50,
    // mix is the one parameter that holds a value.
    for (const auto& parameter : kParameters)
        EXPECT_EQ (o->valueOf (parameter.id).has_value(), parameter.id == mixID) << parameter.id;
}

// The usage text and the parser must agree with each other and with the parameter a
// level option sets: both ends of its range taken, a step past either refused with the
// range in the reason, and the usage line saying the same range and default.
TEST (RenderOptions, LevelOptionsTakeTheirParametersRangeAndTheUsageSaysSo)
{
    const struct
    {
        const char* flag;
        const juce::String& id;
        // The range as a refusal words it, after "between ". The next field is the end of the
        // option's usage line, which joins the same numbers with "to" and adds the default.
        const char* range;
        const char* usage;
    } cases[] = {
        { "--low-vol", loVolID, "-60 and 12 dB", "-60 to 12 dB (default 0)" },
        { "--high-vol", hiVolID, "-60 and 12 dB", "-60 to 12 dB (default 0)" },
        { "--input", inputID, "-24 and 24 dB", "-24 to 24 dB (default 0)" },
        { "--output", outputID, "-24 and 24 dB", "-24 to 24 dB (default 0)" },
        { "--mix", mixID, "0 and 100 %", "0 to 100 % (default 100)" },
        { "--voice3-vol", voice3VolID, "-60 and 12 dB", "-60 to 12 dB (default 0)" },
        { "--voice4-vol", voice4VolID, "-60 and 12 dB", "-60 to 12 dB (default 0)" },
        { "--voice3-pan", voice3PanID, "-100 and 100", "-100 to 100 (default -50)" },
        { "--voice4-pan", voice4PanID, "-100 and 100", "-100 to 100 (default 50)" },
        { "--voice3-character", voice3CharacterID, "-12 and 12 st", "-12 to 12 st (default 0)" },
        { "--voice4-character", voice4CharacterID, "-12 and 12 st", "-12 to 12 st (default 0)" },
        { "--voice3-interval", voice3IntervalID, "-24 and 24 st", "-24 to 24 st (default 4)" },
        { "--voice4-interval", voice4IntervalID, "-24 and 24 st", "-24 to 24 st (default -5)" },
        { "--choir-spread", choirSpreadID, "0 and 100 %", "0 to 100 % (default 50)" },
    };
    const auto usage = juce::StringArray::fromLines (renderUsage());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.flag);
        const auto& info = parameterInfo (c.id);
        for (const auto end : { info.minimum, info.maximum })
        {
            juce::String error;
            const auto o = parse ("a.wav b.wav " + juce::String (c.flag) + " " + juce::String (end), error);
            ASSERT_TRUE (o.has_value()) << error;
            EXPECT_EQ (o->valueOf (c.id), end);
        }
        // For --mix these are -0.5 and 100.5. For the whole-semitone intervals, 24.5 breaks two
        // rules at once and has to be refused for its range, so the range check must come before
        // the check for whole numbers; a fraction inside the range, such as 2.5, gets the other
        // reason.
        for (const auto past : { info.minimum - 0.5f, info.maximum + 0.5f })
        {
            juce::String error;
            EXPECT_FALSE (parse ("a.wav b.wav " + juce::String (c.flag) + " " + juce::String (past), error));
            EXPECT_TRUE (error.contains (juce::String ("between ") + c.range)) << error;
        }
        // Stays empty when the usage has no line for the flag, and the check below then fails. The
        // space after the flag in the search keeps a longer flag with the same beginning from
        // matching.
        juce::String line;
        for (const auto& l : usage)
            if (l.trim().startsWith (juce::String (c.flag) + " "))
                line = l;
        EXPECT_TRUE (line.endsWith (c.usage)) << line;
    }
}

TEST (RenderOptions, UsageNamesTheBlockLimitAndEveryIntervalDefault)
{
    // These numbers and names are written out by hand. The limit of 8192 also stands in the
    // refusals expected by BadCommandLinesAreRefusedWithAReason, so a new limit has to be changed
    // in both tests.
    const auto usage = renderUsage();
    EXPECT_TRUE (usage.contains ("host block size, 1 to 8192 (default 512)"));
    EXPECT_TRUE (usage.contains ("shifted down (default P8)"));
    EXPECT_TRUE (usage.contains ("shifted up (default P5)"));
    EXPECT_TRUE (usage.contains ("or semitones 1-12"));
}

namespace
{
// Returns a copy of the preset's row. An unknown name is recorded as a failure and gives all
// zeros, so the test goes on and fails instead of reading through a null pointer. An ASSERT cannot
// stand here, because it returns without a value and this function has to return one.
std::array<float, numParameters> presetValues (const char* name)
{
    const auto* preset = findFactoryPreset (name);
    EXPECT_NE (preset, nullptr) << name;
    return preset != nullptr ? preset->values : std::array<float, numParameters> {};
}
} // namespace

// A preset sets every value; the options are taken from left to right, so one after
// the preset overrides its value and one before it is overridden.
TEST (RenderOptions, PresetsSetEveryValueAndLaterOptionsOverrideThem)
{
    const struct
    {
        const char* line;
        const char* preset;
        // The values that must differ from the preset's own row, keyed by the address of the ID
        // constant. An option placed before the preset has no entry: in "--mix 80 --preset Thirds"
        // the 80 is replaced by the mix of Thirds.
        std::vector<std::pair<const juce::String*, float>> overrides;
    } cases[] = {
        { "--preset Thirds", "Thirds", {} },
        { "--preset \"power chord\"", "Power Chord", {} },
        { "--preset Thirds --mix 80", "Thirds", { { &mixID, 80.0f } } },
        { "--mix 80 --preset Thirds", "Thirds", {} },
        { "--low-interval M2 --preset \"Subtle Double\" --high-vol 3 --low-interval P5",
          "Subtle Double",
          { { &hiVolID, 3.0f }, { &loIntervalID, 6.0f } } },
        { "--preset Octaves --preset Sixths", "Sixths", {} },
        { "--preset Sixths --input -6 --preset \"Octave Below\"", "Octave Below", {} },
        // The voices and the choir a row leaves at their defaults are set by it all the same.
        { "--voice3 on --choir 8 --preset Thirds", "Thirds", {} },
        { "--preset Choir --choir 8 --voice4 on --voice3-interval -12",
          "Choir",
          { { &choirID, 3.0f }, { &voice4OnID, 1.0f }, { &voice3IntervalID, -12.0f } } },
        { "--preset \"Double Track\" --voice3 off --choir-spread 10",
          "Double Track",
          { { &voice3OnID, 0.0f }, { &choirSpreadID, 10.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        juce::String error;
        const auto o = parse (juce::String ("in.wav out.wav ") + c.line, error);
        ASSERT_TRUE (o.has_value()) << error;
        // Stops the test before the name is read through a null pointer. The preset remembered is
        // the last one named, and it stays set when later options change some of its values.
        ASSERT_NE (o->preset, nullptr);
        EXPECT_STREQ (o->preset->name, c.preset);
        // Starts from the row and applies the overrides. In the "Subtle Double" case high volume
        // becomes 3 and low interval becomes 6, the list place of P5, while the M2 given before
        // the preset leaves no trace.
        auto expected = presetValues (c.preset);
        // The index of a parameter is the distance of its entry from the start of kParameters.
        // This holds as long as parameterInfo returns a reference into that table; with a copy the
        // subtraction would be meaningless.
        for (const auto& [id, value] : c.overrides)
            expected[(size_t) (&parameterInfo (*id) - kParameters)] = value;
        for (size_t p = 0; p < expected.size(); ++p)
            EXPECT_EQ (o->parameterValues[p], expected[p]) << kParameters[p].id;
    }
}

TEST (RenderOptions, AnUnknownPresetIsRefusedWithTheNearestNames)
{
    // clang-format off
    const std::pair<const char*, juce::StringArray> cases[] = {
        { "Thirdz", { "Thirds", "Thirds in C Major", "Live Thirds" } },
        { "live", { "Live Thirds" } },
        { "sixts", { "Sixths" } },
        { "power-chord", { "Power Chord" } },
        { "major", { "Major Chord", "Thirds in C Major" } },
        { "Minor", { "Minor Chord", "Triad in A Minor" } },
        { "c major", { "Thirds in C Major" } },
        { "triad", { "Triad in A Minor" } },
        { "octave", { "Octaves", "Octave Below" } },
        { "double", { "Subtle Double", "Double Track" } },
        { "Octave Bellow", { "Octave Below" } },
        { "doubletrack", { "Double Track" } },
        { "four part", { "Four-Part Chord" } },
        { "dubble track", { "Double Track" } },
    };
    // clang-format on
    for (const auto& [typed, nearest] : cases)
    {
        // The lists are compared whole and in order, so a new preset whose name resembles one of
        // the typed words can call for a new entry above. Differences in case and hyphens still
        // lead to the name: "four part" finds "Four-Part Chord".
        SCOPED_TRACE (typed);
        EXPECT_EQ (nearestPresetNames (typed), nearest);
        juce::String error;
        EXPECT_FALSE (parse ("a.wav b.wav --preset \"" + juce::String (typed) + "\"", error).has_value());
        // The reason has to carry the same names in the same order as the direct call. For "major"
        // it starts: unknown preset "major"; the nearest: "Major Chord", "Thirds in C Major". The
        // separator closes one quote and opens the next, and the outer two are added here.
        EXPECT_TRUE (error.startsWith ("unknown preset \"" + juce::String (typed) + "\"; the nearest: \"" +
                                       nearest.joinIntoString ("\", \"") + "\""))
            << error;
    }

    // However far off, a name gets at most three suggestions.
    EXPECT_LE (nearestPresetNames ("zzzzzzzzzzzzzzzzzzzz").size(), 3);
    // With nothing after the option, the reason has to be the missing value rather than an unknown
    // preset with an empty name.
    juce::String error;
    EXPECT_FALSE (parse ("a.wav b.wav --preset", error).has_value());
    EXPECT_TRUE (error.startsWith ("--preset needs a value")) << error;
}

TEST (RenderOptions, PresetListingNeedsNoFilesAndSpellsOutEachSetting)
{
    juce::String error;
    const auto o = parse ("--list-presets", error);
    ASSERT_TRUE (o.has_value()) << error;
    EXPECT_TRUE (o->listPresets);

    // The last case lists its first seven values in table order: low interval 0 is m2, low volume
    // -60, high interval 11 is P8, high volume 12, then input -24, mix 37.5 and output 1.5. The
    // rest of the array is filled with zeros, which stand for key off, the Studio engine, centred
    // voices and a single singer, so the summary mentions none of them. Reordering the parameter
    // table would change what this row means.
    const std::pair<std::array<float, numParameters>, const char*> cases[] = {
        { presetValues ("Minor Chord"),
          "low P4 down at -3 dB, high m3 up at -3 dB, input 0 dB, mix 50 %, output 0 dB" },
        { presetValues ("Default"), "low P8 down at 0 dB, high P5 up at 0 dB, input 0 dB, mix 100 %, output 0 dB" },
        // The engine is named only when it is not the Studio one every earlier preset runs on.
        { presetValues ("Live Thirds"),
          "low m3 down at -3 dB, high M3 up at -3 dB, input 0 dB, mix 50 %, output 0 dB, Live engine" },
        { presetValues ("Thirds in C Major"),
          "low M6 down at -4 dB, high M3 up at -3 dB, input 0 dB, mix 50 %, output 0 dB, in C Major" },
        { { 0.0f, -60.0f, 11.0f, 12.0f, -24.0f, 37.5f, 1.5f },
          "low m2 down at -60 dB, high P8 up at 12 dB, input -24 dB, mix 37.5 %, output 1.5 dB" },
    };
    // With no level style given, a number is written no longer than it needs to be: 37.5 % keeps
    // its fraction and -3 dB has none.
    for (const auto& [values, text] : cases)
        EXPECT_EQ (describeValues (values), text);

    const auto usage = renderUsage();
    for (const auto& preset : kFactoryPresets)
        EXPECT_TRUE (usage.contains (preset.name)) << preset.name;
}

namespace
{
// A preset's values with some of them changed.
std::array<float, numParameters> presetWith (const char* name,
                                             std::initializer_list<std::pair<const juce::String*, float>> changes)
{
    // Changes a copy, so the preset table itself stays as it is. The values are the stored ones,
    // which differ in kind: the low and high intervals are places in the interval list, while
    // those of voices 3 and 4 are signed semitones.
    auto values = presetValues (name);
    for (const auto& [id, value] : changes)
        values[(size_t) (&parameterInfo (*id) - kParameters)] = value;
    return values;
}
} // namespace

TEST (RenderOptions, ShiftsAreNamedByTheirIntervalAndWay)
{
    // Past the octave the name is that of the remainder with its number raised by 7: -16 is an
    // octave and 4 semitones, so M3 becomes "M10 down", and 24 goes from P8 to "P15 up". The
    // tritone has no number to raise, so 18 is written as "P8+TT up". Zero has no direction and is
    // just "unison".
    const std::pair<int, const char*> cases[] = {
        { 0, "unison" },     { 1, "m2 up" },   { -1, "m2 down" },   { 4, "M3 up" },   { -5, "P4 down" },
        { 6, "TT up" },      { 12, "P8 up" },  { -12, "P8 down" },  { 13, "m9 up" },  { 14, "M9 up" },
        { -16, "M10 down" }, { 17, "P11 up" }, { 18, "P8+TT up" },  { 19, "P12 up" }, { 21, "M13 up" },
        { -23, "M14 down" }, { 24, "P15 up" }, { -24, "P15 down" },
    };
    for (const auto& [semitones, name] : cases)
        EXPECT_EQ (shiftName (semitones), name) << semitones;
}

// The summary names every voice that sings, at its interval, and only those: a voice that is
// off says nothing of its interval, its place or its character. The places are named when one
// voice that sings is off centre; the choir when it has more than one singer.
TEST (RenderOptions, TheSummaryNamesTheVoicesThatSingAndTheChoir)
{
    // The part between the voices and the extras that the rows built on Default have in common.
    // The rows built on Thirds and Choir spell theirs out, because their mix is 50 %.
    const juce::String defaults = "input 0 dB, mix 100 %, output 0 dB";
    // Voice 3 sits at -50 by default, so switching it on is enough to name the places of all
    // voices that sing, the centred ones included. The formant factor is 2 to the power of the
    // character divided by 12: -3 st gives 0.84, +1 st gives 1.06 and -1 st gives 0.94. On the
    // Studio engine the character is still named, with the note that it has no effect.
    const std::pair<std::array<float, numParameters>, juce::String> cases[] = {
        { presetWith ("Default", { { &voice3OnID, 1.0f } }),
          "low P8 down at 0 dB, high P5 up at 0 dB, voice 3 M3 up at 0 dB, " + defaults +
              ", low voice centre, high voice centre, voice 3 50 left" },
        { presetWith ("Default", { { &voice4OnID, 1.0f }, { &voice4IntervalID, 0.0f }, { &voice4PanID, 0.0f } }),
          "low P8 down at 0 dB, high P5 up at 0 dB, voice 4 unison at 0 dB, " + defaults },
        { presetWith ("Default",
                      { { &voice3IntervalID, 7.0f }, { &voice3PanID, -100.0f }, { &voice3CharacterID, 3.0f } }),
          "low P8 down at 0 dB, high P5 up at 0 dB, " + defaults },
        { presetWith ("Default", { { &voice3OnID, 1.0f },
                                   { &voice3IntervalID, 14.0f },
                                   { &voice4OnID, 1.0f },
                                   { &voice4IntervalID, -24.0f },
                                   { &voice4VolID, -6.5f } }),
          "low P8 down at 0 dB, high P5 up at 0 dB, voice 3 M9 up at 0 dB, voice 4 P15 down at -6.5 dB, " + defaults +
              ", low voice centre, high voice centre, voice 3 50 left, voice 4 50 right" },
        { presetWith ("Default", { { &choirSpreadID, 90.0f } }),
          "low P8 down at 0 dB, high P5 up at 0 dB, " + defaults },
        { presetWith ("Default", { { &choirID, 1.0f } }),
          "low P8 down at 0 dB, high P5 up at 0 dB, " + defaults + ", 2 singers a voice, spread 50 %" },
        { presetWith ("Thirds", { { &voice4OnID, 1.0f }, { &voice4CharacterID, -3.0f }, { &voice4PanID, 0.0f } }),
          "low m3 down at -3 dB, high M3 up at -3 dB, voice 4 P4 down at 0 dB, input 0 dB, mix 50 %, output 0 dB, "
          "voice 4 character -3 st (formants x0.84) (no effect on Studio)" },
        { presetValues ("Choir"),
          "low P4 down at -4 dB, high M3 up at -4 dB, voice 3 unison at -6 dB, input 0 dB, mix 50 %, output 0 dB, "
          "Voice engine, 4 singers a voice, spread 80 %, low voice 40 left, high voice 40 right, voice 3 centre, "
          "humanized 40 %, low character -1 st (formants x0.94), high character +1 st (formants x1.06)" },
    };
    for (const auto& [values, text] : cases)
        EXPECT_EQ (describeValues (values), text);

    // Read back from the processor, the levels show the hundredths they move by.
    EXPECT_EQ (describeValues (presetWith ("Default", { { &voice3OnID, 1.0f }, { &voice3PanID, 0.0f } }),
                               LevelStyle::twoDecimals),
               "low P8 down at 0.00 dB, high P5 up at 0.00 dB, voice 3 M3 up at 0.00 dB, input 0.00 dB, mix 100.00 %, "
               "output 0.00 dB");
}

// The third and the fourth voice and the choir by the names of their values: on and off in any
// case, signed whole semitones or unison, the choir's sizes. Nothing else is set.
TEST (RenderOptions, TheThirdAndTheFourthVoiceAndTheChoir)
{
    struct Case
    {
        const char* arguments;
        // The parameters the arguments are expected to set, and no others. A choir is stored as
        // its place among the sizes, so --choir 8 gives 3, while an interval is stored as the
        // semitones themselves, so --voice4-interval -12 gives -12 and "unison" gives 0.
        std::vector<std::pair<const juce::String*, float>> values;
        // Null marks a line that has to parse. Otherwise this is the beginning of the expected
        // refusal, and the values are left empty because there are no options to compare them
        // with.
        const char* errorStart;
    };
    // clang-format off
    const Case cases[] = {
        { "--voice3 on", { { &voice3OnID, 1.0f } }, nullptr },
        { "--voice3 OFF --voice4 On", { { &voice3OnID, 0.0f }, { &voice4OnID, 1.0f } }, nullptr },
        { "--voice3-interval unison", { { &voice3IntervalID, 0.0f } }, nullptr },
        { "--voice4-interval Unison", { { &voice4IntervalID, 0.0f } }, nullptr },
        { "--voice3-interval +7 --voice4-interval -12", { { &voice3IntervalID, 7.0f }, { &voice4IntervalID, -12.0f } }, nullptr },
        { "--voice3-interval 0 --voice4-interval 24", { { &voice3IntervalID, 0.0f }, { &voice4IntervalID, 24.0f } }, nullptr },
        { "--voice4-interval -24.0", { { &voice4IntervalID, -24.0f } }, nullptr },
        { "--voice3-vol -6 --voice3-pan -100 --voice3-character 2.5",
          { { &voice3VolID, -6.0f }, { &voice3PanID, -100.0f }, { &voice3CharacterID, 2.5f } }, nullptr },
        { "--voice4-vol 12 --voice4-pan 0 --voice4-character -12",
          { { &voice4VolID, 12.0f }, { &voice4PanID, 0.0f }, { &voice4CharacterID, -12.0f } }, nullptr },
        { "--choir 1", { { &choirID, 0.0f } }, nullptr },
        { "--choir 2", { { &choirID, 1.0f } }, nullptr },
        { "--choir 4 --choir-spread 80", { { &choirID, 2.0f }, { &choirSpreadID, 80.0f } }, nullptr },
        { "--choir 8 --choir-spread 0", { { &choirID, 3.0f }, { &choirSpreadID, 0.0f } }, nullptr },
        { "--voice3 yes", {}, "--voice3 takes off or on, not \"yes\"" },
        { "--voice4 1", {}, "--voice4 takes off or on, not \"1\"" },
        { "--voice3", {}, "--voice3 needs a value" },
        { "--voice3-interval 25", {}, "--voice3-interval must lie between -24 and 24 st (got 25)" },
        { "--voice4-interval -25", {}, "--voice4-interval must lie between -24 and 24 st (got -25)" },
        { "--voice3-interval 2.5", {}, "--voice3-interval takes whole semitones from -24 to 24 (+7 up, -5 down) or unison, not \"2.5\"" },
        { "--voice3-interval M3", {}, "--voice3-interval takes whole semitones" },
        { "--voice4-interval unisono", {}, "--voice4-interval takes whole semitones" },
        { "--voice4-interval", {}, "--voice4-interval needs a value" },
        { "--voice3-vol 13", {}, "--voice3-vol must lie between -60 and 12 dB" },
        { "--voice4-pan -101", {}, "--voice4-pan must lie between -100 and 100" },
        { "--voice3-character left", {}, "--voice3-character needs a number" },
        { "--choir 3", {}, "--choir takes 1, 2, 4 or 8, not \"3\"" },
        { "--choir 16", {}, "--choir takes 1, 2, 4 or 8, not \"16\"" },
        { "--choir 0", {}, "--choir takes 1, 2, 4 or 8, not \"0\"" },
        { "--choir-spread 100.5", {}, "--choir-spread must lie between 0 and 100 %" },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto o = parseExpecting (juce::String (c.arguments), c.errorStart);
        // Covers both the refusals that were expected and a parse that failed against expectation,
        // which parseExpecting has already reported.
        if (! o.has_value())
            continue;
        for (const auto& parameter : kParameters)
        {
            // Compares the text of the IDs, not their addresses, so the match does not depend on
            // the table entry and the constant being the same object.
            const auto named = std::find_if (c.values.begin(), c.values.end(),
                                             [&parameter] (const auto& v) { return *v.first == parameter.id; });
            // A parameter missing from the list has to be an empty optional. After "--choir 4
            // --choir-spread 80" the choir is 2 and the spread 80, and an option that also touched
            // another parameter would fail here under that parameter's ID.
            EXPECT_EQ (o->valueOf (parameter.id),
                       named == c.values.end() ? std::optional<float>() : std::optional<float> (named->second))
                << parameter.id;
        }
    }

    // The switches and the choir list their choices and default as the parameters have them.
    const std::pair<const char*, const char*> usageLines[] = {
        { "--voice3 on|off ", ": off or on (default off)" },
        { "--voice4 on|off ", ": off or on (default off)" },
        { "--choir N ", ": 1, 2, 4 or 8 (default 1)" },
    };
    for (const auto& [start, end] : usageLines)
    {
        // Without the count, a usage line that was renamed or removed would go unnoticed: the
        // check inside the loop would not run and the test would pass.
        int seen = 0;
        for (const auto& line : juce::StringArray::fromLines (renderUsage()))
            if (line.trim().startsWith (start))
            {
                ++seen;
                EXPECT_TRUE (line.endsWith (end)) << line;
            }
        EXPECT_EQ (seen, 1) << start;
    }
}

// The manual page is written for people, like the README; it is held here to the options
// the renderer has and to the ranges and defaults its usage gives from the parameter table.
TEST (RenderOptions, TheManualPageNamesEveryOptionWithTheUsagesRangesAndDefaults)
{
    auto manual = juce::File (MORVANE_RENDER_MANUAL_PATH).loadFileAsString();
    // A file that cannot be read loads as empty text, so a wrong path ends the test here instead
    // of failing once for each option.
    ASSERT_TRUE (manual.isNotEmpty());
    // The manual's source writes its hyphens as \-, so they are turned into plain ones before
    // flags and negative ranges such as "-60 to 12 dB" are looked up.
    manual = manual.replace ("\\-", "-");

    int optionsSeen = 0;
    for (const auto& line : juce::StringArray::fromLines (renderUsage()))
    {
        // Option lines are told by exactly two spaces before the dashes. Other lines of the usage
        // are passed over, so a change of this indent would leave the loop with nothing to check.
        if (! line.startsWith ("  --"))
            continue;
        // "  --flag ARG    description": the flags, then two spaces or more, then what it does.
        const auto head = line.trim().upToFirstOccurrenceOf ("  ", false, false);
        // The double space is what parts the flags from the description, so a description is cut
        // correctly as long as the flags and their argument names are separated by single spaces.
        const auto description = line.trim().fromFirstOccurrenceOf ("  ", false, false).trim();
        // The head can hold several flags parted by commas. Cutting each at its first space
        // removes the argument name, so "--choir N" is looked up as "--choir".
        for (auto flag : juce::StringArray::fromTokens (head, ",", {}))
        {
            flag = flag.trim().upToFirstOccurrenceOf (" ", false, false);
            SCOPED_TRACE (flag.toStdString());
            ++optionsSeen;
            // A flag that takes an argument follows .BI and is ended by a space; a plain switch
            // follows .B and ends its line. The leading newline ties the match to the start of a
            // line, and the fixed ending keeps a longer flag from standing in for a shorter one.
            EXPECT_TRUE (manual.contains ("\n.BI " + flag + " ") || manual.contains ("\n.B " + flag + "\n"));
        }
        // A line that states a range and a default states them as the usage does.
        if (description.contains ("(default"))
        {
            // The description has to appear word for word and unbroken: a line break inside it in
            // the manual's source would make the search fail, even if the printed page read the
            // same.
            EXPECT_TRUE (manual.contains (description)) << description;
        }
    }
    // A floor rather than an exact count, so options can be added freely. It fails when the usage
    // changes its layout so that few lines or none are recognised above.
    EXPECT_GE (optionsSeen, 15);
}

// --key and --scale take names in any case (keys with # or b, or the signs themselves);
// an unknown one is refused with the nearest names.
TEST (RenderOptions, KeyAndScaleByNameInAnyCase)
{
    struct Case
    {
        const char* arguments;
        // The stored choices: key 0 is off and C to B run from 1 to 12, so c# is 2 and Bb is 11;
        // scales count from 0 at major. A lone "b" is the key B, 12, and not a flat. An empty
        // optional means that the option must leave the parameter unset.
        std::optional<float> key, scale;
        const char* errorStart;
    };
    // clang-format off
    const Case cases[] = {
        { "--key C --scale major", 1.0f, 0.0f, nullptr },
        { "--key c# --scale DORIAN", 2.0f, 4.0f, nullptr },
        { "--key Bb --scale minor", 11.0f, 1.0f, nullptr },
        { "--key E\xe2\x99\xad --scale \"Harmonic Minor\"", 4.0f, 2.0f, nullptr },
        { "--key OFF --scale melodic-minor", 0.0f, 3.0f, nullptr },
        { "--key b --scale locrian", 12.0f, 8.0f, nullptr },
        { "--scale mixolydian", std::nullopt, 5.0f, nullptr },
        { "--key H", std::nullopt, std::nullopt, "--key takes a key such as C, F#, Bb or off, not \"H\"" },
        { "--key C##", std::nullopt, std::nullopt, "--key takes a key such as C, F#, Bb or off, not \"C##\"; the nearest: C#" },
        { "--scale dorain", std::nullopt, std::nullopt, "--scale takes a scale such as major or dorian, not \"dorain\"; the nearest: dorian" },
        { "--scale harmonic", std::nullopt, std::nullopt, "--scale takes a scale such as major or dorian, not \"harmonic\"; the nearest: harmonic-minor" },
        { "--key", std::nullopt, std::nullopt, "--key needs a value" },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        // One case writes its flat as the sign itself in UTF-8. The plain constructor of
        // juce::String is meant for ASCII text, so the argument has to be decoded explicitly.
        const auto o = parseExpecting (juce::String::fromUTF8 (c.arguments), c.errorStart);
        if (! o.has_value())
            continue;
        // Both sides are optionals, so an empty one has to match an empty one: "--scale
        // mixolydian" also shows that naming a scale does not switch a key on.
        EXPECT_EQ (o->valueOf (keyID), c.key);
        EXPECT_EQ (o->valueOf (scaleID), c.scale);
    }

    juce::String error;
    // Like --list-presets, this is accepted without an input and an output, which a line that
    // renders cannot leave out.
    const auto listing = parse ("--list-scales", error);
    ASSERT_TRUE (listing.has_value()) << error;
    EXPECT_TRUE (listing->listScales);
}

// --midi names the file and --midi-mode sets the MIDI parameter by its choices' names in any
// case; the usage lists those choices and the default from the parameter itself.
TEST (RenderOptions, MidiFileAndModeByName)
{
    struct Case
    {
        const char* arguments;
        // Empty text where a good line names no file, since --midi-mode can stand without --midi.
        // The null entries belong to refused lines, which leave the loop before the path is
        // compared.
        const char* midiPath;
        // The place among the choices: off is 0, notes 1 and chord 2. The places themselves are
        // not accepted as arguments, so "--midi-mode 1" is refused although 1 is the stored value
        // of notes.
        std::optional<float> mode;
        const char* errorStart;
    };
    const Case cases[] = {
        { "--midi keys.mid", "keys.mid", std::nullopt, nullptr },
        { "--midi \"two words.mid\" --midi-mode notes", "two words.mid", 1.0f, nullptr },
        { "--midi-mode CHORD", "", 2.0f, nullptr },
        { "--midi-mode Off --midi k.mid", "k.mid", 0.0f, nullptr },
        { "--midi-mode piano", nullptr, std::nullopt,
          "--midi-mode takes off, notes, chord or sidechain, not \"piano\"" },
        { "--midi-mode 1", nullptr, std::nullopt, "--midi-mode takes off, notes, chord or sidechain, not \"1\"" },
        { "--midi", nullptr, std::nullopt, "--midi needs a value" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto o = parseExpecting (juce::String (c.arguments), c.errorStart);
        if (! o.has_value())
            continue;
        EXPECT_EQ (o->midiPath, c.midiPath);
        EXPECT_EQ (o->valueOf (midiID), c.mode);
    }

    // Counts matching lines so that a usage text without this option fails the final check instead
    // of skipping the one in the loop.
    int usageLines = 0;
    for (const auto& line : juce::StringArray::fromLines (renderUsage()))
        if (line.startsWith ("  --midi-mode MODE"))
        {
            ++usageLines;
            EXPECT_TRUE (line.endsWith (": off, notes, chord or sidechain (default off)")) << line;
        }
    EXPECT_EQ (usageLines, 1);
}

// --engine picks the engine by its choices' names in any case; the usage lists those
// choices and the default from the parameter itself.
TEST (RenderOptions, EngineByName)
{
    struct Case
    {
        const char* arguments;
        // Studio is 0, live 1 and voice 2, and empty means that no option set the engine. A preset
        // sets the engine too, so "--engine Live --preset Thirds" ends at 0, while the same option
        // after "Live Thirds" would have the last word.
        std::optional<float> engine;
        const char* errorStart;
    };
    const Case cases[] = {
        { "", std::nullopt, nullptr },
        { "--engine live", 1.0f, nullptr },
        { "--engine STUDIO", 0.0f, nullptr },
        { "--engine Live --preset Thirds", 0.0f, nullptr },
        { "--preset \"Live Thirds\"", 1.0f, nullptr },
        { "--preset \"Live Thirds\" --engine studio", 0.0f, nullptr },
        { "--engine voice", 2.0f, nullptr },
        { "--engine stage", std::nullopt, "--engine takes studio, live or voice, not \"stage\"" },
        { "--engine 1", std::nullopt, "--engine takes studio, live or voice, not \"1\"" },
        { "--engine", std::nullopt, "--engine needs a value" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto o = parseExpecting (juce::String (c.arguments), c.errorStart);
        if (! o.has_value())
            continue;
        EXPECT_EQ (o->valueOf (engineID), c.engine);
    }

    // Exactly one line may describe the option: none would leave its ending unchecked, and a
    // second could give other choices or another default.
    int usageLines = 0;
    for (const auto& line : juce::StringArray::fromLines (renderUsage()))
        if (line.startsWith ("  --engine ENGINE"))
        {
            ++usageLines;
            EXPECT_TRUE (line.endsWith (": studio, live or voice (default studio)")) << line;
        }
    EXPECT_EQ (usageLines, 1);
}
