#include "RenderOptions.h"
#include "PluginProcessor.h"

const char* const kIntervalLongNames[12] = { "minor 2nd",   "Major 2nd", "minor 3rd",   "Major 3rd",
                                             "Perfect 4th", "Tri-tone",  "Perfect 5th", "minor 6th",
                                             "Major 6th",   "minor 7th", "Major 7th",   "Perfect Octave" };

namespace
{
bool isPlainNumber (const juce::String& text)
{
    const auto t = text.trim();
    return t.isNotEmpty() && t.containsOnly ("+-.0123456789eE") && t.containsAnyOf ("0123456789");
}

std::optional<float> parseNumberInRange (const juce::String& option, const juce::String& text, float lo, float hi,
                                         const char* unit, juce::String& error)
{
    if (! isPlainNumber (text))
    {
        error = option + " needs a number, not \"" + text + "\"";
        return std::nullopt;
    }
    const auto value = text.trim().getFloatValue();
    if (! (value >= lo && value <= hi))
    {
        error = option + " must lie between " + juce::String (lo, 0) + " and " + juce::String (hi, 0) + unit +
                " (got " + text.trim() + ")";
        return std::nullopt;
    }
    return value;
}
} // namespace

std::optional<int> parseInterval (const juce::String& text)
{
    const auto t = text.trim();
    for (int i = 0; i < 12; ++i)
        if (t == kIntervals[i] || t.equalsIgnoreCase (kIntervalLongNames[i]))
            return i;
    if (t.containsOnly ("0123456789") && t.isNotEmpty() && t.length() <= 2)
        if (const auto semitones = t.getIntValue(); semitones >= 1 && semitones <= 12)
            return semitones - 1;
    return std::nullopt;
}

juce::String renderUsage()
{
    return "Usage: morvane-render INPUT OUTPUT [options]\n"
           "Harmonizes an audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3; mono or stereo) with Morvane\n"
           "and writes WAV (24-bit, or 32-bit float with --float) or FLAC, by the output's extension.\n"
           "\n"
           "  --low-interval I     interval of the low voice, shifted down (default P8)\n"
           "  --high-interval I    interval of the high voice, shifted up (default P5)\n"
           "                       I: abbreviation (P5), long name (\"Perfect 5th\") or semitones 1-12\n"
           "  --low-vol DB         low voice volume, -60 to 12 dB (default 0)\n"
           "  --high-vol DB        high voice volume, -60 to 12 dB (default 0)\n"
           "  --input DB           input gain, -24 to 24 dB (default 0)\n"
           "  --output DB          output gain, -24 to 24 dB (default 0)\n"
           "  --mix PERCENT        share of the voices, 0 to 100 % (default 100)\n"
           "  --block-size N       host block size, 1 to 8192 (default 512)\n"
           "  --state FILE         start from a saved plug-in state; options above override it\n"
           "  --save-state FILE    write the plug-in state of the settings used\n"
           "  --float              write 32-bit float WAV (keeps levels up to the 2.0 limit)\n"
           "  --no-latency-compensation\n"
           "                       write what a host receives, latency included\n"
           "  --quiet              no progress and no summary\n"
           "  --list-intervals     list the twelve intervals\n"
           "  --help, --version\n";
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
        else if (arg == "--float")
            options.floatOutput = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--no-latency-compensation")
            options.compensateLatency = false;
        else if (arg == "--low-interval" || arg == "--high-interval")
        {
            const auto v = value();
            if (! v)
                return std::nullopt;
            const auto index = parseInterval (*v);
            if (! index)
            {
                error = arg + " takes an interval such as P5, \"Perfect 5th\" or 1-12 semitones, not \"" + *v + "\"";
                return std::nullopt;
            }
            (arg == "--low-interval" ? options.lowInterval : options.highInterval) = *index;
        }
        else if (arg == "--low-vol" || arg == "--high-vol" || arg == "--input" || arg == "--output" || arg == "--mix")
        {
            const auto v = value();
            if (! v)
                return std::nullopt;
            const auto isVolume = arg == "--low-vol" || arg == "--high-vol";
            const auto isMix = arg == "--mix";
            const auto parsed = isMix      ? parseNumberInRange (arg, *v, 0.0f, 100.0f, " %", error)
                                : isVolume ? parseNumberInRange (arg, *v, -60.0f, 12.0f, " dB", error)
                                           : parseNumberInRange (arg, *v, -24.0f, 24.0f, " dB", error);
            if (! parsed)
                return std::nullopt;
            auto& target = arg == "--low-vol"    ? options.lowVolDb
                           : arg == "--high-vol" ? options.highVolDb
                           : arg == "--input"    ? options.inputDb
                           : arg == "--output"   ? options.outputDb
                                                 : options.mixPercent;
            target = *parsed;
        }
        else if (arg == "--block-size")
        {
            const auto v = value();
            if (! v)
                return std::nullopt;
            if (! v->containsOnly ("0123456789") || v->isEmpty() || v->length() > 5 || v->getIntValue() < 1 ||
                v->getIntValue() > 8192)
            {
                error = "--block-size must be a whole number from 1 to 8192 (got " + *v + ")";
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

    if (options.showHelp || options.showVersion || options.listIntervals)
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
