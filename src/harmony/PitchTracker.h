#pragma once

#include "engine/LowPassSections.h"

#include <cstdint>
#include <vector>

// Follows the note of a monophonic input (a voice, a solo instrument), 60 Hz to 1.5 kHz,
// for harmony that follows a key. The input is low-passed and decimated to about 8 kHz
// and analysed every 3 ms with YIN (the cumulative mean normalised difference, its
// difference function from one FFT cross-correlation, and a parabola through its dip).
// A frame counts only when its dip is deep enough and it holds neither a note's start
// nor its end; the held note moves only when the pitch is well past the half-way point
// to a neighbour and holds still there for two frames running, so vibrato up to a
// quarter tone either side, quick slides, silence and noise leave it where it is.
//
// prepare() allocates; reset() and process() never allocate, lock or wait, and the
// result does not depend on how the input is cut into blocks.
class PitchTracker
{
public:
    PitchTracker();
    ~PitchTracker();

    // Nothing the tracker keeps depends on the block size: any block of any size may
    // follow.
    void prepare (double sampleRate, int maxBlockSize);
    void reset() noexcept;
    void process (const float* mono, int numSamples) noexcept;

    // The held note as a MIDI note number, or -1 until the first one is heard.
    int currentNote() const noexcept { return heldNote; }
    // The latest pitch heard clearly, in Hz (0 until then).
    float currentFrequency() const noexcept { return frequency; }
    // How clear the latest frame's pitch was, 0 to 1: one minus the depth of its dip.
    float confidence() const noexcept { return latestConfidence; }
    // Whether the latest frame had a clear pitch.
    bool isVoiced() const noexcept { return voiced; }

    // Counts the held note's changes since reset(); compare with the last count seen.
    std::uint32_t noteChanges() const noexcept { return changes; }
    // Where the held note last changed, in input samples since reset() (-1 before the
    // first note): a block that sees the count move can tell the change's offset in it.
    std::int64_t lastChangePosition() const noexcept { return changePosition; }

    // The analysis's own sample rate and the input samples between two frames.
    double analysisRate() const noexcept { return workRate; }
    int hopInputSamples() const noexcept { return hop * decimation; }

    // Frames whose dip in the normalised difference goes below this have a clear pitch.
    static constexpr float voicingThreshold = 0.2f;
    // How far past the half-way point to the next note, in semitones, a pitch must go
    // before the held note follows it.
    static constexpr float noteHysteresis = 0.2f;
    // How far apart in semitones two frames' pitches may be and still count as one held
    // pitch: a wide vibrato moves a few cents between frames.
    static constexpr float steadyPitch = 0.12f;
    static constexpr float lowestFrequency = 55.0f, highestFrequency = 1700.0f;

private:
    void analyse() noexcept;
    float depthAt (int lag) const noexcept;
    void decide (bool clear, float pitchInSemitones) noexcept;
    void fft (float* re, float* im, bool inverse) const noexcept;

    double workRate = 0.0;
    int decimation = 1, decimationPhase = 0;
    static constexpr int numSections = 3;
    lowpass::Section antiAlias[numSections];

    // The analysis: the newest `window` samples against copies up to `maxLag` earlier.
    int window = 0, minLag = 0, maxLag = 0, length = 0, fftSize = 0, fftOrder = 0;
    int hop = 0, sinceAnalysis = 0;
    std::vector<float> history; // circular, `length` long
    int writeIndex = 0;
    std::vector<float> frame, re, im, difference, normalised;
    std::vector<double> squaresPrefix;
    std::vector<float> twiddleRe, twiddleIm, twiddleImInverse;
    std::vector<int> bitReversed;

    std::int64_t position = 0;
    int heldNote = -1, pendingNote = -1, pendingFrames = 0, framesToConfirm = 2;
    float frequency = 0.0f, latestConfidence = 0.0f, pendingPitch = 0.0f;
    bool voiced = false;
    std::uint32_t changes = 0;
    std::int64_t changePosition = -1;
    float silenceFloor = 0.0f;
};
