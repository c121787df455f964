#include "RenderOptions.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The command line's name for each parameter and what it says of it in the usage text;
// ranges, units and defaults come from the parameter table.
struct ParameterOption
{
    const char* flag;
    const juce::String& parameterID;
    const char* description;
};

const ParameterOption parameterOptions[] = {
    { "--low-interval", loIntervalID, "interval of the low voice, shifted down" },
    { "--high-interval", hiIntervalID, "interval of the high voice, shifted up" },
    { "--low-vol", loVolID, "low voice volume" },
    { "--high-vol", hiVolID, "high voice volume" },
    { "--input", inputID, "input gain" },
    { "--output", outputID, "output gain" },
    { "--mix", mixID, "share of the voices" },
};

int tableIndex (const juce::String& parameterID) { return (int) (&parameterInfo (parameterID) - kParameters); }

// Whole numbers without a fraction ("-60", "100"), others as they are ("37.5").
juce::String formatNumber (float value)
{
    return value == std::floor (value) ? juce::String ((int) value) : juce::String (value);
}

juce::String withUnit (const ParameterInfo& info)
{
    return juce::String (info.unit).isEmpty() ? juce::String() : " " + juce::String (info.unit);
}

bool isPlainNumber (const juce::String& text)
{
    const auto t = text.trim();
    return t.isNotEmpty() && t.containsOnly ("+-.0123456789eE") && t.containsAnyOf ("0123456789");
}

std::optional<float> parseNumberInRange (const juce::String& option, const juce::String& text, float lo, float hi,
                                         const juce::String& unit, juce::String& error)
{
    if (! isPlainNumber (text))
    {
        error = option + " needs a number, not \"" + text + "\"";
        return std::nullopt;
    }
    const auto value = text.trim().getFloatValue();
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
    std::vector<int> row ((size_t) b.length() + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = (int) j;
    for (int i = 1; i <= a.length(); ++i)
    {
        auto diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.length(); ++j)
        {
            const auto above = row[(size_t) j];
            row[(size_t) j] = std::min ({ above + 1, row[(size_t) j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]) });
            diagonal = above;
        }
    }
    return row.back();
}

// How far a name typed is from a preset's: from the whole name, or from the part that
// starts at one of its words, or from as much of that part as was typed ("minor" is
// "Minor Chord" begun, "double" the end of "Subtle Double").
int distanceToPreset (const juce::String& typed, const juce::String& presetName)
{
    const auto t = typed.trim().toLowerCase();
    const auto name = presetName.toLowerCase();
    auto best = editDistance (t, name);
    for (int start = 0; start < name.length(); ++start)
        if (start == 0 || name[start - 1] == ' ')
        {
            const auto tail = name.substring (start);
            best = std::min ({ best, editDistance (t, tail), editDistance (t, tail.substring (0, t.length())) });
        }
    return best;
}
} // namespace

std::optional<int> parseInterval (const juce::String& text)
{
    const auto t = text.trim();
    for (int i = 0; i < numIntervals; ++i)
        if (t == kIntervals[i] || t.equalsIgnoreCase (kIntervalLongNames[i]))
            return i;
    if (t.containsOnly ("0123456789") && t.isNotEmpty() && t.length() <= 2)
        if (const auto semitones = t.getIntValue(); semitones >= 1 && semitones <= numIntervals)
            return semitones - 1;
    return std::nullopt;
}

std::optional<float> RenderOptions::valueOf (const juce::String& parameterID) const
{
    return parameterValues[(size_t) tableIndex (parameterID)];
}

juce::StringArray nearestPresetNames (const juce::String& name)
{
    std::vector<std::pair<int, int>> ranked; // distance, table row
    for (int row = 0; row < numFactoryPresets; ++row)
        ranked.emplace_back (distanceToPreset (name, kFactoryPresets[row].name), row);
    std::stable_sort (ranked.begin(), ranked.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    juce::StringArray names;
    for (const auto& [distance, row] : ranked)
        if (distance <= ranked.front().first + 1 && names.size() < 3)
            names.add (kFactoryPresets[row].name);
    return names;
}

juce::String describeValues (const std::array<float, numParameters>& values)
{
    const auto value = [&values] (const juce::String& id) { return values[(size_t) tableIndex (id)]; };
    const auto interval = [&value] (const juce::String& id)
    { return kIntervals[juce::jlimit (0, numIntervals - 1, (int) value (id))]; };
    const auto level = [&value] (const juce::String& id)
    { return formatNumber (value (id)) + withUnit (parameterInfo (id)); };
    return juce::String ("low ") + interval (loIntervalID) + " down at " + level (loVolID) + ", high " +
           interval (hiIntervalID) + " up at " + level (hiVolID) + ", input " + level (inputID) + ", mix " +
           level (mixID) + ", output " + level (outputID);
}

namespace
{
// "NAME: Default, Thirds, ..." in lines of the usage text's width; a name with a space is
// quoted as the shell needs it.
template <typename Option>
juce::String presetNameLines (const Option& option)
{
    juce::String lines, line = "NAME:";
    for (int row = 0; row < numFactoryPresets; ++row)
    {
        const juce::String name (kFactoryPresets[row].name);
        auto word = (name.containsChar (' ') ? name.quoted() : name) + (row + 1 < numFactoryPresets ? "," : "");
        if (line.length() + 1 + word.length() > 56)
        {
            lines += option ({}, line);
            line = "     ";
        }
        line += " " + word;
    }
    return lines + option ({}, line);
}
} // namespace

juce::String renderUsage()
{
    const auto option = [] (const juce::String& name, const juce::String& text)
    { return "  " + name.paddedRight (' ', 21) + text + "\n"; };

    juce::String usage = "Usage: morvane-render INPUT OUTPUT [options]\n"
                         "Harmonizes an audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3; mono or stereo) with Morvane\n"
                         "and writes WAV (24-bit, or 32-bit float with --float) or FLAC, by the output's extension.\n"
                         "\n";
    // The intervals first, with what they accept; then the levels.
    for (const bool intervals : { true, false })
    {
        for (const auto& o : parameterOptions)
        {
            const auto& info = parameterInfo (o.parameterID);
            if (info.isInterval != intervals)
                continue;
            if (info.isInterval)
                usage += option (juce::String (o.flag) + " I", juce::String (o.description) + " (default " +
                                                                   kIntervals[(int) info.defaultValue] + ")");
            else
                usage += option (juce::String (o.flag) + (juce::String (info.unit) == "%" ? " PERCENT" : " DB"),
                                 juce::String (o.description) + ", " + formatNumber (info.minimum) + " to " +
                                     formatNumber (info.maximum) + withUnit (info) + " (default " +
                                     formatNumber (info.defaultValue) + ")");
        }
        if (intervals)
            usage += option ({}, "I: abbreviation (P5), long name (\"Perfect 5th\") or semitones 1-" +
                                     juce::String (numIntervals));
    }
    return usage +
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
           option ("--list-presets", "list the factory presets and their settings") + "  --help, --version\n";
}

std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error)
{
    RenderOptions options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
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
        else if (arg == "--preset")
        {
            const auto v = value();
            if (! v)
                return std::nullopt;
            options.preset = findFactoryPreset (v->trim());
            if (options.preset == nullptr)
            {
                const auto nearest = nearestPresetNames (*v);
                error = "unknown preset \"" + *v + "\"; the nearest: \"" + nearest.joinIntoString ("\", \"") +
                        "\" (--list-presets lists them all)";
                return std::nullopt;
            }
            for (size_t p = 0; p < options.parameterValues.size(); ++p)
                options.parameterValues[p] = options.preset->values[p];
        }
        else if (arg == "--float")
            options.floatOutput = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--no-latency-compensation")
            options.compensateLatency = false;
        else if (const auto* o = std::find_if (std::begin (parameterOptions), std::end (parameterOptions),
                                               [&] (const ParameterOption& p) { return arg == p.flag; });
                 o != std::end (parameterOptions))
        {
            const auto v = value();
            if (! v)
                return std::nullopt;
            const auto& info = parameterInfo (o->parameterID);
            std::optional<float> parsed;
            if (info.isInterval)
            {
                if (const auto index = parseInterval (*v))
                    parsed = (float) *index;
                else
                    error = arg + " takes an interval such as P5, \"Perfect 5th\" or 1-" + juce::String (numIntervals) +
                            " semitones, not \"" + *v + "\"";
            }
            else
                parsed = parseNumberInRange (arg, *v, info.minimum, info.maximum, withUnit (info), error);
            if (! parsed)
                return std::nullopt;
            options.parameterValues[(size_t) tableIndex (o->parameterID)] = *parsed;
        }
        else if (arg == "--block-size")
        {
            const auto v = value();
            if (! v)
                return std::nullopt;
            constexpr auto largest = QBMorvaneAudioProcessor::maxBlockSize;
            if (! v->containsOnly ("0123456789") || v->isEmpty() || v->length() > 5 || v->getIntValue() < 1 ||
                v->getIntValue() > largest)
            {
                error = "--block-size must be a whole number from 1 to " + juce::String (largest) + " (got " + *v + ")";
                return std::nullopt;
            }
            options.blockSize = v->getIntValue();
        }
        else if (arg == "--state" || arg == "--save-state")
        {
            const auto v = value();
            if (! v)
                return std::nullopt;
            (arg == "--state" ? options.statePath : options.saveStatePath) = *v;
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            error = "unknown option " + arg + " (see --help)";
            return std::nullopt;
        }
        else
            positional.add (arg);
    }

    if (options.showHelp || options.showVersion || options.listIntervals || options.listPresets)
        return options;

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
