// morvane-bench: what the engine costs against the bare stretchers it is built on, what
// an interval change costs, and how exactly each voice lines up with the latency the
// host is told; with --note-changes, what a note change in a key does to a voice (see
// NoteChanges.h); with --live, the Live and Voice engines beside Studio (LiveEngine.h); with --ensemble, four voices
// and their choirs against two voices (EnsembleBench.h). Prints Markdown tables; with a
// folder argument it also writes the figures the performance page plots. Never part of the tests: it times things.
#include "BandHarmony.h"
#include "BenchData.h"
#include "BenchMaterial.h"
#include "BenchTable.h"
#include "BenchTiming.h"
#include "EnsembleBench.h"
#include "KeyboardChanges.h"
#include "LiveEngine.h"
#include "NoteChanges.h"
#include "ProcessorFixture.h"
#include "ReferenceStretch.h"
#include "plugin/PluginProcessor.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace
{
using benchmaterial::Kind;
using benchtiming::wallSeconds;

constexpr double seconds = 3.0;
constexpr double instructionSeconds = 2.0;
int defaultInterval (const juce::String& parameterID) { return (int) parameterInfo (parameterID).defaultValue; }

// A voice's volume turned down as far as it goes, to hear the other voice alone.
float mutedVolume() { return parameterInfo (loVolID).minimum; }

// CPU seconds the processor spends in processBlock on the whole buffer, defaults.
double processorCpu (const juce::AudioBuffer<float>& input, double rate, int block)
{
    auto processor = testhost::makePrepared (rate, block, input.getNumChannels());
    juce::AudioBuffer<float> work (input);
    juce::MidiBuffer midi;
    const benchtiming::MeasuredStretch measured;
    for (int pos = 0; pos + block <= work.getNumSamples(); pos += block)
    {
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), work.getNumChannels(), pos, block);
        processor->processBlock (view, midi);
    }
    return measured.cpuSeconds();
}

// The floor: the same audio through two bare stretchers per channel, with the options
// and scales the processor uses, fed in host blocks and drained after each.
double bareStretcherCpu (const juce::AudioBuffer<float>& input, double rate, int block)
{
    using RBS = RubberBand::RubberBandStretcher;
    const auto options = FastRubberBandPitchShifter::stretcherOptionsForRate ((int) rate);
    std::vector<std::unique_ptr<RBS>> stretchers;
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        for (auto scale : { QBMorvaneAudioProcessor::voiceScale (-(defaultInterval (loIntervalID) + 1)),
                            QBMorvaneAudioProcessor::voiceScale (defaultInterval (hiIntervalID) + 1) })
        {
            stretchers.push_back (std::make_unique<RBS> ((size_t) rate, 1, options, 1.0, 1.0));
            stretchers.back()->setPitchScale (scale);
        }
    std::vector<float> out (8192);
    const benchtiming::MeasuredStretch measured;
    for (int pos = 0; pos + block <= input.getNumSamples(); pos += block)
        for (size_t s = 0; s < stretchers.size(); ++s)
        {
            const float* in[] = { input.getReadPointer ((int) s / 2, pos) };
            stretchers[s]->process (in, (size_t) block, false);
            float* o[] = { out.data() };
            while (stretchers[s]->available() > 0)
                stretchers[s]->retrieve (o, std::min<size_t> ((size_t) stretchers[s]->available(), out.size()));
        }
    return measured.cpuSeconds();
}

constexpr int hostBlocks[] = { 64, 256, 512, 2048 };

// Every material, channel count, rate and host block: one row per material, channels
// and rate, one column per block, each cell Morvane's CPU per second of audio and, in
// brackets, Morvane / floor.
void printCostTable (std::ofstream* data)
{
    std::printf ("\n### Cost\n\n");
    std::vector<std::string> columns { "material", "channels", "rate (Hz)" };
    for (int block : hostBlocks)
        columns.push_back (std::to_string (block) + "-sample blocks");
    benchtable::printHeader (columns);
    for (auto kind : benchmaterial::allKinds)
        for (int channels : { 1, 2 })
            for (double rate : { 44100.0, 48000.0, 96000.0 })
            {
                const auto input = benchmaterial::buffer (kind, rate, channels, seconds);
                std::printf ("| %s | %d | %.0f |", benchmaterial::nameOf (kind).c_str(), channels, rate);
                for (int block : hostBlocks)
                {
                    // The least of three runs of each, taken in turns: the rest of the machine
                    // can only add to a run's CPU time, and a slow patch then lands on neither
                    // side of the ratio.
                    auto ours = 1.0e9, floor = 1.0e9;
                    for (int run = 0; run < 3; ++run)
                    {
                        ours = std::min (ours, processorCpu (input, rate, block) / seconds);
                        floor = std::min (floor, bareStretcherCpu (input, rate, block) / seconds);
                    }
                    std::printf (" %.4f (%.3f) |", ours, ours / floor);
                    std::fflush (stdout);
                    if (data != nullptr)
                        *data << benchmaterial::nameOf (kind) << '\t' << channels << '\t' << rate << '\t' << block
                              << '\t' << ours << '\t' << floor << '\n';
                }
                std::printf ("\n");
            }
}

// How long a voice stays below -40 dB of its settled level after its interval changes,
// in 1 ms frames: the other voice is turned down and the mix is all wet.
int silenceAfterChange (double rate, int block, bool lowVoice)
{
    auto processor = testhost::makePrepared (rate, block, 1);
    testhost::setParameter (*processor, lowVoice ? hiVolID : loVolID, mutedVolume());
    const auto input = benchmaterial::buffer (Kind::tone, rate, 1, 2.0);
    const auto changeAt = (int) rate / block * block; // the first block boundary after one second

    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int pos = 0; pos + block <= output.getNumSamples(); pos += block)
    {
        if (pos == changeAt)
            testhost::setParameter (*processor, lowVoice ? loIntervalID : hiIntervalID, lowVoice ? 6.0f : 3.0f);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 1, pos, block);
        processor->processBlock (view, midi);
    }

    const auto frame = (int) (rate / 1000.0);
    auto frameRms = [&] (int first) { return testsignals::rms (output.getReadPointer (0, first), (size_t) frame); };
    const auto settled = testsignals::rms (output.getReadPointer (0, changeAt - (int) rate / 2), (size_t) rate / 2);
    int silentFrames = 0;
    bool started = false;
    for (int first = changeAt; first + frame <= output.getNumSamples(); first += frame)
    {
        const auto silent = frameRms (first) < settled * 0.01;
        if (silent)
            ++silentFrames, started = true;
        else if (started || first - changeAt > (int) rate / 10)
            break;
    }
    return silentFrames;
}

// CPU time of every block of a stereo run in 64- or 512-sample blocks over the tone, with
// the high interval changed at the given blocks (every block when `every` is 1). The blocks
// come at the pace a host's would, so that the background thread builds shifters while
// they play as it does live. "After a change": the block of a change and the blocks that
// follow it within a latency, while the restarted voices catch up.
struct BlockTimes
{
    std::vector<double> steady, changes;
};

BlockTimes timeBlocks (double rate, int block, double length, int every)
{
    auto processor = testhost::makePrepared (rate, block, 2);
    const auto input = benchmaterial::buffer (Kind::tone, rate, 2, length);
    const auto latency = processor->getLatencySamples();
    juce::AudioBuffer<float> work (input);
    juce::MidiBuffer midi;
    BlockTimes times;
    const auto period = std::chrono::duration<double> (block / rate);
    const auto begin = std::chrono::steady_clock::now();
    auto lastChange = std::numeric_limits<int>::min() / 2;
    for (int pos = 0, index = 0; pos + block <= work.getNumSamples(); pos += block, ++index)
    {
        std::this_thread::sleep_until (
            begin + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * index));
        // The first second settles the voices; it is not timed.
        const auto timed = pos >= (int) rate;
        if (timed && index % every == 0)
        {
            testhost::setParameter (*processor, hiIntervalID, (float) ((index / every) % numIntervals));
            lastChange = pos;
        }
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), 2, pos, block);
        const auto start = benchtiming::threadCpuSeconds();
        processor->processBlock (view, midi);
        const auto spent = benchtiming::threadCpuSeconds() - start;
        if (timed)
            (pos - lastChange <= latency ? times.changes : times.steady).push_back (spent);
    }
    std::sort (times.steady.begin(), times.steady.end());
    std::sort (times.changes.begin(), times.changes.end());
    return times;
}

void printIntervalChangeTable (std::ofstream* data)
{
    std::printf ("\n### Interval change\n\n");
    std::printf (
        "An interval change starts stretchers built ahead of need at the voices' new scales and warmed up "
        "(stereo: four) and hands the ones it takes out of play to the background thread, which destroys "
        "them and builds new ones; the audio thread builds, cleans and frees nothing, at any rate. CPU time of the "
        "audio thread per block, stereo tone, "
        "the blocks coming at a host's pace: the worst of the steady blocks of a run with no change, and "
        "the median and worst of the blocks after a change (the block of the change and those within a "
        "latency after it, while the restarted voices catch up) when the high interval changes every half "
        "second (10 changes) or in every block for a second. In the second row most changes find no "
        "stretcher ready at their scale: the voices wait, silent, as they are after a change anyway, and "
        "cost nothing until the background thread has built one. Silence: how long each voice is below -40 dB of its "
        "settled level after its interval changes (1 ms frames).\n\n");
    benchtable::printHeader ({ "rate (Hz)", "block", "changes", "worst steady block (ms)", "after change median (ms)",
                               "after change worst (ms)", "worst after change / worst steady", "block period (ms)",
                               "low voice silent (ms)", "high voice silent (ms)" });
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int block : { 64, 512 })
            for (bool everyBlock : { false, true })
            {
                if (everyBlock && block != 64)
                    continue;
                const auto blocksPerHalfSecond = (int) (rate / 2.0 / block);
                const auto length = everyBlock ? 2.0 : 1.0 + 10 * 0.5;
                // Each run twice, keeping the least worst block of each kind: the rest of the
                // machine can only add to a block's time.
                auto changeWorst = 1.0e9, steadyWorst = 1.0e9;
                BlockTimes times;
                for (int run = 0; run < 2; ++run)
                {
                    auto next = timeBlocks (rate, block, length, everyBlock ? 1 : blocksPerHalfSecond);
                    if (next.changes.back() < changeWorst)
                        changeWorst = next.changes.back(), times = std::move (next);
                    steadyWorst = std::min (steadyWorst, timeBlocks (rate, block, length, 1 << 30).steady.back());
                }
                const auto median = times.changes[times.changes.size() / 2];
                const auto period = block / rate;
                const auto lowSilent = silenceAfterChange (rate, block, true);
                const auto highSilent = silenceAfterChange (rate, block, false);
                std::printf ("| %.0f | %d | %s | %.3f | %.3f | %.3f | %.2f | %.2f | %d | %d |\n", rate, block,
                             everyBlock ? "every block" : "every 0.5 s", steadyWorst * 1e3, median * 1e3,
                             changeWorst * 1e3, changeWorst / steadyWorst, period * 1e3, lowSilent, highSilent);
                std::fflush (stdout);
                if (data != nullptr)
                    *data << rate << '\t' << block << '\t' << (everyBlock ? "every" : "half") << '\t'
                          << steadyWorst * 1e3 << '\t' << median * 1e3 << '\t' << changeWorst * 1e3 << '\t'
                          << period * 1e3 << '\t' << lowSilent << '\t' << highSilent << '\n';
            }
}

// The lag at which a voice best matches what a bare stretcher makes of the same noise
// with no delay of its own: that is the voice's delay against the input.
int measuredDelay (double rate, int interval, bool lowVoice, int& reportedLatency)
{
    // Offline, as a render is, so that the voice starts on a shifter built at its interval. Live,
    // the background thread has a quarter of a latency of real time to build one, which a loop
    // running many times faster than real time does not give it; the voice then starts on
    // another ready shifter, and how far off that leaves it depends on how the two threads ran.
    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    testhost::setChannels (*processor, 1);
    processor->setNonRealtime (true);
    processor->prepareToPlay (rate, 512);
    testhost::setParameter (*processor, lowVoice ? loIntervalID : hiIntervalID, (float) interval);
    testhost::setParameter (*processor, lowVoice ? hiVolID : loVolID, mutedVolume());
    reportedLatency = processor->getLatencySamples();

    const auto length = 4 * reportedLatency + 20000;
    const auto noise = testsignals::noise ((size_t) length, 9, 0.3f);
    juce::AudioBuffer<float> io (1, length);
    io.copyFrom (0, 0, noise.data(), length);
    const auto out = testhost::run (*processor, io, 512);
    const auto ref = referenceStretch ((int) rate,
                                       lowVoice ? QBMorvaneAudioProcessor::voiceScale (-(interval + 1))
                                                : QBMorvaneAudioProcessor::voiceScale (interval + 1),
                                       noise);

    const auto* y = out.getReadPointer (0);
    const auto first = 2 * reportedLatency, last = std::min (first + 16384, (int) ref.size());
    int best = 0;
    double bestCorr = -1.0;
    for (int lag = 0; lag <= 2 * reportedLatency; ++lag)
    {
        double c = 0.0;
        for (int i = first; i < last; ++i)
            c += (double) y[i] * ref[(size_t) (i - lag)];
        if (c > bestCorr)
            bestCorr = c, best = lag;
    }
    return best;
}

void printAlignmentTable (std::ofstream* data)
{
    std::printf ("\n### Alignment\n\n");
    std::printf ("Each voice's delay against the input, found by cross-correlating it with a bare stretcher's "
                 "delay-free output of the same noise (lags 0 to twice the latency), against the latency the host is "
                 "told (which the dry path is delayed by). Entries: measured - reported, in samples.\n\n");
    std::vector<std::string> columns { "rate (Hz)", "reported latency", "voice" };
    columns.insert (columns.end(), std::begin (kIntervals), std::end (kIntervals));
    benchtable::printHeader (columns);

    double worstMs = 0.0;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (bool low : { true, false })
        {
            std::string cells;
            int latency = 0;
            for (int interval = 0; interval < 12; ++interval)
            {
                const auto difference = measuredDelay (rate, interval, low, latency) - latency;
                worstMs = std::max (worstMs, std::abs (difference) * 1000.0 / rate);
                cells += " " + std::to_string (difference) + " |";
                if (data != nullptr)
                    *data << rate << '\t' << (low ? "low" : "high") << '\t' << interval << '\t' << difference << '\n';
            }
            std::printf ("| %.0f | %d | %s |%s\n", rate, latency, low ? "low" : "high", cells.c_str());
        }
    std::printf ("\nWorst alignment error: %.3f ms.\n", worstMs);
}
long residentKilobytes()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atol (line.c_str() + 6);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    // `--instruction-seconds`: the length of audio an `--instructions` run processes.
    if (argc == 2 && std::strcmp (argv[1], "--instruction-seconds") == 0)
    {
        std::printf ("%g\n", instructionSeconds);
        return 0;
    }

    // `--instructions morvane|floor`: one run of one side on the stereo phrase at 48 kHz in
    // 512-sample blocks, for callgrind to count (see scripts/bench.sh).
    if (argc == 3 && std::strcmp (argv[1], "--instructions") == 0)
    {
        const auto ours = std::strcmp (argv[2], "morvane") == 0;
        if (! ours && std::strcmp (argv[2], "floor") != 0)
        {
            std::fprintf (stderr, "usage: morvane-bench --instructions morvane|floor\n");
            return 2;
        }
        const auto input = benchmaterial::buffer (Kind::phrase, 48000.0, 2, instructionSeconds);
        (ours ? processorCpu : bareStretcherCpu) (input, 48000.0, 512);
        return 0;
    }

    // `--resident RATE`: how much resident memory one stereo instance takes, prepared at the
    // rate for 512-sample blocks and run for a second, in a process of its own; then the same
    // after 500 interval changes, each followed by a few blocks while the background thread
    // builds shifters anew.
    if (argc == 3 && std::strcmp (argv[1], "--resident") == 0)
    {
        const auto rate = std::atof (argv[2]);
        const auto before = residentKilobytes();
        auto processor = testhost::makePrepared (rate, 512, 2);
        const auto input = benchmaterial::buffer (Kind::tone, rate, 2, 1.0);
        testhost::run (*processor, input, 512);
        const auto prepared = residentKilobytes() - before;
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        for (int change = 0; change < 500; ++change)
        {
            testhost::setParameter (*processor, change % 2 == 0 ? hiIntervalID : loIntervalID,
                                    (float) (change % numIntervals));
            for (int b = 0; b < 4; ++b)
            {
                block.copyFrom (0, 0, input, 0, b * 512, 512);
                block.copyFrom (1, 0, input, 1, b * 512, 512);
                processor->processBlock (block, midi);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        std::printf ("%ld\t%ld\n", prepared, residentKilobytes() - before);
        return 0;
    }

    // `--ensemble [FOLDER]`: four voices and their choirs against two; `--ensemble-resident INDEX`
    // reads one configuration's memory in a process of its own.
    if (argc >= 2 && std::strcmp (argv[1], "--ensemble") == 0)
    {
        const BenchDataFolder ensembleData (argc - 1, argv + 1);
        auto figures = ensembleData.open ("ensemble.tsv");
        ensemblebench::printTable (figures.get());
        return 0;
    }
    if (argc == 3 && std::strcmp (argv[1], "--ensemble-resident") == 0)
    {
        const auto index = std::atoi (argv[2]);
        if (index < 0 || index >= ensemblebench::numConfigurations)
            return 2;
        const auto [before, after] =
            ensemblebench::residentBeforeAndAfterChanges (ensemblebench::configurations[index], residentKilobytes);
        std::printf ("%ld\t%ld\n", before, after);
        return 0;
    }

    // `--interval-change`: only the interval-change table.
    if (argc == 2 && std::strcmp (argv[1], "--interval-change") == 0)
    {
        printIntervalChangeTable (nullptr);
        return 0;
    }

    // `--note-changes [FOLDER]`: harmony in a key at note changes, clicks and gaps against
    // restarts, and alignment after many changes.
    if (argc >= 2 && std::strcmp (argv[1], "--note-changes") == 0)
    {
        const BenchDataFolder keyData (argc - 1, argv + 1);
        auto clickData = keyData.open ("note-changes.tsv");
        notechanges::printClickTable (clickData.get());
        auto alignmentData = keyData.open ("key-alignment.tsv");
        notechanges::printAlignmentAfterChangesTable (alignmentData.get());
        return 0;
    }

    // `--keyboard [FOLDER]`: harmony from a keyboard, time to a key's note and clicks.
    if (argc >= 2 && std::strcmp (argv[1], "--keyboard") == 0)
    {
        const BenchDataFolder keyboardData (argc - 1, argv + 1);
        auto figures = keyboardData.open ("keyboard.tsv");
        keyboardchanges::printTable (figures.get());
        return 0;
    }

    // `--band`: what hearing the band on the sidechain costs.
    if (argc == 2 && std::strcmp (argv[1], "--band") == 0)
    {
        bandharmony::printTable();
        return 0;
    }

    // `--live [FOLDER]`: the Live and Voice engines beside Studio.
    if (argc >= 2 && std::strcmp (argv[1], "--live") == 0)
    {
        const BenchDataFolder liveData (argc - 1, argv + 1);
        auto figures = liveData.open ("live.tsv");
        liveengine::printTable (figures.get());
        auto formants = liveData.open ("formants.tsv");
        liveengine::printFormantTable (formants.get());
        if (auto picture = liveData.open ("live-delay.tsv"))
            liveengine::writeDelayPicture (*picture);
        if (auto picture = liveData.open ("octave-below-formants.tsv"))
            liveengine::writeEnginesPicture (*picture);
        return 0;
    }

    const BenchDataFolder data (argc, argv);

    std::printf ("## Engine\n\n");
    std::printf ("Each cell: CPU seconds of the audio thread per second of audio with the defaults (an octave below, a "
                 "fifth above, mix 100 %%), the least of three runs over %.0f s of the material; in brackets Morvane / "
                 "floor, where the floor is the same audio through two bare Rubber Band stretchers per channel with "
                 "the same options and scales, fed in the same blocks: the cost of everything around them. The sine "
                 "is 440 Hz; the tone a harmonic tone with vibrato; the phrase a melody of such tones over noise with "
                 "a percussive tick every half second.\n",
                 seconds);

    auto costData = data.open ("cost.tsv");
    printCostTable (costData.get());

    auto changeData = data.open ("interval-change.tsv");
    printIntervalChangeTable (changeData.get());

    auto alignmentData = data.open ("alignment.tsv");
    printAlignmentTable (alignmentData.get());
    return 0;
}
