#include "engine/PeriodTracker.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double targetAnalysisRate = 8000.0;
constexpr double hopSeconds = 0.001;
constexpr double minFineSeconds = 0.003;
// Quieter than -60 dBFS RMS is silence, whatever its period.
constexpr double silenceMeanSquare = 1.0e-6;
// Two frames running agree on a period within this share of it before a note counts.
constexpr double agreement = 0.03;
constexpr float antiDenormal = 1.0e-18f;

int powerOfTwoAtLeast (int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// The vertex of the parabola through three equally spaced values, as an offset from the
// middle one in -0.5 ... 0.5.
double parabolaOffset (double before, double at, double after) noexcept
{
    // With values 4, 1, 2 the curvature is 4 and the offset 0.5 * 2 / 4 = 0.25, towards the lower
    // neighbour. A flat or upward-bulging triple has no minimum, so it gets 0.
    const auto curvature = before - 2.0 * at + after;
    if (! (curvature > 0.0))
        return 0.0;
    return std::clamp (0.5 * (before - after) / curvature, -0.5, 0.5);
}
} // namespace

void PeriodTracker::prepare (double sampleRate)
{
    decimation = std::max (1, (int) std::lround (sampleRate / targetAnalysisRate));
    workRate = sampleRate / decimation;

    // A fourth-order Butterworth low-pass at 0.3 of the analysis rate keeps what folds back
    // into the band the analysis looks at 30 dB or more down.
    const auto w0 = 2.0 * pi * 0.3 * workRate / sampleRate;
    for (int s = 0; s < numSections; ++s)
        antiAlias[s] = decimation == 1 ? lowpass::Section {} : lowpass::butterworthSection (s, numSections, w0);

    maxLag = (int) std::ceil (workRate / lowestFrequency) + 1;
    minLag = std::max (2, (int) std::floor (workRate / highestFrequency));
    shortestFullPeriod = (int) std::floor (sampleRate / highestFrequency);
    hop = std::max (1, (int) std::lround (workRate * hopSeconds));
    minFineWindow = (int) std::lround (sampleRate * minFineSeconds);
    silenceFloor = (float) silenceMeanSquare;

    decimated.assign ((std::size_t) powerOfTwoAtLeast (2 * maxLag + 2), 0.0f);
    decimatedMask = (int) decimated.size() - 1;
    // The refinement reads its window plus the longest lag it tries.
    const auto longestFine = (maxLag + 2) * decimation + 2;
    full.assign ((std::size_t) powerOfTwoAtLeast (longestFine + std::max (longestFine, minFineWindow) + 4), 0.0f);
    fullMask = (int) full.size() - 1;
    difference.assign ((std::size_t) maxLag + 1, 0.0f);
    reset();
}

void PeriodTracker::reset() noexcept
{
    for (auto& section : antiAlias)
        section.z1 = section.z2 = 0.0f;
    std::fill (decimated.begin(), decimated.end(), 0.0f);
    std::fill (full.begin(), full.end(), 0.0f);
    decimatedWrite = fullWrite = 0;
    decimationPhase = sinceFrame = 0;
    currentPeriod = candidatePeriod = 0.0;
    voiced = false;
}

bool PeriodTracker::push (float sample) noexcept
{
    if (decimated.empty())
        return false;
    full[(std::size_t) (fullWrite & fullMask)] = sample;
    fullWrite = (fullWrite + 1) & fullMask;

    // The tiny offset keeps the filters' states from decaying into slow denormal numbers during
    // silence.
    auto y = sample + antiDenormal;
    for (auto& section : antiAlias)
        y = section.process (y);
    if (++decimationPhase < decimation)
        return false;
    decimationPhase = 0;
    decimated[(std::size_t) (decimatedWrite & decimatedMask)] = y;
    decimatedWrite = (decimatedWrite + 1) & decimatedMask;
    if (++sinceFrame < hop)
        return false;
    sinceFrame = 0;
    analyse();
    return true;
}

void PeriodTracker::analyse() noexcept
{
    const auto coarse = coarsePeriod();
    const auto fine = coarse > 0.0 ? finePeriod (coarse * decimation) : 0.0;
    if (fine <= 0.0)
    {
        // currentPeriod keeps its last clear value, but the candidate is cleared, so voicing again
        // takes two fresh frames.
        voiced = false;
        candidatePeriod = 0.0;
        return;
    }
    if (! voiced)
    {
        // After a candidate of 200 samples, 205 agrees (2.5 %) and 207 does not (3.5 %). The
        // candidate is replaced either way, so the comparison is between neighbouring frames; once
        // voiced, the period may jump freely.
        const auto agrees = candidatePeriod > 0.0 && std::abs (fine / candidatePeriod - 1.0) < agreement;
        candidatePeriod = fine;
        if (! agrees)
            return;
        voiced = true;
    }
    currentPeriod = fine;
}

double PeriodTracker::coarsePeriod() noexcept
{
    // The newest maxLag samples against the same many up to maxLag earlier.
    const auto window = maxLag;
    double energy = 0.0;
    for (int j = 0; j < window; ++j)
        energy += (double) decimatedAt (j) * decimatedAt (j);
    if (energy < silenceFloor * window)
        return 0.0;

    for (int lag = 1; lag <= maxLag; ++lag)
    {
        float sum = 0.0f;
        for (int j = 0; j < window; ++j)
        {
            const auto d = decimatedAt (j) - decimatedAt (j + lag);
            sum += d * d;
        }
        difference[(std::size_t) lag] = sum;
    }

    // The cumulative mean normalised difference, in place.
    double running = 0.0;
    difference[0] = 1.0f;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        running += difference[(std::size_t) lag];
        // Dividing by the mean of the differences so far keeps short lags near 1, where
        // neighbouring samples differ little whatever the period. `running` takes in the raw value
        // before it is overwritten.
        difference[(std::size_t) lag] = running > 0.0 ? (float) (difference[(std::size_t) lag] * lag / running) : 1.0f;
    }

    // The first dip below the threshold, down to its bottom.
    for (int lag = minLag; lag < maxLag; ++lag)
    {
        // Multiples of the period dip as well, so the search stops at the first dip, not the
        // deepest. Staying below maxLag leaves a right neighbour for the parabola.
        if (difference[(std::size_t) lag] >= yinThreshold)
            continue;
        while (lag + 1 < maxLag && difference[(std::size_t) lag + 1] < difference[(std::size_t) lag])
            ++lag;
        return lag + parabolaOffset (difference[(std::size_t) lag - 1], difference[(std::size_t) lag],
                                     difference[(std::size_t) lag + 1]);
    }
    return 0.0;
}

double PeriodTracker::differenceAt (int lag, int window) const noexcept
{
    double sum = 0.0;
    for (int j = 0; j < window; ++j)
    {
        const auto d = fullAt (j) - fullAt (j + lag);
        sum += (double) d * d;
    }
    return sum;
}

double PeriodTracker::energyAt (int age, int window) const noexcept
{
    double energy = 0.0;
    for (int j = 0; j < window; ++j)
        energy += (double) fullAt (j + age) * fullAt (j + age);
    return energy;
}

double PeriodTracker::finePeriod (double around) noexcept
{
    const auto lowest = std::max (2, (int) std::floor (around) - decimation - 1);
    const auto highest = (int) std::ceil (around) + decimation + 1;
    const auto window = std::max ((int) std::lround (around), minFineWindow);

    const auto newestEnergy = energyAt (0, window);
    if (newestEnergy < silenceFloor * window)
        return 0.0;

    // The difference at lowest - 1 ... highest + 1, so that the bottom has neighbours.
    double best = 0.0, before = 0.0, after = 0.0;
    int bestLag = -1;
    double previous = 0.0, beforePrevious = 0.0;
    for (int lag = lowest - 1; lag <= highest + 1; ++lag)
    {
        const auto sum = differenceAt (lag, window);
        if (lag >= lowest + 1 && lag - 1 <= highest && (bestLag < 0 || previous < best))
        {
            bestLag = lag - 1;
            best = previous;
            before = beforePrevious;
            after = sum;
        }
        beforePrevious = previous;
        previous = sum;
    }
    if (bestLag < 0)
        return 0.0;

    if (best > repeatThreshold * (newestEnergy + energyAt (bestLag, window)))
        return 0.0;

    // A note above the range repeats at half the lag found too: the lag is its octave below
    // (or lower), not its period, and the input has no period here.
    const auto half = (int) std::lround (0.5 * bestLag);
    if (half < shortestFullPeriod &&
        differenceAt (half, window) <= repeatThreshold * (newestEnergy + energyAt (half, window)))
        return 0.0;
    return bestLag + parabolaOffset (before, best, after);
}
