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

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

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
//                [--bundle PATH [--earlier-build]]
//
// --earlier-build hosts an earlier build of Morvane for comparison: the parameters it does not
// have yet are left out.
// The length is the wall-clock time of the session (60 minutes by default), or with
// --audio-seconds the audio it plays, however long that takes; the other is reported. The
// same seed gives the same automation and input, block for block, however far a run gets.
// Exits 1 on a non-finite sample; on the allocator's memory in use growing by more than 1 MiB
// from half-way to the end, and with --judge-resident resident memory by more than 2 MiB (or
// on a run too short to take the half-way reading); on a voice at a wrong pitch at the end; or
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
};

// What a DAW's automation lanes do to the parameters the plug-in offers for automation (all
// but the engine, whose changes move the latency), one block at a time: steady
// stretches of seconds without a change, bursts with changes in every block, the interval
// knobs swept through all their positions with a step every few milliseconds (an automation
// ramp or a fast drag), and sparse single changes. The changes reach the plug-in with the
// next block, as a host's automation does.
class Automation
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

    int automatableParameters() const noexcept { return numAutomatable; }

    // Moves what this block's automation moves; returns how many parameters it changed.
    int step()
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
        p.parameter->setValue (p.positions > 0 ? p.valueOfPosition (random.below (p.positions))
                                               : (float) random.uniform());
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

void scanOutput (const juce::AudioBuffer<float>& block, AudioReport& report)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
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

// The host's audio thread: automation, input, the plug-in, and the clock around it.
// A block is "after a change" when a parameter changed with it (by automation or by a
// restored state) or changed within the voices' latency before it: that is how long a
// change keeps the plug-in rebuilding what sounds. The rest are steady.
void playAudio (juce::AudioPluginInstance& plugin, Automation& automation, Input& input, KeyPlayer& keys,
                int afterChangeBlocks, const std::atomic<bool>& stop, const std::atomic<bool>& holding,
                const std::atomic<std::uint64_t>& restoreEdges, std::atomic<std::uint64_t>& blocksPlayed,
                AudioReport& report)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    int afterChangeLeft = 0;
    std::uint64_t restoreEdgesSeen = restoreEdges.load();

    while (! stop.load (std::memory_order_relaxed))
    {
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
    MessageThreadWork (juce::AudioPluginInstance& p, std::uint32_t seed, bool withEditor)
        : plugin (p)
        , random (seed)
        , editorEnabled (withEditor)
    {
    }

    ~MessageThreadWork() { closeEditor(); }

    // Does what is due at `now` seconds into the session.
    void run (double now)
    {
        if (now >= nextSave)
        {
            plugin.getStateInformation (saved[(size_t) (saves % saved.size())]);
            ++saves;
            nextSave = now + random.between (0.2, 0.6);
        }
        if (now >= nextRestore && saves > 0)
        {
            const auto& state = saved[(size_t) random.below ((int) std::min<std::uint64_t> (saves, saved.size()))];
            restoreEdges.fetch_add (1, std::memory_order_release);
            plugin.setStateInformation (state.getData(), (int) state.getSize());
            restoreEdges.fetch_add (1, std::memory_order_release);
            ++restores;
            nextRestore = now + random.between (2.0, 6.0);
        }
        if (now >= nextEngineSwitch)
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
        return saves > 0 && restores > 0 && engineSwitchDue && (! editorEnabled || editorMissing || editorClosings > 0);
    }

    juce::AudioPluginInstance& plugin;
    Random random;
    const bool editorEnabled;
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
                    { "High Character", "0" } };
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
    juce::AudioBuffer<float> block (numChannels, blockSize);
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
    juce::String bundle = fromEnvironment ("MORVANE_VST3_BUNDLE", MORVANE_VST3_BUNDLE);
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
        else
            return false;
    }
    return options.seconds > 0.0 && options.audioSeconds >= 0.0;
}

int soak (const Options& options)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, options.bundle);
    if (found.isEmpty())
    {
        std::fprintf (stderr, "morvane-soak: no VST3 plug-in in %s\n", options.bundle.toRawUTF8());
        return 2;
    }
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
        juce::AudioBuffer<float> silence (numChannels, blockSize);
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
    Automation automation (options.seed, parameters);
    if (automation.automatableParameters() == 0)
    {
        std::fprintf (stderr, "morvane-soak: the plug-in offers no parameter for automation\n");
        return 2;
    }
    std::printf ("  automation: %d of the %d parameters, those the plug-in offers for it\n",
                 automation.automatableParameters(), numParameters);
    if (withEditor)
        std::printf ("  editor: opened and closed on the message thread (display %s)\n", display);
    else
        std::printf ("  editor: SKIPPED, there is no display (DISPLAY is not set)\n");
    std::fflush (stdout);

    Input input (options.seed ^ 0x5eed1e55u);
    KeyPlayer keys (options.seed ^ 0x0ca7c4e5u);
    MessageThreadWork work (*plugin, options.seed ^ 0x0a11ce5u, withEditor);
    AudioReport report;
    std::atomic<bool> stop { false }, holding { false };
    std::atomic<std::uint64_t> blocksPlayed { 0 };
    const auto audioSeconds = [&] { return (double) blocksPlayed.load() * blockSeconds; };

    const auto start = Clock::now();
    std::thread audio (
        [&]
        {
            juce::Thread::setCurrentThreadName ("soak audio");
            playAudio (*plugin, automation, input, keys, afterChangeBlocks, stop, holding, work.restoreEdges,
                       blocksPlayed, report);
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
    const auto settledResidentKb = [&]
    {
        holding = true;
        work.closeEditor();
        const std::pair<const char*, const char*> steadySettings[] = { { "Engine", "Studio" },
                                                                       { "Key", "Off" },
                                                                       { "MIDI", "Off" },
                                                                       { "Low Interval", "P8" },
                                                                       { "High Interval", "P5" } };
        for (const auto& [name, text] : steadySettings)
            if (hostedparameters::named (*plugin, name) != nullptr)
                setFromText (*plugin, name, text);
        pumpMessages (8.0);
#if defined(__GLIBC__)
        malloc_trim (0);
#endif
        return residentKb();
    };
    struct Reading
    {
        const char* name;
        double at;
        long residentKb = -1, inUseKb = -1;
        double wall = 0.0, audio = 0.0;
    };
    std::array<Reading, 3> readings {
        { { "a tenth of the way", 0.1 * length }, { "half-way", 0.5 * length }, { "at the end", length } }
    };
    const auto take = [&] (Reading& r)
    {
        r.residentKb = settledResidentKb();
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
    const bool inUseFlat = measured && inUseGrowthKb <= memoryGrowthLimitKb;
    const bool residentFlat = measured && (! residentJudged || residentGrowthKb <= residentGrowthLimitKb);
    const bool memoryFlat = inUseFlat && residentFlat;
    std::printf ("  engine switched %llu times\n", (unsigned long long) work.engineSwitches);
    std::printf ("Memory (resident, VmRSS; in use, the allocator's, mapped blocks included), the editor closed:\n");
    for (const auto& r : readings)
        if (r.residentKb > 0)
            std::printf ("  %-18s (%7.1f s wall, %7.1f s of audio): resident %s, in use %s\n", r.name, r.wall, r.audio,
                         megabytes (r.residentKb).c_str(), megabytes (r.inUseKb).c_str());
        else
            std::printf ("  %-18s: no reading (the run ended before it, or before a save, a restore, an engine "
                         "switch and the editor opened and closed had all happened)\n",
                         r.name);
    if (measured)
    {
        std::printf ("  from half-way to the end: resident %+ld kB (limit %ld kB%s): %s\n", residentGrowthKb,
                     residentGrowthLimitKb, residentJudged ? "" : ", judged with --judge-resident",
                     ! residentJudged ? "not judged"
                     : residentFlat   ? "ok"
                                      : "FAILED");
        std::printf ("  from half-way to the end: in use %+ld kB (limit %ld kB): %s\n", inUseGrowthKb,
                     memoryGrowthLimitKb, inUseFlat ? "ok" : "FAILED");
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
                              "[--judge-resident] [--bundle PATH [--earlier-build]]\n");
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
