#include "FromEnvironment.h"
#include "HostedParameters.h"
#include "PitchAnalysis.h"
#include "TestSignals.h"
#include "plugin/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <X11/Xlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

// A long session of a host with the built VST3, played as fast as the CPU allows: 64-sample
// stereo blocks at 48 kHz of pitched input, the parameters a host may automate (all but the
// engine) automated at random in bursts, sweeps and steady stretches, keys played on a MIDI
// keyboard, while the message thread saves the state, now and then restores an earlier one,
// switches the engine, and opens and closes the editor, as a DAW's autosave, undo and a
// musician do. It reports the block times, the resident memory and the allocator's memory in
// use at a tenth of the run, half-way and at the end, and the output's bad samples, and ends
// with a fresh tone at a fixed setting to hear that both voices still sound at their intervals.
//
//   morvane-soak [--minutes N | --seconds N | --audio-seconds N] [--seed N] [--judge-resident]
//                [--format vst3|lv2] [--every-parameter [--engine Studio|Live|Voice] [--leave-out NAMES]
//                [--no-restores]] [--bundle PATH-OR-URI [--earlier-build]]
//
// --format lv2 hosts the LV2 (by its URI, found on the LV2 search path) instead of the VST3.
// --every-parameter plays a harder host: every parameter, the engine included, automated on the
// audio thread with bursts of interval changes, and the state saved every 20 ms with every tenth
// save restoring an earlier one; memory is then read with every parameter at its default, after
// 2 s of audio and a rest of 8 s. --engine holds one engine throughout; --leave-out (parameter
// names, by commas) and --no-restores take one kind of change out, to tell what grows memory.
// Each reading also splits resident memory by where it lies: each of the C library's arenas
// (the audio thread's and the message thread's named), the stretchers' regions, the plug-in's
// binary, and the rest.
//
// --earlier-build hosts an earlier build of Morvane for comparison: the parameters it does not
// have yet are left out.
// The length is the wall-clock time of the session (60 minutes by default), or with
// --audio-seconds the audio it plays, however long that takes; the other is reported. The
// same seed gives the same automation and input, block for block, however far a run gets.
// Exits 1 on a non-finite sample; on the allocator's memory in use growing by more than 1 MiB
// from half-way to the end, and with --judge-resident resident memory by more than 2 MiB (with
// --every-parameter: 0.5 MiB in use, 1 MiB resident as the host sees it) (or on a run too short
// to take the half-way reading); on a voice at a wrong pitch at the end; or
// when the plug-in makes no editor on a display; 2 when it cannot run. Block times are
// reported, never judged. Resident memory moves by a megabyte or two from one reading to the
// next as the automation happens to leave the allocator's heaps, so it is judged only when
// asked, on a long run, where what keeps growing stands out of that.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr int numChannels = 2;
constexpr double blockSeconds = blockSize / rate;
constexpr float sampleLimit = 2.0f;
constexpr long memoryGrowthLimitKb = 1024;
constexpr long residentGrowthLimitKb = 2048;
// The harder host reads memory at the defaults and as the host sees it, and holds it to less.
constexpr long harderMemoryGrowthLimitKb = 512;
constexpr long harderResidentGrowthLimitKb = 1024;

using Clock = std::chrono::steady_clock;

// A host keeps its own X error handler, as a DAW does: without one, Xlib ends the process
// on the first error, and a bare virtual server has no window manager, so the atoms a
// window manager defines do not exist while JUCE's window set-up (the host's and the
// plug-in's) asks for some of them. The errors are counted and reported.
std::atomic<int> xErrors { 0 };
int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

long residentKb()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return -1;
}

// What the process's allocator has handed out and not had back, mapped blocks included: a
// leak grows it. Resident memory also holds freed pages the allocator keeps for a while and
// the fragments between blocks, which come and go by megabytes with the automation.
long heapInUseKb()
{
#if defined(__GLIBC__)
    const auto info = mallinfo2();
    return (long) ((info.uordblks + info.hblkhd) / 1024);
#else
    return residentKb();
#endif
}

// Resident memory split by where it lies (/proc/self/smaps): the C library's heaps, each
// arena apart (the main one, and those of the threads that allocate, one arena each while
// there are fewer threads than the library allows arenas), the stretchers' regions (one
// reservation of 16 GB of address space), the plug-in's binary with its static data, the other
// files mapped, and the rest of the anonymous memory (thread stacks, blocks large enough for
// the library to map them apart, the framework's images).
struct ResidentSplit
{
    std::map<std::uintptr_t, long> arenas; // by the arena's address; 0 for the main one
    long regions = 0, plugin = 0, files = 0, otherAnonymous = 0;

    struct Heap
    {
        std::uintptr_t start, end, arena;
    };
    std::vector<Heap> heaps;
    // Each region in use (a stretcher's, 16 MB of the reservation) and its resident kB, in
    // the order they lie.
    std::vector<long> regionKb;
};

// The resident pages of every 16 MB span of the regions' reservation (mincore), one span at a
// time into a buffer on the stack: one for the whole reservation (4 MB) would itself move the
// C library's thresholds in the process it measures.
void splitRegions (std::uintptr_t start, std::uintptr_t size, ResidentSplit& split)
{
    constexpr std::uintptr_t spanBytes = std::uintptr_t (16) << 20;
    std::array<unsigned char, spanBytes / 4096> pages {};
    const auto pageBytes = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    if (pageBytes != 4096)
        return;
    for (std::uintptr_t at = start; at + spanBytes <= start + size; at += spanBytes)
    {
        if (mincore (reinterpret_cast<void*> (at), spanBytes, pages.data()) != 0)
            return;
        long kb = 0;
        for (auto page : pages)
            kb += (page & 1) != 0 ? 4 : 0;
        if (kb > 0)
            split.regionKb.push_back (kb);
    }
}

// A non-main arena's heaps are 64 MB each and aligned to it; each begins with a record whose
// first word is its arena's address.
constexpr std::uintptr_t arenaHeapBytes = std::uintptr_t (64) << 20;

// The arena of the calling thread: where a block it allocates lies.
std::uintptr_t arenaOfThisThread (const ResidentSplit& split)
{
    void* probe = std::malloc (256);
    const auto address = reinterpret_cast<std::uintptr_t> (probe);
    std::free (probe);
    for (const auto& heap : split.heaps)
        if (address >= heap.start && address < heap.end)
            return heap.arena;
    return 0;
}

ResidentSplit residentSplit (const juce::String& pluginFileName)
{
    ResidentSplit split;
    std::ifstream smaps ("/proc/self/smaps");
    enum class Kind
    {
        none,
        arena,
        regions,
        plugin,
        file,
        anonymous
    } kind = Kind::none;
    std::uintptr_t arena = 0, previousEnd = 0;
    bool previousWasPlugin = false;
    for (std::string line; std::getline (smaps, line);)
    {
        unsigned long long start = 0, end = 0;
        char perms[8] = {};
        unsigned long long offset = 0, inode = 0;
        char device[16] = {};
        int pathAt = 0;
        if (std::sscanf (line.c_str(), "%llx-%llx %7s %llx %15s %llu %n", &start, &end, perms, &offset, device, &inode,
                         &pathAt) >= 6 &&
            line.find ('-') < line.find (' '))
        {
            const std::string path = pathAt > 0 && pathAt <= (int) line.size() ? line.substr ((size_t) pathAt) : "";
            const auto size = (std::uintptr_t) (end - start);
            const bool anonymous = inode == 0 && path.empty();
            const bool isPlugin = ! path.empty() && path.find (pluginFileName.toStdString()) != std::string::npos;
            if (path == "[heap]")
            {
                kind = Kind::arena, arena = 0;
                split.heaps.push_back ({ (std::uintptr_t) start, (std::uintptr_t) end, 0 });
            }
            else if (anonymous && size >= (std::uintptr_t (16) << 30))
            {
                kind = Kind::regions;
                splitRegions ((std::uintptr_t) start, size, split);
            }
            else if (isPlugin || (anonymous && previousWasPlugin && start == previousEnd))
                kind = Kind::plugin;
            else if (anonymous && std::string (perms).rfind ("rw", 0) == 0 && start % arenaHeapBytes == 0 &&
                     size <= arenaHeapBytes)
            {
                kind = Kind::arena;
                arena = *reinterpret_cast<const std::uintptr_t*> (start);
                split.heaps.push_back ({ (std::uintptr_t) start, (std::uintptr_t) end, arena });
            }
            else if (! anonymous)
                kind = Kind::file;
            else
                kind = Kind::anonymous;
            previousWasPlugin = kind == Kind::plugin;
            previousEnd = (std::uintptr_t) end;
            continue;
        }
        long kb = 0;
        if (std::sscanf (line.c_str(), "Rss: %ld kB", &kb) != 1)
            continue;
        switch (kind)
        {
        case Kind::arena:
            split.arenas[arena] += kb;
            break;
        case Kind::regions:
            split.regions += kb;
            break;
        case Kind::plugin:
            split.plugin += kb;
            break;
        case Kind::file:
            split.files += kb;
            break;
        case Kind::anonymous:
        case Kind::none:
            split.otherAnonymous += kb;
            break;
        }
    }
    return split;
}

std::string megabytes (long kb)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.1f MB", (double) kb / 1024.0);
    return text;
}

// Block times in bins 0.5 % wide from 0.1 µs to beyond a minute: the median and the 99th
// percentile to within half a percent, the worst exactly, in a fixed few kilobytes however
// long the run (a list of every block of an hour would itself grow the resident size the
// soak watches).
class BlockTimes
{
public:
    void add (double seconds)
    {
        ++count;
        worst = std::max (worst, seconds);
        const auto bin = seconds <= lowest ? 0.0 : std::log (seconds / lowest) / std::log (step);
        ++bins[(size_t) std::clamp ((int) bin, 0, numBins - 1)];
    }

    std::uint64_t size() const { return count; }
    double largest() const { return worst; }

    // The geometric middle of the bin holding the q-th quantile.
    double quantile (double q) const
    {
        const auto rank = (std::uint64_t) std::ceil (q * (double) count);
        std::uint64_t seen = 0;
        for (int b = 0; b < numBins; ++b)
            if ((seen += bins[(size_t) b]) >= std::max<std::uint64_t> (rank, 1))
                return lowest * std::pow (step, b + 0.5);
        return worst;
    }

private:
    static constexpr double lowest = 1.0e-7, step = 1.005;
    static constexpr int numBins = 4000;
    std::array<std::uint64_t, numBins> bins {};
    std::uint64_t count = 0;
    double worst = 0.0;
};

// Small helpers over one generator, so that a seed gives the same sequence everywhere (the
// standard distributions may differ between library versions).
struct Random
{
    explicit Random (std::uint32_t seed)
        : engine (seed)
    {
    }
    double uniform() { return (double) engine() / 4294967296.0; }
    double between (double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below (int n) { return std::min (n - 1, (int) (uniform() * n)); }
    bool chance (double p) { return uniform() < p; }

    std::mt19937 engine;
};

// The parameters as the hosted plug-in shows them, found by name from the table.
struct HostedParameter
{
    const ParameterInfo* info = nullptr;
    juce::AudioProcessorParameter* parameter = nullptr;
    // 0 for a level; for a choice, how many positions it has.
    int positions = 0;

    float valueOfPosition (int position) const { return (float) position / (float) (positions - 1); }
    // A position of a choice, or anywhere on a level's range.
    float randomValue (Random& random) const
    {
        return positions > 0 ? valueOfPosition (random.below (positions)) : (float) random.uniform();
    }
};

// A host's automation, on its audio thread: it moves parameters before a block, and they reach
// the plug-in with that block.
class HostAutomation
{
public:
    virtual ~HostAutomation() = default;
    // Moves what this block's automation moves; returns how many parameters it changed.
    virtual int step() = 0;
    virtual int automatableParameters() const noexcept = 0;
};

// What a DAW's automation lanes do to the parameters the plug-in offers for automation (all
// but the engine, whose changes move the latency), one block at a time: steady
// stretches of seconds without a change, bursts with changes in every block, the interval
// knobs swept through all their positions with a step every few milliseconds (an automation
// ramp or a fast drag), and sparse single changes.
class Automation : public HostAutomation
{
public:
    Automation (std::uint32_t seed, std::array<HostedParameter, numParameters>& parametersToMove)
        : random (seed)
        , parameters (parametersToMove)
    {
        for (int i = 0; i < numParameters; ++i)
        {
            if (parameters[(size_t) i].parameter == nullptr) // an earlier build's (--earlier-build)
                continue;
            if (parameters[(size_t) i].parameter->isAutomatable())
                automatable[(size_t) numAutomatable++] = i;
            if (parameters[(size_t) i].info->isInterval())
                intervalKnobs[(size_t) numIntervalKnobs++] = i;
        }
    }

    int automatableParameters() const noexcept override { return numAutomatable; }

    int step() override
    {
        if (blocksLeft <= 0)
            startStretch();
        --blocksLeft;

        switch (kind)
        {
        case Stretch::steady:
            return 0;
        case Stretch::everyBlock:
        {
            const auto n = 1 + random.below (3);
            for (int i = 0; i < n; ++i)
                moveAtRandom();
            return n;
        }
        case Stretch::sweep:
            if (--untilNextStep > 0 || sweepPosition >= numIntervals)
                return 0;
            untilNextStep = blocksPerStep;
            for (int k = 0; k < numIntervalKnobs; ++k)
                if (sweptKnobs & (1 << k))
                {
                    const auto& p = parameters[(size_t) intervalKnobs[(size_t) k]];
                    const auto position = sweepUpwards ? sweepPosition : numIntervals - 1 - sweepPosition;
                    p.parameter->setValue (p.valueOfPosition (position));
                }
            ++sweepPosition;
            return sweptKnobs == 3 ? 2 : 1;
        case Stretch::sparse:
            if (--untilNextStep > 0)
                return 0;
            untilNextStep = blocksFor (random.between (0.05, 0.8));
            moveAtRandom();
            return 1;
        }
        return 0;
    }

private:
    enum class Stretch
    {
        steady,
        everyBlock,
        sweep,
        sparse
    };

    static int blocksFor (double seconds) { return std::max (1, (int) std::lround (seconds / blockSeconds)); }

    void startStretch()
    {
        const auto pick = random.uniform();
        if (pick < 0.35)
        {
            kind = Stretch::steady;
            blocksLeft = blocksFor (random.between (1.0, 5.0));
        }
        else if (pick < 0.55)
        {
            kind = Stretch::everyBlock;
            blocksLeft = blocksFor (random.between (0.05, 0.75));
        }
        else if (pick < 0.8)
        {
            kind = Stretch::sweep;
            // One knob or the other, or both together; a step every block up to every 30 ms.
            sweptKnobs = 1 + random.below (3);
            sweepUpwards = random.chance (0.5);
            sweepPosition = 0;
            blocksPerStep = 1 + random.below (blocksFor (0.03));
            untilNextStep = 1;
            blocksLeft = blocksPerStep * numIntervals + blocksFor (random.between (0.0, 0.3));
        }
        else
        {
            kind = Stretch::sparse;
            untilNextStep = blocksFor (random.between (0.05, 0.8));
            blocksLeft = blocksFor (random.between (2.0, 8.0));
        }
    }

    // One of the parameters a host may automate, to a random value.
    void moveAtRandom()
    {
        const auto& p = parameters[(size_t) automatable[(size_t) random.below (numAutomatable)]];
        p.parameter->setValue (p.randomValue (random));
    }

    Random random;
    std::array<HostedParameter, numParameters>& parameters;
    std::array<int, numParameters> automatable {};
    int numAutomatable = 0;
    std::array<int, 2> intervalKnobs {};
    int numIntervalKnobs = 0;

    Stretch kind = Stretch::steady;
    int blocksLeft = 0;
    int untilNextStep = 0, blocksPerStep = 1;
    int sweptKnobs = 0, sweepPosition = 0;
    bool sweepUpwards = true;
};

// A harder host: before 2 % of the blocks, one parameter picked at random among all of them,
// the engine, MIDI (Sidechain included), the key and the scale among them, set to a random
// value on the audio thread; and now and then a burst of 12 interval changes in consecutive
// blocks. The parameters left out (an engine held, or what --leave-out names, to tell what
// grows memory) stay where they were set.
class EveryParameterAutomation : public HostAutomation
{
public:
    EveryParameterAutomation (std::uint32_t seed, std::array<HostedParameter, numParameters>& parametersToMove,
                              const juce::StringArray& leftOut)
        : random (seed)
        , parameters (parametersToMove)
    {
        for (int i = 0; i < numParameters; ++i)
        {
            const auto& p = parameters[(size_t) i];
            if (p.parameter == nullptr || leftOut.contains (p.info->name))
                continue;
            movable[(size_t) numMovable++] = i;
            if (p.info->isInterval())
                intervalKnobs[(size_t) numIntervalKnobs++] = i;
        }
    }

    int automatableParameters() const noexcept override { return numMovable; }

    int step() override
    {
        if (burstLeft == 0 && numIntervalKnobs > 0 && random.chance (burstChance))
            burstLeft = burstLength;
        if (burstLeft > 0)
        {
            --burstLeft;
            moveToRandom (parameters[(size_t) intervalKnobs[(size_t) random.below (numIntervalKnobs)]]);
            return 1;
        }
        if (! random.chance (changeChance))
            return 0;
        moveToRandom (parameters[(size_t) movable[(size_t) random.below (numMovable)]]);
        return 1;
    }

private:
    static constexpr double changeChance = 0.02;
    // About one burst every 8 s of audio.
    static constexpr double burstChance = 1.0 / 6000.0;
    static constexpr int burstLength = 12;

    void moveToRandom (const HostedParameter& p) { p.parameter->setValue (p.randomValue (random)); }

    Random random;
    std::array<HostedParameter, numParameters>& parameters;
    std::array<int, numParameters> movable {};
    int numMovable = 0;
    std::array<int, 2> intervalKnobs {};
    int numIntervalKnobs = 0;
    int burstLeft = 0;
};

// A player on a MIDI keyboard: every 0.1 to 0.6 s a key pressed or let go, at any sample of
// its block, up to three held at once, so that whenever the automation sets MIDI to Notes or
// Chord there are keys to follow. The messages go in with the block, as a host's MIDI track
// sends them.
class KeyPlayer
{
public:
    explicit KeyPlayer (std::uint32_t seed)
        : random (seed)
    {
    }

    void fill (juce::MidiBuffer& midi)
    {
        midi.clear();
        if (--untilNext > 0)
            return;
        untilNext = std::max (1, (int) std::lround (random.between (0.1, 0.6) / blockSeconds));
        const auto at = random.below (blockSize);
        if (numHeld == maxHeld || (numHeld > 0 && random.chance (0.4)))
        {
            const auto which = random.below (numHeld);
            midi.addEvent (juce::MidiMessage::noteOff (1 + which, held[(size_t) which]), at);
            held[(size_t) which] = held[(size_t) --numHeld];
            return;
        }
        const auto note = 45 + random.below (36);
        midi.addEvent (juce::MidiMessage::noteOn (1 + numHeld, note, (juce::uint8) 100), at);
        held[(size_t) numHeld++] = note;
    }

private:
    static constexpr int maxHeld = 3;
    Random random;
    std::array<int, maxHeld> held {};
    int numHeld = 0, untilNext = 1;
};

// Stereo input with pitch: a voice-like tone around 220 Hz on the left and 330 Hz on the
// right, both moved to another note every half second to three seconds, with a little
// noise. Made block by block, without allocating.
class Input
{
public:
    explicit Input (std::uint32_t seed)
        : random (seed)
    {
    }

    void fill (juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            if (--untilNextNote <= 0)
            {
                static constexpr int notes[] = { -5, -3, -2, 0, 2, 3, 5, 7 };
                semitones = notes[random.below ((int) std::size (notes))];
                untilNextNote = (int) (rate * random.between (0.5, 3.0));
            }
            const auto ratio = std::exp2 (semitones / 12.0);
            for (int ch = 0; ch < numChannels; ++ch)
            {
                phase[(size_t) ch] += fundamentals[(size_t) ch] * ratio / rate;
                phase[(size_t) ch] -= std::floor (phase[(size_t) ch]);
                double s = 0.0;
                for (int h = 1; h <= 5; ++h)
                    s += 0.25 / h * std::sin (testsignals::twoPi * h * phase[(size_t) ch]);
                block.setSample (ch, i, (float) (s + 0.03 * (2.0 * random.uniform() - 1.0)));
            }
        }
        // A sidechain, where there is one, hears the left tone, so that in Sidechain mode the
        // band's listener has notes to name.
        for (int ch = numChannels; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, block, 0, 0, block.getNumSamples());
    }

private:
    Random random;
    std::array<double, numChannels> fundamentals { 220.0, 330.0 };
    std::array<double, numChannels> phase {};
    double semitones = 0.0;
    int untilNextNote = 0;
};

// What the audio thread found, read once it has stopped.
struct AudioReport
{
    BlockTimes steady, afterChange;
    std::uint64_t blocks = 0, changes = 0;
    std::uint64_t nonFinite = 0, beyondLimit = 0;
    float peak = 0.0f;
};

// The channels a block for the hosted plug-in holds, as a host gives them: its main input's,
// then its sidechain's (an LV2 host connects every port), and at least its outputs'.
int channelsOf (const juce::AudioPluginInstance& plugin)
{
    return std::max ({ numChannels, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels() });
}

void scanOutput (const juce::AudioBuffer<float>& block, AudioReport& report)
{
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto s = block.getSample (ch, i);
            if (! std::isfinite (s))
                ++report.nonFinite;
            else
            {
                report.peak = std::max (report.peak, std::abs (s));
                if (std::abs (s) > sampleLimit)
                    ++report.beyondLimit;
            }
        }
}

// Settings the host sets for a reading, on the audio thread, where the automation sets
// parameters too: the framework's VST3 hosting sends a value set on the audio thread to the
// plug-in's controller later, from its message thread's timer, so a value set on the message
// thread meanwhile would be overwritten there by the automation's last one (seen: a reading
// "at the defaults" with the high voice an octave up).
struct SettingsForTheAudioThread
{
    std::array<std::pair<juce::AudioProcessorParameter*, float>, numParameters> settings {};
    int count = 0;
    std::atomic<bool> pending { false };

    // On the message thread: hands the settings over and waits until the audio thread has set them.
    void applyAndWait()
    {
        pending.store (true, std::memory_order_release);
        while (pending.load (std::memory_order_acquire))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    // On the audio thread, before a block.
    void applyIfPending()
    {
        if (! pending.load (std::memory_order_acquire))
            return;
        for (int i = 0; i < count; ++i)
            settings[(size_t) i].first->setValue (settings[(size_t) i].second);
        pending.store (false, std::memory_order_release);
    }
};

// The host's audio thread: automation, input, the plug-in, and the clock around it.
// A block is "after a change" when a parameter changed with it (by automation or by a
// restored state) or changed within the voices' latency before it: that is how long a
// change keeps the plug-in rebuilding what sounds. The rest are steady.
void playAudio (juce::AudioPluginInstance& plugin, HostAutomation& automation, Input& input, KeyPlayer& keys,
                int afterChangeBlocks, const std::atomic<bool>& stop, const std::atomic<bool>& holding,
                const std::atomic<bool>& resting, SettingsForTheAudioThread& settings,
                const std::atomic<std::uint64_t>& restoreEdges, std::atomic<std::uint64_t>& blocksPlayed,
                AudioReport& report)
{
    juce::AudioBuffer<float> block (channelsOf (plugin), blockSize);
    juce::MidiBuffer midi;
    int afterChangeLeft = 0;
    std::uint64_t restoreEdgesSeen = restoreEdges.load();

    while (! stop.load (std::memory_order_relaxed))
    {
        // A rest: the host stops sending audio for a while.
        if (resting.load (std::memory_order_relaxed))
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            continue;
        }
        settings.applyIfPending();
        // While memory is read, the automation and the keys hold still.
        const bool hold = holding.load (std::memory_order_relaxed);
        const auto changed = hold ? 0 : automation.step();
        const auto edges = restoreEdges.load (std::memory_order_acquire);
        const bool restored = edges != restoreEdgesSeen;
        restoreEdgesSeen = edges;
        report.changes += (std::uint64_t) changed;
        if (changed > 0 || restored)
            afterChangeLeft = afterChangeBlocks + 1;

        input.fill (block);
        if (hold)
            midi.clear();
        else
            keys.fill (midi);
        const auto start = Clock::now();
        plugin.processBlock (block, midi);
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();

        (afterChangeLeft > 0 ? report.afterChange : report.steady).add (seconds);
        afterChangeLeft = std::max (0, afterChangeLeft - 1);
        scanOutput (block, report);
        blocksPlayed.store (++report.blocks, std::memory_order_relaxed);
    }
}

void printTimes (const char* name, const BlockTimes& times)
{
    std::printf ("  %-13s %10llu blocks   median %.3f ms   99th percentile %.3f ms   worst %.3f ms\n", name,
                 (unsigned long long) times.size(), times.quantile (0.5) * 1.0e3, times.quantile (0.99) * 1.0e3,
                 times.largest() * 1.0e3);
}

// What the message thread does while the audio plays: a DAW's autosave (the state saved
// every few hundred milliseconds into a ring of recent states), its undo (now and then one
// of them restored) and a musician opening and closing the editor. Timed by the wall clock,
// with a sequence of its own from the seed.
class MessageThreadWork
{
public:
    // With `hostSavesOften`, as a harder host does: the state saved every 20 ms and every
    // tenth save an earlier one restored, and the engine left to the audio thread's
    // automation.
    MessageThreadWork (juce::AudioPluginInstance& p, std::uint32_t seed, bool withEditor, bool hostSavesOften)
        : plugin (p)
        , random (seed)
        , editorEnabled (withEditor)
        , savesOften (hostSavesOften)
    {
        engineSwitchDue = savesOften;
    }

    ~MessageThreadWork() { closeEditor(); }

    // Does what is due at `now` seconds into the session.
    void run (double now)
    {
        if (now >= nextSave)
        {
            plugin.getStateInformation (saved[(size_t) (saves % saved.size())]);
            ++saves;
            nextSave = now + (savesOften ? 0.02 : random.between (0.2, 0.6));
            if (savesOften && restoring && saves % 10 == 0)
                nextRestore = now;
        }
        if (restoring && now >= nextRestore && saves > 0)
        {
            const auto& state = saved[(size_t) random.below ((int) std::min<std::uint64_t> (saves, saved.size()))];
            restoreEdges.fetch_add (1, std::memory_order_release);
            plugin.setStateInformation (state.getData(), (int) state.getSize());
            restoreEdges.fetch_add (1, std::memory_order_release);
            ++restores;
            nextRestore = savesOften ? std::numeric_limits<double>::infinity() : now + random.between (2.0, 6.0);
        }
        if (! savesOften && now >= nextEngineSwitch)
        {
            // As a musician does in the editor: the engine is not offered for automation.
            if (auto* engine = hostedparameters::named (plugin, "Engine"))
            {
                // Studio, Live, Voice in turn.
                const auto step = 1.0f / (float) (numEngines - 1);
                const auto next = std::round (engine->getValue() / step) + 1.0f;
                engine->setValue (next > (float) (numEngines - 1) ? 0.0f : next * step);
                ++engineSwitches;
            }
            engineSwitchDue = true;
            nextEngineSwitch = now + random.between (1.0, 6.0);
        }
        if (editorEnabled && ! editorMissing && now >= nextEditorToggle)
        {
            if (editor == nullptr)
            {
                editor.reset (plugin.createEditorIfNeeded());
                if (editor != nullptr)
                {
                    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
                    editor->setVisible (true);
                    ++editorOpenings;
                }
                else
                    editorMissing = true;
                nextEditorToggle = now + random.between (0.5, 3.0);
            }
            else
            {
                closeEditor();
                nextEditorToggle = now + random.between (2.0, 8.0);
            }
        }
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;
        editor.reset();
        ++editorClosings;
    }

    // Whether each kind of event has happened at least once: the one-off growth of its first
    // time (the editor's fonts and images, the states' buffers) is behind us.
    bool everythingHappened() const
    {
        return saves > 0 && (restores > 0 || ! restoring) && engineSwitchDue &&
               (! editorEnabled || editorMissing || editorClosings > 0);
    }

    juce::AudioPluginInstance& plugin;
    Random random;
    const bool editorEnabled;
    const bool savesOften;
    bool restoring = true;
    std::array<juce::MemoryBlock, 8> saved;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::uint64_t saves = 0, editorOpenings = 0, editorClosings = 0;
    // The plug-in made no editor when asked: a fault of its own, reported as one.
    bool editorMissing = false;
    std::uint64_t restores = 0, engineSwitches = 0;
    bool engineSwitchDue = false;
    // Counted up as a restore starts and again as it ends, so that the audio thread takes
    // the blocks it overlaps, and those after it, as blocks after a change.
    std::atomic<std::uint64_t> restoreEdges { 0 };
    double nextSave = 0.2, nextRestore = 1.0, nextEditorToggle = 0.5, nextEngineSwitch = 3.0;
};

void pumpMessages (double seconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (std::max (1, (int) (seconds * 1000.0)));
}

bool setFromText (juce::AudioPluginInstance& plugin, const char* name, const juce::String& text)
{
    auto* p = hostedparameters::named (plugin, name);
    if (p == nullptr)
        return false;
    p->setValue (p->getValueForText (text));
    return true;
}

// A fresh tone at a fixed setting after the session: no key, the low voice a fifth below
// and the high voice a major third above, all wet. Each channel's voices must sound at
// their intervals from its tone (220 Hz left, 330 Hz right): the strongest peak within
// 75 cents of each voice's fundamental within 10 cents of it, and the voice's fundamental
// no more than 20 dB below the tone's. A voice at another interval leaves only the other
// voice's leakage and the shifters' noise there, 40 dB and more below; a level "above the
// floor" would not do, since the floor between the partials of a clean shift is so low
// that leakage clears it.
bool voicesSoundAtTheirIntervals (juce::AudioPluginInstance& plugin, AudioReport& report, bool earlierBuild)
{
    const struct
    {
        const char* name;
        const char* text;
    } setting[] = { { "Engine", "Studio" },
                    { "Key", "Off" },
                    { "Scale", "Major" },
                    { "MIDI", "Off" },
                    { "Low Interval", "P5" },
                    { "High Interval", "M3" },
                    { "Low Vol", "0" },
                    { "High Vol", "0" },
                    { "Input", "0" },
                    { "Mix", "100" },
                    { "Output", "0" },
                    // Each voice in the middle of its channel, on time and on its note.
                    { "Low Pan", "0" },
                    { "High Pan", "0" },
                    { "Humanize", "0" },
                    { "Low Character", "0" },
                    { "High Character", "0" },
                    // The two voices alone, each one singer: a third voice, or a choir's
                    // singers spread across the channels and wandering, would move what the
                    // two voices leave at their frequencies.
                    { "Voice 3", "Off" },
                    { "Voice 4", "Off" },
                    { "Choir", "1" } };
    std::printf ("Final check: a fresh tone (220 Hz left, 330 Hz right) at");
    for (const auto& s : setting)
    {
        auto* p = hostedparameters::named (plugin, s.name);
        if (p == nullptr && earlierBuild)
            continue;
        if (! setFromText (plugin, s.name, s.text))
        {
            std::printf ("\n  no parameter named %s\n", s.name);
            return false;
        }
        std::printf (" %s %s%s", s.name, p->getText (p->getValue(), 32).toRawUTF8(),
                     &s == &setting[std::size (setting) - 1] ? "\n" : ",");
    }

    // Half a second of silence, then the tone long enough for the voices to settle; the
    // last 2^16 samples are measured.
    constexpr int silence = (int) rate / 2, tone = (int) (rate * 3.5), measured = 1 << 16;
    juce::AudioBuffer<float> output (numChannels, silence + tone);
    const auto left = testsignals::harmonicTone (220.0, rate, (std::size_t) tone, 6, 0.3f);
    const auto right = testsignals::harmonicTone (330.0, rate, (std::size_t) tone, 6, 0.3f);
    juce::AudioBuffer<float> block (channelsOf (plugin), blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start + blockSize <= output.getNumSamples(); start += blockSize)
    {
        block.clear();
        for (int i = 0; i < blockSize; ++i)
            if (const auto t = start + i - silence; t >= 0)
            {
                block.setSample (0, i, left[(size_t) t]);
                block.setSample (1, i, right[(size_t) t]);
            }
        plugin.processBlock (block, midi);
        scanOutput (block, report);
        for (int ch = 0; ch < numChannels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, blockSize);
    }

    const auto end = output.getNumSamples() / blockSize * blockSize;
    bool allRight = true;
    const struct
    {
        int channel;
        double tone;
    } channels[] = { { 0, 220.0 }, { 1, 330.0 } };
    for (const auto& c : channels)
    {
        const auto* x = output.getReadPointer (c.channel, end - measured);
        const auto low = c.tone * std::exp2 (-7.0 / 12.0), high = c.tone * std::exp2 (4.0 / 12.0);
        const auto& in = c.channel == 0 ? left : right;
        const auto toneEnergy = testsignals::energyAt (in.data() + in.size() - measured, measured, c.tone, rate);
        const struct
        {
            const char* voice;
            double frequency;
        } voices[] = { { "low voice (P5 down)", low }, { "high voice (M3 up)", high } };
        for (const auto& v : voices)
        {
            const auto cents = pitchanalysis::analyse (x, rate, v.frequency, 1, 75.0).centsError;
            const auto level =
                10.0 * std::log10 (testsignals::energyAt (x, measured, v.frequency, rate) / toneEnergy + 1.0e-30);
            const bool ok = std::abs (cents) <= 10.0 && level >= -20.0;
            allRight = allRight && ok;
            std::printf ("  %-5s %s at %.2f Hz: %+.1f cents, %+.1f dB against the tone's fundamental: %s\n",
                         c.channel == 0 ? "left" : "right", v.voice, v.frequency, cents, level, ok ? "right" : "WRONG");
        }
    }
    return allRight;
}

struct Options
{
    double seconds = 3600.0;
    // Of audio, when the length is given that way; 0 when it is wall-clock time.
    double audioSeconds = 0.0;
    // The bundle is an earlier build of Morvane, to compare with: the parameters it does not
    // have yet are left out rather than refused.
    bool earlierBuild = false;
    bool judgeResident = false;
    std::uint32_t seed = 1;
    bool lv2 = false;
    // The harder host (EveryParameterAutomation, a save every 20 ms).
    bool everyParameter = false;
    // An engine held for the whole run (its name), or empty.
    juce::String heldEngine;
    // Parameters the harder host leaves alone, and whether it restores states at all.
    juce::StringArray leftOut;
    bool restores = true;
    juce::String bundle;
};

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--minutes" && hasValue)
            options.seconds = 60.0 * std::atof (argv[++i]);
        else if (arg == "--seconds" && hasValue)
            options.seconds = std::atof (argv[++i]);
        else if (arg == "--audio-seconds" && hasValue)
            options.audioSeconds = std::atof (argv[++i]);
        else if (arg == "--earlier-build")
            options.earlierBuild = true;
        else if (arg == "--judge-resident")
            options.judgeResident = true;
        else if (arg == "--seed" && hasValue)
            options.seed = (std::uint32_t) std::strtoul (argv[++i], nullptr, 10);
        else if (arg == "--bundle" && hasValue)
            options.bundle = argv[++i];
        else if (arg == "--format" && hasValue)
        {
            const std::string format = argv[++i];
            if (format != "vst3" && format != "lv2")
                return false;
            options.lv2 = format == "lv2";
        }
        else if (arg == "--every-parameter")
            options.everyParameter = true;
        else if (arg == "--engine" && hasValue)
            options.heldEngine = argv[++i];
        else if (arg == "--leave-out" && hasValue)
            options.leftOut.addTokens (argv[++i], ",", "");
        else if (arg == "--no-restores")
            options.restores = false;
        else
            return false;
    }
    if (options.bundle.isEmpty())
        options.bundle = options.lv2 ? fromEnvironment ("MORVANE_LV2_URI", MORVANE_LV2_URI)
                                     : fromEnvironment ("MORVANE_VST3_BUNDLE", MORVANE_VST3_BUNDLE);
    const bool engineKnown = options.heldEngine.isEmpty() || options.heldEngine == "Studio" ||
                             options.heldEngine == "Live" || options.heldEngine == "Voice";
    return options.seconds > 0.0 && options.audioSeconds >= 0.0 && engineKnown;
}

void printSplit (const char* name, const ResidentSplit& split, std::uintptr_t audioArena, std::uintptr_t messageArena)
{
    long others = 0;
    int numOthers = 0;
    for (const auto& [arena, kb] : split.arenas)
        if (arena != 0 && arena != audioArena && arena != messageArena)
            others += kb, ++numOthers;
    const auto of = [&split] (std::uintptr_t arena)
    {
        const auto found = split.arenas.find (arena);
        return found == split.arenas.end() ? 0L : found->second;
    };
    std::printf ("  %-18s main arena %s%s, audio thread's arena %s, %d other arenas %s, regions %s, plug-in binary %s, "
                 "other files %s, other anonymous %s\n",
                 name, megabytes (of (0)).c_str(), messageArena == 0 ? " (the message thread's)" : "",
                 audioArena == 0 ? "(the main one)" : megabytes (of (audioArena)).c_str(), numOthers,
                 megabytes (others).c_str(), megabytes (split.regions).c_str(), megabytes (split.plugin).c_str(),
                 megabytes (split.files).c_str(), megabytes (split.otherAnonymous).c_str());
    if (messageArena != 0)
        std::printf ("  %-18s message thread's arena %s\n", "", megabytes (of (messageArena)).c_str());
    for (const auto& [arena, kb] : split.arenas)
        if (arena != 0 && arena != audioArena && arena != messageArena)
            std::printf ("  %-18s   arena at %#llx: %s\n", "", (unsigned long long) arena, megabytes (kb).c_str());
    std::printf ("  %-18s   %d regions in use, resident kB:", "", (int) split.regionKb.size());
    for (auto kb : split.regionKb)
        std::printf (" %ld", kb);
    std::printf ("\n");
}

int soak (const Options& options)
{
    juce::VST3PluginFormat vst3;
    std::unique_ptr<juce::LV2PluginFormat> lv2;
    if (options.lv2)
        lv2 = std::make_unique<juce::LV2PluginFormat>(); // scans the LV2 search path as it is made
    juce::AudioPluginFormat& format = options.lv2 ? static_cast<juce::AudioPluginFormat&> (*lv2) : vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, options.bundle);
    if (found.isEmpty())
    {
        std::fprintf (stderr, "morvane-soak: no %s plug-in in %s\n", options.lv2 ? "LV2" : "VST3",
                      options.bundle.toRawUTF8());
        return 2;
    }
    // The plug-in's binary, as its mappings name it.
    const auto pluginFileName = juce::String ("Morvane.so");
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], rate, blockSize, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "morvane-soak: %s\n", error.toRawUTF8());
        return 2;
    }

    std::array<HostedParameter, numParameters> parameters;
    for (int i = 0; i < numParameters; ++i)
    {
        auto& p = parameters[(size_t) i];
        p.info = &kParameters[i];
        p.parameter = hostedparameters::named (*plugin, p.info->name);
        p.positions = p.info->isChoice() ? (int) (p.info->maximum - p.info->minimum) + 1 : 0;
        if (p.parameter == nullptr && ! options.earlierBuild)
        {
            std::fprintf (stderr, "morvane-soak: the plug-in has no parameter named %s\n", p.info->name);
            return 2;
        }
        if (p.parameter == nullptr)
            std::printf ("  %s: not in this earlier build, left out\n", p.info->name);
    }

    plugin->setPlayConfigDetails (numChannels, numChannels, rate, blockSize);
    plugin->prepareToPlay (rate, blockSize);
    // A VST3 tells its latency through a restart request delivered on the message thread
    // once it runs.
    {
        juce::AudioBuffer<float> silence (channelsOf (*plugin), blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < 200 && plugin->getLatencySamples() == 0; ++i)
        {
            silence.clear();
            plugin->processBlock (silence, midi);
            pumpMessages (0.01);
        }
    }
    const auto latency = plugin->getLatencySamples();
    const auto afterChangeBlocks = std::max (1, (latency + blockSize - 1) / blockSize);

    const char* display = std::getenv ("DISPLAY");
    const bool withEditor = display != nullptr && *display != 0;

    // Memory is read at a tenth of the run, half-way and at the end, and judged from half-way
    // on. The first stretch of a session grows it once and for all: the allocator's arenas for
    // the threads, the editor's first opening (fonts, images, the window's resources), the ring
    // of saved states filling, the stretchers' buffers growing to the ratios they meet, the
    // allocator's heaps settling. The half-way reading also waits until every kind of event (a
    // save, a restore, an engine switch, the editor opened and closed) has happened, which the
    // schedules make happen within the first few seconds. What keeps growing after half-way is
    // what would go on growing in a host.
    const bool byAudio = options.audioSeconds > 0.0;
    const auto length = byAudio ? options.audioSeconds : options.seconds;

    std::printf ("Soak of %s\n", options.bundle.toRawUTF8());
    if (byAudio)
        std::printf ("  %.0f s of audio, seed %u, %d-sample stereo blocks at %.0f Hz, as fast as the CPU allows\n",
                     options.audioSeconds, (unsigned) options.seed, blockSize, rate);
    else
        std::printf ("  %.1f minutes of wall-clock time, seed %u, %d-sample stereo blocks at %.0f Hz, "
                     "as fast as the CPU allows\n",
                     options.seconds / 60.0, (unsigned) options.seed, blockSize, rate);
    std::printf ("  latency %d samples: a block is after a change for %d blocks after it\n", latency,
                 afterChangeBlocks);
    if (options.heldEngine.isNotEmpty() && ! setFromText (*plugin, "Engine", options.heldEngine))
    {
        std::fprintf (stderr, "morvane-soak: the plug-in has no engine to hold\n");
        return 2;
    }
    Automation hostLanes (options.seed, parameters);
    auto leftOut = options.leftOut;
    if (options.heldEngine.isNotEmpty())
        leftOut.add ("Engine");
    EveryParameterAutomation everyParameter (options.seed, parameters, leftOut);
    if (! leftOut.isEmpty())
        std::printf ("  left alone: %s\n", leftOut.joinIntoString (", ").toRawUTF8());
    if (! options.restores)
        std::printf ("  no state restored\n");
    HostAutomation& automation = options.everyParameter ? static_cast<HostAutomation&> (everyParameter)
                                                        : static_cast<HostAutomation&> (hostLanes);
    if (automation.automatableParameters() == 0)
    {
        std::fprintf (stderr, "morvane-soak: the plug-in offers no parameter for automation\n");
        return 2;
    }
    if (options.everyParameter)
        std::printf ("  automation: %d of the %d parameters on the audio thread, one before 2 %% of the blocks, "
                     "bursts of 12 interval changes; the state saved every 20 ms, every tenth save restoring an "
                     "earlier one\n",
                     automation.automatableParameters(), numParameters);
    else
        std::printf ("  automation: %d of the %d parameters, those the plug-in offers for it\n",
                     automation.automatableParameters(), numParameters);
    if (options.heldEngine.isNotEmpty())
        std::printf ("  engine: %s throughout\n", options.heldEngine.toRawUTF8());
    if (withEditor)
        std::printf ("  editor: opened and closed on the message thread (display %s)\n", display);
    else
        std::printf ("  editor: SKIPPED, there is no display (DISPLAY is not set)\n");
    std::fflush (stdout);

    Input input (options.seed ^ 0x5eed1e55u);
    KeyPlayer keys (options.seed ^ 0x0ca7c4e5u);
    MessageThreadWork work (*plugin, options.seed ^ 0x0a11ce5u, withEditor, options.everyParameter);
    work.restoring = options.restores;
    AudioReport report;
    std::atomic<bool> stop { false }, holding { false }, resting { false };
    SettingsForTheAudioThread readingSettings;
    std::atomic<std::uintptr_t> audioThreadArena { 0 };
    const auto messageThreadArena = arenaOfThisThread (residentSplit (pluginFileName));
    std::atomic<std::uint64_t> blocksPlayed { 0 };
    const auto audioSeconds = [&] { return (double) blocksPlayed.load() * blockSeconds; };

    const auto start = Clock::now();
    std::thread audio (
        [&]
        {
            juce::Thread::setCurrentThreadName ("soak audio");
            audioThreadArena = arenaOfThisThread (residentSplit (pluginFileName));
            playAudio (*plugin, automation, input, keys, afterChangeBlocks, stop, holding, resting, readingSettings,
                       work.restoreEdges, blocksPlayed, report);
        });

    // Reads the resident size with the editor closed and its messages delivered, so that
    // both readings see the same windows.
    // What the process holds in use: the editor closed, and the allocator's free pages
    // handed back, which it otherwise keeps for a while after the editor or a burst of
    // automation (a few MB either way from one reading to the next) and which no leak is.
    //
    // Each reading is taken at the same kind of moment: the automation and the keys held still,
    // the Studio engine, no key, MIDI off, the default intervals (the stretchers' resampler
    // tables fill as much of their memory as their ratios need: the 12 shifters' resident pages
    // moved by 6 to 8 MB with the intervals the automation had left), time for the voices to
    // restart once and the maintenance thread to build every shifter they may need next. Read in
    // the middle of the automation, the memory in use moved by several MB with the shifters
    // spent and not yet built again at that instant. The time also lets the framework's image
    // cache drop the editor's background picture (6.7 MB decoded), which it keeps for 5 s after
    // its last use: waiting only a second, a reading held it or not as the editor happened to
    // have been open.
    const auto settle = [&]
    {
        holding = true;
        work.closeEditor();
        readingSettings.count = 0;
        const auto setForTheReading = [&] (juce::AudioProcessorParameter* p, float value) {
            readingSettings.settings[(size_t) readingSettings.count++] = { p, value };
        };
        if (options.everyParameter)
        {
            // Every parameter at its default (the engine held, if one is), 2 s of audio, and a
            // rest of 8 s with the audio stopped.
            for (const auto& p : parameters)
                if (p.parameter != nullptr &&
                    ! (options.heldEngine.isNotEmpty() && juce::String (p.info->name) == "Engine"))
                    setForTheReading (p.parameter, p.parameter->getDefaultValue());
            readingSettings.applyAndWait();
            for (const auto from = audioSeconds(); audioSeconds() < from + 2.0;)
                pumpMessages (0.01);
            resting = true;
            pumpMessages (8.0);
            resting = false;
        }
        else
        {
            const std::pair<const char*, const char*> steadySettings[] = { { "Engine", "Studio" },
                                                                           { "Key", "Off" },
                                                                           { "MIDI", "Off" },
                                                                           { "Low Interval", "P8" },
                                                                           { "High Interval", "P5" } };
            for (const auto& [name, text] : steadySettings)
                if (auto* p = hostedparameters::named (*plugin, name))
                    setForTheReading (p, p->getValueForText (text));
            readingSettings.applyAndWait();
            pumpMessages (8.0);
        }
    };
    struct Reading
    {
        const char* name;
        double at;
        // Resident memory as the host sees it, and once the C library has handed its free
        // pages back (malloc_trim); the judged one of the two; the C library's memory in use.
        long untrimmedKb = -1, trimmedKb = -1, residentKb = -1, inUseKb = -1;
        double wall = 0.0, audio = 0.0;
        ResidentSplit untrimmedSplit = {}, split = {};
    };
    std::array<Reading, 3> readings {
        { { "a tenth of the way", 0.1 * length }, { "half-way", 0.5 * length }, { "at the end", length } }
    };
    const auto take = [&] (Reading& r)
    {
        settle();
        r.untrimmedKb = residentKb();
        r.untrimmedSplit = residentSplit (pluginFileName);
#if defined(__GLIBC__)
        malloc_trim (0);
#endif
        r.trimmedKb = residentKb();
        r.split = residentSplit (pluginFileName);
        // The harder host's figure is what a host sees; the other soak's is the trimmed one.
        r.residentKb = options.everyParameter ? r.untrimmedKb : r.trimmedKb;
        r.inUseKb = heapInUseKb();
        holding = false;
        r.wall = secondsSince (start);
        r.audio = audioSeconds();
    };
    double nextProgress = 300.0;
    for (double now = 0.0;; now = secondsSince (start))
    {
        const auto progress = byAudio ? audioSeconds() : now;
        if (progress >= length)
            break;
        work.run (now);
        pumpMessages (0.005);
        for (std::size_t r = 0; r + 1 < readings.size(); ++r)
            if (readings[r].residentKb < 0 && progress >= readings[r].at && (r == 0 || work.everythingHappened()))
                take (readings[r]);
        if (now >= nextProgress)
        {
            std::printf ("  ... %.0f min: %.0f s of audio, resident %s\n", now / 60.0, audioSeconds(),
                         megabytes (residentKb()).c_str());
            std::fflush (stdout);
            nextProgress += 300.0;
        }
    }
    // A run too short for its half-way reading (or for every kind of event) has none, and
    // fails: a growth it did not measure passes nothing.
    take (readings.back());
    stop = true;
    audio.join();
    const auto wall = secondsSince (start);
    const auto audioCovered = audioSeconds();

    std::printf ("Played %.1f s of audio (%llu blocks) in %.1f s of wall-clock time: %.1f times real time\n",
                 audioCovered, (unsigned long long) report.blocks, wall, audioCovered / wall);
    std::printf ("  automation: %llu parameter changes; message thread: %llu states saved, %llu restored, "
                 "editor opened %llu times\n",
                 (unsigned long long) report.changes, (unsigned long long) work.saves,
                 (unsigned long long) work.restores, (unsigned long long) work.editorOpenings);
    if (withEditor)
        std::printf ("  X errors ignored (no window manager on a virtual display): %d\n", xErrors.load());
    std::printf ("Block times (wall clock around processBlock; a block lasts %.3f ms of audio):\n",
                 blockSeconds * 1.0e3);
    printTimes ("steady", report.steady);
    printTimes ("after-change", report.afterChange);

    const auto& half = readings[1];
    const auto& end = readings[2];
    const bool measured = half.residentKb > 0 && end.residentKb > 0;
    const auto residentGrowthKb = end.residentKb - half.residentKb;
    const auto inUseGrowthKb = end.inUseKb - half.inUseKb;
    const bool residentJudged = options.judgeResident;
    const auto inUseLimitKb = options.everyParameter ? harderMemoryGrowthLimitKb : memoryGrowthLimitKb;
    const auto residentLimitKb = options.everyParameter ? harderResidentGrowthLimitKb : residentGrowthLimitKb;
    const bool inUseFlat = measured && inUseGrowthKb <= inUseLimitKb;
    const bool residentFlat = measured && (! residentJudged || residentGrowthKb <= residentLimitKb);
    const bool memoryFlat = inUseFlat && residentFlat;
    if (! options.everyParameter)
        std::printf ("  engine switched %llu times\n", (unsigned long long) work.engineSwitches);
    std::printf ("Memory (resident, VmRSS; in use, the allocator's, mapped blocks included), the editor closed:\n");
    for (const auto& r : readings)
        if (r.residentKb > 0)
            std::printf ("  %-18s (%7.1f s wall, %7.1f s of audio): resident %s (%s once the free pages are handed "
                         "back), in use %s\n",
                         r.name, r.wall, r.audio, megabytes (r.untrimmedKb).c_str(), megabytes (r.trimmedKb).c_str(),
                         megabytes (r.inUseKb).c_str());
        else
            std::printf ("  %-18s: no reading (the run ended before it, or before a save, a restore, an engine "
                         "switch and the editor opened and closed had all happened)\n",
                         r.name);
    std::printf ("Resident memory by where it lies, as the host sees it:\n");
    for (const auto& r : readings)
        if (r.residentKb > 0)
            printSplit (r.name, r.untrimmedSplit, audioThreadArena.load(), messageThreadArena);
    std::printf ("... and once the free pages are handed back:\n");
    for (const auto& r : readings)
        if (r.residentKb > 0)
            printSplit (r.name, r.split, audioThreadArena.load(), messageThreadArena);
    if (measured)
    {
        const auto& endSplit = options.everyParameter ? end.untrimmedSplit : end.split;
        const auto& halfSplit = options.everyParameter ? half.untrimmedSplit : half.split;
        std::printf ("  from half-way to the end (%s), by arena:",
                     options.everyParameter ? "as the host sees it" : "the free pages handed back");
        std::map<std::uintptr_t, long> growth;
        for (const auto& [arena, kb] : endSplit.arenas)
            growth[arena] += kb;
        for (const auto& [arena, kb] : halfSplit.arenas)
            growth[arena] -= kb;
        for (const auto& [arena, kb] : growth)
            std::printf (" %s %+ld kB;",
                         arena == 0                         ? "main"
                         : arena == audioThreadArena.load() ? "audio thread's"
                         : arena == messageThreadArena      ? "message thread's"
                                                       : juce::String::toHexString ((juce::int64) arena).toRawUTF8(),
                         kb);
        std::printf (" regions %+ld kB; plug-in binary %+ld kB; other files %+ld kB; other anonymous %+ld kB\n",
                     endSplit.regions - halfSplit.regions, endSplit.plugin - halfSplit.plugin,
                     endSplit.files - halfSplit.files, endSplit.otherAnonymous - halfSplit.otherAnonymous);
        std::printf ("  from half-way to the end: resident %+ld kB (limit %ld kB%s): %s\n", residentGrowthKb,
                     residentLimitKb, residentJudged ? "" : ", judged with --judge-resident",
                     ! residentJudged ? "not judged"
                     : residentFlat   ? "ok"
                                      : "FAILED");
        std::printf ("  from half-way to the end: in use %+ld kB (limit %ld kB): %s\n", inUseGrowthKb, inUseLimitKb,
                     inUseFlat ? "ok" : "FAILED");
    }
    else
        std::printf ("  growth not measured: FAILED\n");
    if (work.editorMissing)
        std::printf ("Editor: the plug-in made none when asked: FAILED\n");

    const bool pitchesRight = voicesSoundAtTheirIntervals (*plugin, report, options.earlierBuild);
    plugin->releaseResources();

    std::printf ("Output samples: %llu non-finite, %llu beyond +-%.1f (peak %.2f)\n",
                 (unsigned long long) report.nonFinite, (unsigned long long) report.beyondLimit, (double) sampleLimit,
                 (double) report.peak);
    const bool finite = report.nonFinite == 0;
    const bool passed = finite && memoryFlat && pitchesRight && ! work.editorMissing;
    std::printf ("Soak %s%s%s%s%s\n", passed ? "PASSED" : "FAILED:", finite ? "" : " non-finite samples;",
                 memoryFlat ? ""
                 : measured ? " memory grew;"
                            : " memory growth not measured;",
                 pitchesRight ? "" : " wrong pitches at the end;", work.editorMissing ? " no editor;" : "");
    return passed ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: morvane-soak [--minutes N | --seconds N | --audio-seconds N] [--seed N] "
                              "[--judge-resident] [--format vst3|lv2] [--every-parameter [--engine Studio|Live|Voice] "
                              "[--leave-out NAMES] [--no-restores]] [--bundle PATH-OR-URI [--earlier-build]]\n");
        return 2;
    }
    // Before any other call to Xlib, as a host that draws from more than one thread does
    // (the plug-in's copy of JUCE keeps its own connection to the display).
    if (const char* display = std::getenv ("DISPLAY"); display != nullptr && *display != 0)
    {
        XInitThreads();
        XSetErrorHandler (countXError);
    }
    juce::ScopedJuceInitialiser_GUI juce;
    return soak (options);
}
