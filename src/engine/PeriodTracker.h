#pragma once

#include "engine/LowPassSections.h"

#include <algorithm>
#include <vector>

// Finds the period of a monophonic input (a voice, a solo instrument) every millisecond,
// for the pitch-synchronous voices of the Live engine, and says whether the input has one
// at all.
//
// Two steps each frame:
// - YIN (de Cheveigné & Kawahara, "YIN, a fundamental frequency estimator for speech and
//   music", JASA 2002) on the input low-passed and decimated to about 8 kHz, over two
//   periods of the lowest note (70 Hz, 28.6 ms): the newest period's worth of samples
//   against copies of it up to one lowest period earlier. It picks the period without
//   octave errors.
// - The same difference at the full rate, for lags around that period only, over the
//   newest period (at least 3 ms): where its dip lies to a fraction of a sample, and how
//   clear it is. A consonant, a breath or the end of a note fills this short window within
//   a few milliseconds, so the input stops counting as voiced soon after it stops being so.
//
// The input counts as voiced once two frames running agree on a clear period, and stops at
// the first frame that has none.
//
// prepare() allocates; reset() and process() never allocate, lock or wait, and the result
// does not depend on how the input is cut into blocks.
class PeriodTracker
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;

    // Takes one sample; true when a frame was analysed on it (the period or the voicing
    // may then have changed).
    bool push (float sample) noexcept;

    // The period in samples at the full rate: the latest clear one (0 before any).
    double period() const noexcept { return currentPeriod; }
    bool isVoiced() const noexcept { return voiced; }

    // How far behind the newest sample the middle of what a frame measured a period on lies:
    // the newest window against the one a period before it.
    double centreLagFor (double period) const noexcept
    {
        return 0.5 * (std::max (period, (double) minFineWindow) + period);
    }
    // The most input a note's period can take to count as voiced from its first sample: the
    // coarse window and a lowest period before it, and two frames to agree.
    int longestOnsetDelay() const noexcept { return (2 * maxLag + 2 * hop) * decimation; }
    // Input samples from one frame to the next.
    int frameHop() const noexcept { return hop * decimation; }

    static constexpr double lowestFrequency = 70.0, highestFrequency = 1500.0;
    // The YIN dip below which a frame's period counts (the paper's absolute threshold).
    static constexpr float yinThreshold = 0.2f;
    // The full-rate dip, as a share of the two windows' energy, below which the newest
    // period repeats the one before it: a harmonics-to-noise ratio of about 7.5 dB, which a
    // breathy sung vowel still has and a consonant has not.
    static constexpr float repeatThreshold = 0.15f;

private:
    void analyse() noexcept;
    // The coarse period in decimated samples, or 0 without a clear one.
    double coarsePeriod() noexcept;
    // The period refined at the full rate around a coarse one; 0 when the newest period
    // does not repeat the one before.
    double finePeriod (double around) noexcept;
    float decimatedAt (int age) const noexcept
    {
        return decimated[(std::size_t) ((decimatedWrite - 1 - age) & decimatedMask)];
    }
    float fullAt (int age) const noexcept { return full[(std::size_t) ((fullWrite - 1 - age) & fullMask)]; }
    // Over the newest `window` full-rate samples: their squared difference from those `lag`
    // earlier, and the energy of the stretch that starts `age` samples back.
    double differenceAt (int lag, int window) const noexcept;
    double energyAt (int age, int window) const noexcept;

    static constexpr int numSections = 2;
    lowpass::Section antiAlias[numSections];
    int decimation = 1, decimationPhase = 0;
    double workRate = 0.0;

    // Decimated history for YIN; full-rate history for the refinement. Both circular,
    // powers of two long.
    std::vector<float> decimated, full;
    int decimatedWrite = 0, decimatedMask = 0, fullWrite = 0, fullMask = 0;
    std::vector<float> difference;

    int maxLag = 0, minLag = 0, hop = 0, sinceFrame = 0, minFineWindow = 0;
    // The period of the highest note, at the full rate.
    int shortestFullPeriod = 0;
    float silenceFloor = 0.0f;

    double currentPeriod = 0.0, candidatePeriod = 0.0;
    bool voiced = false;
};
