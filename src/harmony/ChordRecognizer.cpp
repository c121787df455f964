#include "harmony/ChordRecognizer.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double targetRate = 11025.0;
// How long the spectrum and the chroma remember, beyond the frame itself.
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
// The spectrum the notes are heard in, one bin a semitone from E1 (MIDI 28) up, and the
// chroma's part of it, which gates what is a chord at all.
constexpr double lowestHz = 38.0, highestHz = 2500.0, lowestChromaHz = 80.0;
constexpr int lowestPitch = 28, numBins = 72, numNotes = numBins;
// A chord's notes in the spectrum: its three or four classes in each octave.
constexpr int maxChordNotes = maxTones * ((numNotes + 11) / 12);
// The bass's own spectrum, one bin a semitone from A0 (MIDI 21) up to the third partial of C4:
// its window, 0.37 s, tells apart the semitones of the lowest octaves, where the chord's
// 0.19 s merges two notes a tone apart into one peak between them.
constexpr int bassDecimation = 4, bassFftOrder = 10, bassFftSize = 1 << bassFftOrder;
constexpr int lowestBassPitch = 21, numBassBins = 59, highestBassCandidate = 60;
constexpr double bassLowestHz = 26.0, bassHighestHz = 850.0;
// A bass note: its fundamental heard, however weak (a guitar's low strings give little of
// theirs), and its second and third partials clearly, against the strongest of the bass's
// spectrum. A pure tone an octave or two below a note (an organ's lower stops) has no third
// partial of its own and is no bass.
constexpr double bassFundamentalShare = 0.03, bassPartialShare = 0.1;
// Below C2 even the bass's window blurs neighbouring semitones: a fundamental there may be
// heard on either side of its own.
constexpr int blurredBelowPitch = 36;
// The bass's long window still holds the last chord's bass for a while: a bass is taken only
// where its octave (below C2, its third partial) is in what is heard now, and where its third
// partial is mostly not what rings on. A strum's thump on the body rises for a moment at the
// last chord's open bass below it, which then, with the new chord's note an octave above and
// the last chord's fifth ringing on, looks like a bass of its own (an A under a D sus4 after
// an A minor seventh).
constexpr double bassRecentShare = 0.1, bassFreshShare = 0.5;
// A note's partials as the model of its sound has them: the h-th at amplitude decay^(h-1).
constexpr int numPartials = 8;
constexpr double partialDecay = 0.7;
// Peaks this far below the frame's strongest are left out: sidelobes and noise.
constexpr float peakFloor = 1.0e-5f;
// Coordinate-descent sweeps of each chord's fit a frame, from the last frame's.
constexpr int sweeps = 6;
// What each tone a chord has costs its fit: a seventh must explain more of the spectrum than
// what the triad's own partials leave over.
constexpr double toneCost = 0.03;
// A seventh is heard where, once its triad is fitted, what its class leaves unexplained at its
// own notes stands out over what the whole chord leaves at every class outside it: from this
// many times the most of those (its tone then costs nothing) down to the lower ratio (its tone
// costs as any other), and above a floor against the strongest bin. A quiet seventh (a sixth
// of the energy of the tones around it) explains too little of the spectrum to pay its tone's
// cost, yet stands out clearly where nothing else does; a triad's partials, which the model's
// amplitudes place only roughly, leave as much at other classes as at its seventh's. Only notes below C6 count:
// a piano's upper partials, stretched and beyond the model's eighth, lie unexplained over every
// class there.
constexpr double seventhStandsOut = 2.5, seventhMayStandOut = 1.5, seventhFloor = 0.04;
constexpr int highestSalientPitch = 84;
// What lies where a chord note's partial (the second to the eighth) does is no evidence of a
// tone of its own: a guitar's string gives its third partial stronger than its fundamental and
// than the model has it, and leaves there more than a quiet seventh does at its own notes. A
// bin is taken for such a partial where the note is heard at its fundamental (this share of
// its fitted amplitude at least: a note the fit holds only for others' partials, an octave
// below all that sounds, covers nothing) and its fitted amplitude is this share of what the
// bin holds.
constexpr double coveringFundamental = 0.15, coveringShare = 0.3;
// The partials' places above their note, in semitones, from the second.
constexpr int partialOffsets[numPartials - 1] = { 12, 19, 24, 28, 31, 34, 36 };
// After a note starts, what was heard just before it (the last chord, its strings ringing on
// and still in the frame) is taken out of what is heard, fading with this time constant from
// the onset; a semitone the new frame holds this many times louder than before was struck again
// and keeps all it has. A strum's strings start one after another: another onset within this
// time of the last is the same chord's.
constexpr double ringingSeconds = 0.3, struckAgain = 1.5, onsetGapSeconds = 0.15;
// How much the bass on the root adds to a chord's fit.
constexpr double bassBonus = 0.04;
// From one frame to the next a chord keeps itself this likely; the rest is shared by the others.
constexpr double stay = 0.8;
// How sharply the fit tells chords apart in the model: its emissions are exp (sharpness x fit).
constexpr double sharpness = 40.0;
// Quieter than this against the loudest frame so far is silence.
constexpr double silenceShare = 1.0e-4;
// A frame whose energy is this many times the last one's has a note starting in it.
constexpr double onsetRise = 2.0;
// A single note: its class holds more than this share of the chroma.
constexpr double singleNoteShare = 0.5;
// Noise: the best template's tones hold no more of the chroma than this over their share of
// the twelve classes.
constexpr double noiseMargin = 1.6;

// Adds `amount` at a fractional bin, shared between the two bins either side.
void addAt (double* bins, double position, double amount) noexcept
{
    if (! (position >= 0.0) || position > numBins - 1)
        return;
    const auto below = std::min ((int) position, numBins - 2);
    const auto above = position - below;
    bins[below] += (1.0 - above) * amount;
    bins[below + 1] += above * amount;
}

// A Hann window of `size` points.
void hannWindow (std::vector<float>& window, int size)
{
    window.resize ((std::size_t) size);
    for (int i = 0; i < size; ++i)
        window[(std::size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
}

// Where each of the 2^order points goes in a radix-2 transform's input: its index bit-reversed.
void bitReversalOrder (std::vector<int>& order, int bits)
{
    order.resize ((std::size_t) 1 << bits);
    for (int i = 0; i < (int) order.size(); ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        order[(std::size_t) i] = r;
    }
}

// A peak of a power spectrum: where it lies from its bin, by a parabola through its log power and
// its neighbours', and the power of the three bins, so that a partial's energy goes to its own
// pitch, not to the pitches its window's skirts reach at low notes. No energy where the bin is
// no peak.
struct Peak
{
    double offset = 0.0, energy = 0.0;
};

Peak peakAt (const std::vector<float>& power, std::size_t k) noexcept
{
    const auto p = power[k];
    if (p <= power[k - 1] || p < power[k + 1])
        return {};
    const auto before = std::log (power[k - 1] + 1e-20), at = std::log (p + 1e-20),
               after = std::log (power[k + 1] + 1e-20);
    const auto curvature = before - 2.0 * at + after;
    return { curvature < 0.0 ? std::clamp (0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0,
             (double) p + (double) power[k - 1] + (double) power[k + 1] };
}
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
    hannWindow (window, fftSize);
    spectrum.assign ((std::size_t) fftSize, {});
    twiddles.resize ((std::size_t) fftSize / 2);
    for (int i = 0; i < fftSize / 2; ++i)
        twiddles[(std::size_t) i] = std::polar (1.0f, (float) (-2.0 * pi * i / fftSize));
    bitReversalOrder (bitReversed, fftOrder);
    power.assign ((std::size_t) fftSize / 2, 0.0f);
    for (std::size_t s = 0; s < bassAntiAlias.size(); ++s)
        bassAntiAlias[s] =
            lowpass::butterworthSection ((int) s, (int) bassAntiAlias.size(), 2.0 * pi * bassHighestHz / analysisRate);
    bassRing.assign ((std::size_t) bassFftSize, 0.0f);
    hannWindow (bassWindow, bassFftSize);
    bitReversalOrder (bassBitReversed, bassFftOrder);
    bassPower.assign ((std::size_t) bassFftSize / 2, 0.0f);
    bassSemitones.assign ((std::size_t) numBassBins, 0.0);

    // Each note's partials on the semitone spectrum, and the dictionary's Gram matrix.
    dictionary.assign ((std::size_t) (numBins * numNotes), 0.0);
    std::vector<double> column ((std::size_t) numBins);
    for (int n = 0; n < numNotes; ++n)
    {
        std::fill (column.begin(), column.end(), 0.0);
        for (int h = 1; h <= numPartials; ++h)
            addAt (column.data(), n + 12.0 * std::log2 ((double) h), std::pow (partialDecay, h - 1));
        for (int b = 0; b < numBins; ++b)
            dictionary[(std::size_t) (b * numNotes + n)] = column[(std::size_t) b];
    }
    gram.assign ((std::size_t) (numNotes * numNotes), 0.0);
    for (int n = 0; n < numNotes; ++n)
        for (int m = 0; m < numNotes; ++m)
            for (int b = 0; b < numBins; ++b)
                gram[(std::size_t) (n * numNotes + m)] +=
                    dictionary[(std::size_t) (b * numNotes + n)] * dictionary[(std::size_t) (b * numNotes + m)];
    semitones.assign ((std::size_t) numBins, 0.0);
    heard.assign ((std::size_t) numBins, 0.0);
    fresh.assign ((std::size_t) numBins, 0.0);
    preOnset.assign ((std::size_t) numBins, 0.0);
    lastSpectrum.assign ((std::size_t) fftSize / 2, {});
    spectrumBefore.assign ((std::size_t) fftSize / 2, {});
    foretold.assign ((std::size_t) fftSize / 2, {});
    turn.assign ((std::size_t) fftSize / 2, {});
    peakBins.assign ((std::size_t) fftSize / 4, 0);
    peakPlaces.assign ((std::size_t) fftSize / 4, 0.0);
    peakAmplitudes.assign ((std::size_t) fftSize / 4, 0.0);
    anew.assign ((std::size_t) numBins, 0.0);
    heardAnew.assign ((std::size_t) numBins, 0.0);
    projections.assign ((std::size_t) numNotes, 0.0);
    notesOfChord.assign ((std::size_t) (numChords * maxChordNotes), 0);
    chordNoteCounts.assign ((std::size_t) numChords, 0);
    chordAmounts.assign ((std::size_t) (numChords * maxChordNotes), 0.0);
    for (int j = 0; j < numChords; ++j)
    {
        const Chord chord { j / numQualities, (Quality) (j % numQualities) };
        const auto classes = chord.pitchClasses();
        auto& count = chordNoteCounts[(std::size_t) j];
        for (int n = 0; n < numNotes; ++n)
            if ((classes & keyboardharmony::pitchClassBit (lowestPitch + n)) != 0)
                notesOfChord[(std::size_t) (j * maxChordNotes + count++)] = n;
    }
    reset();
}

void ChordRecognizer::reset() noexcept
{
    for (auto& section : antiAlias)
        section.z1 = section.z2 = 0.0f;
    phase = written = sinceFrame = 0;
    std::fill (ring.begin(), ring.end(), 0.0f);
    for (auto& section : bassAntiAlias)
        section.z1 = section.z2 = 0.0f;
    bassPhase = bassWritten = 0;
    std::fill (bassRing.begin(), bassRing.end(), 0.0f);
    chroma.fill (0.0);
    tuning = 0.0;
    tuningSum = { 0.0, 0.0 };
    frameEnergy = loudest = 0.0;
    std::fill (heard.begin(), heard.end(), 0.0);
    std::fill (preOnset.begin(), preOnset.end(), 0.0);
    std::fill (lastSpectrum.begin(), lastSpectrum.end(), std::complex<float> {});
    std::fill (spectrumBefore.begin(), spectrumBefore.end(), std::complex<float> {});
    std::fill (foretold.begin(), foretold.end(), std::complex<float> {});
    std::fill (turn.begin(), turn.end(), std::complex<float> {});
    std::fill (heardAnew.begin(), heardAnew.end(), 0.0);
    sinceOnset = 1.0e9;
    std::fill (chordAmounts.begin(), chordAmounts.end(), 0.0);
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
        auto low = y;
        for (auto& section : bassAntiAlias)
            low = section.process (low);
        if (++bassPhase >= bassDecimation)
        {
            bassPhase = 0;
            bassRing[(std::size_t) bassWritten] = low;
            bassWritten = (bassWritten + 1) % bassFftSize;
        }
        if (++sinceFrame >= hop)
        {
            sinceFrame = 0;
            analyseFrame();
        }
    }
}

void ChordRecognizer::fft (std::complex<float>* data, int size, const std::vector<int>& order) const noexcept
{
    for (int i = 0; i < size; ++i)
        if (const auto j = order[(std::size_t) i]; j > i)
            std::swap (data[i], data[j]);
    for (int length = 2; length <= size; length <<= 1)
    {
        const auto stride = fftSize / length;
        for (int start = 0; start < size; start += length)
            for (int k = 0; k < length / 2; ++k)
            {
                const auto w = twiddles[(std::size_t) (k * stride)];
                const auto a = data[start + k], b = data[start + k + length / 2] * w;
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
            }
    }
}

// The latest samples of a ring (`next` the one to be written), oldest first and windowed, into `spectrum`,
// and the powers of their transform's lower half; their energy.
double ChordRecognizer::powerSpectrum (const std::vector<float>& samples, int next, const std::vector<float>& taper,
                                       const std::vector<int>& order, std::vector<float>& powers) noexcept
{
    const auto size = (int) samples.size();
    double energy = 0.0;
    for (int i = 0; i < size; ++i)
    {
        const auto x = samples[(std::size_t) ((next + i) % size)];
        energy += (double) x * x;
        spectrum[(std::size_t) i] = { x * taper[(std::size_t) i], 0.0f };
    }
    fft (spectrum.data(), size, order);
    for (int k = 0; k < size / 2; ++k)
        powers[(std::size_t) k] = std::norm (spectrum[(std::size_t) k]);
    return energy;
}

// The share of the spectrum that chord j's notes explain: the non-negative amplitudes of its
// tones, in every octave, whose partials as the dictionary has them come closest to the
// spectrum in least squares (analysis by synthesis over the notes of an approximate
// transcription, as in Mauch & Dixon's, with the notes held to the chord's), found by
// coordinate descent (Franc, Hlavac & Navara, "Sequential coordinate-wise algorithm for the
// non-negative least squares problem", CAIP 2005) from the last frame's, which a held chord
// leaves close. A note a fifth above the bass is found though the bass's third partial lies
// on it: the chord's fit needs it only where the partial does not explain it.
double ChordRecognizer::fitChord (int j, double heardSquares) noexcept
{
    const auto* chordNotes = notesOfChord.data() + j * maxChordNotes;
    auto* amounts = chordAmounts.data() + j * maxChordNotes;
    const auto count = chordNoteCounts[(std::size_t) j];
    std::array<double, maxChordNotes> gradient {};
    for (int i = 0; i < count; ++i)
    {
        const auto* row = gram.data() + chordNotes[i] * numNotes;
        double g = -projections[(std::size_t) chordNotes[i]];
        for (int k = 0; k < count; ++k)
            g += row[chordNotes[k]] * amounts[k];
        gradient[(std::size_t) i] = g;
    }
    for (int sweep = 0; sweep < sweeps; ++sweep)
        for (int i = 0; i < count; ++i)
        {
            const auto* row = gram.data() + chordNotes[i] * numNotes;
            const auto next = std::max (0.0, amounts[i] - gradient[(std::size_t) i] / row[chordNotes[i]]);
            const auto change = next - amounts[i];
            if (change == 0.0)
                continue;
            amounts[i] = next;
            for (int k = 0; k < count; ++k)
                gradient[(std::size_t) k] += change * row[chordNotes[k]];
        }
    // |y - Wx|^2 = |y|^2 + x.(Gx - 2 W'y)
    double residual = heardSquares;
    for (int i = 0; i < count; ++i)
        residual += amounts[i] * (gradient[(std::size_t) i] - projections[(std::size_t) chordNotes[i]]);
    return 1.0 - std::max (0.0, residual) / heardSquares;
}

// What chord j's last fit leaves unexplained in each pitch class (from its root): the most the
// spectrum holds above the fit's partials at any of the class's notes below C6, against the
// strongest bin heard. The cancellation of a fitted sound's partials before a further note is
// looked for, as in Klapuri's iterative estimation ("Multiple fundamental frequency estimation
// based on harmonicity and spectral smoothness", IEEE TSAP 2003), in what is heard less what
// rings on from the last chord: a partial that rings on lends no chord a seventh, nor raises the
// floor a seventh must stand out of. Bins where a heard chord note's partial lies are passed over, the note's partial
// amplitudes as uncertain as a spectral-smoothness estimate leaves them (Klapuri, ibid.): a
// string's strong third partial is no seventh, nor does it hide one that is played.
void ChordRecognizer::unexplained (int j, double heardMost, std::array<double, 12>& classes) const noexcept
{
    const auto* chordNotes = notesOfChord.data() + j * maxChordNotes;
    const auto* amounts = chordAmounts.data() + j * maxChordNotes;
    const auto count = chordNoteCounts[(std::size_t) j];
    const auto root = j / numQualities;
    classes.fill (0.0);
    std::array<double, numBins> covering {};
    for (int k = 0; k < count; ++k)
    {
        if (fresh[(std::size_t) chordNotes[k]] < coveringFundamental * amounts[k])
            continue;
        for (const auto offset : partialOffsets)
            if (const auto at = chordNotes[k] + offset; at < numBins)
                covering[(std::size_t) at] = std::max (covering[(std::size_t) at], amounts[k]);
    }
    for (int b = 0; b + lowestPitch < highestSalientPitch; ++b)
    {
        if (covering[(std::size_t) b] > 0.0 && covering[(std::size_t) b] >= coveringShare * fresh[(std::size_t) b])
            continue;
        const auto* row = dictionary.data() + b * numNotes;
        double model = 0.0;
        for (int k = 0; k < count; ++k)
            model += row[chordNotes[k]] * amounts[k];
        auto& c = classes[(std::size_t) ((b + lowestPitch - root + 120) % 12)];
        c = std::max (c, (fresh[(std::size_t) b] - model) / heardMost);
    }
}

// How clearly a tone stands out, from what a triad leaves unexplained at its notes (`own`),
// over the most the whole chord leaves at any class outside it (`others`): 0 not at all, 1
// clearly.
double ChordRecognizer::standsOut (double own, double others) noexcept
{
    if (own < seventhFloor)
        return 0.0;
    const auto ratio = own / std::max (others, 1.0e-6);
    return std::clamp ((ratio - seventhMayStandOut) / (seventhStandsOut - seventhMayStandOut), 0.0, 1.0);
}

// The pitch class of the bass: the lowest note whose fundamental and second and third partials
// the bass's spectrum holds, its peaks placed as the chord's are, the band's tuning taken out
// (a bass taken from an approximate transcription as in Mauch & Dixon's bass chroma, "Simultaneous
// estimation of chords and musical context from audio", IEEE TASLP 2010, its note the lowest
// present rather than a weighted sum, so that the chord's upper notes and their lower octaves
// do not outvote it); -1 where none is.
int ChordRecognizer::lowestBass (double heardMost) noexcept
{
    if (! (powerSpectrum (bassRing, bassWritten, bassWindow, bassBitReversed, bassPower) > 0.0))
        return -1;
    const auto binHz = analysisRate / bassDecimation / bassFftSize;
    const auto firstBin = std::max (2, (int) std::floor (bassLowestHz / binHz));
    const auto lastBin = std::min (bassFftSize / 2 - 2, (int) std::ceil (bassHighestHz / binHz));
    std::fill (bassSemitones.begin(), bassSemitones.end(), 0.0);
    double strongest = 0.0;
    for (int k = firstBin; k <= lastBin; ++k)
    {
        const auto peak = peakAt (bassPower, (std::size_t) k);
        if (! (peak.energy > 0.0))
            continue;
        const auto pitch = 69.0 + 12.0 * std::log2 ((k + peak.offset) * binHz / 440.0);
        const auto amplitude = std::sqrt (peak.energy);
        const auto bin = (int) std::lround (pitch - tuning) - lowestBassPitch;
        if (bin >= 0 && bin < numBassBins)
        {
            bassSemitones[(std::size_t) bin] = std::max (bassSemitones[(std::size_t) bin], amplitude);
            strongest = std::max (strongest, amplitude);
        }
    }
    for (int n = 0; n + lowestBassPitch <= highestBassCandidate && n + 19 < numBassBins; ++n)
    {
        const auto pitch = n + lowestBassPitch;
        auto fundamental = bassSemitones[(std::size_t) n];
        if (pitch < blurredBelowPitch)
            fundamental = std::max (
                { fundamental, bassSemitones[(std::size_t) std::max (0, n - 1)], bassSemitones[(std::size_t) n + 1] });
        const auto recent = pitch + (pitch < blurredBelowPitch ? 19 : 12) - lowestPitch;
        if (fundamental >= bassFundamentalShare * strongest &&
            bassSemitones[(std::size_t) n + 12] >= bassPartialShare * strongest &&
            bassSemitones[(std::size_t) n + 19] >= bassPartialShare * strongest &&
            fresh[(std::size_t) recent] >= bassRecentShare * heardMost &&
            fresh[(std::size_t) (pitch + 19 - lowestPitch)] >=
                bassFreshShare * heard[(std::size_t) (pitch + 19 - lowestPitch)])
            return pitch % 12;
    }
    return -1;
}

void ChordRecognizer::analyseFrame() noexcept
{
    const auto energy = powerSpectrum (ring, written, window, bitReversed, power);

    const auto binHz = analysisRate / fftSize;
    const auto pitchOf = [] (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); };

    // The spectrum's peaks. Where they lie between semitones gives the tuning, weighed by their
    // energy. Their amplitudes are laid on a spectrum of one bin a semitone, shared between the
    // two semitones each lies between.
    const auto firstBin = std::max (2, (int) std::floor (lowestHz / binHz));
    const auto lastBin = std::min (fftSize / 2 - 2, (int) std::ceil (highestHz / binHz));
    float strongest = 0.0f;
    for (int k = firstBin; k <= lastBin; ++k)
        strongest = std::max (strongest, power[(std::size_t) k]);
    std::complex<double> peaks { 0.0, 0.0 };
    std::fill (semitones.begin(), semitones.end(), 0.0);
    numPeaks = 0;
    std::array<double, 12> frameChroma {};
    const auto frameSeconds = hop / analysisRate;
    for (int k = firstBin; k <= lastBin; ++k)
    {
        const auto peak = peakAt (power, (std::size_t) k);
        if (! (peak.energy > 0.0) || power[(std::size_t) k] < peakFloor * strongest)
            continue;
        const auto hz = (k + peak.offset) * binHz;
        const auto pitch = pitchOf (hz);
        peaks += peak.energy * std::polar (1.0, 2.0 * pi * pitch);
        const auto place = pitch - tuning - lowestPitch, amplitude = std::sqrt (peak.energy);
        addAt (semitones.data(), place, amplitude);
        if (numPeaks < (int) peakBins.size())
        {
            peakBins[(std::size_t) numPeaks] = k;
            peakPlaces[(std::size_t) numPeaks] = place;
            peakAmplitudes[(std::size_t) numPeaks++] = amplitude;
        }
        const auto nearest = (int) std::lround (pitch - tuning);
        if (hz >= lowestChromaHz)
            frameChroma[(std::size_t) (((nearest % 12) + 12) % 12)] += peak.energy;
    }
    const auto tuningKeep = std::exp (-frameSeconds / tuningSeconds);
    tuningSum = tuningKeep * tuningSum + (1.0 - tuningKeep) * peaks;
    if (std::abs (tuningSum) > 0.0)
        tuning = std::arg (tuningSum) / (2.0 * pi);

    // A frame of noise (no chord's tones hold much more of it than any others would) goes
    // neither into the memory nor into the model.
    const auto noise = bestTemplateShare (frameChroma) < noiseMargin;
    if (! noise)
        sinceOnset += frameSeconds;
    if (! noise && energy > onsetRise * frameEnergy && energy >= silenceShare * loudest && sinceOnset > onsetGapSeconds)
    {
        std::copy (heard.begin(), heard.end(), preOnset.begin());
        sinceOnset = 0.0;
        std::fill (heardAnew.begin(), heardAnew.end(), 0.0);
        // what each bin would be now, ringing on from the two frames before the onset: the last
        // one's, turned once more as it turned from the one before
        for (std::size_t k = 0; k < foretold.size(); ++k)
        {
            const auto x1 = lastSpectrum[k], x2 = spectrumBefore[k];
            turn[k] = std::abs (x1) > 0.0f && std::abs (x2) > 0.0f
                          ? (x1 / std::abs (x1)) * std::conj (x2 / std::abs (x2))
                          : std::complex<float> {};
            foretold[k] = x1;
        }
    }
    // How far each peak's phase is from what ringing on would give it, as a share of the peak:
    // 0 where it rings on, 1 and more where it is new (a bin without a peak before the onset has
    // no phase to keep). The bins' forecasts then turn on to the next frame.
    std::fill (anew.begin(), anew.end(), 0.0);
    for (int i = 0; i < numPeaks; ++i)
    {
        const auto k = (std::size_t) peakBins[(std::size_t) i];
        const auto x = spectrum[k];
        const auto f = foretold[k] * turn[k];
        auto share = 1.0;
        if (std::abs (f) > 0.0f && std::abs (x) > 0.0f)
            share = std::min (1.0, (double) std::abs (x / std::abs (x) - f / std::abs (f)));
        addAt (anew.data(), peakPlaces[(std::size_t) i], share * peakAmplitudes[(std::size_t) i]);
    }
    for (std::size_t k = 0; k < foretold.size(); ++k)
        foretold[k] *= turn[k];
    std::swap (lastSpectrum, spectrumBefore);
    std::copy (spectrum.begin(), spectrum.begin() + fftSize / 2, lastSpectrum.begin());
    if (noise)
        return;

    const auto keep = std::exp (-frameSeconds / memorySeconds);
    for (std::size_t c = 0; c < 12; ++c)
        chroma[c] = keep * chroma[c] + (1.0 - keep) * std::sqrt (frameChroma[c]);
    for (std::size_t b = 0; b < (std::size_t) numBins; ++b)
    {
        heard[b] = keep * heard[b] + (1.0 - keep) * semitones[b];
        heardAnew[b] = keep * heardAnew[b] + (1.0 - keep) * anew[b];
    }

    loudest = std::max (loudest, energy);
    const auto rising = energy > onsetRise * frameEnergy;
    frameEnergy = energy;
    // Silence names nothing; nor does a frame where a note starts, whose spectrum the attack
    // smears over every class: the frames after it have the note.
    if (energy < silenceShare * loudest || energy <= 0.0 || rising)
        return;

    double total = 0.0, largest = 0.0;
    for (const auto c : chroma)
    {
        total += c;
        largest = std::max (largest, c);
    }
    if (! (total > 0.0) || largest > singleNoteShare * total)
        return;

    // What was heard before the last onset, fading, taken out of what is heard now, as a noise's
    // spectrum is (Boll, "Suppression of acoustic noise in speech using spectral subtraction",
    // IEEE TASSP 1979), but for the semitones that rose at the onset (their positive spectral
    // flux, as in Bello et al., "A tutorial on onset detection in music signals", IEEE TSAP 2005):
    // a guitar's strings ringing on from the last chord lend the next one no tones, while the
    // tones both chords share are struck again and stay; so does what does not ring on in phase,
    // though quieter than what rang before (the string struck again more softly, its last note
    // damped).
    const auto fade = std::exp (-sinceOnset / ringingSeconds);
    for (std::size_t b = 0; b < (std::size_t) numBins; ++b)
        fresh[b] = semitones[b] > struckAgain * preOnset[b]
                       ? heard[b]
                       : std::max ({ 0.0, heard[b] - fade * preOnset[b], std::min (heard[b], heardAnew[b]) });

    // Each chord's fit: how much of the spectrum its notes explain, less what its tones cost,
    // with the bass on its root; and the model's step.
    double heardSquares = 0.0;
    for (int b = 0; b < numBins; ++b)
        heardSquares += fresh[(std::size_t) b] * fresh[(std::size_t) b];
    if (! (heardSquares > 0.0))
        return;
    for (int n = 0; n < numNotes; ++n)
    {
        double projection = 0.0;
        for (int b = 0; b < numBins; ++b)
            projection += dictionary[(std::size_t) (b * numNotes + n)] * fresh[(std::size_t) b];
        projections[(std::size_t) n] = projection;
    }
    double heardMost = 0.0;
    for (const auto h : fresh)
        heardMost = std::max (heardMost, h);
    const auto bass = lowestBass (heardMost);
    // The triads first, and what each leaves unexplained; a seventh chord holds a triad on its
    // root and another on its third (Cmaj7 C and Em, Am7 Am and C, C7 C and E diminished), and
    // its fourth tone costs nothing where its seventh stands out of what the one leaves and its
    // root out of what the other leaves: a chord that holds a triad and a tone more is not named
    // for a note that is not heard (F#maj7 for B flat minor).
    double best = -1.0;
    std::array<double, numChords> fit {};
    std::array<std::array<double, 12>, numChords> left;
    for (int j = 0; j < numChords; ++j)
    {
        const auto q = j % numQualities;
        if (q == major || q == minor || q == diminished)
        {
            fit[(std::size_t) j] = fitChord (j, heardSquares);
            unexplained (j, heardMost, left[(std::size_t) j]);
        }
    }
    for (int j = 0; j < numChords; ++j)
    {
        const auto q = j % numQualities, root = j / numQualities;
        const auto seventhChord = q == dominant7 || q == major7 || q == minor7;
        auto score = (q == major || q == minor || q == diminished ? fit[(std::size_t) j] : fitChord (j, heardSquares)) -
                     toneCost * toneCounts[q];
        if (seventhChord)
        {
            const auto third = tones[q][1], seventh = tones[q][3];
            const auto lower = root * numQualities + (q == minor7 ? minor : major);
            const auto upper = (root + third) % 12 * numQualities + (q == major7   ? minor
                                                                     : q == minor7 ? major
                                                                                   : diminished);
            std::array<double, 12> leftByAll;
            unexplained (j, heardMost, leftByAll);
            double others = 0.0;
            for (int c = 0; c < 12; ++c)
                if (c != 0 && c != third && c != 7 && c != seventh)
                    others = std::max (others, leftByAll[(std::size_t) c]);
            score += toneCost * std::min (standsOut (left[(std::size_t) lower][(std::size_t) seventh], others),
                                          standsOut (left[(std::size_t) upper][(std::size_t) (12 - third)], others));
        }
        // the bass on the root tells apart chords of the same classes (E sus2 and B sus4, the
        // augmented triads, A7 and C# diminished over its A)
        if (bass == j / numQualities)
            score += bassBonus;
        fit[(std::size_t) j] = score;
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
