// Engine benchmark (never part of the tests): cost of processBlock against four bare
// stretchers, the cost of an interval rebuild, and each voice's measured delay.
#include "PluginProcessor.h"
#include "ProcessorFixture.h"
#include "ReferenceStretch.h"
#include "TestSignals.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int seconds = 20;

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

double wallSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

// Music-like: a harmonic tone with vibrato moving through a scale, a little noise and
// a tick every half second.
std::vector<float> musicLike (int length, unsigned seed)
{
    std::vector<float> out ((size_t) length);
    const auto noise = testsignals::noise ((size_t) length, seed, 0.02f);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;
        const auto f0 =
            220.0 * std::pow (2.0, (double) ((int) (t * 2.0) % 8) / 12.0) * (1.0 + 0.005 * std::sin (6.0 * t));
        phase += testsignals::twoPi * f0 / rate;
        double s = 0.0;
        for (int h = 1; h <= 8; ++h)
            s += std::sin (h * phase) / h;
        const auto tick = (i % 24000) < 400 ? 0.3 * std::exp (-(i % 24000) / 80.0) * noise[(size_t) i] / 0.02 : 0.0;
        out[(size_t) i] = (float) (0.25 * s + tick) + noise[(size_t) i];
    }
    return out;
}

double processorCpu (const juce::AudioBuffer<float>& input)
{
    auto processor = testhost::makePrepared (rate, block, 2);
    juce::AudioBuffer<float> work (input);
    juce::MidiBuffer midi;
    const auto start = threadCpuSeconds();
    for (int pos = 0; pos + block <= work.getNumSamples(); pos += block)
    {
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), 2, pos, block);
        processor->processBlock (view, midi);
    }
    return threadCpuSeconds() - start;
}

double bareStretcherCpu (const juce::AudioBuffer<float>& input)
{
    using RBS = RubberBand::RubberBandStretcher;
    const auto options = FastRubberBandPitchShifter::stretcherOptionsForRate ((int) rate);
    std::vector<std::unique_ptr<RBS>> stretchers;
    for (int ch = 0; ch < 2; ++ch)
        for (auto scale : { QBMorvaneAudioProcessor::lowVoiceScale (11), QBMorvaneAudioProcessor::highVoiceScale (6) })
        {
            stretchers.push_back (std::make_unique<RBS> ((size_t) rate, 1, options, 1.0, 1.0));
            stretchers.back()->setPitchScale (scale);
        }
    std::vector<float> out (8192);
    const auto start = threadCpuSeconds();
    for (int pos = 0; pos + block <= input.getNumSamples(); pos += block)
        for (size_t s = 0; s < stretchers.size(); ++s)
        {
            const float* in[] = { input.getReadPointer ((int) s / 2, pos) };
            stretchers[s]->process (in, block, false);
            float* o[] = { out.data() };
            while (stretchers[s]->available() > 0)
                stretchers[s]->retrieve (o, std::min<size_t> ((size_t) stretchers[s]->available(), out.size()));
        }
    return threadCpuSeconds() - start;
}

void rebuildTimes (double sampleRate, int blockSize)
{
    auto processor = testhost::makePrepared (sampleRate, blockSize, 2);
    juce::AudioBuffer<float> work (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> times;
    for (int i = 0; i < 50; ++i)
    {
        for (int warm = 0; warm < 4; ++warm)
        {
            work.clear();
            processor->processBlock (work, midi);
        }
        testhost::setParameter (*processor, hiIntervalID, (float) (i % 12));
        const auto start = wallSeconds();
        processor->processBlock (work, midi);
        times.push_back (wallSeconds() - start);
    }
    std::sort (times.begin(), times.end());
    const auto period = blockSize / sampleRate;
    std::printf (
        "  %6.0f Hz, %4d-sample blocks: median %.2f ms, worst %.2f ms; block period %.2f ms (worst / period %.1f)\n",
        sampleRate, blockSize, times[25] * 1e3, times.back() * 1e3, period * 1e3, times.back() / period);
}

// The lag at which the processor's voice best matches the bare stretcher's output.
void voiceDelays()
{
    const int length = (int) rate * 3;
    const auto noise = testsignals::noise ((size_t) length, 9, 0.3f);
    for (bool low : { true, false })
    {
        auto processor = testhost::makePrepared (rate, block, 1);
        testhost::setParameter (*processor, low ? hiVolID : loVolID, -60.0f);
        juce::AudioBuffer<float> io (1, length);
        io.copyFrom (0, 0, noise.data(), length);
        const auto out = testhost::run (*processor, io, block);

        const auto ref = referenceStretch (
            (int) rate, low ? QBMorvaneAudioProcessor::lowVoiceScale (11) : QBMorvaneAudioProcessor::highVoiceScale (6),
            noise);

        const auto latency = processor->getLatencySamples();
        int best = 0;
        double bestCorr = -1.0;
        for (int lag = 0; lag < 2 * latency; ++lag)
        {
            double c = 0.0;
            for (int i = 20000; i < 60000; ++i)
                c += (double) out.getSample (0, i) * ref[(size_t) (i - lag)];
            if (c > bestCorr)
                bestCorr = c, best = lag;
        }
        std::printf ("  %s voice: measured delay %d samples, reported latency %d: difference %d samples (%.3f ms)\n",
                     low ? "low " : "high", best, latency, best - latency, 1000.0 * (best - latency) / rate);
    }
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int length = (int) rate * seconds;
    juce::AudioBuffer<float> input (2, length);
    input.copyFrom (0, 0, musicLike (length, 1).data(), length);
    input.copyFrom (1, 0, musicLike (length, 2).data(), length);

    std::printf ("Morvane engine benchmark: stereo, %.0f Hz, %d-sample blocks, %d s of music-like audio, defaults\n",
                 rate, block, seconds);
    const auto morvane = processorCpu (input);
    const auto floor = bareStretcherCpu (input);
    std::printf ("  processBlock: %.4f CPU s per s of audio (%.1fx real time)\n", morvane / seconds, seconds / morvane);
    std::printf ("  four bare stretchers: %.4f CPU s per s of audio (%.1fx real time)\n", floor / seconds,
                 seconds / floor);
    std::printf ("  Morvane / floor: %.3f\n", morvane / floor);

    std::printf ("Interval rebuild (stereo: four new stretchers), 50 rebuilds each:\n");
    for (double r : { 44100.0, 48000.0, 96000.0 })
        for (int b : { 64, 512 })
            rebuildTimes (r, b);

    std::printf ("Voice alignment at %.0f Hz (cross-correlation with a bare stretcher's output):\n", rate);
    voiceDelays();
    return 0;
}
