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
// - The spectrum: the input decimated to about 11 kHz, a Hann-windowed spectrum of 2048
//   points (0.19 s) every 512 (46 ms), its peaks placed between bins by a parabola and laid
//   on a spectrum of one bin a semitone from E1 to 2.5 kHz, with the band's tuning taken out:
//   the energy-weighted circular mean of where the peaks lie between semitones, followed
//   slowly (as in Mauch & Dixon, "Approximate note transcription for the improved
//   identification of difficult chords", ISMIR 2010). It is kept with a short memory (60 ms)
//   on top of the frame's 0.19 s, so that an arpeggio's notes, struck one after another and
//   still sounding, add up to their chord, while a new chord struck together is named soon.
// - Each chord's fit (analysis by synthesis on Mauch & Dixon's approximate transcription):
//   how much of that spectrum the chord's tones explain, in every octave, each note with
//   partials decaying as a string's or a pipe's (amplitudes 0.7^(h-1)), their amplitudes the
//   non-negative least-squares fit held to the chord's notes. A fifth above the bass that its
//   third partial covers counts as the chord's; what a chord's tones cannot explain (another
//   chord's third or seventh) counts against it. Each tone costs a little, so that a seventh
//   is named where its tone explains more than a triad's partials leave over; or where,
//   quieter than that, it stands out of what its triad leaves unexplained over what the
//   whole chord leaves at the classes outside it, and its root out of what the triad on its
//   third leaves (the cancellation of a fitted sound's partials before a further note is
//   looked for, as in Klapuri, "Multiple fundamental frequency estimation based on
//   harmonicity and spectral smoothness", IEEE TSAP 2003).
// - The bass on the root adds a little, which tells apart the chords of the same classes
//   (C sus2 and G sus4, the augmented triads): the bass is the lowest note whose fundamental
//   and second and third partials are heard in a spectrum of its own, decimated again to
//   about 2.8 kHz with a window twice as long (0.37 s), which tells apart the semitones of
//   the lowest octave; a pure tone an octave or two below a note (an organ's lower stops) has
//   no third partial and is no bass, nor is the last chord's bass once its octave is gone or
//   its third partial only rings on.
// - The chord is then followed through time by the forward pass of a hidden Markov model
//   whose chords keep themselves from frame to frame (Sheh & Ellis, "Chord segmentation and
//   recognition using EM-trained hidden Markov models", ISMIR 2003), online: the latest
//   frame's most likely chord. A frame in which a note starts (its energy doubled) is left
//   out of the model: the attack smears its spectrum over every class.
// - After a note starts, what was heard just before (the last chord's strings ringing on) is
//   taken out of what the chords are fitted to, fading over 0.3 s, but for the semitones
//   struck again (spectral subtraction with the onset's rising semitones kept) and what of
//   each semitone does not run on in phase from the two frames before the onset: a string
//   struck again, however softly, starts a new phase; one that rings on keeps turning as it
//   did (the phase prediction of complex-domain onset detection, Bello, Duxbury, Davies &
//   Sandler, "On the use of phase and energy for musical onset detection in the complex
//   domain", IEEE Signal Processing Letters 2004, carried from the onset to every later frame).
// - Silence, a single note (one class far above the rest of a chroma of the spectrum's peaks,
//   80 Hz to 2.5 kHz, as in Fujishima, "Realtime chord recognition of musical sound", ICMC
//   1999) and noise (no chord's tones hold much more of that chroma than their share) name
//   nothing, and the last chord heard stays.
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
    double fitChord (int chordIndex, double heardSquares) noexcept;
    void unexplained (int chordIndex, double heardMost, std::array<double, 12>& classes) const noexcept;
    static double standsOut (double own, double others) noexcept;
    static double bestTemplateShare (const std::array<double, 12>& classes) noexcept;
    void fft (std::complex<float>* data, int size, const std::vector<int>& order) const noexcept;
    double powerSpectrum (const std::vector<float>& samples, int next, const std::vector<float>& taper,
                          const std::vector<int>& order, std::vector<float>& powers) noexcept;
    int lowestBass (double heardMost) noexcept;

    int decimation = 4;
    double analysisRate = 12000.0;
    // A low-pass before the decimation.
    std::array<lowpass::Section, 2> antiAlias {};
    int phase = 0;

    std::vector<float> ring; // the latest fftSize decimated samples, circular
    int written = 0, sinceFrame = 0;
    // The bass's own spectrum: decimated again behind a low-pass of its own, its window twice as
    // long in time; and its peaks, one bin a semitone.
    std::array<lowpass::Section, 4> bassAntiAlias {};
    int bassPhase = 0, bassWritten = 0;
    std::vector<float> bassRing, bassWindow, bassPower;
    std::vector<int> bassBitReversed;
    std::vector<double> bassSemitones;
    std::vector<float> window;
    std::vector<std::complex<float>> spectrum, twiddles;
    std::vector<int> bitReversed;
    std::vector<float> power;
    // The notes' partials on a spectrum of one bin a semitone (bins by notes) and their Gram
    // matrix; the frame's spectrum, and what is heard (the spectrum remembered a little);
    // each note's projection on it; each chord's notes, how many, and their amplitudes in
    // its last fit.
    std::vector<double> dictionary, gram, semitones, heard, projections;
    // What is heard less what was heard before the last onset, fading; the latter; and the time
    // since that onset.
    std::vector<double> fresh, preOnset;
    double sinceOnset = 1.0e9;
    // The last two frames' spectra; from the two before the last onset, each bin as a partial
    // ringing on from then would be now, and how it turns from frame to frame; the frame's
    // peaks (bin, semitone, amplitude); and what of each semitone does not ring on, in this
    // frame and remembered as what is heard is.
    std::vector<std::complex<float>> lastSpectrum, spectrumBefore, foretold, turn;
    std::vector<int> peakBins;
    std::vector<double> peakPlaces, peakAmplitudes;
    int numPeaks = 0;
    std::vector<double> anew, heardAnew;
    std::vector<int> notesOfChord, chordNoteCounts;
    std::vector<double> chordAmounts;

    std::array<double, 12> chroma {};
    double tuning = 0.0; // in semitones
    std::complex<double> tuningSum { 0.0, 0.0 };
    double frameEnergy = 0.0, loudest = 0.0;

    std::array<double, numChords> belief {};
    Chord current;
};
