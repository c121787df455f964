#pragma once

#include "engine/LowPassSections.h"
#include "harmony/KeyboardHarmony.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

// Names the chord a band plays from its audio, as it plays: root and quality, from major,
// minor, dominant, major and minor sevenths, diminished, augmented, sus2 and sus4 on all
// twelve roots.
//
// - Chroma (Fujishima, "Realtime chord recognition of musical sound", ICMC 1999): the input
//   decimated to about 11 kHz, a Hann-windowed spectrum of 2048 points (0.19 s) every 512
//   (46 ms), each bin's energy laid on the pitch class it falls in, between 80 Hz and 2.5 kHz
//   for the chroma and 50 Hz to 250 Hz for the bass, with the band's tuning taken out: the energy-
//   weighted circular mean of where the spectrum's peaks lie between semitones, followed
//   slowly (as in Mauch & Dixon, "Approximate note transcription for the improved
//   identification of difficult chords", ISMIR 2010).
// - Both chromas are kept with a short memory (60 ms) on top of the frame's 0.19 s, so that
//   an arpeggio's notes, struck one after another and still sounding, add up to their chord,
//   while a new chord struck together is named within 250 ms.
// - Each chord's template (its tones, the root a little above the rest) is laid over the
//   chroma (cosine similarity), with a bonus where the bass chroma's strongest class is the
//   root; the chord is then followed through time by the forward pass of a hidden Markov
//   model whose chords keep themselves from frame to frame (Sheh & Ellis, "Chord segmentation
//   and recognition using EM-trained hidden Markov models", ISMIR 2003), online: the latest
//   frame's most likely chord. A frame in which a note starts (its energy doubled) is left out
//   of the model: the attack smears its spectrum over every class.
// - Silence, a single note (one class far above the rest) and noise (no template fits much
//   better than the chroma's own spread) name nothing, and the last chord heard stays.
//
// prepare() allocates; the rest never allocates, locks or waits.
class ChordRecognizer
{
public:
    enum Quality : int
    {
        major,
        minor,
        dominant7,
        major7,
        minor7,
        diminished,
        augmented,
        sus2,
        sus4,
        numQualities
    };

    struct Chord
    {
        int root = -1; // pitch class, -1 before any chord was heard
        Quality quality = major;

        bool operator== (const Chord& other) const noexcept
        {
            return root == other.root && (root < 0 || quality == other.quality);
        }
        bool operator!= (const Chord& other) const noexcept { return ! (*this == other); }
        // Its pitch classes, as harmony from a keyboard takes a chord.
        keyboardharmony::PitchClasses pitchClasses() const noexcept;
    };

    void prepare (double sampleRate);
    void reset() noexcept;

    // Takes a chunk of the band's audio (one channel: the mean of the sidechain's).
    void listen (const float* samples, int numSamples) noexcept;

    // The chord heard last; none (root -1) before the first.
    Chord chord() const noexcept { return current; }
    // The tuning the band plays at, in cents from A 440.
    double tuningCents() const noexcept { return 100.0 * tuning; }

    static constexpr int fftOrder = 11, fftSize = 1 << fftOrder, hop = 512;
    static constexpr int numChords = 12 * numQualities;

private:
    void analyseFrame() noexcept;
    static double bestTemplateShare (const std::array<double, 12>& classes) noexcept;
    void fft (std::complex<float>* data) const noexcept;

    int decimation = 4;
    double analysisRate = 12000.0;
    // A low-pass before the decimation.
    std::array<lowpass::Section, 2> antiAlias {};
    int phase = 0;

    std::vector<float> ring; // the latest fftSize decimated samples, circular
    int written = 0, sinceFrame = 0;
    std::vector<float> window;
    std::vector<std::complex<float>> spectrum, twiddles;
    std::vector<int> bitReversed;
    std::vector<float> power;

    std::array<double, 12> chroma {}, bass {};
    double tuning = 0.0; // in semitones
    std::complex<double> tuningSum { 0.0, 0.0 };
    double frameEnergy = 0.0, loudest = 0.0;

    std::array<double, numChords> belief {};
    Chord current;
};
