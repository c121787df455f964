// morvane-make-demo: writes the demo input the README's main job harmonizes — a short
// sung-like phrase (harmonic tones with vibrato), a little breath noise and a few
// percussive transients. Deterministic: the same file every time, no downloads.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

struct Note
{
    // Start and length are in seconds; midi is a note number that may be fractional, since the
    // pitch formula takes any value.
    double start, length, midi;
};

// A phrase in D minor, about eight seconds.
const Note phrase[] = { { 0.00, 0.45, 62 }, { 0.50, 0.45, 65 }, { 1.00, 0.90, 69 }, { 2.00, 0.45, 67 },
                        { 2.50, 0.45, 65 }, { 3.00, 0.45, 64 }, { 3.50, 1.20, 62 }, { 5.00, 0.45, 57 },
                        { 5.50, 0.45, 60 }, { 6.00, 0.45, 62 }, { 6.50, 1.30, 65 } };

// Running state of the noise generator. Breath noise and ticks draw from it in turn, so changing
// the number or order of draws changes all the noise after that point.
unsigned seed = 12345u;
float nextNoise()
{
    // Unsigned overflow wraps, which this recurrence relies on.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly and map to -1 up to just below 1.
    return (float) (seed >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: morvane-make-demo OUTPUT.wav\n");
        return 2;
    }

    const int length = (int) (8.0 * rate);
    juce::AudioBuffer<float> audio (2, length);
    audio.clear();

    for (const auto& note : phrase)
    {
        // Equal temperament around A = 440 Hz at note 69: note 57 is twelve below, so 220 Hz.
        const auto f0 = 440.0 * std::pow (2.0, (note.midi - 69.0) / 12.0);
        const int first = (int) (note.start * rate), count = (int) (note.length * rate);
        double phase = 0.0;
        for (int i = 0; i < count && first + i < length; ++i)
        {
            const auto t = i / rate;
            // Ramps of 30 ms in and 80 ms out prevent clicks. A 0.45 s note starts fading at t =
            // 0.37.
            const auto attack = std::min (1.0, t / 0.03), release = std::min (1.0, (note.length - t) / 0.08);
            const auto vibrato = 1.0 + 0.006 * std::sin (twoPi * 5.5 * t) * std::min (1.0, t / 0.3);
            // Summing the phase keeps the wave continuous while the vibrato bends the frequency.
            phase += twoPi * f0 * vibrato / rate;
            double s = 0.0;
            for (int h = 1; h <= 10; ++h)
                s += std::sin (h * phase) / (h * (1.0 + 0.15 * h)); // a soft, vowel-like spectrum
            const auto v = (float) (0.28 * s * attack * std::max (0.0, release));
            audio.addSample (0, first + i, v);
            audio.addSample (1, first + i, v * 0.9f);
        }
    }

    // Breath noise under everything, and a percussive tick on every beat.
    for (int i = 0; i < length; ++i)
    {
        const auto n = 0.01f * nextNoise();
        audio.addSample (0, i, n);
        // A second draw gives the right channel its own noise, unlike the ticks, which share one.
        audio.addSample (1, i, 0.01f * nextNoise());
    }
    // The last tick starts at 7 s and lasts 50 ms, so it needs no bounds check in the 8 s buffer.
    for (double beat = 0.0; beat < 8.0; beat += 1.0)
        for (int i = 0, first = (int) (beat * rate); i < 2400; ++i)
        {
            const auto decay = (float) std::exp (-i / 300.0);
            const auto click = 0.35f * decay * nextNoise();
            audio.addSample (0, first + i, click);
            audio.addSample (1, first + i, click);
        }

    const juce::File target (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));
    // FileOutputStream appends to an existing file, so an old one has to go first.
    target.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (target), rate, 2, 24, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, length))
    {
        std::fprintf (stderr, "morvane-make-demo: cannot write %s\n", target.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
