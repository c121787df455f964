#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <vector>

// By what factor a voice's formants were moved from the input it was made from: the warp of
// frequency that best lays the input's long-term spectral envelope over the voice's. A voice
// that was only resampled by r has its formants moved by r; one whose formants were kept
// measures 1, whatever note it sings. No JUCE here: programs that do not link the shared
// code's DSP use it too.
//
// The envelope is read only where a voice has partials: the energy of each harmonic band of
// each voiced frame, joined by straight lines in dB, averaged over the frames. A cepstrally
// smoothed log spectrum (a lifter at a fixed 700 Hz) is not enough: above about 300 Hz the
// partials are too far apart for the lifter, whose envelope then follows where the partials
// fall rather than the formants. With it the same vowel sung two octaves apart measures
// 0.94, and a voice resampled by 2 from 330 Hz 1.87; read at the partials, a resampled held
// note measures its ratio to within 0.25 % at any rate from 8 to 192 kHz, a quick melody to
// within 2 % (the frames across its changes of note hold two pitches).
//
// Between partials the envelope is only drawn, so the measure tells formants apart no finer
// than the partials of the lower of the two voices: at 44.1 kHz and above the same vowel at
// 330 Hz and at 415 or 494 Hz measures up to 4 % from 1, while with one of the two at 220 Hz
// or below it stays within 1 %. And an envelope with no formants, a plain slope, lies over
// itself at any factor: the factor then means nothing.
namespace formantwarp
{
// How the envelopes are taken and compared: the same for every signal at every rate, so that
// two envelopes differ only by what was done to the sound.
struct Settings
{
    double frameSeconds = 0.040; // a few periods of the lowest voice, short against vibrato
    double hopSeconds = 0.010;
    // A frame is voiced when its normalised autocorrelation peaks above `periodicity` at a
    // period between these two pitches...
    double lowestPitchHz = 70.0;
    double highestPitchHz = 1000.0;
    double periodicity = 0.5;
    // ...and it is within `levelRangeDb` of the signal's loudest frame: the tails of notes,
    // breaths and reverb do not count.
    double levelRangeDb = 30.0;
    // A harmonic band this far under its neighbour towards the strongest holds no partial:
    // next to each other, the partials of our sung vowels differ by 23 dB at most, while the
    // first band above the last partial lies 26 dB or more under it, the rest lower still.
    double partialStepDb = 30.0;
    // The band of the voice's frequency axis over which the envelopes are compared: where
    // the formants of speech and song lie.
    double bandLowHz = 250.0;
    double bandHighHz = 4000.0;
    double lowestFactor = 0.4;
    double highestFactor = 2.5;
    double factorStep = 0.002; // in natural log, about a fifth of a percent
};

// A signal's long-term spectral envelope, in dB at the bins of its frames' FFT.
struct Envelope
{
    // NaN below the lowest partial and above the highest, where nothing is known.
    std::vector<double> db;
    double binHz = 0.0;
    double pitchHz = 0.0;         // the median over the voiced frames
    std::size_t voicedFrames = 0; // none: the signal has no envelope to compare

    // Linearly interpolated; NaN where the envelope is unknown.
    double at (double frequency) const
    {
        const auto position = frequency / binHz;
        if (db.size() < 2 || ! (position >= 0.0) || position > (double) (db.size() - 1))
            return std::numeric_limits<double>::quiet_NaN();
        const auto below = std::min ((std::size_t) position, db.size() - 2);
        const auto t = position - (double) below;
        return db[below] + t * (db[below + 1] - db[below]);
    }
};

struct Warp
{
    double factor;     // the voice's formants over the input's; NaN when either has no voiced frame
    double residualDb; // the RMS difference left between the envelopes at that factor
};

namespace detail
{
constexpr double pi = 3.14159265358979323846;

inline std::size_t nextPowerOfTwo (std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Iterative radix-2 Cooley-Tukey FFT (decimation in time) of a power-of-two size.
class Fft
{
public:
    explicit Fft (std::size_t size)
        : n (size)
        , reversed (size)
        , forwardTwiddles (size)
        , inverseTwiddles (size)
    {
        std::size_t bits = 0;
        while (((std::size_t) 1 << bits) < n)
            ++bits;
        for (std::size_t i = 0; i < n; ++i)
        {
            std::size_t r = 0;
            for (std::size_t b = 0; b < bits; ++b)
                r |= ((i >> b) & 1u) << (bits - 1 - b);
            reversed[i] = r;
        }
        // Each stage's twiddles side by side, those of the stage of half-length h from h on, so
        // that a butterfly group reads them in order.
        for (std::size_t half = 1; half < n; half <<= 1)
            for (std::size_t j = 0; j < half; ++j)
            {
                forwardTwiddles[half + j] = std::polar (1.0, -pi * (double) j / (double) half);
                inverseTwiddles[half + j] = std::conj (forwardTwiddles[half + j]);
            }
    }

    std::size_t size() const { return n; }

    // The inverse is scaled by 1 / size, so that forward then inverse is the identity.
    void transform (std::vector<std::complex<double>>& x, bool inverse) const
    {
        for (std::size_t i = 0; i < n; ++i)
            if (i < reversed[i])
                std::swap (x[i], x[reversed[i]]);
        const auto* twiddles = (inverse ? inverseTwiddles : forwardTwiddles).data();
        auto* data = x.data();
        for (std::size_t half = 1; half < n; half <<= 1)
            for (std::size_t start = 0; start < n; start += 2 * half)
                for (std::size_t j = 0; j < half; ++j)
                {
                    // Multiplied out by hand: std::complex's product checks for infinities.
                    const auto w = twiddles[half + j];
                    auto& a = data[start + j];
                    auto& b = data[start + j + half];
                    const std::complex<double> v { b.real() * w.real() - b.imag() * w.imag(),
                                                   b.real() * w.imag() + b.imag() * w.real() };
                    b = a - v;
                    a += v;
                }
        if (inverse)
            for (auto& value : x)
                value /= (double) n;
    }

private:
    std::size_t n;
    std::vector<std::size_t> reversed;
    std::vector<std::complex<double>> forwardTwiddles, inverseTwiddles;
};

struct Periodicity
{
    double peak = 0.0;   // the highest normalised autocorrelation at a peak; 0 when there is none
    double period = 0.0; // in samples, between lags
};

// The normalised cross-correlation of the frame with itself shifted by each lag (as in
// Talkin's RAPT), by FFT. Only a local maximum counts as a period, so that the slow fall from
// lag 0 of a dark sound is not taken for one.
inline Periodicity periodicityOf (const float* frame, std::size_t length, std::size_t shortestLag,
                                  std::size_t longestLag, const Fft& fft, std::vector<std::complex<double>>& work)
{
    double mean = 0.0;
    for (std::size_t i = 0; i < length; ++i)
        mean += frame[i];
    mean /= (double) length;

    std::fill (work.begin(), work.end(), std::complex<double> {});
    std::vector<double> energyBefore (length + 1, 0.0); // energyBefore[i]: the sum of squares of 0 .. i-1
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto x = frame[i] - mean;
        work[i] = x;
        energyBefore[i + 1] = energyBefore[i] + x * x;
    }
    // Zero-padded to twice the frame, so that the circular correlation is the linear one.
    fft.transform (work, false);
    for (auto& value : work)
        value = std::norm (value);
    fft.transform (work, true);

    const auto normalised = [&] (std::size_t lag)
    {
        const auto head = energyBefore[length - lag], tail = energyBefore[length] - energyBefore[lag];
        return head > 0.0 && tail > 0.0 ? work[lag].real() / std::sqrt (head * tail) : 0.0;
    };
    std::vector<std::size_t> peaks;
    double best = 0.0;
    for (auto lag = shortestLag; lag <= longestLag; ++lag)
    {
        const auto here = normalised (lag);
        if (here > normalised (lag - 1) && here >= normalised (lag + 1))
        {
            peaks.push_back (lag);
            best = std::max (best, here);
        }
    }
    // The period is the first peak nearly as high as the highest: the peaks at its multiples
    // are as high, and a little vibrato is enough to put one of them on top.
    for (auto lag : peaks)
        if (const auto here = normalised (lag); here >= 0.9 * best)
        {
            const auto below = normalised (lag - 1), above = normalised (lag + 1);
            const auto curvature = below - 2.0 * here + above;
            const auto offset = curvature < 0.0 ? 0.5 * (below - above) / curvature : 0.0;
            return { best, (double) lag + std::clamp (offset, -0.5, 0.5) };
        }
    return {};
}

struct Partial
{
    double hz, db;
};

// The energy of each harmonic band (h - 1/2 to h + 1/2 times the pitch) of a frame's power
// spectrum, at the band's centroid: the level of its partial however vibrato smears it or the
// window spreads it, which a peak's height is not, and where the partial is even when the
// pitch is a little off, which h times the pitch is not for the fortieth. A band whose
// strongest bin is at its edge holds no partial of its own, only a neighbour's skirt: below
// about 100 Hz the window does not keep the partials apart, and such bands blurred the
// envelope of a voice a fifth under 110 Hz enough to move it by 1.6 %.
inline std::vector<Partial> partialsOf (const std::vector<std::complex<double>>& spectrum, double pitchHz, double binHz,
                                        double stepDb)
{
    std::vector<Partial> partials;
    const auto lastBin = spectrum.size() / 2;
    for (double h = 1.0;; h += 1.0)
    {
        const auto lo = (std::size_t) std::ceil ((h - 0.5) * pitchHz / binHz);
        const auto hi = (std::size_t) std::floor ((h + 0.5) * pitchHz / binHz);
        if (hi > lastBin)
            break;
        double energy = 0.0, moment = 0.0, top = 0.0;
        auto topBin = lo;
        for (auto k = lo; k <= hi; ++k)
        {
            const auto p = std::norm (spectrum[k]);
            energy += p;
            moment += p * (double) k;
            if (p > top)
                top = p, topBin = k;
        }
        if (energy > 0.0 && topBin != lo && topBin != hi)
            partials.push_back ({ moment / energy * binHz, 10.0 * std::log10 (energy) });
    }
    if (partials.empty())
        return partials;
    // Outward from the strongest: each band kept is within stepDb of the last kept towards
    // it. A partial deep in a valley between formants is passed over; above the last partial
    // everything is, the window's leakage and rounding noise, which a threshold under the
    // strongest partial does not tell from the last partials: at 8 kHz the leakage of a
    // 330 Hz vowel lies within 105 dB of its strongest, at 192 kHz its fortieth partial 102 dB.
    const auto strongest =
        (std::size_t) (std::max_element (partials.begin(), partials.end(),
                                         [] (const Partial& a, const Partial& b) { return a.db < b.db; }) -
                       partials.begin());
    std::vector<bool> kept (partials.size(), false);
    kept[strongest] = true;
    for (auto last = strongest, i = strongest + 1; i < partials.size(); ++i)
        if (partials[i].db >= partials[last].db - stepDb)
            kept[i] = true, last = i;
    for (auto last = strongest, i = strongest; i-- > 0;)
        if (partials[i].db >= partials[last].db - stepDb)
            kept[i] = true, last = i;
    std::vector<Partial> out;
    for (std::size_t i = 0; i < partials.size(); ++i)
        if (kept[i])
            out.push_back (partials[i]);
    return out;
}
} // namespace detail

// The mean, in dB, over the signal's voiced frames of the envelope through their partials.
inline Envelope longTermEnvelope (const float* x, std::size_t length, double rate, const Settings& settings = {})
{
    const auto frameLength = (std::size_t) std::lround (settings.frameSeconds * rate);
    const auto hop = std::max ((std::size_t) 1, (std::size_t) std::lround (settings.hopSeconds * rate));
    const detail::Fft spectrumFft (detail::nextPowerOfTwo (frameLength));
    const auto fftSize = spectrumFft.size();

    Envelope envelope;
    envelope.binHz = rate / (double) fftSize;
    envelope.db.assign (fftSize / 2 + 1, std::numeric_limits<double>::quiet_NaN());
    const auto shortestLag = std::max ((std::size_t) 2, (std::size_t) std::floor (rate / settings.highestPitchHz));
    if (length < frameLength || frameLength < shortestLag + 4)
        return envelope;
    const auto longestLag = std::min (frameLength - 2, (std::size_t) std::ceil (rate / settings.lowestPitchHz));

    const auto frames = (length - frameLength) / hop + 1;
    std::vector<double> energy (frames, 0.0);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t i = 0; i < frameLength; ++i)
            energy[f] += (double) x[f * hop + i] * x[f * hop + i];
    const auto loudest = *std::max_element (energy.begin(), energy.end());
    if (loudest <= 0.0)
        return envelope;
    const auto quietest = loudest * std::pow (10.0, -settings.levelRangeDb / 10.0);

    const detail::Fft correlationFft (2 * fftSize);
    std::vector<std::complex<double>> correlation (correlationFft.size()), spectrum (fftSize);
    std::vector<double> window (frameLength);
    for (std::size_t i = 0; i < frameLength; ++i)
        window[i] = 0.5 - 0.5 * std::cos (2.0 * detail::pi * (double) i / (double) (frameLength - 1));

    std::vector<double> sums (envelope.db.size(), 0.0), pitches;
    std::vector<std::size_t> counts (envelope.db.size(), 0);
    for (std::size_t f = 0; f < frames; ++f)
    {
        const auto* frame = x + f * hop;
        if (energy[f] < quietest)
            continue;
        const auto periodicity =
            detail::periodicityOf (frame, frameLength, shortestLag, longestLag, correlationFft, correlation);
        if (periodicity.peak <= settings.periodicity)
            continue;
        const auto pitchHz = rate / periodicity.period;
        pitches.push_back (pitchHz);

        std::fill (spectrum.begin(), spectrum.end(), std::complex<double> {});
        for (std::size_t i = 0; i < frameLength; ++i)
            spectrum[i] = window[i] * frame[i];
        spectrumFft.transform (spectrum, false);
        const auto partials = detail::partialsOf (spectrum, pitchHz, envelope.binHz, settings.partialStepDb);
        if (partials.size() < 2)
            continue;

        // Straight lines in dB between the partials, held level for half a harmonic band
        // beyond the first and the last: each partial stands for its band.
        std::size_t segment = 0;
        const auto from = std::max (0.0, partials.front().hz - 0.5 * pitchHz);
        const auto to = partials.back().hz + 0.5 * pitchHz;
        for (auto k = (std::size_t) std::ceil (from / envelope.binHz);
             k < envelope.db.size() && (double) k * envelope.binHz <= to; ++k)
        {
            const auto hz = std::clamp ((double) k * envelope.binHz, partials.front().hz, partials.back().hz);
            while (segment + 2 < partials.size() && partials[segment + 1].hz < hz)
                ++segment;
            const auto& a = partials[segment];
            const auto& b = partials[segment + 1];
            sums[k] += a.db + (hz - a.hz) / (b.hz - a.hz) * (b.db - a.db);
            ++counts[k];
        }
    }
    if (pitches.empty())
        return envelope;
    envelope.voicedFrames = pitches.size();
    std::nth_element (pitches.begin(), pitches.begin() + (std::ptrdiff_t) (pitches.size() / 2), pitches.end());
    envelope.pitchHz = pitches[pitches.size() / 2];
    // Where fewer than half the frames reach, the edge moves with the vibrato: left unknown.
    for (std::size_t k = 0; k < envelope.db.size(); ++k)
        if (2 * counts[k] >= envelope.voicedFrames)
            envelope.db[k] = sums[k] / (double) counts[k];
    return envelope;
}

namespace detail
{
// The variance over the band of voice(f) - input(f / factor): the mean squared difference
// once each envelope's mean is removed, so that level does not count. It is taken at the
// partials of whichever signal has them further apart, where its envelope was measured
// rather than drawn between partials; the other's partials are close enough to draw its
// envelope there. Infinite when too few of them fall where both envelopes are known.
inline double misfit (const Envelope& input, const Envelope& voice, double factor, double lowHz, double highHz)
{
    double sum = 0.0, sumOfSquares = 0.0;
    std::size_t count = 0;
    const auto add = [&] (double difference)
    {
        if (std::isnan (difference))
            return;
        sum += difference;
        sumOfSquares += difference * difference;
        ++count;
    };
    // On the voice's axis.
    const auto spacing = voice.pitchHz >= input.pitchHz ? voice.pitchHz : input.pitchHz * factor;
    for (double h = std::ceil (lowHz / spacing); h * spacing <= highHz; h += 1.0)
        add (voice.at (h * spacing) - input.at (h * spacing / factor));
    if (count < 5)
        return std::numeric_limits<double>::infinity();
    const auto mean = sum / (double) count;
    return std::max (0.0, sumOfSquares / (double) count - mean * mean);
}
} // namespace detail

// The factor, searched on a log grid and refined by a parabola through the best point and
// its neighbours.
inline Warp warpBetween (const Envelope& input, const Envelope& voice, const Settings& settings = {})
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    if (input.voicedFrames == 0 || voice.voicedFrames == 0)
        return { nan, nan };

    // Clear of the anti-aliasing filters' roll-off near the Nyquist frequency.
    const auto nyquist = voice.binHz * (double) (voice.db.size() - 1);
    const auto lowHz = settings.bandLowHz, highHz = std::min (settings.bandHighHz, 0.9 * nyquist);
    const auto lowest = std::log (settings.lowestFactor), highest = std::log (settings.highestFactor);
    const auto steps = (std::size_t) std::ceil ((highest - lowest) / settings.factorStep);
    const auto step = (highest - lowest) / (double) steps;
    const auto misfitAt = [&] (double logFactor)
    { return detail::misfit (input, voice, std::exp (logFactor), lowHz, highHz); };

    std::vector<double> misfits (steps + 1);
    std::size_t best = 0;
    for (std::size_t i = 0; i <= steps; ++i)
    {
        misfits[i] = misfitAt (lowest + step * (double) i);
        if (misfits[i] < misfits[best])
            best = i;
    }
    if (std::isinf (misfits[best]))
        return { nan, nan };

    auto logFactor = lowest + step * (double) best;
    if (best > 0 && best < steps && std::isfinite (misfits[best - 1]) && std::isfinite (misfits[best + 1]))
    {
        const auto below = misfits[best - 1], here = misfits[best], above = misfits[best + 1];
        const auto curvature = below - 2.0 * here + above;
        if (curvature > 0.0)
            logFactor += 0.5 * step * (below - above) / curvature;
    }
    return { std::exp (logFactor), std::sqrt (misfitAt (logFactor)) };
}

inline Warp envelopeWarp (const float* input, std::size_t inputLength, const float* voice, std::size_t voiceLength,
                          double rate, const Settings& settings = {})
{
    return warpBetween (longTermEnvelope (input, inputLength, rate, settings),
                        longTermEnvelope (voice, voiceLength, rate, settings), settings);
}
} // namespace formantwarp
