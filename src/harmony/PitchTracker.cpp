#include "harmony/PitchTracker.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;

// About 8 kHz keeps the fundamental up to 1.5 kHz and a few partials of low notes, and
// the frame of a 60 Hz note then fits a 256-point FFT at the usual host rates (22.05 to
// 192 kHz; one that divides less evenly takes a 512-point one).
constexpr double targetAnalysisRate = 8000.0;
// 12 ms is less than a period of the lowest notes, which still match one period back;
// what it buys is the onset: a new note fills the window soon after it starts.
constexpr double windowSeconds = 0.012;
constexpr double hopSeconds = 0.003;
// A window quieter than this (-60 dBFS RMS) is silence and holds the note.
constexpr double silenceRms = 0.001;
// Keeps the filters' state out of the denormal range in silence; far below anything
// the analysis can tell from silence.
constexpr float antiDenormal = 1.0e-18f;
// A frame one of whose ends has less than this share of the energy of the other holds
// a note's start or end.
constexpr double onsetBalance = 0.5;

// One stage's butterflies over a block, apart from the rest so that the compiler knows
// the halves do not overlap and vectorises them.
void butterflies (float* __restrict topRe, float* __restrict topIm, float* __restrict bottomRe,
                  float* __restrict bottomIm, const float* __restrict twiddleRe, const float* __restrict twiddleIm,
                  int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        const auto tr = twiddleRe[k] * bottomRe[k] - twiddleIm[k] * bottomIm[k];
        const auto ti = twiddleRe[k] * bottomIm[k] + twiddleIm[k] * bottomRe[k];
        bottomRe[k] = topRe[k] - tr;
        bottomIm[k] = topIm[k] - ti;
        topRe[k] += tr;
        topIm[k] += ti;
    }
}
} // namespace

PitchTracker::PitchTracker() = default;
PitchTracker::~PitchTracker() = default;

void PitchTracker::prepare (double sampleRate, int /*maxBlockSize*/)
{
    decimation = std::max (1, (int) std::lround (sampleRate / targetAnalysisRate));
    workRate = sampleRate / decimation;

    // A sixth-order Butterworth low-pass at 0.3 of the analysis rate: what would fold
    // back into the band the analysis sees is 40 dB down.
    const auto w0 = 2.0 * pi * 0.3 * workRate / sampleRate;
    for (int s = 0; s < numSections; ++s)
        antiAlias[s] = decimation == 1 ? lowpass::Section {} : lowpass::butterworthSection (s, numSections, w0);

    minLag = std::max (2, (int) std::floor (workRate / highestFrequency));
    maxLag = (int) std::ceil (workRate / lowestFrequency) + 1;
    window = (int) std::lround (workRate * windowSeconds);
    length = window + maxLag;
    for (fftOrder = 2, fftSize = 4; fftSize < length; ++fftOrder)
        fftSize *= 2;
    hop = std::max (1, (int) std::lround (workRate * hopSeconds));
    silenceFloor = (float) (silenceRms * silenceRms * window);

    history.assign ((size_t) length, 0.0f);
    frame.assign ((size_t) length, 0.0f);
    squaresPrefix.assign ((size_t) length + 1, 0.0);
    re.assign ((size_t) fftSize, 0.0f);
    im.assign ((size_t) fftSize, 0.0f);
    difference.assign ((size_t) maxLag + 1, 0.0f);
    normalised.assign ((size_t) maxLag + 1, 1.0f);

    // Each stage's twiddles side by side, so that a stage's butterflies run over
    // consecutive memory and the compiler can vectorise them.
    twiddleRe.clear();
    twiddleIm.clear();
    twiddleImInverse.clear();
    for (int half = 1; half < fftSize; half *= 2)
        for (int k = 0; k < half; ++k)
        {
            twiddleRe.push_back ((float) std::cos (pi * k / half));
            twiddleIm.push_back ((float) -std::sin (pi * k / half));
            twiddleImInverse.push_back ((float) std::sin (pi * k / half));
        }
    bitReversed.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
    {
        int reversed = 0;
        for (int b = 0; b < fftOrder; ++b)
            reversed |= ((i >> b) & 1) << (fftOrder - 1 - b);
        bitReversed[(size_t) i] = reversed;
    }

    reset();
}

void PitchTracker::reset() noexcept
{
    for (auto& section : antiAlias)
        section.z1 = section.z2 = 0.0f;
    std::fill (history.begin(), history.end(), 0.0f);
    writeIndex = 0;
    decimationPhase = 0;
    sinceAnalysis = 0;
    position = 0;
    heldNote = pendingNote = -1;
    pendingFrames = 0;
    frequency = latestConfidence = pendingPitch = 0.0f;
    voiced = false;
    changes = 0;
    changePosition = -1;
}

void PitchTracker::process (const float* mono, int numSamples) noexcept
{
    if (length == 0)
        return;
    for (int i = 0; i < numSamples; ++i)
    {
        auto x = std::isfinite (mono[i]) ? mono[i] : 0.0f;
        ++position;
        if (decimation > 1)
        {
            x += antiDenormal;
            for (auto& section : antiAlias)
                x = section.process (x);
            if (++decimationPhase < decimation)
                continue;
            decimationPhase = 0;
        }
        history[(size_t) writeIndex] = x;
        if (++writeIndex == length)
            writeIndex = 0;
        if (++sinceAnalysis == hop)
        {
            sinceAnalysis = 0;
            analyse();
        }
    }
}

void PitchTracker::analyse() noexcept
{
    // Oldest first; the window is the newest `window` samples.
    const auto split = history.begin() + writeIndex;
    std::copy (split, history.end(), frame.begin());
    std::copy (history.begin(), split, frame.begin() + (length - writeIndex));
    for (int i = 0; i < length; ++i)
        squaresPrefix[(size_t) i + 1] = squaresPrefix[(size_t) i] + (double) frame[(size_t) i] * frame[(size_t) i];
    const auto windowEnergy = squaresPrefix[(size_t) length] - squaresPrefix[(size_t) maxLag];
    if (windowEnergy < silenceFloor)
    {
        voiced = false;
        latestConfidence = 0.0f;
        decide (false, 0.0f);
        return;
    }

    // Both real sequences in one complex FFT, the window in the real part and the whole
    // frame in the imaginary part; their cross-correlation comes back from one inverse.
    for (int n = 0; n < fftSize; ++n)
    {
        re[(size_t) n] = n < window ? frame[(size_t) (maxLag + n)] : 0.0f;
        im[(size_t) n] = n < length ? frame[(size_t) n] : 0.0f;
    }
    fft (re.data(), im.data(), false);
    for (int k = 0; k <= fftSize / 2; ++k)
    {
        const auto mirror = (fftSize - k) & (fftSize - 1);
        const auto zr = re[(size_t) k], zi = im[(size_t) k], cr = re[(size_t) mirror], ci = -im[(size_t) mirror];
        const auto ar = 0.5f * (zr + cr), ai = 0.5f * (zi + ci);  // the window's transform
        const auto br = 0.5f * (zi - ci), bi = -0.5f * (zr - cr); // the frame's
        const auto pr = ar * br + ai * bi, pi_ = ar * bi - ai * br;
        re[(size_t) k] = pr;
        im[(size_t) k] = pi_;
        re[(size_t) mirror] = pr;
        im[(size_t) mirror] = -pi_;
    }
    fft (re.data(), im.data(), true);

    // YIN's difference function: the window against the stretch `lag` samples earlier,
    // as the two energies less twice their correlation.
    const auto scale = 1.0f / (float) fftSize;
    float running = 0.0f;
    normalised[0] = 1.0f;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        const auto start = (size_t) (maxLag - lag);
        const auto laggedEnergy = squaresPrefix[start + (size_t) window] - squaresPrefix[start];
        const auto correlation = re[start] * scale;
        const auto d = std::max (0.0f, (float) (windowEnergy + laggedEnergy) - 2.0f * correlation);
        difference[(size_t) lag] = d;
        running += d;
        normalised[(size_t) lag] = running > 0.0f ? d * (float) lag / running : 1.0f;
    }

    // The first dip below the threshold: the shortest period that fits, so a note is not
    // taken for the octave below. A dip counts by the bottom of the parabola through it:
    // a period of a few samples falls between two lags, where each lag's own depth
    // understates the dip and the octave below, nearer a whole lag, would win. A window
    // shorter than a low note's period can match by chance a little short of it, so a
    // deeper dip up to 1.4 times as far, well short of the octave below, wins over the
    // first.
    int best = -1;
    for (int lag = minLag; lag < maxLag; ++lag)
        if (depthAt (lag) < voicingThreshold)
        {
            best = lag;
            const auto end = std::min (maxLag, (int) (lag * 1.4f) + 1);
            for (; lag < end; ++lag)
                if (depthAt (lag) < depthAt (best))
                    best = lag;
            break;
        }
    if (best < 0)
    {
        const auto deepest = std::min_element (normalised.begin() + minLag, normalised.begin() + maxLag);
        voiced = false;
        latestConfidence = std::clamp (1.0f - *deepest, 0.0f, 1.0f);
        decide (false, 0.0f);
        return;
    }

    const auto a = difference[(size_t) best - 1], b = difference[(size_t) best], c = difference[(size_t) best + 1];
    const auto curvature = a - 2.0f * b + c;
    const auto offset = curvature > 0.0f ? std::clamp (0.5f * (a - c) / curvature, -1.0f, 1.0f) : 0.0f;
    frequency = (float) (workRate / (best + offset));
    latestConfidence = std::clamp (1.0f - depthAt (best), 0.0f, 1.0f);
    voiced = true;

    // While a note starts, the oldest part of what was compared is still quieter than the
    // rest, and what rings at the start (a vowel's formants, for one) can match a period
    // of its own for a few frames: the note waits until its start has passed through.
    // A note's end, the newest part quieter, is as unsteady and holds the note too.
    // Each stretch is a whole period at least, so where the period's peaks fall in it
    // does not count.
    const auto stretch = (size_t) std::max (window / 4, best), oldest = (size_t) (maxLag - best);
    const auto oldestEnergy = squaresPrefix[oldest + stretch] - squaresPrefix[oldest];
    const auto newestEnergy = squaresPrefix[(size_t) length] - squaresPrefix[(size_t) length - stretch];
    const auto balanced = oldestEnergy >= onsetBalance * newestEnergy && newestEnergy >= onsetBalance * oldestEnergy;
    decide (balanced, 69.0f + 12.0f * std::log2 (frequency / 440.0f));
}

float PitchTracker::depthAt (int lag) const noexcept
{
    const auto a = normalised[(size_t) lag - 1], b = normalised[(size_t) lag], c = normalised[(size_t) lag + 1];
    if (b > a || b > c)
        return b;
    const auto bend = a - 2.0f * b + c;
    return bend > 0.0f ? std::max (0.0f, b - 0.125f * (a - c) * (a - c) / bend) : b;
}

void PitchTracker::decide (bool clear, float pitch) noexcept
{
    auto target = heldNote;
    if (clear && (heldNote < 0 || std::abs (pitch - (float) heldNote) > 0.5f + noteHysteresis))
        target = (int) std::lround (pitch);
    if (target == heldNote)
    {
        pendingNote = -1;
        pendingFrames = 0;
        return;
    }

    // A new note counts only once the pitch holds still: while a window straddles two
    // notes, or the voice slides, the frames read confidently in between, and each step
    // of a slide would otherwise be a note of its own.
    const auto steady = target == pendingNote && std::abs (pitch - pendingPitch) < steadyPitch;
    pendingFrames = steady ? pendingFrames + 1 : 1;
    pendingNote = target;
    pendingPitch = pitch;
    if (pendingFrames >= framesToConfirm)
    {
        heldNote = target;
        ++changes;
        changePosition = position;
        pendingNote = -1;
        pendingFrames = 0;
    }
}

void PitchTracker::fft (float* real, float* imag, bool inverse) const noexcept
{
    for (int i = 0; i < fftSize; ++i)
        if (const auto j = bitReversed[(size_t) i]; i < j)
        {
            std::swap (real[i], real[j]);
            std::swap (imag[i], imag[j]);
        }

    // The first two stages together, whose twiddles are 1 and -i (i when inverse): no
    // multiplications, and none of the calls that would cost more than their work.
    const auto turn = inverse ? -1.0f : 1.0f;
    for (int start = 0; start + 3 < fftSize; start += 4)
    {
        float* r = real + start;
        float* m = imag + start;
        const auto r0 = r[0] + r[1], m0 = m[0] + m[1], r1 = r[0] - r[1], m1 = m[0] - m[1];
        const auto r2 = r[2] + r[3], m2 = m[2] + m[3], r3 = r[2] - r[3], m3 = m[2] - m[3];
        const auto tr = turn * m3, tm = -turn * r3; // the last times -i (or i)
        r[0] = r0 + r2;
        m[0] = m0 + m2;
        r[2] = r0 - r2;
        m[2] = m0 - m2;
        r[1] = r1 + tr;
        m[1] = m1 + tm;
        r[3] = r1 - tr;
        m[3] = m1 - tm;
    }

    const auto* stageRe = twiddleRe.data() + 3;
    const auto* stageIm = (inverse ? twiddleImInverse.data() : twiddleIm.data()) + 3;
    for (int half = 4; half < fftSize; stageRe += half, stageIm += half, half *= 2)
        for (int start = 0; start < fftSize; start += 2 * half)
            butterflies (real + start, imag + start, real + start + half, imag + start + half, stageRe, stageIm, half);
}
