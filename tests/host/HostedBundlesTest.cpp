#include "AllocationCounter.h"
#include "FromEnvironment.h"
#include "HostedParameters.h"
#include "TestSignals.h"
#include "plugin/Parameters.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

// Loads the bundles this build made through JUCE's own VST3 and LV2 hosting, as a DAW
// would, and checks what a host sees: identity, parameters, layouts, latency, the audio
// itself against the renderer, and saved state.
//
// The package test runs the same checks on what the Debian package installs: the
// environment names other bundles and renderer (MORVANE_VST3_BUNDLE, MORVANE_LV2_BUNDLE,
// MORVANE_RENDER; the LV2 bundle must also be on the host's search path, which scans
// ~/.lv2). By default they are the ones this build made.
namespace
{
// The channels a block for the hosted plug-in holds, as a host gives them: its main input's,
// then its sidechain's, and at least its outputs'.
int channelsOf (const juce::AudioPluginInstance& plugin)
{
    return std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
}
} // namespace

namespace
{
const juce::String vst3Bundle = fromEnvironment ("MORVANE_VST3_BUNDLE", MORVANE_VST3_BUNDLE);
const juce::String lv2Bundle = fromEnvironment ("MORVANE_LV2_BUNDLE", MORVANE_LV2_BUNDLE);
const juce::String renderer = fromEnvironment ("MORVANE_RENDER", MORVANE_RENDER_PATH);

enum class Format
{
    vst3,
    lv2
};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}

struct ExpectedParameter
{
    const char* name;
    const char* defaultText;
    // LV2 has no value-to-text call: a host writes the plain number itself.
    const char* defaultTextInLv2;
};

// Names and default texts as the plug-in declares them: the intervals are choices
// (default an octave below and a fifth above), the levels read in dB, mix in percent.
const ExpectedParameter expectedParameters[] = {
    { "Low Interval", "P8", "P8" }, { "Low Vol", "0.00", "0" }, { "High Interval", "P5", "P5" },
    { "High Vol", "0.00", "0" },    { "Input", "0.00", "0" },   { "Mix", "100.00", "100" },
    { "Output", "0.00", "0" },
};

class HostedBundle : public ::testing::TestWithParam<Format>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int blockSize = 512)
    {
        auto& format = formatFor (GetParam());
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, GetParam() == Format::vst3 ? vst3Bundle : juce::String (MORVANE_LV2_URI));
        if (found.isEmpty())
            return nullptr;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], rate, blockSize, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    // Sets a parameter from a value in its own units through its text, as a host's
    // generic editor does, so the test needs no knowledge of the ranges.
    static void setFromText (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& text)
    {
        auto* p = hostedparameters::named (plugin, name);
        ASSERT_NE (p, nullptr) << name;
        p->setValueNotifyingHost (p->getValueForText (text));
    }

    static void runSilentBlock (juce::AudioPluginInstance& plugin, int blockSize = 512)
    {
        juce::AudioBuffer<float> silence (channelsOf (plugin), blockSize);
        silence.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (silence, midi);
    }

    // The first block a process runs through a wrapper initialises the framework's statics on
    // their first use, once in a host's life: in a debug build, the leak counter of the LV2
    // wrapper's event reader, which registers its destructor for the process's exit,
    // allocating. A first instance plays a block before the one a test measures, which is then
    // counted from its first block on.
    void runAFirstInstance (double rate, int blockSize)
    {
        if (auto first = load (rate, blockSize))
        {
            first->prepareToPlay (rate, blockSize);
            runSilentBlock (*first, blockSize);
            first->releaseResources();
        }
    }

    // A host learns the latency the way each format tells it: LV2 through its latency
    // port after a run, VST3 through a restart request that arrives on the message
    // thread once the plug-in is active.
    static void settleLatency (juce::AudioPluginInstance& plugin, int blockSize)
    {
        runSilentBlock (plugin, blockSize);
        for (int i = 0; i < 200 && plugin.getLatencySamples() == 0; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

private:
    static juce::AudioPluginFormat& formatFor (Format f)
    {
        // One of each for the whole run: the LV2 format scans its search path when made.
        static juce::VST3PluginFormat vst3;
        static juce::LV2PluginFormat lv2;
        return f == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (vst3) : lv2;
    }
};

TEST_P (HostedBundle, IsNamedMorvaneAndShowsTheSevenParametersWithTheirDefaults)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Morvane");

    int ours = 0;
    for (const auto& expected : expectedParameters)
    {
        auto* p = hostedparameters::named (*plugin, expected.name);
        ASSERT_NE (p, nullptr) << expected.name;
        const juce::String text = GetParam() == Format::lv2 ? expected.defaultTextInLv2 : expected.defaultText;
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), text) << expected.name;
        EXPECT_EQ (p->getText (p->getValue(), 64), text) << expected.name;
        ++ours;
    }
    EXPECT_EQ (ours, 7);
}

// The engine is a choice of three, Studio by default. It changes the latency, so it is not
// offered for automation: the VST3 says so parameter by parameter (its other parameters
// keep kCanAutomate). The LV2 bundle says so on the engine's port (pprop:notAutomatic,
// lv2-validate.sh), which the framework's LV2 host does not read: it offers every port.
TEST_P (HostedBundle, ShowsTheEngineAsAChoiceAndOnlyTheVst3KeepsItFromAutomation)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* engine = hostedparameters::named (*plugin, "Engine");
    ASSERT_NE (engine, nullptr);
    EXPECT_EQ (engine->getText (engine->getDefaultValue(), 64), "Studio");
    EXPECT_EQ (engine->getText (0.0f, 64), "Studio");
    EXPECT_EQ (engine->getText (0.5f, 64), "Live");
    EXPECT_EQ (engine->getText (1.0f, 64), "Voice");
    EXPECT_EQ (engine->getNumSteps(), numEngines);

    int ours = 0;
    for (const auto& info : kParameters)
    {
        auto* p = hostedparameters::named (*plugin, info.name);
        ASSERT_NE (p, nullptr) << info.name;
        EXPECT_EQ (p->isAutomatable(), info.automatable || GetParam() == Format::lv2) << info.name;
        ++ours;
    }
    EXPECT_EQ (ours, numParameters);
}

// A host lists what a plug-in offers for automation, mapping and generic editing: Morvane's
// own parameters and the bypass the framework gives each format, nothing more (no stand-ins
// for MIDI controllers).
TEST_P (HostedBundle, ShowsOnlyItsOwnParametersAndTheBypass)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    juce::StringArray others;
    for (auto* p : plugin->getParameters())
    {
        const auto name = p->getName (64);
        const auto ours = std::any_of (std::begin (kParameters), std::end (kParameters),
                                       [&] (const ParameterInfo& info) { return name == info.name; });
        if (! ours && p != plugin->getBypassParameter())
            others.add (name);
    }
    EXPECT_EQ (others.size(), 0) << others.joinIntoString (", ", 0, 5).toStdString();
    EXPECT_NE (plugin->getBypassParameter(), nullptr);
    EXPECT_EQ (plugin->getParameters().size(), numParameters + 1);
}

// The audio thread through each format's wrapper as a host drives it, counted at the C
// allocator (malloc and the rest, operator new included) on the thread that processes, under
// the plug-in's library, from the first block after prepareToPlay: blocks of 64 samples neither
// allocate nor free, in the plug-in, its libraries or the framework's wrapper, whatever the
// host and the musician do between them (the parameters and the state are set on this thread
// between blocks, as a host's message thread would while the audio runs).
class HostedAudioThread
{
public:
    // The plug-in's library, whose frames on the stack mark what is the plug-in's doing:
    // JUCE's hosting code, which calls it, allocates as it likes (it is our test host's).
    HostedAudioThread (juce::AudioPluginInstance& pluginToRun, Format format, double sampleRate)
        : plugin (pluginToRun)
        , libraryFileName (format == Format::vst3 ? "Morvane.so" : "libMorvane.so")
        , rate (sampleRate)
        , melody (testsignals::twoOctaveMelody (sampleRate))
    {
        midi.ensureSize (4096);
        plugin.prepareToPlay (rate, blockSize);
    }

    // Plays for a while; `between` runs before each block, unwatched, and may set parameters,
    // restore a state or add MIDI for the block.
    void play (double seconds, const std::function<void (int block)>& between = {})
    {
        for (int n = 0; n < (int) (seconds * rate / blockSize) + 1; ++n, pos += blockSize, ++blockIndex)
        {
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (ch, i, melody[(std::size_t) (pos + i) % melody.size()]);
            midi.clear();
            if (between)
                between (blockIndex);

            allocationcounter::Watch watch (libraryFileName);
            EXPECT_TRUE (watch.foundLibrary()) << libraryFileName;
            plugin.processBlock (block, midi);
            allocated += watch.allocations();
            freed += watch.frees();
            if (firstStack.empty() && watch.allocations() + watch.frees() > 0)
                firstStack = watch.firstStack();
        }
    }

    static constexpr int blockSize = 64;
    juce::AudioPluginInstance& plugin;
    const char* const libraryFileName;
    const double rate;
    const std::vector<float> melody;
    juce::AudioBuffer<float> block { channelsOf (plugin), blockSize };
    juce::MidiBuffer midi;
    int pos = 0, blockIndex = 0;
    long allocated = 0, freed = 0;
    std::string firstStack;
};

TEST_P (HostedBundle, NothingOnTheAudioThreadAllocatesOrFreesWhateverTheHostAndTheMusicianDo)
{
    constexpr double rate = 48000.0;
    runAFirstInstance (rate, HostedAudioThread::blockSize);
    auto plugin = load (rate, HostedAudioThread::blockSize);
    ASSERT_NE (plugin, nullptr);
    HostedAudioThread audio (*plugin, GetParam(), rate);

    audio.play (1.0); // the first blocks after prepareToPlay, then steady ones
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    audio.play (1.0,
                [&] (int n) {
                    setFromText (*plugin, n % 2 == 0 ? "High Interval" : "Low Interval", kIntervals[n % numIntervals]);
                });
    setFromText (*plugin, "Key", "C");
    audio.play (2.0); // the voices glide to each note of the melody
    setFromText (*plugin, "Scale", "Dorian");
    setFromText (*plugin, "Key", "D");
    audio.play (0.5);
    for (const auto* mode : { "Notes", "Chord" })
    {
        setFromText (*plugin, "MIDI", mode);
        audio.play (1.0,
                    [&] (int n)
                    {
                        const auto root = 48 + n % 24, at = (n * 37) % HostedAudioThread::blockSize;
                        for (int k = 0; k < 3; ++k)
                            audio.midi.addEvent (juce::MidiMessage::noteOff (1, root - 1 + 7 * k), at);
                        if (n % 5 != 4)
                            for (int k = 0; k < 3; ++k)
                                audio.midi.addEvent (juce::MidiMessage::noteOn (1, root + 7 * k, (juce::uint8) 90), at);
                    });
    }
    setFromText (*plugin, "MIDI", "Off");
    setFromText (*plugin, "Key", "Off");
    audio.play (2.0,
                [&] (int n)
                {
                    const auto blocksPerSwitch = (int) (0.4 * rate) / HostedAudioThread::blockSize;
                    if (n % blocksPerSwitch == 0)
                        setFromText (*plugin, "Engine",
                                     choiceNames (parameterInfo (engineID))[(n / blocksPerSwitch + 1) % numEngines]);
                    if (n % 50 == 25)
                        setFromText (*plugin, "Low Interval", kIntervals[(n / 50) % numIntervals]);
                });
    audio.play (1.0,
                [&] (int n)
                {
                    if (n % 100 == 0)
                        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
                });
    plugin->releaseResources();

    EXPECT_EQ (audio.allocated, 0) << audio.firstStack;
    EXPECT_EQ (audio.freed, 0) << audio.firstStack;
}

// Interval changes in every block for a second from the first block after prepareToPlay, at
// every rate a host may run, through the wrapper: the voices restart on shifters built
// beforehand, and the stretchers' resamplers take their new states from the pool.
TEST_P (HostedBundle, IntervalChangesAllocateAndFreeNothingOnTheAudioThreadAtAnyRate)
{
    runAFirstInstance (48000.0, HostedAudioThread::blockSize);
    for (double rate : { 8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 384000.0 })
    {
        auto plugin = load (rate, HostedAudioThread::blockSize);
        ASSERT_NE (plugin, nullptr);
        HostedAudioThread audio (*plugin, GetParam(), rate);
        audio.play (1.0,
                    [&] (int n) {
                        setFromText (*plugin, n % 2 == 0 ? "High Interval" : "Low Interval",
                                     kIntervals[(n * 5) % numIntervals]);
                    });
        audio.play (0.5);
        plugin->releaseResources();
        EXPECT_EQ (audio.allocated, 0) << rate << " Hz\n" << audio.firstStack;
        EXPECT_EQ (audio.freed, 0) << rate << " Hz\n" << audio.firstStack;
    }
}

// The binary a host maps is the one inside the bundle under test, not another Morvane
// it found on its search path (an installed package, the user's own copy).
TEST_P (HostedBundle, RunsTheBinaryInsideTheBundleUnderTest)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const auto binaryName = GetParam() == Format::vst3 ? "Morvane.so" : "libMorvane.so";
    const auto bundle = juce::File (
        std::filesystem::canonical ((GetParam() == Format::vst3 ? vst3Bundle : lv2Bundle).toStdString()).string());

    juce::StringArray mapped;
    std::ifstream maps ("/proc/self/maps");
    for (std::string line; std::getline (maps, line);)
        if (const auto path = line.find ('/'); path != std::string::npos)
            if (juce::File file (line.substr (path)); file.getFileName() == binaryName)
                mapped.addIfNotAlreadyThere (file.getFullPathName());

    ASSERT_FALSE (mapped.isEmpty()) << "no " << binaryName << " is mapped";
    for (const auto& path : mapped)
        EXPECT_TRUE (juce::File (path).isAChildOf (bundle)) << path << " is not in " << bundle.getFullPathName();
}

// A VST3 host chooses among mono, stereo and mono into stereo, with the band's sidechain in
// stereo, mono or off; the LV2 bundle has the one set of ports, stereo with a stereo sidechain,
// and a host feeds a mono track into both main inputs.
TEST_P (HostedBundle, OffersItsLayoutsToTheHost)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out, juce::AudioChannelSet sidechain)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.inputBuses.add (sidechain);
        l.outputBuses.add (out);
        return l;
    };
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    ASSERT_EQ (plugin->getBusCount (true), 2);
    EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (stereo, stereo, stereo)));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (stereo, mono, stereo)));
    if (GetParam() == Format::vst3)
    {
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (mono, mono, stereo)));
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (mono, stereo, stereo)));
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (stereo, stereo, mono)));
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (stereo, stereo, juce::AudioChannelSet::disabled())));
        EXPECT_FALSE (
            plugin->checkBusesLayoutSupported (layout (stereo, stereo, juce::AudioChannelSet::create5point1())));
    }
}

// A host may leave the sidechain off, and then gives the plug-in the main bus's channels
// only (a VST3 host), or leaves the sidechain's ports unconnected (an LV2 host, whose bundle
// marks them optional): Sidechain mode runs on them, hearing no band (the voices on the
// knobs), every sample finite.
TEST_P (HostedBundle, RunsWithTheSidechainOff)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto layout = plugin->getBusesLayout();
    ASSERT_EQ (layout.inputBuses.size(), 2);
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (plugin->setBusesLayout (layout));
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    plugin->prepareToPlay (48000.0, 512);
    setFromText (*plugin, "MIDI", "Sidechain");

    const auto tone = testsignals::harmonicTone (220.0, 48000.0, 48000, 6, 0.3f);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    auto finite = true;
    double energy = 0.0;
    for (int pos = 0; pos + 512 <= (int) tone.size(); pos += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, tone.data() + pos, 512);
        plugin->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                finite = finite && std::isfinite (block.getSample (ch, i));
                energy += block.getSample (ch, i) * block.getSample (ch, i);
            }
    }
    plugin->releaseResources();
    EXPECT_TRUE (finite);
    EXPECT_GT (energy, 0.0);
}

TEST_P (HostedBundle, ReportsTheVoicesLatencyAtEachRate)
{
    const struct
    {
        double rate;
        int latency;
    } cases[] = { { 44100.0, 2205 }, { 48000.0, 2400 }, { 96000.0, 4800 } };

    for (const auto& c : cases)
    {
        auto plugin = load (c.rate, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (c.rate, 512);
        settleLatency (*plugin, 512);
        EXPECT_EQ (plugin->getLatencySamples(), c.latency) << c.rate;
        plugin->releaseResources();
    }
}

// The hosted plug-in against morvane-render on the same input: with the knobs set, with
// MIDI on Notes and keys played into the format's MIDI input (the VST3's event bus, the
// LV2's MIDI port) at samples inside blocks, and on the Live and Voice engines.
TEST_P (HostedBundle, ProcessesTheSameSamplesAsTheRenderer)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int length = block * 60;

    juce::AudioBuffer<float> input (2, length);
    const auto tone = testsignals::harmonicTone (220.0, rate, (std::size_t) length, 6, 0.4f);
    const auto hiss = testsignals::noise ((std::size_t) length, 7, 0.05f);
    for (int i = 0; i < length; ++i)
    {
        input.setSample (0, i, tone[(size_t) i] + hiss[(size_t) i]);
        input.setSample (1, i, 0.5f * tone[(size_t) i] - hiss[(size_t) i]);
    }

    struct Key
    {
        int on, off, note;
    };
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings; // parameter name, text
        std::vector<Key> keys;
    };
    const Case cases[] = {
        { "knobs", { { "Low Interval", "M3" }, { "High Vol", "-4.5" }, { "Mix", "80" } }, {} },
        { "MIDI keys",
          { { "MIDI", "Notes" }, { "Mix", "80" } },
          { { 3000, 9100, 52 }, { 3000, 15325, 64 }, { 20100, 26000, 60 } } },
        { "Live engine", { { "Engine", "Live" }, { "Low Interval", "M3" }, { "Mix", "60" } }, {} },
        { "Voice engine", { { "Engine", "Voice" }, { "High Interval", "m3" }, { "Mix", "70" } }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto dir = juce::File::createTempFile ("morvane-host-test");
        dir.createDirectory();
        const auto inFile = dir.getChildFile ("in.wav");
        const auto outFile = dir.getChildFile ("out.wav");
        const auto midiFile = dir.getChildFile ("keys.mid");
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (inFile), rate, 2, 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            writer->writeFromAudioSampleBuffer (input, 0, length);
        }
        // The keys as a file for the renderer (at 120 beats a minute, 960 ticks a beat is 1920
        // ticks a second, one tick every 25 samples: each key, on a multiple of 25, at its
        // sample exactly) and as the host sends them.
        juce::MidiBuffer keys;
        {
            juce::MidiMessageSequence track;
            const auto ticks = [] (int sample) { return sample * 1920.0 / rate; };
            for (const auto& key : c.keys)
            {
                track.addEvent (juce::MidiMessage::noteOn (1, key.note, (juce::uint8) 100), ticks (key.on));
                track.addEvent (juce::MidiMessage::noteOff (1, key.note), ticks (key.off));
                keys.addEvent (juce::MidiMessage::noteOn (1, key.note, (juce::uint8) 100), key.on);
                keys.addEvent (juce::MidiMessage::noteOff (1, key.note), key.off);
            }
            track.updateMatchedPairs();
            juce::MidiFile file;
            file.setTicksPerQuarterNote (960);
            file.addTrack (track);
            juce::FileOutputStream stream (midiFile);
            ASSERT_TRUE (stream.openedOk() && file.writeTo (stream));
        }

        juce::StringArray arguments { renderer,
                                      inFile.getFullPathName(),
                                      outFile.getFullPathName(),
                                      "--float",
                                      "--quiet",
                                      "--no-latency-compensation",
                                      "--block-size",
                                      juce::String (block) };
        for (const auto& [name, text] : c.settings)
        {
            const auto option = "--" + juce::String (name).toLowerCase().replace (" ", "-");
            arguments.addArray ({ option == "--midi" ? juce::String ("--midi-mode") : option, juce::String (text) });
        }
        if (! c.keys.empty())
            arguments.addArray ({ "--midi", midiFile.getFullPathName() });
        juce::ChildProcess render;
        ASSERT_TRUE (render.start (arguments));
        const auto renderLog = render.readAllProcessOutput();
        ASSERT_EQ (render.getExitCode(), 0u) << arguments.joinIntoString (" ") << "\n" << renderLog;

        juce::AudioBuffer<float> expected;
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (outFile));
            ASSERT_NE (reader, nullptr);
            expected.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&expected, 0, expected.getNumSamples(), 0, true, true);
        }
        dir.deleteRecursively();
        ASSERT_GE (expected.getNumSamples(), length);

        auto plugin = load (rate, block);
        ASSERT_NE (plugin, nullptr);
        for (const auto& [name, text] : c.settings)
            setFromText (*plugin, name, text);
        plugin->prepareToPlay (rate, block);
        // The framework's LV2 host writes a parameter into its control port only when it next
        // runs, and its prepareToPlay makes a new instance from the ports' values as they are:
        // what was set before is lost there, so it is set again.
        if (GetParam() == Format::lv2)
            for (const auto& [name, text] : c.settings)
                setFromText (*plugin, name, text);

        // The main input's two channels, then the sidechain's, silent.
        juce::AudioBuffer<float> io (channelsOf (*plugin), block);
        juce::MidiBuffer midi;
        double worst = 0.0, energy = 0.0;
        for (int start = 0; start < length; start += block)
        {
            io.clear();
            for (int ch = 0; ch < 2; ++ch)
                io.copyFrom (ch, 0, input, ch, start, block);
            midi.clear();
            midi.addEvents (keys, start, block, -start);
            plugin->processBlock (io, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const double want = expected.getSample (ch, start + i);
                    worst = std::max (worst, std::abs ((double) io.getSample (ch, i) - want));
                    energy += want * want;
                }
        }
        plugin->releaseResources();

        std::printf ("[ hosted ] %s, %s: largest difference from the renderer %g over %d samples\n",
                     GetParam() == Format::vst3 ? "VST3" : "LV2", c.what, worst, 2 * length);
        EXPECT_GT (energy, 1.0) << "the reference should not be silent";
        EXPECT_LE (worst, 1.0e-6);
    }
}

TEST_P (HostedBundle, StateSavedThroughTheHostRestoresEveryParameterInAFreshInstance)
{
    const struct
    {
        const char* name;
        const char* text;
    } settings[] = { { "Low Interval", "m3" }, { "Low Vol", "-12.5" }, { "High Interval", "M7" },
                     { "High Vol", "6.25" },   { "Input", "-3" },      { "Mix", "42" },
                     { "Output", "1.5" },      { "Engine", "Live" } };

    juce::MemoryBlock state;
    juce::StringArray savedTexts;
    {
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);
        for (const auto& s : settings)
            setFromText (*plugin, s.name, s.text);
        // LV2 parameters travel as messages that the plug-in reads when it runs.
        runSilentBlock (*plugin);
        plugin->getStateInformation (state);
        for (const auto& s : settings)
        {
            auto* p = hostedparameters::named (*plugin, s.name);
            savedTexts.add (p->getText (p->getValue(), 64));
        }
    }
    ASSERT_GT (state.getSize(), 0u);

    auto fresh = load();
    ASSERT_NE (fresh, nullptr);
    fresh->prepareToPlay (48000.0, 512);
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    // ... and an LV2 plug-in tells the host its restored values when it next runs.
    runSilentBlock (*fresh);
    for (int i = 0; i < (int) std::size (settings); ++i)
    {
        auto* p = hostedparameters::named (*fresh, settings[i].name);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getText (p->getValue(), 64), savedTexts[i]) << settings[i].name;
        EXPECT_NE (p->getValue(), p->getDefaultValue()) << settings[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedBundle, ::testing::Values (Format::vst3, Format::lv2), formatName);

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
