#pragma once

#include "BenchMaterial.h"
#include "BenchTable.h"
#include "BenchTiming.h"
#include "ProcessorFixture.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Four voices and their choirs against the two voices of the plug-in's first layout: what a
// stereo instance costs on each engine with two voices, four, and four each sung by a choir of
// eight, and how much resident memory each takes before and after 500 interval changes. For
// morvane-bench --ensemble, which runs each memory reading in a process of its own
// (--ensemble-resident INDEX).
namespace ensemblebench
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double seconds = 3.0;

struct Configuration
{
    const char* name;
    Engine engine;
    bool fourVoices;
    int choirIndex;
};

const Configuration configurations[] = {
    { "Studio, two voices", Engine::studio, false, 0 },
    { "Studio, four voices", Engine::studio, true, 0 },
    { "Live, two voices", Engine::live, false, 0 },
    { "Live, four voices", Engine::live, true, 0 },
    { "Live, four voices, a choir of 8 each", Engine::live, true, 3 },
    { "Voice, two voices", Engine::voice, false, 0 },
    { "Voice, four voices", Engine::voice, true, 0 },
    { "Voice, four voices, a choir of 8 each", Engine::voice, true, 3 },
};
constexpr int numConfigurations = (int) std::size (configurations);

// A stereo instance as the configuration has it, the third voice a fourth above and the fourth
// an octave below, as a four-part chord around the singer would be; the choir spread half-way.
inline std::unique_ptr<QBMorvaneAudioProcessor> prepared (const Configuration& c)
{
    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    testhost::setChannels (*processor, 2);
    testhost::setParameter (*processor, engineID, (float) c.engine);
    testhost::setParameter (*processor, voice3OnID, c.fourVoices ? 1.0f : 0.0f);
    testhost::setParameter (*processor, voice4OnID, c.fourVoices ? 1.0f : 0.0f);
    testhost::setParameter (*processor, voice3IntervalID, 5.0f);
    testhost::setParameter (*processor, voice4IntervalID, -12.0f);
    testhost::setParameter (*processor, choirID, (float) c.choirIndex);
    processor->prepareToPlay (rate, block);
    return processor;
}

// CPU seconds of processBlock per second of the stereo phrase, the least of three runs.
inline double cpuPerSecond (const Configuration& c)
{
    const auto input = benchmaterial::buffer (benchmaterial::Kind::phrase, rate, 2, seconds);
    auto least = std::numeric_limits<double>::max();
    for (int run = 0; run < 3; ++run)
    {
        auto processor = prepared (c);
        juce::AudioBuffer<float> work (input);
        juce::MidiBuffer midi;
        const benchtiming::MeasuredStretch measured;
        for (int pos = 0; pos + block <= work.getNumSamples(); pos += block)
        {
            juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), 2, pos, block);
            processor->processBlock (view, midi);
        }
        least = std::min (least, measured.cpuSeconds() / seconds);
    }
    return least;
}

// The configuration's instance, prepared and run for a second, then after 500 interval changes
// (each voice's knob in turn, over its whole range), each followed by four blocks and 10 ms for
// the background thread: the resident memory it added, before and after, in kB.
template <typename ResidentKilobytes>
std::pair<long, long> residentBeforeAndAfterChanges (const Configuration& c, ResidentKilobytes residentKilobytes)
{
    const auto before = residentKilobytes();
    auto processor = prepared (c);
    const auto input = benchmaterial::buffer (benchmaterial::Kind::tone, rate, 2, 1.0);
    testhost::run (*processor, input, block);
    const auto afterPreparing = residentKilobytes() - before;
    juce::AudioBuffer<float> work (2, block);
    juce::MidiBuffer midi;
    const auto voices = c.fourVoices ? numVoices : 2;
    for (int change = 0; change < 500; ++change)
    {
        const auto& voice = kVoiceParameters[change % voices];
        const auto& info = parameterInfo (voice.interval);
        const auto span = (int) (info.maximum - info.minimum) + 1;
        testhost::setParameter (*processor, voice.interval, info.minimum + (float) ((change / voices * 5) % span));
        for (int b = 0; b < 4; ++b)
        {
            work.copyFrom (0, 0, input, 0, b * block, block);
            work.copyFrom (1, 0, input, 1, b * block, block);
            processor->processBlock (work, midi);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return { afterPreparing, residentKilobytes() - before };
}

// One row a configuration: its CPU, against Studio with two voices, and its memory, read by
// this program run again with --ensemble-resident INDEX; the figures also into `data`.
inline void printTable (std::ofstream* data)
{
    std::printf ("### Four voices and the choir\n\n");
    std::printf ("A stereo instance at 48 kHz in 512-sample blocks on the stereo phrase: CPU seconds of the audio "
                 "thread per second of audio, the least of three runs over %.0f s, and against Studio with two "
                 "voices; the third voice a fourth above, the fourth an octave below, the choir spread half-way. "
                 "Resident memory the instance adds to a process of its own, prepared and run for a second, and "
                 "after 500 interval changes (every voice's knob in turn), each followed by four blocks and 10 ms "
                 "for the background thread.\n\n",
                 seconds);
    benchtable::printHeader ({ "configuration", "CPU (s per s)", "against Studio, two voices", "resident (kB)",
                               "after 500 interval changes (kB)" });
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    double studioTwo = 0.0;
    for (int i = 0; i < numConfigurations; ++i)
    {
        const auto& c = configurations[i];
        const auto cpu = cpuPerSecond (c);
        if (i == 0)
            studioTwo = cpu;
        juce::ChildProcess reading;
        juce::String memory = "- | -";
        long resident = 0, afterChanges = 0;
        if (reading.start (juce::StringArray { self, "--ensemble-resident", juce::String (i) },
                           juce::ChildProcess::wantStdOut))
        {
            const auto words = juce::StringArray::fromTokens (reading.readAllProcessOutput().trim(), "\t", "");
            if (words.size() == 2)
            {
                resident = words[0].getLargeIntValue();
                afterChanges = words[1].getLargeIntValue();
                memory = words[0] + " | " + words[1];
            }
        }
        std::printf ("| %s | %.4f | %.2f | %s |\n", c.name, cpu, cpu / studioTwo, memory.toRawUTF8());
        if (data != nullptr)
            *data << c.name << '\t' << cpu << '\t' << cpu / studioTwo << '\t' << resident << '\t' << afterChanges
                  << '\n';
    }
}
} // namespace ensemblebench
