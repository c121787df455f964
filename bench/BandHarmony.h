#pragma once

#include "BenchTiming.h"
#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "harmony/ChordRecognizer.h"
#include "harmony/KeyboardHarmony.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// What hearing the band costs: the chord recognizer alone on a sidechain's audio, and the
// plug-in in Sidechain mode against the same plug-in in Chord mode with no key held (which
// follows the note sung and glides the same way, but hears no band) and with MIDI off, a stereo
// Studio instance. For morvane-bench --band.
namespace bandharmony
{
// Thirty seconds of a keyboard's chords, a new one every 1.5 s: the root in the bass and the
// tones above, each a keyboard's note struck with the chord.
inline std::vector<float> chords (double rate)
{
    const int progression[][4] = { { 48, 60, 64, 67 }, { 45, 60, 64, 69 }, { 41, 60, 64, 69 }, { 43, 59, 62, 67 } };
    const auto chordLength = (std::size_t) (1.5 * rate);
    std::vector<float> band (20 * chordLength, 0.0f);
    for (std::size_t c = 0; c < 20; ++c)
        for (const auto note : progression[c % 4])
            testsignals::addKeyboardNote (band, c * chordLength, chordLength,
                                          440.0 * std::pow (2.0, (note - 69) / 12.0), rate);
    return band;
}

// The least CPU of three runs of `run`, in seconds a second of `seconds` of audio.
template <typename Run>
double leastCpu (double seconds, Run&& run)
{
    auto best = 1.0e9;
    for (int r = 0; r < 3; ++r)
    {
        const benchtiming::MeasuredStretch stretch;
        run();
        best = std::min (best, stretch.cpuSeconds());
    }
    return best / seconds;
}

// A stereo instance on Studio with a stereo sidechain playing the band, MIDI as given.
inline double pluginCpu (const std::vector<float>& band, double rate, keyboardharmony::Mode mode)
{
    const auto voice = testsignals::harmonicTone (220.0, rate, band.size(), 8, 0.3f);
    return leastCpu ((double) band.size() / rate,
                     [&]
                     {
                         auto processor = std::make_unique<QBMorvaneAudioProcessor>();
                         testhost::setChannels (*processor, 2, 2, 2);
                         testhost::setParameter (*processor, midiID, (float) mode);
                         processor->prepareToPlay (rate, 512);
                         juce::AudioBuffer<float> block (4, 512);
                         juce::MidiBuffer midi;
                         for (std::size_t pos = 0; pos + 512 <= band.size(); pos += 512)
                         {
                             for (int ch = 0; ch < 2; ++ch)
                             {
                                 block.copyFrom (ch, 0, voice.data() + pos, 512);
                                 block.copyFrom (2 + ch, 0, band.data() + pos, 512);
                             }
                             processor->processBlock (block, midi);
                         }
                     });
}

inline void printTable()
{
    std::printf ("### Harmony from the band: CPU\n\n");
    std::printf ("Seconds of the audio thread per second of audio, the least of three runs: the recognizer alone on "
                 "30 s of a keyboard's chords (blocks of 512), and a stereo instance on Studio with a stereo "
                 "sidechain playing them, with MIDI on Sidechain, on Chord with no key held (the voices follow the "
                 "note sung and glide as they do on Sidechain), and off. The last column is the recognizer's cost "
                 "against the plug-in's with MIDI off.\n\n");
    std::printf ("| rate | recognizer alone | plug-in, Sidechain | plug-in, Chord | plug-in, MIDI off | recognizer "
                 "against the plug-in |\n|---|---|---|---|---|---|\n");
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto band = chords (rate);
        const auto alone = leastCpu ((double) band.size() / rate,
                                     [&]
                                     {
                                         ChordRecognizer recognizer;
                                         recognizer.prepare (rate);
                                         for (std::size_t pos = 0; pos + 512 <= band.size(); pos += 512)
                                             recognizer.listen (band.data() + pos, 512);
                                     });
        const auto sidechain = pluginCpu (band, rate, keyboardharmony::Mode::sidechain);
        const auto chord = pluginCpu (band, rate, keyboardharmony::Mode::chord);
        const auto off = pluginCpu (band, rate, keyboardharmony::Mode::off);
        std::printf ("| %.1f kHz | %.4f | %.4f | %.4f | %.4f | %.1f %% |\n", rate / 1000.0, alone, sidechain, chord,
                     off, 100.0 * alone / off);
    }
}
} // namespace bandharmony
