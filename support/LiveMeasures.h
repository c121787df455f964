#pragma once

#include "TrackerSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// What a singer on stage hears of the voices: how far they lag the input, how closely they
// follow its pitch, how soon they come in on a note and go out on a consonant. Shared by the
// tests and the benchmark, so the benchmark prints the figures the tests hold.
namespace livemeasures
{
// A tremolo of `hz`: the level swings between 1 - depth and 1.
inline void addTremolo (std::vector<float>& x, double rate, double hz = 6.0, double depth = 0.5)
{
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] *= (float) (1.0 - depth * (0.5 + 0.5 * std::sin (testsignals::twoPi * hz * (double) i / rate)));
}

// The mean square over the `seconds` up to each sample.
inline std::vector<double> envelope (const std::vector<float>& x, double rate, double seconds)
{
    const auto length = std::max<std::size_t> (1, (std::size_t) (seconds * rate));
    std::vector<double> e (x.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        sum += (double) x[i] * x[i];
        if (i >= length)
            sum -= (double) x[i - length] * x[i - length];
        e[i] = std::max (0.0, sum) / (double) length;
    }
    return e;
}

struct Delays
{
    double meanMs = 0.0, worstMs = 0.0;
};

// How far `voice` lags `input`, from their envelopes (25 ms mean squares): in each window of
// `windowSeconds` between `from` and `to`, the lag up to `longestSeconds` at which the two
// envelopes' shapes correlate best, placed between steps by a parabola.
inline std::vector<double> envelopeLagsMs (const std::vector<float>& input, const std::vector<float>& voice,
                                           double rate, std::size_t from, std::size_t to, double windowSeconds = 0.5,
                                           double longestSeconds = 0.08)
{
    const auto in = envelope (input, rate, 0.025), out = envelope (voice, rate, 0.025);
    constexpr int step = 8; // the envelopes hold nothing faster than 40 Hz
    const auto window = (std::size_t) (windowSeconds * rate) / step;
    const auto longest = (int) (longestSeconds * rate) / step;
    std::vector<double> lags;
    for (auto start = from; start + (window + (std::size_t) longest) * step <= to; start += window * step)
    {
        // Shapes only: each window's mean taken away.
        auto mean = [&] (const std::vector<double>& e, std::size_t at)
        {
            double sum = 0.0;
            for (std::size_t k = 0; k < window; ++k)
                sum += e[at + k * step];
            return sum / (double) window;
        };
        const auto inMean = mean (in, start);
        std::vector<double> score ((std::size_t) longest + 1);
        for (int lag = 0; lag <= longest; ++lag)
        {
            const auto at = start + (std::size_t) lag * step;
            const auto outMean = mean (out, at);
            double cross = 0.0, inPower = 0.0, outPower = 0.0;
            for (std::size_t k = 0; k < window; ++k)
            {
                const auto a = in[start + k * step] - inMean, b = out[at + k * step] - outMean;
                cross += a * b, inPower += a * a, outPower += b * b;
            }
            score[(std::size_t) lag] = cross / std::sqrt (inPower * outPower + 1e-300);
        }
        const auto best = (int) (std::max_element (score.begin(), score.end()) - score.begin());
        double offset = 0.0;
        if (best > 0 && best < longest)
        {
            const auto a = score[(std::size_t) best - 1], b = score[(std::size_t) best],
                       c = score[(std::size_t) best + 1];
            offset = (a - 2.0 * b + c) < 0.0 ? 0.5 * (a - c) / (a - 2.0 * b + c) : 0.0;
        }
        lags.push_back ((best + offset) * step * 1000.0 / rate);
    }
    return lags;
}

// The mean and the worst of those lags.
inline Delays envelopeDelays (const std::vector<float>& input, const std::vector<float>& voice, double rate,
                              std::size_t from, std::size_t to, double windowSeconds = 0.5,
                              double longestSeconds = 0.08)
{
    Delays delays;
    const auto lags = envelopeLagsMs (input, voice, rate, from, to, windowSeconds, longestSeconds);
    for (const auto ms : lags)
    {
        delays.meanMs += ms;
        delays.worstMs = std::max (delays.worstMs, ms);
    }
    if (! lags.empty())
        delays.meanMs /= (double) lags.size();
    return delays;
}

// The pitch, as a MIDI note number with its fraction, of the `window` samples from `at`, near
// `expectedNote` (within three semitones): the lag where the window best repeats itself, placed
// between samples by a parabola.
inline double pitchNear (const float* x, int window, double rate, double expectedNote)
{
    const auto period = rate / trackersignals::frequencyOf (expectedNote);
    const auto shortest = (int) std::floor (period * std::pow (2.0, -3.0 / 12.0));
    const auto longest = (int) std::ceil (period * std::pow (2.0, 3.0 / 12.0));
    std::vector<double> d ((std::size_t) (longest - shortest + 1));
    for (int lag = shortest; lag <= longest; ++lag)
    {
        double sum = 0.0;
        for (int j = 0; j < window; ++j)
        {
            const auto diff = (double) x[j] - x[j + lag];
            sum += diff * diff;
        }
        d[(std::size_t) (lag - shortest)] = sum;
    }
    const auto best = (int) (std::min_element (d.begin(), d.end()) - d.begin());
    double offset = 0.0;
    if (best > 0 && best + 1 < (int) d.size())
    {
        const auto a = d[(std::size_t) best - 1], b = d[(std::size_t) best], c = d[(std::size_t) best + 1];
        offset = (a - 2.0 * b + c) > 0.0 ? 0.5 * (a - c) / (a - 2.0 * b + c) : 0.0;
    }
    const auto lag = shortest + best + offset;
    return 69.0 + 12.0 * std::log2 (rate / lag / 440.0);
}

// How closely the voice follows the input's pitch moved by `shiftSemitones`: the RMS in cents of
// the difference between the two, each measured every 5 ms between `from` and `to` over the
// same span of time: 30 ms or three periods of the lower of the two, whichever is longer, and
// the input's period beyond. A window is compared with itself a period on, so the voice's
// window is shorter or longer by the difference of the two periods.
inline double followingErrorCents (const std::vector<float>& input, const std::vector<float>& voice, double rate,
                                   std::size_t from, std::size_t to, double note, double shiftSemitones)
{
    const auto lower = trackersignals::frequencyOf (note + std::min (0.0, shiftSemitones));
    const auto window = (int) std::max (0.03 * rate, 3.0 * rate / lower);
    const auto voiceWindow = window + (int) std::lround (rate / trackersignals::frequencyOf (note) -
                                                         rate / trackersignals::frequencyOf (note + shiftSemitones));
    const auto hop = (std::size_t) (0.005 * rate);
    const auto longestLag =
        (std::size_t) (rate / trackersignals::frequencyOf (note + std::min (0.0, shiftSemitones) - 3.0)) + 2;
    double sum = 0.0;
    int count = 0;
    for (auto at = from; at + (std::size_t) std::max (window, voiceWindow) + longestLag < to; at += hop)
    {
        const auto heard = pitchNear (input.data() + at, window, rate, note);
        const auto sung = pitchNear (voice.data() + at, voiceWindow, rate, note + shiftSemitones);
        const auto cents = 100.0 * (sung - heard - shiftSemitones);
        sum += cents * cents;
        ++count;
    }
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

// The largest step from one sample to the next over [from, to): a click shows as one far
// larger than the signal's own.
inline float largestStep (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    float largest = 0.0f;
    for (auto i = from + 1; i < std::min (to, x.size()); ++i)
        largest = std::max (largest, std::abs (x[i] - x[i - 1]));
    return largest;
}

// Samples from `onset` until the voice is at `targetNote` (within `cents`) and stays there
// until `until`: its pitch over each window of two of its periods (at least 3 ms), placed at the
// window's start, measured every half millisecond. -1 if it is never there to the end.
inline std::int64_t timeToPitch (const std::vector<float>& voice, double rate, std::size_t onset, std::size_t until,
                                 double targetNote, double cents = 30.0)
{
    const auto period = rate / (440.0 * std::pow (2.0, (targetNote - 69.0) / 12.0));
    const auto window = (std::size_t) std::max (2.0 * period, 0.003 * rate);
    const auto step = std::max ((std::size_t) 1, (std::size_t) (0.0005 * rate));
    std::int64_t from = -1;
    for (auto t = onset; t + window <= std::min (until, voice.size()); t += step)
    {
        const auto p = pitchNear (voice.data() + t, (int) window, rate, targetNote);
        if (std::abs (p - targetNote) * 100.0 > cents)
            from = -1;
        else if (from < 0)
            from = (std::int64_t) (t - onset);
    }
    return from;
}

// The level the voice settles at over [from, to): the median of its 5 ms mean squares.
inline double settledLevel (const std::vector<double>& e, std::size_t from, std::size_t to)
{
    std::vector<double> part (e.begin() + (std::ptrdiff_t) from, e.begin() + (std::ptrdiff_t) to);
    std::nth_element (part.begin(), part.begin() + (std::ptrdiff_t) part.size() / 2, part.end());
    return part[part.size() / 2];
}

// Samples from `onset` until the voice's 5 ms level first reaches half (-6 dB) of `settled`,
// or -1 if it never does before `until`.
inline std::int64_t timeToSound (const std::vector<double>& e, std::size_t onset, std::size_t until, double settled)
{
    for (auto i = onset; i < until; ++i)
        if (e[i] >= 0.25 * settled)
            return (std::int64_t) (i - onset);
    return -1;
}

// Samples from `start` until the voice's 2 ms level falls to -20 dB of `settled` and stays
// there until `until`; -1 if it does not.
inline std::int64_t timeToFall (const std::vector<double>& e, std::size_t start, std::size_t until, double settled)
{
    std::int64_t fallen = -1;
    for (auto i = start; i < until; ++i)
    {
        if (e[i] > 0.01 * settled)
            fallen = -1;
        else if (fallen < 0)
            fallen = (std::int64_t) (i - start);
    }
    return fallen;
}
} // namespace livemeasures
