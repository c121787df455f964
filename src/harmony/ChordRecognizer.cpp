#include "harmony/ChordRecognizer.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double targetRate = 11025.0;
constexpr double lowestChromaHz = 80.0, highestChromaHz = 2500.0, lowestBassHz = 50.0, highestBassHz = 250.0;
// How long the chromas remember, beyond the frame itself.
constexpr double memorySeconds = 0.06;
// How slowly the tuning follows the band.
constexpr double tuningSeconds = 5.0;
// The chord tones' intervals above the root, by quality.
constexpr int maxTones = 4;
constexpr int toneCounts[ChordRecognizer::numQualities] = { 3, 3, 4, 4, 4, 3, 3, 3, 3 };
constexpr int tones[ChordRecognizer::numQualities][maxTones] = {
    { 0, 4, 7, 0 }, { 0, 3, 7, 0 }, { 0, 4, 7, 10 }, { 0, 4, 7, 11 }, { 0, 3, 7, 10 },
    { 0, 3, 6, 0 }, { 0, 4, 8, 0 }, { 0, 2, 7, 0 },  { 0, 5, 7, 0 },
};
// The root's weight in a template against the other tones'.
constexpr double rootWeight = 1.5;
// How much a bass on the root adds to a chord's fit.
constexpr double bassBonus = 0.15;
// From one frame to the next a chord keeps itself this likely; the rest is shared by the others.
constexpr double stay = 0.9;
// How sharply the fit tells chords apart in the model: its emissions are exp (sharpness x fit).
constexpr double sharpness = 30.0;
// Quieter than this against the loudest frame so far is silence.
constexpr double silenceShare = 1.0e-4;
// A frame whose energy is this many times the last one's has a note starting in it.
constexpr double onsetRise = 2.0;
// A single note: its class holds more than this share of the chroma.
constexpr double singleNoteShare = 0.5;
// Noise: the best template's tones hold no more of the chroma than this over their share of
// the twelve classes.
constexpr double noiseMargin = 1.6;

} // namespace

// How much more of a chroma the best-fitting chord's tones hold than their share of the twelve
// classes: 12 / 3 = 4 for a triad alone, about 1 for noise.
double ChordRecognizer::bestTemplateShare (const std::array<double, 12>& classes) noexcept
{
    double total = 0.0;
    for (auto c : classes)
        total += c;
    if (! (total > 0.0))
        return 0.0;
    double best = 0.0;
    for (int root = 0; root < 12; ++root)
        for (int q = 0; q < numQualities; ++q)
        {
            double share = 0.0;
            for (int t = 0; t < toneCounts[q]; ++t)
                share += classes[(std::size_t) ((root + tones[q][t]) % 12)];
            best = std::max (best, (share / total) / (toneCounts[q] / 12.0));
        }
    return best;
}

keyboardharmony::PitchClasses ChordRecognizer::Chord::pitchClasses() const noexcept
{
    if (root < 0)
        return 0;
    keyboardharmony::PitchClasses classes = 0;
    for (int t = 0; t < toneCounts[quality]; ++t)
        classes |= keyboardharmony::pitchClassBit (root + tones[quality][t]);
    return classes;
}

void ChordRecognizer::prepare (double sampleRate)
{
    decimation = std::max (1, (int) std::lround (sampleRate / targetRate));
    analysisRate = sampleRate / decimation;
    // A fourth-order Butterworth at 0.4 of the analysis rate: what folds back lies above the
    // chroma's highest class.
    const auto w0 = 2.0 * pi * 0.4 * analysisRate / sampleRate;
    for (std::size_t s = 0; s < antiAlias.size(); ++s)
        antiAlias[s] =
            decimation == 1 ? lowpass::Section {} : lowpass::butterworthSection ((int) s, (int) antiAlias.size(), w0);
    ring.assign ((std::size_t) fftSize, 0.0f);
    window.resize ((std::size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(std::size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / fftSize));
    spectrum.assign ((std::size_t) fftSize, {});
    twiddles.resize ((std::size_t) fftSize / 2);
    for (int i = 0; i < fftSize / 2; ++i)
        twiddles[(std::size_t) i] = std::polar (1.0f, (float) (-2.0 * pi * i / fftSize));
    bitReversed.resize ((std::size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
    {
        int r = 0;
        for (int b = 0; b < fftOrder; ++b)
            r |= ((i >> b) & 1) << (fftOrder - 1 - b);
        bitReversed[(std::size_t) i] = r;
    }
    power.assign ((std::size_t) fftSize / 2, 0.0f);
    reset();
}

void ChordRecognizer::reset() noexcept
{
    for (auto& section : antiAlias)
        section.z1 = section.z2 = 0.0f;
    phase = written = sinceFrame = 0;
    std::fill (ring.begin(), ring.end(), 0.0f);
    chroma.fill (0.0);
    bass.fill (0.0);
    tuning = 0.0;
    tuningSum = { 0.0, 0.0 };
    frameEnergy = loudest = 0.0;
    belief.fill (1.0 / numChords);
    current = {};
}

void ChordRecognizer::listen (const float* samples, int numSamples) noexcept
{
    if (ring.empty())
        return;
    for (int i = 0; i < numSamples; ++i)
    {
        auto y = samples[i] + 1.0e-18f;
        for (auto& section : antiAlias)
            y = section.process (y);
        if (++phase < decimation)
            continue;
        phase = 0;
        ring[(std::size_t) written] = y;
        written = (written + 1) % fftSize;
        if (++sinceFrame >= hop)
        {
            sinceFrame = 0;
            analyseFrame();
        }
    }
}

void ChordRecognizer::fft (std::complex<float>* data) const noexcept
{
    for (int i = 0; i < fftSize; ++i)
        if (const auto j = bitReversed[(std::size_t) i]; j > i)
            std::swap (data[i], data[j]);
    for (int length = 2; length <= fftSize; length <<= 1)
    {
        const auto stride = fftSize / length;
        for (int start = 0; start < fftSize; start += length)
            for (int k = 0; k < length / 2; ++k)
            {
                const auto w = twiddles[(std::size_t) (k * stride)];
                const auto a = data[start + k], b = data[start + k + length / 2] * w;
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
            }
    }
}

void ChordRecognizer::analyseFrame() noexcept
{
    // The latest frame, oldest sample first, windowed.
    double energy = 0.0;
    for (int i = 0; i < fftSize; ++i)
    {
        const auto x = ring[(std::size_t) ((written + i) % fftSize)];
        energy += (double) x * x;
        spectrum[(std::size_t) i] = { x * window[(std::size_t) i], 0.0f };
    }
    fft (spectrum.data());
    for (int k = 0; k < fftSize / 2; ++k)
        power[(std::size_t) k] = std::norm (spectrum[(std::size_t) k]);

    const auto binHz = analysisRate / fftSize;
    const auto pitchOf = [] (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); };

    // The spectrum's peaks, each placed between bins by a parabola through its log power and
    // given the power of its bin and its two neighbours: a partial's energy goes to its own
    // pitch class, not to the classes its window's skirts reach at low notes. Where they lie
    // between semitones gives the tuning, weighed by their energy.
    const auto firstBin = std::max (2, (int) std::floor (lowestBassHz / binHz));
    const auto lastBin = std::min (fftSize / 2 - 2, (int) std::ceil (highestChromaHz / binHz));
    std::complex<double> peaks { 0.0, 0.0 };
    std::array<double, 12> frameChroma {}, frameBass {};
    const auto frameSeconds = hop / analysisRate;
    for (int k = firstBin; k <= lastBin; ++k)
    {
        const auto p = power[(std::size_t) k];
        if (p <= power[(std::size_t) k - 1] || p < power[(std::size_t) k + 1])
            continue;
        const auto before = std::log (power[(std::size_t) k - 1] + 1e-20), at = std::log (p + 1e-20),
                   after = std::log (power[(std::size_t) k + 1] + 1e-20);
        const auto curvature = before - 2.0 * at + after;
        const auto offset = curvature < 0.0 ? std::clamp (0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
        const auto hz = (k + offset) * binHz;
        const auto pitch = pitchOf (hz);
        const auto peakEnergy = (double) p + (double) power[(std::size_t) k - 1] + (double) power[(std::size_t) k + 1];
        peaks += peakEnergy * std::polar (1.0, 2.0 * pi * pitch);
        const auto nearest = (int) std::lround (pitch - tuning);
        const auto pitchClass = (std::size_t) (((nearest % 12) + 12) % 12);
        if (hz >= lowestChromaHz && hz <= highestChromaHz)
            frameChroma[pitchClass] += peakEnergy;
        if (hz >= lowestBassHz && hz <= highestBassHz)
            frameBass[pitchClass] += peakEnergy;
    }
    const auto tuningKeep = std::exp (-frameSeconds / tuningSeconds);
    tuningSum = tuningKeep * tuningSum + (1.0 - tuningKeep) * peaks;
    if (std::abs (tuningSum) > 0.0)
        tuning = std::arg (tuningSum) / (2.0 * pi);

    // A frame of noise (no chord's tones hold much more of it than any others would) goes
    // neither into the memory nor into the model.
    if (bestTemplateShare (frameChroma) < noiseMargin)
        return;

    const auto keep = std::exp (-frameSeconds / memorySeconds);
    for (std::size_t c = 0; c < 12; ++c)
    {
        chroma[c] = keep * chroma[c] + (1.0 - keep) * std::sqrt (frameChroma[c]);
        bass[c] = keep * bass[c] + (1.0 - keep) * std::sqrt (frameBass[c]);
    }

    loudest = std::max (loudest, energy);
    const auto rising = energy > onsetRise * frameEnergy;
    frameEnergy = energy;
    // Silence names nothing; nor does a frame where a note starts, whose spectrum the attack
    // smears over every class: the frames after it have the note.
    if (energy < silenceShare * loudest || energy <= 0.0 || rising)
        return;

    double total = 0.0, largest = 0.0, squares = 0.0, bassTotal = 0.0;
    int bassClass = 0;
    for (std::size_t c = 0; c < 12; ++c)
    {
        total += chroma[c];
        squares += chroma[c] * chroma[c];
        largest = std::max (largest, chroma[c]);
        bassTotal += bass[c];
        if (bass[c] > bass[(std::size_t) bassClass])
            bassClass = (int) c;
    }
    if (! (total > 0.0) || largest > singleNoteShare * total)
        return;

    // Each chord's fit, and the model's step.
    double best = -1.0;
    std::array<double, numChords> fit {};
    for (int root = 0; root < 12; ++root)
        for (int q = 0; q < numQualities; ++q)
        {
            double dot = 0.0, norm = 0.0;
            for (int t = 0; t < toneCounts[q]; ++t)
            {
                const auto weight = t == 0 ? rootWeight : 1.0;
                dot += weight * chroma[(std::size_t) ((root + tones[q][t]) % 12)];
                norm += weight * weight;
            }
            auto score = dot / std::sqrt (norm * squares);
            if (bassTotal > 0.0 && bassClass == root)
                score += bassBonus;
            fit[(std::size_t) (root * numQualities + q)] = score;
            best = std::max (best, score);
        }

    double sum = 0.0;
    const auto move = (1.0 - stay) / (numChords - 1);
    for (std::size_t j = 0; j < (std::size_t) numChords; ++j)
    {
        const auto prior = stay * belief[j] + move * (1.0 - belief[j]);
        belief[j] = prior * std::exp (sharpness * (fit[j] - best));
        sum += belief[j];
    }
    std::size_t likeliest = 0;
    for (std::size_t j = 0; j < (std::size_t) numChords; ++j)
    {
        belief[j] /= sum;
        if (belief[j] > belief[likeliest])
            likeliest = j;
    }
    current = { (int) likeliest / numQualities, (Quality) ((int) likeliest % numQualities) };
}
