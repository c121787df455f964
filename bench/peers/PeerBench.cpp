// morvane-peer-bench: Morvane's VST3 bundle beside peer pitch shifters from Debian's
// packages, all hosted the same way through JUCE's plug-in hosting: CPU per second of
// audio on the same material, and how well each voice hits its pitch. Each peer is one
// pitch shifter, so it runs as two instances per channel (down an octave, up a fifth,
// Morvane's defaults). Prints Markdown tables; with a folder argument it also writes the
// figures the performance page plots.
#include "BenchData.h"
#include "BenchMaterial.h"
#include "BenchTable.h"
#include "BenchTiming.h"
#include "HostedParameters.h"
#include "PitchAnalysis.h"
#include "plugin/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

namespace
{
using benchmaterial::Kind;

enum class Format
{
    vst3,
    lv2,
    ladspa
};

struct Setting
{
    const char* parameter;
    double value; // in the parameter's own units, as its text shows them
};

struct Contender
{
    const char* name;
    Format format;
    juce::String identifier; // a bundle path, an LV2 URI or a LADSPA library
    juce::String pluginName; // which of the library's plug-ins, where it has several
    bool isMorvane;
    // Peers: what makes one instance the low voice or the high voice. Morvane: what
    // leaves only that voice sounding (the CPU runs use its defaults).
    std::vector<Setting> lowVoice, highVoice;
};

const double fifthUp = std::pow (2.0, 7.0 / 12.0);

std::vector<Contender> contenders()
{
    return {
        { "Morvane (VST3)",
          Format::vst3,
          MORVANE_VST3_BUNDLE,
          {},
          true,
          { { parameterInfo (hiVolID).name, parameterInfo (hiVolID).minimum } },
          { { parameterInfo (loVolID).name, parameterInfo (loVolID).minimum } } },
        { "Rubber Band R2 pitch shifter (LV2)",
          Format::lv2,
          "http://breakfastquay.com/rdf/lv2-rubberband#mono",
          {},
          false,
          { { "Octaves", -1.0 }, { "Wet-Dry Mix", 0.0 } },
          { { "Semitones", 7.0 }, { "Wet-Dry Mix", 0.0 } } },
        // Debian's LV2 bundle declares the R3 shifters under URIs its library does not
        // answer to, so no LV2 host can open them; the same library ships as LADSPA.
        { "Rubber Band R3 pitch shifter (LADSPA)",
          Format::ladspa,
          "/usr/lib/ladspa/ladspa-rubberband.so",
          "Rubber Band R3 Mono Pitch Shifter",
          false,
          { { "Octaves", -1.0 }, { "Wet-Dry Mix", 0.0 } },
          { { "Semitones", 7.0 }, { "Wet-Dry Mix", 0.0 } } },
        { "SWH AM pitchshifter (LV2)",
          Format::lv2,
          "http://plugin.org.uk/swh-plugins/amPitchshift",
          {},
          false,
          { { "Pitch shift", 0.5 } },
          { { "Pitch shift", fifthUp } } },
        { "TAP Pitch Shifter (LADSPA)",
          Format::ladspa,
          "/usr/lib/ladspa/tap_pitch.so",
          {},
          false,
          { { "Semitone Shift", -12.0 }, { "Dry Level [dB]", -90.0 }, { "Wet Level [dB]", 0.0 } },
          { { "Semitone Shift", 7.0 }, { "Dry Level [dB]", -90.0 }, { "Wet Level [dB]", 0.0 } } },
    };
}

juce::AudioPluginFormat& formatFor (Format format)
{
    // One of each for the whole run: the LV2 format scans its search path when made.
    static juce::VST3PluginFormat vst3;
    static juce::LV2PluginFormat lv2;
    static juce::LADSPAPluginFormat ladspa;
    switch (format)
    {
    case Format::vst3:
        return vst3;
    case Format::lv2:
        return lv2;
    case Format::ladspa:
        break;
    }
    return ladspa;
}

std::unique_ptr<juce::AudioPluginInstance> load (const Contender& who, double rate, int block, int channels,
                                                 juce::String& error)
{
    auto& format = formatFor (who.format);
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, who.identifier);
    const juce::PluginDescription* chosen = nullptr;
    for (auto* d : found)
        if (chosen == nullptr && (who.pluginName.isEmpty() || d->name == who.pluginName))
            chosen = d;
    if (chosen == nullptr)
    {
        error = "not found (is its Debian package installed?)";
        return nullptr;
    }
    auto instance = format.createInstanceFromDescription (*chosen, rate, block, error);
    if (instance == nullptr)
        return nullptr;

    // A bus that already has the channels we want is kept: an LV2 port without a
    // group is one discrete channel, which a host may not rename to mono.
    const auto hasChannels = [&] {
        return instance->getMainBusNumInputChannels() == channels &&
               instance->getMainBusNumOutputChannels() == channels;
    };
    if (! hasChannels())
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! instance->setBusesLayout (layout) || ! hasChannels())
        {
            error = "refuses " + juce::String (channels) + " channel(s) in and out";
            return nullptr;
        }
    }
    instance->prepareToPlay (rate, block);
    return instance;
}

// Sets a parameter in its own units. LV2 and VST3 parameters take the number as text.
// JUCE's LADSPA parameters have no text call (they read a text of the normalised
// value back), so there the value is searched for by what the port holds, which
// `getCurrentValueAsText` shows; an integer port truncates, so the search takes the
// middle of the stretch of normalised values that gives the wanted integer.
bool setPlain (juce::AudioPluginInstance& plugin, Format format, const Setting& setting, juce::String& error)
{
    auto* p = hostedparameters::named (plugin, setting.parameter);
    if (p == nullptr)
    {
        error = juce::String ("has no parameter \"") + setting.parameter + "\"";
        return false;
    }
    if (format != Format::ladspa)
    {
        p->setValueNotifyingHost (p->getValueForText (juce::String (setting.value, 6)));
        return true;
    }

    auto plainAt = [p] (float normalised)
    {
        p->setValue (normalised);
        return p->getCurrentValueAsText().getDoubleValue();
    };
    const auto rising = plainAt (1.0f) > plainAt (0.0f);
    const auto tolerance = 1e-3 * std::max (1.0, std::abs (setting.value));
    auto edge = [&] (bool lower)
    {
        float lo = 0.0f, hi = 1.0f;
        for (int i = 0; i < 40; ++i)
        {
            const auto mid = 0.5f * (lo + hi);
            const auto plain = plainAt (mid);
            const auto below = lower ? plain < setting.value - tolerance : plain <= setting.value + tolerance;
            (below == rising ? lo : hi) = mid;
        }
        return lower == rising ? hi : lo;
    };
    // The middle of the stretch, unless an edge reads closer: at the end of a port's
    // range the stretch is cut short, and there the end itself holds the value exactly.
    const auto lowerEdge = edge (true), upperEdge = edge (false);
    auto v = 0.5f * (lowerEdge + upperEdge);
    for (auto candidate : { lowerEdge, upperEdge })
        if (std::abs (plainAt (candidate) - setting.value) < std::abs (plainAt (v) - setting.value))
            v = candidate;
    if (std::abs (plainAt (v) - setting.value) > tolerance)
    {
        error = juce::String ("cannot set \"") + setting.parameter + "\" to " + juce::String (setting.value) +
                " (nearest reads " + p->getCurrentValueAsText() + ")";
        return false;
    }
    p->setValueNotifyingHost (v);
    return true;
}

// An instance on `channels` channels with the given settings applied.
std::unique_ptr<juce::AudioPluginInstance> loadWith (const Contender& who, const std::vector<Setting>& settings,
                                                     double rate, int block, int channels, juce::String& error)
{
    auto instance = load (who, rate, block, channels, error);
    if (instance != nullptr)
        for (const auto& s : settings)
            if (! setPlain (*instance, who.format, s, error))
                return nullptr;
    return instance;
}

// The instances that make one contender's two voices on `channels` channels: Morvane
// is one instance with all the channels; a peer is a low and a high instance per channel.
struct Rig
{
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<int> channelOf;
    juce::String error;
};

Rig makeRig (const Contender& who, double rate, int block, int channels)
{
    Rig rig;
    auto add = [&] (int channelCount, int channel, const std::vector<Setting>& settings)
    {
        auto instance = loadWith (who, settings, rate, block, channelCount, rig.error);
        if (instance == nullptr)
            return false;
        rig.instances.push_back (std::move (instance));
        rig.channelOf.push_back (channel);
        return true;
    };
    if (who.isMorvane)
        add (channels, -1, {});
    else
        for (int ch = 0; ch < channels; ++ch)
            if (! add (1, ch, who.lowVoice) || ! add (1, ch, who.highVoice))
                break;
    if (rig.error.isNotEmpty())
        rig.instances.clear();
    return rig;
}

// CPU seconds per second of audio for the whole rig; only the plug-ins' processing is
// timed, not the copying around it.
std::optional<double> cpuPerSecond (const Contender& who, Kind kind, double rate, int block, int channels,
                                    double seconds, juce::String& error)
{
    auto rig = makeRig (who, rate, block, channels);
    if (rig.instances.empty())
    {
        error = rig.error;
        return std::nullopt;
    }
    const auto input = benchmaterial::buffer (kind, rate, channels, seconds);
    const auto length = input.getNumSamples();

    juce::AudioBuffer<float> work (channels, block);
    juce::MidiBuffer midi;
    double cpu = 0.0;
    for (int pos = 0; pos + block <= length; pos += block)
        for (size_t i = 0; i < rig.instances.size(); ++i)
        {
            const auto ch = rig.channelOf[i];
            juce::AudioBuffer<float> view (work.getArrayOfWritePointers() + std::max (ch, 0), ch < 0 ? channels : 1, 0,
                                           block);
            for (int c = 0; c < view.getNumChannels(); ++c)
                view.copyFrom (c, 0, input, std::max (ch, 0) + c, pos, block);
            const auto start = benchtiming::threadCpuSeconds();
            rig.instances[i]->processBlock (view, midi);
            cpu += benchtiming::threadCpuSeconds() - start;
        }
    return cpu / seconds;
}

struct CpuConfig
{
    Kind kind;
    double rate;
    int block;
};

const CpuConfig cpuConfigs[] = {
    { Kind::sine, 48000.0, 512 },    { Kind::tone, 48000.0, 512 },   { Kind::phrase, 48000.0, 512 },
    { Kind::phrase, 44100.0, 512 },  { Kind::phrase, 96000.0, 512 }, { Kind::phrase, 48000.0, 64 },
    { Kind::phrase, 48000.0, 2048 },
};
constexpr size_t headlineConfig = 2; // the stereo phrase at 48 kHz in 512-sample blocks

void printCpuTables (const std::vector<Contender>& all, std::ofstream* data)
{
    constexpr double seconds = 4.0;
    std::printf ("\n### CPU\n\n");
    std::printf ("CPU seconds per second of stereo audio (%.0f s of each material, the least of three rounds): "
                 "Morvane as one instance, each peer as four (two voices on each channel).\n\n",
                 seconds);
    std::vector<std::string> columns { "contender" };
    for (const auto& c : cpuConfigs)
    {
        char name[64];
        std::snprintf (name, sizeof (name), "%s, %.1f kHz, %d", benchmaterial::nameOf (c.kind).c_str(), c.rate / 1000.0,
                       c.block);
        columns.push_back (name);
    }
    columns.push_back ("Morvane / this (phrase, 48 kHz, 512)");
    benchtable::printHeader (columns);

    // Three rounds over every contender and configuration, each on fresh instances, and
    // the least of the three kept: the rest of the machine can only add to a run's CPU
    // time, and a slow patch then falls on no contender in particular.
    std::vector<std::vector<std::optional<double>>> least (all.size(),
                                                           std::vector<std::optional<double>> (std::size (cpuConfigs)));
    std::vector<juce::String> errors (all.size());
    for (int round = 0; round < 3; ++round)
        for (size_t w = 0; w < all.size(); ++w)
            for (size_t i = 0; i < std::size (cpuConfigs) && errors[w].isEmpty(); ++i)
            {
                const auto& c = cpuConfigs[i];
                if (const auto cpu = cpuPerSecond (all[w], c.kind, c.rate, c.block, 2, seconds, errors[w]))
                    least[w][i] = std::min (least[w][i].value_or (*cpu), *cpu);
            }

    std::optional<double> morvaneHeadline;
    for (size_t w = 0; w < all.size(); ++w)
    {
        const auto& who = all[w];
        if (errors[w].isNotEmpty())
        {
            std::printf ("| %s | could not be hosted: %s |\n", who.name, errors[w].toRawUTF8());
            continue;
        }
        std::string cells;
        for (const auto& cpu : least[w])
        {
            char cell[32];
            std::snprintf (cell, sizeof (cell), " %.4f |", cpu.value_or (0.0));
            cells += cell;
        }
        const auto headline = *least[w][headlineConfig];
        if (who.isMorvane)
            morvaneHeadline = headline;
        char ratio[32] = " - |";
        if (morvaneHeadline)
            std::snprintf (ratio, sizeof (ratio), " %.2f |", *morvaneHeadline / headline);
        std::printf ("| %s |%s%s\n", who.name, cells.c_str(), ratio);
        if (data != nullptr)
            *data << '"' << who.name << '"' << '\t' << headline << '\n';
    }
}

struct Probe
{
    const char* name;
    bool harmonic;
    double fundamental;
};

const Probe probes[] = { { "sine 220 Hz", false, 220.0 },
                         { "sine 880 Hz", false, 880.0 },
                         { "tone 110 Hz", true, 110.0 },
                         { "tone 440 Hz", true, 440.0 } };

void printQualityTable (const std::vector<Contender>& all, std::ofstream* data)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto length = (int) (3.0 * rate), analysedFrom = (int) (1.2 * rate);
    std::printf ("\n### Pitch\n\n");
    std::printf ("One voice at a time on a mono steady tone at 48 kHz; from 1.2 s in, 2^16 samples with a Hann window. "
                 "Each cell: the error of the strongest peak near the expected fundamental, in cents, and the share "
                 "of the energy above 20 Hz that lies on the expected partials (within 30 cents or 4 bins, 2.9 Hz, "
                 "whichever is wider; the sine has one, "
                 "the tone eight), and the voice's level against the input's (RMS over the same stretch).\n\n");
    std::vector<std::string> columns { "contender", "voice" };
    for (const auto& p : probes)
        columns.push_back (p.name);
    benchtable::printHeader (columns);

    for (const auto& who : all)
        for (bool low : { true, false })
        {
            const auto scale = low ? 0.5 : fifthUp;
            std::string cells;
            juce::String error;
            for (const auto& probe : probes)
            {
                auto plugin = loadWith (who, low ? who.lowVoice : who.highVoice, rate, block, 1, error);
                if (plugin == nullptr)
                    break;
                auto signal = probe.harmonic ? benchmaterial::harmonicVoice (rate, length, probe.fundamental, 0.0, 0.0)
                                             : testsignals::sine (probe.fundamental, rate, (size_t) length, 0.5f);
                constexpr size_t analysed = 1 << 16;
                const auto inputRms = testsignals::rms (signal.data() + analysedFrom, analysed);
                juce::MidiBuffer midi;
                for (int pos = 0; pos + block <= length; pos += block)
                {
                    float* channel[] = { signal.data() + pos };
                    juce::AudioBuffer<float> view (channel, 1, block);
                    plugin->processBlock (view, midi);
                }
                const auto result = pitchanalysis::analyse (signal.data() + analysedFrom, rate,
                                                            probe.fundamental * scale, probe.harmonic ? 8 : 1);
                const auto levelDb =
                    20.0 * std::log10 (testsignals::rms (signal.data() + analysedFrom, analysed) / inputRms + 1e-12);
                char cell[80];
                std::snprintf (cell, sizeof (cell), " %+.1f c, %.1f %%, %+.1f dB |", result.centsError,
                               100.0 * result.purity, levelDb);
                cells += cell;
                if (data != nullptr)
                    *data << '"' << who.name << '"' << '\t' << (low ? "low" : "high") << '\t' << '"' << probe.name
                          << '"' << '\t' << result.centsError << '\t' << result.purity << '\t' << levelDb << '\n';
            }
            if (error.isNotEmpty())
                std::printf ("| %s | %s | could not be hosted: %s |\n", who.name, low ? "low" : "high",
                             error.toRawUTF8());
            else
                std::printf ("| %s | %s |%s\n", who.name, low ? "low (-P8)" : "high (+P5)", cells.c_str());
        }
}

// JUCE's LADSPA host logs every library it opens; the tables are the output here.
struct QuietLogger final : juce::Logger
{
    void logMessage (const juce::String&) override {}
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    QuietLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);
    const BenchDataFolder data (argc, argv);

    const auto all = contenders();
    std::printf ("## Peers\n\n");
    std::printf ("Every contender hosted through JUCE's own plug-in hosting, in one process, from Debian's packages "
                 "rubberband-lv2, rubberband-ladspa, swh-lv2 and tap-plugins. Rubber Band's R3 shifter is hosted "
                 "as LADSPA: Debian's LV2 bundle declares it under URIs its library does not answer to, so no LV2 "
                 "host can open it. The peers' mono versions are used, two instances per channel.\n");
    auto cpuData = data.open ("peers-cpu.tsv");
    printCpuTables (all, cpuData.get());
    auto pitchData = data.open ("peers-pitch.tsv");
    printQualityTable (all, pitchData.get());
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
