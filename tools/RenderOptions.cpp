/*
 * Turns the command line into a RenderOptions, and writes the usage text and the one-line summary
 * of a set of values. One table of options drives both the parsing and the parameter lines of the
 * usage, while ranges, defaults and choices are read from the parameter table. The parsing helpers
 * return an empty optional and put a message in error, and the caller passes the first failure on.
 * Values sit in an array in the order of the parameter table: a preset fills the whole array and a
 * single option overwrites one element, so the order of the arguments decides which wins. The
 * summaries read an array of that same order.
 */
#include "RenderOptions.h"
#include "harmony/KeyboardHarmony.h"
#include "harmony/ScaleHarmony.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The command line's name for each parameter and what it says of it in the usage text;
// ranges, units and defaults come from the parameter table.
struct ParameterOption
{
    // Compared with the whole argument, so it carries its dashes, and "--mix=50" does not match
    // "--mix".
    const char* flag;
    // Held by reference, so the ID objects must outlive the table.
    const juce::String& parameterID;
    // The usage appends the range, the choices or the default to this text, so it ends without a
    // full stop.
    const char* description;
    // Lines the usage adds under the option's own, or nullptr.
    const char* note = nullptr;
};

// The order of the rows is the order of the lines in each pass of the usage. A new row is enough
// to have an option parsed and listed, unless its kind is key, scale, MIDI or engine: the usage
// skips those rows here and words them by hand in renderUsage.
const ParameterOption parameterOptions[] = {
    { "--low-interval", loIntervalID, "interval of the low voice, shifted down" },
    { "--high-interval", hiIntervalID, "interval of the high voice, shifted up" },
    { "--low-vol", loVolID, "low voice volume" },
    { "--high-vol", hiVolID, "high voice volume" },
    { "--input", inputID, "input gain" },
    { "--output", outputID, "output gain" },
    { "--mix", mixID, "share of the voices" },
    { "--key", keyID, "key the voices harmonize in" },
    { "--scale", scaleID, "scale of the key" },
    { "--midi-mode", midiID, "how the voices follow the MIDI keys or the band" },
    { "--engine", engineID, "which engine makes the voices" },
    { "--low-pan", loPanID, "low voice's pan, left to right" },
    { "--high-pan", hiPanID, "high voice's pan, left to right" },
    { "--humanize", humanizeID, "each voice's own wander in pitch and time" },
    { "--low-character", loCharacterID, "low voice's formant shift" },
    { "--high-character", hiCharacterID, "high voice's formant shift" },
    { "--voice3", voice3OnID, "a third voice, beside the low and the high one" },
    { "--voice3-interval", voice3IntervalID, "voice 3's interval in semitones, up or down",
      "N: whole semitones, + up (\"+7\"), - down, 0 or unison for the note\n"
      "sung; in a key the scale's step of that size, past the octave an\n"
      "octave and the step (14 a 9th, 24 two octaves; 18 stays chromatic)" },
    { "--voice3-vol", voice3VolID, "voice 3 volume" },
    { "--voice3-pan", voice3PanID, "voice 3's pan, left to right" },
    { "--voice3-character", voice3CharacterID, "voice 3's formant shift" },
    { "--voice4", voice4OnID, "a fourth voice, beside the low and the high one" },
    { "--voice4-interval", voice4IntervalID, "voice 4's interval in semitones, up or down" },
    { "--voice4-vol", voice4VolID, "voice 4 volume" },
    { "--voice4-pan", voice4PanID, "voice 4's pan, left to right" },
    { "--voice4-character", voice4CharacterID, "voice 4's formant shift" },
    { "--choir", choirID, "singers for each voice",
      "each wandering in its own way, spread around the voice's pan, the\n"
      "choir as loud as the voice alone" },
    { "--choir-spread", choirSpreadID, "how far a voice's singers spread around its pan" },
};

// The subtraction holds only because parameterInfo returns a reference to an element of
// kParameters itself; a copy would give a meaningless index. The result also indexes the arrays of
// values, which keep the order of that table.
int tableIndex (const juce::String& parameterID) { return (int) (&parameterInfo (parameterID) - kParameters); }

// Whole numbers without a fraction ("-60", "100"), others as they are ("37.5").
juce::String formatNumber (float value)
{
    // The cast drops nothing, since it is reached for whole values alone; it needs a value that
    // fits an int.
    return value == std::floor (value) ? juce::String ((int) value) : juce::String (value);
}

// The space comes with the unit, so callers can append the result directly and a parameter without
// a unit leaves no stray blank.
juce::String withUnit (const ParameterInfo& info)
{
    return juce::String (info.unit).isEmpty() ? juce::String() : " " + juce::String (info.unit);
}

// Needed ahead of getFloatValue, which gives 0 for text that is no number: "abc" would otherwise
// pass as a 0. It looks at the characters alone, and the demand for a digit turns away "", "+" and
// "e".
bool isPlainNumber (const juce::String& text)
{
    const auto t = text.trim();
    return t.isNotEmpty() && t.containsOnly ("+-.0123456789eE") && t.containsAnyOf ("0123456789");
}

// Both bounds are allowed. The unit is expected with its leading space, as withUnit makes it, and
// error is written on failure alone.
std::optional<float> parseNumberInRange (const juce::String& option, const juce::String& text, float lo, float hi,
                                         const juce::String& unit, juce::String& error)
{
    if (! isPlainNumber (text))
    {
        error = option + " needs a number, not \"" + text + "\"";
        return std::nullopt;
    }
    const auto value = text.trim().getFloatValue();
    // Written as a negated "inside" test, so that a value for which both comparisons are false, as
    // for a NaN, is refused too.
    if (! (value >= lo && value <= hi))
    {
        error = option + " must lie between " + formatNumber (lo) + " and " + formatNumber (hi) + unit + " (got " +
                text.trim() + ")";
        return std::nullopt;
    }
    return value;
}

// Letters inserted, dropped or changed to make one text the other.
int editDistance (const juce::String& a, const juce::String& b)
{
    // A single row stands in for the full table of distances: after pass i, row[j] is the distance
    // between the first i letters of a and the first j letters of b. Before the first pass a's
    // part is empty, so reaching j letters costs j insertions.
    std::vector<int> row ((size_t) b.length() + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = (int) j;
    for (int i = 1; i <= a.length(); ++i)
    {
        // Keeps the previous pass's value for j - 1, which the inner loop is about to overwrite
        // and the next column still needs.
        auto diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.length(); ++j)
        {
            const auto above = row[(size_t) j];
            // The three ways to get here: drop a letter of a, insert one of b, or go on from the
            // diagonal, which costs 1 if the letters differ. For "db" and "eb" the row goes from 0
            // 1 2 to 1 1 2 to 2 2 1, so the distance is 1.
            row[(size_t) j] = std::min ({ above + 1, row[(size_t) j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]) });
            diagonal = above;
        }
    }
    // The row has at least one element, even for an empty b, where the result is the length of a.
    return row.back();
}

// How far a name typed is from a preset's: from the whole name, or from the part that
// starts at one of its words, or from as much of that part as was typed ("minor" is
// "Minor Chord" begun, "double" the end of "Subtle Double").
int distanceToPreset (const juce::String& typed, const juce::String& presetName)
{
    // Both sides are put in lower case because editDistance counts a difference in case as a
    // changed letter.
    const auto t = typed.trim().toLowerCase();
    const auto name = presetName.toLowerCase();
    auto best = editDistance (t, name);
    for (int start = 0; start < name.length(); ++start)
        if (start == 0 || name[start - 1] == ' ')
        {
            const auto tail = name.substring (start);
            // The second distance lets a last word match and the third an unfinished one: "double"
            // meets the tail of "subtle double" at 0, and "minor" meets "minor chord" cut to five
            // letters at 0. Cutting past the end of a short tail just gives the whole tail. An
            // empty typed text is at distance 0 from each name that is not empty.
            best = std::min ({ best, editDistance (t, tail), editDistance (t, tail.substring (0, t.length())) });
        }
    return best;
}
// The candidates nearest to a name none has, nearest first: those within one edit of the
// best match, at most three.
juce::StringArray nearestNames (const juce::String& typed, const juce::StringArray& candidates)
{
    std::vector<std::pair<int, int>> ranked; // distance, index
    for (int i = 0; i < candidates.size(); ++i)
        ranked.emplace_back (distanceToPreset (typed, candidates[i]), i);
    // Stable, so names equally far away stay in the order of the candidates.
    std::stable_sort (ranked.begin(), ranked.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    // With a best distance of 2, names at 2 and 3 qualify and one at 4 does not. The best is read
    // inside the loop, so an empty list of candidates gives an empty result.
    juce::StringArray names;
    for (const auto& [distance, i] : ranked)
        if (distance <= ranked.front().first + 1 && names.size() < 3)
            names.add (candidates[i]);
    return names;
}

// "a, b or c".
juce::String orList (const juce::StringArray& names)
{
    // A single name comes back as it is, and no names give an empty text.
    if (names.size() < 2)
        return names.joinIntoString ("");
    // The last name is left out of the joined part and follows the "or": on and off give "on or
    // off", four names give "1, 2, 4 or 8".
    return names.joinIntoString (", ", 0, names.size() - 1) + " or " + names[names.size() - 1];
}

// What --key and --scale take, spelled as they are typed: "off", "C", "C#", "Db" ...
juce::StringArray keySpellings()
{
    // These 22 spellings feed the suggestions in the error message; what --key accepts is decided
    // by scaleharmony::parseKey.
    juce::StringArray names { "off" };
    for (const auto* letter : { "C", "D", "E", "F", "G", "A", "B" })
        for (const auto* accidental : { "", "#", "b" })
            names.add (juce::String (letter) + accidental);
    return names;
}

// Read from the scale table, so a scale added there is suggested without a change here.
juce::StringArray scaleShortNames()
{
    juce::StringArray names;
    for (const auto& scale : scaleharmony::kScales)
        names.add (scale.shortName);
    return names;
}

juce::String keyAndScale (float keyValue, float scaleValue)
{
    // The scale is left out along with the key, since it has no meaning without one.
    const auto key = keyPitchClassOf ((int) keyValue);
    if (key == scaleharmony::noKey)
        return {};
    // Keeps a value outside the table's range from indexing past kScales.
    const auto scale = juce::jlimit (0, scaleharmony::numScales - 1, (int) scaleValue);
    return ", in " + juce::String::fromUTF8 (scaleharmony::keyName (key)) + " " +
           scaleharmony::kScales[(size_t) scale].displayName;
}

// Returns the value as the parameter stores it: the index of the choice as a float, except for a
// key, which goes through its own conversion. The messages quote the text as it was given, while
// the lookups use it trimmed.
std::optional<float> parseChoice (const juce::String& option, const ParameterInfo& info, const juce::String& text,
                                  juce::String& error)
{
    const auto typed = text.trim();
    const auto utf8 = std::string (typed.toRawUTF8());
    switch (info.kind)
    {
    case ParameterKind::interval:
        // The index counts from 0 while the semitones typed count from 1, so "7" is stored as 6.
        if (const auto index = parseInterval (typed))
            return (float) *index;
        error = option + " takes an interval such as P5, \"Perfect 5th\" or 1-" + juce::String (numIntervals) +
                " semitones, not \"" + text + "\"";
        return std::nullopt;
    case ParameterKind::key:
        // A parsed key is not stored directly: keyParameterValue maps it to the parameter's value,
        // and keyAndScale goes the other way with keyPitchClassOf.
        if (const auto key = scaleharmony::parseKey (utf8))
            return keyParameterValue (*key);
        error = option + " takes a key such as C, F#, Bb or off, not \"" + text +
                "\"; the nearest: " + nearestNames (typed, keySpellings()).joinIntoString (", ");
        return std::nullopt;
    case ParameterKind::scale:
        if (const auto scale = scaleharmony::parseScale (utf8))
            return (float) *scale;
        error = option + " takes a scale such as major or dorian, not \"" + text +
                "\"; the nearest: " + nearestNames (typed, scaleShortNames()).joinIntoString (", ") +
                " (--list-scales lists them all)";
        return std::nullopt;
    case ParameterKind::midi:
        if (const auto mode = keyboardharmony::parseMode (utf8))
            return (float) *mode;
        error = option + " takes off, notes, chord or sidechain, not \"" + text + "\"";
        return std::nullopt;
    case ParameterKind::engine:
        if (const auto engine = parseEngine (typed))
            return (float) *engine;
        error = option + " takes studio, live or voice, not \"" + text + "\"";
        return std::nullopt;
    case ParameterKind::onOff:
    case ParameterKind::choir:
    {
        // Taken by the names the parameter's choices have, in any case: on, off; 1, 2, 4, 8.
        auto names = choiceNames (info);
        // The position among the choices is stored, not the number typed: with the choices 1, 2,
        // 4, 8, "4" becomes 2, which singersInChoir turns back into a number of singers in the
        // summary.
        if (const auto index = names.indexOf (typed, true); index >= 0)
            return (float) index;
        // Lower case is for the message alone, as the lookup has already ignored case.
        for (auto& name : names)
            name = name.toLowerCase();
        error = option + " takes " + orList (names) + ", not \"" + text + "\"";
        return std::nullopt;
    }
    // These kinds hold a number, not a choice. They end in an empty result with error left as it
    // was, so the caller has to send them to parseSemitones or parseNumberInRange instead.
    case ParameterKind::level:
    case ParameterKind::semitones:
        break;
    }
    return std::nullopt;
}

// A voice's interval in signed semitones: a whole number in the parameter's range ("+7" as well
// as "7"), or "unison".
std::optional<float> parseSemitones (const juce::String& option, const ParameterInfo& info, const juce::String& text,
                                     juce::String& error)
{
    const auto t = text.trim();
    if (t.equalsIgnoreCase ("unison"))
        return 0.0f;
    // Built ahead of the checks because two of them share it: text that is no number, and a number
    // with a fraction.
    const auto wrong = option + " takes whole semitones from " + formatNumber (info.minimum) + " to " +
                       formatNumber (info.maximum) + " (+7 up, -5 down) or unison, not \"" + text + "\"";
    // Checked here although parseNumberInRange checks it again, so that the message mentions
    // unison and the signs.
    if (! isPlainNumber (t))
    {
        error = wrong;
        return std::nullopt;
    }
    // A number outside the range gets this function's own message, which states the bounds and the
    // value.
    const auto value = parseNumberInRange (option, t, info.minimum, info.maximum, withUnit (info), error);
    // "7.0" passes, while "7.5" is refused even when it lies in the range. The optional is tested
    // first, as it is empty after a range error.
    if (value && *value != std::round (*value))
    {
        error = wrong;
        return std::nullopt;
    }
    return value;
}
} // namespace

std::optional<int> parseInterval (const juce::String& text)
{
    // The abbreviations are compared with their case, since m and M tell minor from major; the
    // long names match in any case.
    const auto t = text.trim();
    for (int i = 0; i < numIntervals; ++i)
        if (t == kIntervals[i] || t.equalsIgnoreCase (kIntervalLongNames[i]))
            return i;
    // At most two digits, so the conversion cannot overflow. "7" and "07" both give index 6; "0"
    // and numbers above numIntervals fall through to the empty result.
    if (t.containsOnly ("0123456789") && t.isNotEmpty() && t.length() <= 2)
        if (const auto semitones = t.getIntValue(); semitones >= 1 && semitones <= numIntervals)
            return semitones - 1;
    return std::nullopt;
}

std::optional<float> RenderOptions::valueOf (const juce::String& parameterID) const
{
    // Must use the same index as parseRenderOptions does when it stores a value.
    return parameterValues[(size_t) tableIndex (parameterID)];
}

// The names come back in the presets' own spelling, so a message can show them as they are. An
// unknown name still gets suggestions, however far off it is, as long as there are presets.
juce::StringArray nearestPresetNames (const juce::String& name)
{
    juce::StringArray presetNames;
    for (const auto& preset : kFactoryPresets)
        presetNames.add (preset.name);
    return nearestNames (name, presetNames);
}

namespace
{
// What a summary says of each voice: "low", "high", "voice 3" ...
juce::String voiceName (int voice)
{
    // Voices count from 0, so index 2 reads "voice 3".
    return voice == 0 ? juce::String ("low") : voice == 1 ? juce::String ("high") : "voice " + juce::String (voice + 1);
}

// The values of a row as a summary writes them, levels as the style asks.
struct SummaryValues
{
    // A reference, not a copy: the array must live as long as this object.
    const std::array<float, numParameters>& values;
    LevelStyle style;

    float operator() (const juce::String& id) const { return values[(size_t) tableIndex (id)]; }
    juce::String number (float v) const
    {
        // The two-decimal style applies to whole numbers too: 100 becomes "100.00" there and "100"
        // otherwise.
        return style == LevelStyle::twoDecimals ? juce::String (v, 2) : formatNumber (v);
    }
    juce::String level (const juce::String& id) const { return number ((*this) (id)) + withUnit (parameterInfo (id)); }
    bool sings (int voice) const
    {
        // A voice without a switch has no ID here and so counts as singing. For the others the
        // switch is a float, taken as on from 0.5 up.
        const auto* on = kVoiceParameters[voice].on;
        return on == nullptr || (*this) (*on) >= 0.5f;
    }
    int shift (int voice) const
    {
        const auto& ids = kVoiceParameters[voice];
        // A voice for which no shift comes back counts as 0 semitones, which the summary words as
        // "unison".
        return voiceShiftOf (ids, (*this) (ids.interval)).value_or (0);
    }
};

juce::String panSummary (float position)
{
    // Rounded to whole steps before the side is chosen, so -30.4 reads "30 left" and 0.4 reads
    // "centre", not "0 right".
    const auto steps = (int) std::lround (position);
    return steps == 0 ? juce::String ("centre") : juce::String (std::abs (steps)) + (steps < 0 ? " left" : " right");
}

// What makes the voices other singers: where each voice that sings stands (when one of them is
// not in the middle), how loosely they sing, their vocal tracts; nothing for what is at its
// default.
juce::String voicesSummary (const SummaryValues& value)
{
    juce::String text;
    bool anyPanned = false;
    // Looks through the voices first, because one voice off the middle makes the summary place all
    // that sing. A silent voice's pan does not count.
    for (int v = 0; v < numVoices; ++v)
        anyPanned = anyPanned || (value.sings (v) && value (kVoiceParameters[v].pan) != 0.0f);
    // With low at -30 and high at 0 this writes ", low voice 30 left, high voice centre". The word
    // "voice" is added for the first two alone, as the other names already contain it.
    for (int v = 0; v < numVoices && anyPanned; ++v)
        if (value.sings (v))
            text << ", " << voiceName (v) << (v < 2 ? " voice " : " ") << panSummary (value (kVoiceParameters[v].pan));
    if (value (humanizeID) != 0.0f)
        text << ", humanized " << value.number (value (humanizeID)) << " %";
    // Limited to the known engines in the same way as in engineSummary, so both name the same
    // engine for a value out of range.
    const auto studio = juce::jlimit (0, numEngines - 1, (int) value (engineID)) == (int) Engine::studio;
    // Twelve semitones double the formant frequencies, so +3 gives 2^(3/12), written "x1.19". The
    // plus sign is added by hand, while a minus comes with the number.
    for (int v = 0; v < numVoices; ++v)
        if (const auto semitones = value (kVoiceParameters[v].character); value.sings (v) && semitones != 0.0f)
            text << ", " << voiceName (v) << " character " << (semitones > 0.0f ? "+" : "") << value.number (semitones)
                 << " st (formants x" << juce::String (std::exp2 (semitones / 12.0f), 2) << ")"
                 << (studio ? " (no effect on Studio)" : "");
    return text;
}

// ", 4 singers a voice, spread 80 %"; nothing for one singer.
juce::String choirSummary (const SummaryValues& value)
{
    // The parameter holds the index of a choice, so it has to be converted before it is compared
    // with one singer.
    const auto singers = singersInChoir ((int) value (choirID));
    if (singers == 1)
        return {};
    return ", " + juce::String (singers) + " singers a voice, spread " + value.level (choirSpreadID);
}
} // namespace

juce::String shiftName (int semitones)
{
    // Past the octave, the compound intervals; 18 is the octave and a tritone, which names no
    // step, as the tritone names none.
    static const char* const compound[numIntervals] = { "m9",  "M9",  "m10", "M10", "P11", "P8+TT",
                                                        "P12", "m13", "M13", "m14", "M14", "P15" };
    const auto size = std::abs (semitones);
    // Must come before the lookup below, which would otherwise index at -1.
    if (size == 0)
        return "unison";
    // Sizes 1 to 12 read the simple names and 13 to 24 the compound ones; beyond that the number
    // itself is shown. So 7 is "P5 up", -14 takes compound[1] and is "M9 down", and 25 is "25 st
    // up".
    const juce::String name = size <= numIntervals       ? kIntervals[size - 1]
                              : size <= 2 * numIntervals ? compound[size - numIntervals - 1]
                                                         : juce::String (size) + " st";
    return name + (semitones < 0 ? " down" : " up");
}

juce::String describeValues (const std::array<float, numParameters>& values, LevelStyle style)
{
    const SummaryValues value { values, style };
    juce::String text;
    // The comma depends on whether anything has been written, not on the voice's number, so a
    // silent voice leaves no stray separator.
    for (int v = 0; v < numVoices; ++v)
        if (value.sings (v))
            text << (text.isEmpty() ? "" : ", ") << voiceName (v) << " " << shiftName (value.shift (v)) << " at "
                 << value.level (kVoiceParameters[v].volume);
    // The parts appended last each start with their own comma or are empty, so none is added
    // between them here.
    return text + ", input " + value.level (inputID) + ", mix " + value.level (mixID) + ", output " +
           value.level (outputID) + keyAndScale (value (keyID), value (scaleID)) + engineSummary (value (engineID)) +
           choirSummary (value) + voicesSummary (value);
}

namespace
{
// "NAME: Default, Thirds, ..." in lines of the usage text's width; a name with a space is
// quoted as the shell needs it.
template <typename Option>
juce::String presetNameLines (const Option& option)
{
    // The comma belongs to the word before it and is counted in its width. Each full line goes out
    // through option, which sets it in the usage's second column.
    juce::String lines, line = "NAME:";
    for (int row = 0; row < numFactoryPresets; ++row)
    {
        const juce::String name (kFactoryPresets[row].name);
        auto word = (name.containsChar (' ') ? name.quoted() : name) + (row + 1 < numFactoryPresets ? "," : "");
        // The 1 is the space that will go before the word.
        if (line.length() + 1 + word.length() > 56)
        {
            lines += option ({}, line);
            // Five spaces, the width of "NAME:", so the names of later lines stand under those of
            // the first.
            line = "     ";
        }
        line += " " + word;
    }
    // The loop writes a line out only when the next word does not fit, so the last one is still
    // pending here.
    return lines + option ({}, line);
}

// "how the voices follow the MIDI keys: off, notes or chord (default off)", from the
// parameter's own choices, as the option takes them.
juce::String choicesUsage (const juce::String& parameterID)
{
    const auto& info = parameterInfo (parameterID);
    juce::StringArray choices;
    for (const auto& name : choiceNames (info))
        choices.add (name.toLowerCase());
    // The result is used without a test for the end, so the parameter must have a row in
    // parameterOptions. That is why the MIDI mode and the engine need their descriptions there,
    // though the general listing skips their rows.
    const auto* o = std::find_if (std::begin (parameterOptions), std::end (parameterOptions),
                                  [&parameterID] (const ParameterOption& p) { return p.parameterID == parameterID; });
    // The default is itself an index into the choices, which keep their order when put in lower
    // case.
    return juce::String (o->description) + ": " + orList (choices) + " (default " + choices[(int) info.defaultValue] +
           ")";
}
} // namespace

juce::String engineSummary (float engineValue)
{
    const auto names = choiceNames (parameterInfo (engineID));
    const auto index = juce::jlimit (0, names.size() - 1, (int) engineValue);
    // The studio engine goes unmentioned, so a summary without an engine means studio.
    return index == (int) Engine::studio ? juce::String() : ", " + names[index] + " engine";
}

namespace
{
// The argument an option's usage line names: "I" for an interval, "DB" for a level in dB ...
juce::String argumentOf (const ParameterInfo& info)
{
    // Each result starts with the space that separates it from the flag, and usageColumn counts
    // that space too.
    const juce::String unit (info.unit);
    switch (info.kind)
    {
    case ParameterKind::interval:
        return " I";
    case ParameterKind::onOff:
        return " on|off";
    case ParameterKind::choir:
    case ParameterKind::semitones:
        return " N";
    default:
        // A unit that is neither "%" nor "st" nor empty is shown as DB, so a parameter with a new
        // unit needs a case of its own here.
        return unit == "%" ? " PERCENT" : unit == "st" ? " ST" : unit.isEmpty() ? " N" : " DB";
    }
}

// The width of the usage's first column: the longest option of the table, two spaces after it.
int usageColumn()
{
    // The loop measures the table's options alone. This minimum leaves room for the hand-written
    // ones, of which the longest set in the column, "--save-state FILE", takes 17.
    int width = 19;
    for (const auto& o : parameterOptions)
        width = std::max (width, (int) std::strlen (o.flag) + argumentOf (parameterInfo (o.parameterID)).length());
    return width + 2;
}
} // namespace

juce::String renderUsage()
{
    const auto column = usageColumn();
    // Makes one complete line, newline included. An empty name gives a continuation line under the
    // text above; a name longer than the column is not cut but pushes its text to the right.
    const auto option = [column] (const juce::String& name, const juce::String& text)
    { return "  " + name.paddedRight (' ', column) + text + "\n"; };

    juce::String usage = "Usage: morvane-render INPUT OUTPUT [options]\n"
                         "Harmonizes an audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3; mono or stereo) with Morvane\n"
                         "and writes WAV (24-bit, or 32-bit float with --float) or FLAC, by the output's extension.\n"
                         "\n";
    // The intervals first, with what they accept; then the levels, the third and the fourth voice
    // and the choir; then the key.
    for (const bool intervals : { true, false })
    {
        // The table is read twice, and a row is printed in the one pass that fits its kind, or in
        // neither when it has lines of its own.
        for (const auto& o : parameterOptions)
        {
            const auto& info = parameterInfo (o.parameterID);
            // The key, the scale, MIDI and the engine have lines of their own.
            const auto ownLines = info.kind == ParameterKind::key || info.kind == ParameterKind::scale ||
                                  info.kind == ParameterKind::midi || info.kind == ParameterKind::engine;
            if (info.isInterval() != intervals || ownLines)
                continue;
            const auto head = juce::String (o.flag) + argumentOf (info);
            if (info.isInterval())
                usage += option (head, juce::String (o.description) + " (default " +
                                           kIntervals[(int) info.defaultValue] + ")");
            else if (info.isChoice())
                usage += option (head, choicesUsage (o.parameterID));
            else
                usage += option (head, juce::String (o.description) + ", " + formatNumber (info.minimum) + " to " +
                                           formatNumber (info.maximum) + withUnit (info) + " (default " +
                                           formatNumber (info.defaultValue) + ")");
            // A note may hold several lines, and each has to go through option to be indented to
            // the second column.
            if (o.note != nullptr)
                for (const auto& line : juce::StringArray::fromLines (o.note))
                    usage += option ({}, line);
        }
        // Said once after the first pass, so that it follows directly on the options that take an
        // I.
        if (intervals)
            usage += option ({}, "I: abbreviation (P5), long name (\"Perfect 5th\") or semitones 1-" +
                                     juce::String (numIntervals));
    }
    // The largest block size, its default and the output limit are read from the code and stay in
    // step with it; the other wording here is typed by hand and has to be changed along with the
    // options. "--no-latency-compensation" is not padded to the column: its explanation goes on
    // the next line.
    return usage + option ("--key KEY", "harmonize in a key: each interval is a step of its scale, taken") +
           option ({}, "from the note heard; C, C#, Db ... B, or off (default off)") +
           option ("--scale SCALE", "the key's scale: major, minor, harmonic-minor, melodic-minor, dorian,") +
           option ({}, "mixolydian ... (default major; see --list-scales)") +
           option ("--midi FILE", "play a Standard MIDI File (type 0 or 1) into Morvane with the input,") +
           option ({}, "each key at its sample; what the keys do is up to --midi-mode") +
           option ("--midi-mode MODE", choicesUsage (midiID)) +
           option ({}, "notes: the keys held, from the lowest, to the voices in the order of") +
           option ({}, "their intervals; chord: the tones of the chord the keys last named,") +
           option ({}, "nearest each voice's interval; sidechain: the same with the chord the") +
           option ({}, "band plays on --sidechain") +
           option ("--sidechain FILE", "play a band's part (audio, mono or stereo) into the sidechain with") +
           option ({}, "the input, resampled to its rate; silence past its end") +
           option ("--engine ENGINE", choicesUsage (engineID)) +
           option ({}, "studio: the voices and the dry path a latency late; live: no latency;") +
           option ({}, "voice: for one singer, formants and consonants kept, a latency late") +
           option ("--stereo", "a mono input comes out in stereo: the dry voice in both channels,") +
           option ({}, "each harmony voice where its pan places it") +
           option ("--block-size N", "host block size, 1 to " + juce::String (QBMorvaneAudioProcessor::maxBlockSize) +
                                         " (default " + juce::String (RenderOptions().blockSize) + ")") +
           option ("--preset NAME", "start from a factory preset: the options after it override it, those") +
           option ({}, "before it are overridden (see --list-presets)") + presetNameLines (option) +
           option ("--state FILE", "start from a saved plug-in state; a preset and the options above") +
           option ({}, "override it") + option ("--save-state FILE", "write the plug-in state of the settings used") +
           option ("--float", "write 32-bit float WAV (keeps levels up to the " +
                                  juce::String (QBMorvaneAudioProcessor::outputLimit, 1) + " limit)") +
           "  --no-latency-compensation\n" + option ({}, "write what a host receives, latency included") +
           option ("--quiet", "no progress and no summary") + option ("--list-intervals", "list the twelve intervals") +
           option ("--list-presets", "list the factory presets and their settings") +
           option ("--list-scales", "list the scales of --scale and their notes in C") + "  --help, --version\n";
}

// Reads the arguments once, from left to right, and stops at the first error. Files named by
// options are not opened here; their paths are just recorded.
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error)
{
    RenderOptions options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Moves i on to the value, so the loop does not read it again as an option or a file. The
        // next argument is taken whatever it looks like, which lets "--low-pan -30" work. The name
        // arg still refers to the option, as it was bound before the step.
        auto value = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
            options.showHelp = true;
        else if (arg == "--version")
            options.showVersion = true;
        else if (arg == "--list-intervals")
            options.listIntervals = true;
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--list-scales")
            options.listScales = true;
        else if (arg == "--preset")
        {
            const auto v = value();
            if (! v)
                return std::nullopt;
            // A null result stands for an unknown name and has to be caught before the values are
            // copied below.
            options.preset = findFactoryPreset (v->trim());
            if (options.preset == nullptr)
            {
                const auto nearest = nearestPresetNames (*v);
                error = "unknown preset \"" + *v + "\"; the nearest: \"" + nearest.joinIntoString ("\", \"") +
                        "\" (--list-presets lists them all)";
                return std::nullopt;
            }
            // Replaces every value, including those set by earlier options: "--mix 30 --preset
            // NAME" ends with the preset's mix, and "--preset NAME --mix 30" with 30.
            for (size_t p = 0; p < options.parameterValues.size(); ++p)
                options.parameterValues[p] = options.preset->values[p];
        }
        else if (arg == "--float")
            options.floatOutput = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--no-latency-compensation")
            options.compensateLatency = false;
        else if (arg == "--stereo")
            options.stereoOutput = true;
        else if (const auto* o = std::find_if (std::begin (parameterOptions), std::end (parameterOptions),
                                               [&] (const ParameterOption& p) { return arg == p.flag; });
                 o != std::end (parameterOptions))
        {
            const auto v = value();
            if (! v)
                return std::nullopt;
            // The kind of the parameter picks the parser. Semitones are told apart from plain
            // levels because they also take "unison" and refuse fractions.
            const auto& info = parameterInfo (o->parameterID);
            std::optional<float> parsed;
            if (info.isChoice())
                parsed = parseChoice (arg, info, *v, error);
            else if (info.kind == ParameterKind::semitones)
                parsed = parseSemitones (arg, info, *v, error);
            else
                parsed = parseNumberInRange (arg, *v, info.minimum, info.maximum, withUnit (info), error);
            if (! parsed)
                return std::nullopt;
            // Reached after a successful parse alone. When an option is repeated, the last one
            // counts.
            options.parameterValues[(size_t) tableIndex (o->parameterID)] = *parsed;
        }
        else if (arg == "--block-size")
        {
            const auto v = value();
            if (! v)
                return std::nullopt;
            constexpr auto largest = QBMorvaneAudioProcessor::maxBlockSize;
            // Digits alone are allowed, so a sign or a space is refused. The empty text needs its
            // own test because containsOnly accepts it, and the limit of five digits keeps the
            // conversion from overflowing.
            if (! v->containsOnly ("0123456789") || v->isEmpty() || v->length() > 5 || v->getIntValue() < 1 ||
                v->getIntValue() > largest)
            {
                error = "--block-size must be a whole number from 1 to " + juce::String (largest) + " (got " + *v + ")";
                return std::nullopt;
            }
            options.blockSize = v->getIntValue();
        }
        else if (arg == "--state" || arg == "--save-state" || arg == "--midi" || arg == "--sidechain")
        {
            // The four options differ only in the member their path goes to. The choice below ends
            // in saveStatePath as the remaining case, so an option added to the condition above
            // needs its own branch there.
            const auto v = value();
            if (! v)
                return std::nullopt;
            (arg == "--state"       ? options.statePath
             : arg == "--midi"      ? options.midiPath
             : arg == "--sidechain" ? options.sidechainPath
                                    : options.saveStatePath) = *v;
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            // Comes after all the known options. A lone "-" is too short for this branch and
            // counts as a file argument, while a file name that starts with a dash has to be given
            // with a path such as "./-take.wav".
            error = "unknown option " + arg + " (see --help)";
            return std::nullopt;
        }
        else
            positional.add (arg);
    }

    // Ahead of the count of files, so that "--list-scales" works on its own. These flags do not
    // end the loop, so a wrong option beside them has already been reported as an error.
    if (options.showHelp || options.showVersion || options.listIntervals || options.listPresets || options.listScales)
        return options;

    // Options may stand before, between or after the two files; the order of the files among
    // themselves decides which is the input.
    if (positional.size() != 2)
    {
        error = positional.size() < 2 ? "needs an INPUT and an OUTPUT file (see --help)"
                                      : "too many file arguments: " + positional.joinIntoString (" ");
        return std::nullopt;
    }
    options.inputPath = positional[0];
    options.outputPath = positional[1];
    return options;
}
