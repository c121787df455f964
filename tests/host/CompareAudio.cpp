// Compares what a real host rendered through Morvane with what morvane-render makes of the
// same input and settings, and listens to it:
//
//   morvane-compare-audio REFERENCE RENDERED --noise FROM TO --lag N [--level-db DB]
//                         [--bands-db DB] [--dry-db DB --input INPUT] [--pitch CH:HZ]... [--edges N]
//                         [--input-gained DB TOLERANCE --input INPUT]
//
// A host runs the plug-in on silence for a while before the input arrives, for as long as
// it happens to take, and the stretchers' analysis grid lies wherever that leaves it. The
// same input met at another point of that grid comes out of the voices a little
// different, sample by sample and in the level of a steady tone, so a host's render is
// compared by what does not depend on the grid. The input holds steady tones for the
// pitches and, from second FROM to TO of the reference, noise, which correlates at one
// lag only and whose level is that of its spectrum, not of a tone's phases:
//   --lag N       the best lag over the noise, found by cross-correlation within a second
//                 either side, must be exactly N (the host's own delay; 0 where it
//                 compensates the plug-in's latency). The dry part of the mix lines up
//                 to the sample.
//   --level-db    each channel's RMS over the noise must be within DB of the reference's.
//   --bands-db    each channel's level over the noise in octave bands from 125 Hz to
//                 8 kHz must be within DB of the reference's.
//   --dry-db DB   (with --input INPUT, the file both were rendered from)
//                 each channel's dry part, the share of INPUT in it over the noise (the
//                 voices, shifted noise, hardly correlate with it), must be within DB of
//                 the reference's: this is what mix and the gains set.
//   --pitch CH:HZ the strongest peak within 250 cents of HZ in channel CH (0-based), from
//                 half a second on, must be within 5 cents of HZ. Not quite a minor third:
//                 in a key a voice can sound a minor third above the dry tone, which must
//                 not be taken for it.
//   --edges N     where the sound starts and stops: every run of sound in the reference
//                 between stretches of exact silence in all channels (a voice closed by
//                 MIDI, with the dry signal mixed out) must start and end in RENDERED at
//                 the same frames plus the lag, give or take N. Each difference is printed.
//                 The edges then check the lag in place of the noise's correlation, which
//                 without a dry part is only printed.
//   --input-gained DB TOLERANCE
//                 (with --input INPUT) RENDERED holds INPUT times the gain of DB and nothing
//                 else, sample by sample from the lag on, over all of INPUT that RENDERED
//                 holds after the lag (all but its last N samples where both are as long):
//                 each sample within TOLERANCE times the expected one's magnitude. For the dry
//                 signal alone (mix at 0 %), which no grid touches; the largest difference is
//                 printed, and where it is.
#include "PitchAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <optional>
#include <vector>

namespace
{
std::optional<juce::AudioBuffer<float>> readFile (const juce::String& path, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (path)));
    if (reader == nullptr)
        return std::nullopt;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    rate = reader->sampleRate;
    return buffer;
}

int fftOrderFor (int samples)
{
    int order = 1;
    while ((1 << order) < samples)
        ++order;
    return order;
}

// The lag within +-range at which RENDERED best matches REFERENCE: the peak of their
// cross-correlation summed over channels, every lag computed (through the FFT), since a
// tone correlates almost as well one period off.
int bestLag (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& rendered, int from, int to,
             int range)
{
    // The reference's stretch against the rendering's, widened by the range either side.
    const int renderedFrom = std::max (0, from - range);
    const int renderedTo = std::min (rendered.getNumSamples(), to + range);
    const juce::AudioBuffer<float> a (const_cast<float* const*> (reference.getArrayOfReadPointers()),
                                      reference.getNumChannels(), from, to - from);
    const juce::AudioBuffer<float> b (const_cast<float* const*> (rendered.getArrayOfReadPointers()),
                                      rendered.getNumChannels(), renderedFrom, renderedTo - renderedFrom);
    const int shift = renderedFrom - from;
    const int order = fftOrderFor (2 * (std::max (a.getNumSamples(), b.getNumSamples()) + range + 1));
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<std::complex<float>> fa ((size_t) size), fb ((size_t) size), sum ((size_t) size), time ((size_t) size);
    for (int c = 0; c < a.getNumChannels(); ++c)
    {
        std::fill (time.begin(), time.end(), std::complex<float>());
        for (int n = 0; n < a.getNumSamples(); ++n)
            time[(size_t) n] = a.getSample (c, n);
        fft.perform (time.data(), fa.data(), false);
        std::fill (time.begin(), time.end(), std::complex<float>());
        for (int n = 0; n < b.getNumSamples(); ++n)
            time[(size_t) n] = b.getSample (c, n);
        fft.perform (time.data(), fb.data(), false);
        for (int k = 0; k < size; ++k)
            sum[(size_t) k] += std::conj (fa[(size_t) k]) * fb[(size_t) k];
    }
    fft.perform (sum.data(), time.data(), true);
    // a lag of the full files is a lag of these stretches less their offset
    auto at = [&] (int lag) { return time[(size_t) ((lag - shift + size) % size)].real(); };
    int best = 0;
    for (int lag = -range; lag <= range; ++lag)
        if (at (lag) > at (best))
            best = lag;
    return best;
}

double toDb (double power) { return 10.0 * std::log10 (std::max (power, 1.0e-24)); }

// Mean square of one channel over [start, end).
double meanSquare (const float* x, int start, int end)
{
    double sum = 0.0;
    for (int n = start; n < end; ++n)
        sum += (double) x[n] * x[n];
    return end > start ? sum / (end - start) : 0.0;
}

// Octave band powers (125 Hz to 8 kHz) of one channel over [start, end), averaged
// over Hann-windowed frames of 8192 samples that overlap by half.
std::vector<double> bandPowers (const float* x, int start, int end, double rate)
{
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame (2 * size);
    std::vector<double> spectrum (size / 2, 0.0);
    for (int from = start; from + size <= end; from += size / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            frame[(size_t) i] =
                x[from + i] * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (size - 1)));
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int k = 0; k < size / 2; ++k)
            spectrum[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
    }
    std::vector<double> bands;
    for (double centre = 125.0; centre <= 8000.0 * 1.01; centre *= 2.0)
    {
        const auto lo = (int) std::ceil (centre * std::sqrt (0.5) * size / rate);
        const auto hi = (int) std::floor (centre * std::sqrt (2.0) * size / rate);
        double sum = 0.0;
        for (int k = lo; k <= hi && k < size / 2; ++k)
            sum += spectrum[(size_t) k];
        bands.push_back (sum);
    }
    return bands;
}

// The least-squares gain of x[n + lag] on y[n] over [from, to): how much of y is in x.
double shareOf (const float* y, const float* x, int lag, int from, int to)
{
    double dot = 0.0, energy = 0.0;
    for (int n = from; n < to; ++n)
    {
        dot += (double) x[n + lag] * y[n];
        energy += (double) y[n] * y[n];
    }
    return energy > 0.0 ? dot / energy : 0.0;
}

// The runs of sound, [start, end), in [from, to): frames where some channel is not exactly
// zero, with gaps shorter than a fortieth of a second (a tone crossing zero) bridged.
std::vector<std::pair<int, int>> soundRuns (const juce::AudioBuffer<float>& audio, int from, int to, double rate)
{
    const auto bridged = (int) (rate / 40.0);
    std::vector<std::pair<int, int>> runs;
    for (int n = from; n < to; ++n)
    {
        bool sounds = false;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            sounds = sounds || audio.getSample (c, n) != 0.0f;
        if (! sounds)
            continue;
        if (! runs.empty() && n - runs.back().second < bridged)
            runs.back().second = n + 1;
        else
            runs.emplace_back (n, n + 1);
    }
    return runs;
}

double argAfter (const juce::StringArray& args, const char* name, int offset, double fallback)
{
    const auto i = args.indexOf (name);
    return i >= 0 && i + offset < args.size() ? args[i + offset].getDoubleValue() : fallback;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    if (args.size() < 2 || ! args.contains ("--lag"))
    {
        std::fprintf (stderr, "usage: morvane-compare-audio REFERENCE RENDERED --noise FROM TO --lag N "
                              "[--level-db DB] [--bands-db DB] [--dry-db DB --input INPUT] [--pitch CH:HZ]... "
                              "[--edges N] [--input-gained DB TOLERANCE --input INPUT]\n");
        return 2;
    }
    const int expectedLag = (int) argAfter (args, "--lag", 1, 0.0);

    double rate = 0.0, renderedRate = 0.0;
    const auto reference = readFile (args[0], rate);
    const auto rendered = readFile (args[1], renderedRate);
    if (! reference || ! rendered)
    {
        std::fprintf (stderr, "cannot read %s\n", (reference ? args[1] : args[0]).toRawUTF8());
        return 1;
    }
    if (reference->getNumChannels() != rendered->getNumChannels() || rate != renderedRate)
    {
        std::fprintf (stderr, "the files differ in channels (%d, %d) or rate (%g, %g)\n", reference->getNumChannels(),
                      rendered->getNumChannels(), rate, renderedRate);
        return 1;
    }

    bool ok = true;
    auto check = [&ok] (bool passed)
    {
        ok = ok && passed;
        return passed ? "" : "  <- outside the tolerance";
    };

    const int from = (int) (argAfter (args, "--noise", 1, 0.0) * rate);
    const int to = std::min (reference->getNumSamples(), (int) (argAfter (args, "--noise", 2, 0.0) * rate));
    const int range = (int) rate;
    if (! args.contains ("--noise") || to - from < (int) rate / 2 || from < range ||
        to + range > rendered->getNumSamples())
    {
        std::printf ("the noise must last half a second or more, a second or more inside both files\n");
        return 1;
    }

    // With the dry signal mixed out, the noise is heard only through the voices, and shifted
    // noise correlates best wherever the stretchers' grid happens to put it (from 26 samples
    // early to 29 late in four jalv takes): the lag is then shown, and the edges, which the
    // voices' gates put at exact frames whatever the grid, are what hold the rendering to it.
    const auto lag = bestLag (*reference, *rendered, from, to, range);
    if (args.contains ("--edges"))
        std::printf ("best lag over the noise %d samples (the edges check the lag of %d)\n", lag, expectedLag);
    else
        std::printf ("best lag %d samples (expected %d)%s\n", lag, expectedLag, check (lag == expectedLag));

    if (args.contains ("--level-db"))
    {
        const auto tolerance = argAfter (args, "--level-db", 1, 0.0);
        for (int c = 0; c < reference->getNumChannels(); ++c)
        {
            const auto difference =
                toDb (meanSquare (rendered->getReadPointer (c), from + expectedLag, to + expectedLag)) -
                toDb (meanSquare (reference->getReadPointer (c), from, to));
            std::printf ("channel %d: level %+.2f dB against the reference%s\n", c, difference,
                         check (std::abs (difference) <= tolerance));
        }
    }

    if (args.contains ("--bands-db"))
    {
        const auto tolerance = argAfter (args, "--bands-db", 1, 0.0);
        for (int c = 0; c < reference->getNumChannels(); ++c)
        {
            const auto want = bandPowers (reference->getReadPointer (c), from, to, rate);
            const auto got = bandPowers (rendered->getReadPointer (c), from + expectedLag, to + expectedLag, rate);
            double worst = 0.0;
            for (size_t b = 0; b < want.size(); ++b)
                if (std::abs (toDb (got[b]) - toDb (want[b])) > std::abs (worst))
                    worst = toDb (got[b]) - toDb (want[b]);
            std::printf ("channel %d: octave bands within %.2f dB of the reference%s\n", c, std::abs (worst),
                         check (std::abs (worst) <= tolerance));
        }
    }

    if (args.contains ("--dry-db"))
    {
        const auto tolerance = argAfter (args, "--dry-db", 1, 0.0);
        const auto inputPath = args[args.indexOf ("--input") + 1];
        double inputRate = 0.0;
        const auto input = readFile (inputPath, inputRate);
        if (! args.contains ("--input") || ! input || input->getNumChannels() != reference->getNumChannels() ||
            input->getNumSamples() < to)
        {
            std::printf ("cannot read %s, or it does not match the reference\n", inputPath.toRawUTF8());
            return 1;
        }
        for (int c = 0; c < reference->getNumChannels(); ++c)
        {
            const auto want = shareOf (input->getReadPointer (c), reference->getReadPointer (c), 0, from, to);
            const auto got = shareOf (input->getReadPointer (c), rendered->getReadPointer (c), expectedLag, from, to);
            const auto difference = 20.0 * std::log10 (std::max (got, 1.0e-9) / std::max (want, 1.0e-9));
            std::printf ("channel %d: dry part %.4f against the reference's %.4f (%+.2f dB)%s\n", c, got, want,
                         difference, check (std::abs (difference) <= tolerance));
        }
    }

    if (args.contains ("--input-gained"))
    {
        const auto gain = std::pow (10.0, argAfter (args, "--input-gained", 1, 0.0) / 20.0);
        const auto tolerance = argAfter (args, "--input-gained", 2, 0.0);
        const auto inputPath = args.contains ("--input") ? args[args.indexOf ("--input") + 1] : juce::String();
        double inputRate = 0.0;
        const auto input = readFile (inputPath, inputRate);
        const auto length = input ? std::min (input->getNumSamples(), rendered->getNumSamples() - expectedLag) : 0;
        if (! input || input->getNumChannels() != rendered->getNumChannels() || inputRate != rate || expectedLag < 0 ||
            length < input->getNumSamples() - expectedLag || length <= 0)
        {
            std::printf ("cannot read %s, or the rendering is shorter than it\n", inputPath.toRawUTF8());
            return 1;
        }
        // A flushed denormal in the plug-in is no difference worth a failure: below the
        // smallest normal float an exact zero counts as equal.
        constexpr double smallestNormal = 1.1754943508222875e-38;
        for (int c = 0; c < input->getNumChannels(); ++c)
        {
            double largest = 0.0, largestRelative = 0.0;
            int where = 0, outside = 0;
            for (int n = 0; n < length; ++n)
            {
                const auto want = input->getSample (c, n) * gain;
                const auto difference = std::abs ((double) rendered->getSample (c, n + expectedLag) - want);
                if (difference > largest)
                {
                    largest = difference;
                    where = n;
                }
                if (std::abs (want) >= smallestNormal)
                    largestRelative = std::max (largestRelative, difference / std::abs (want));
                if (difference > tolerance * std::abs (want) && difference >= smallestNormal)
                    ++outside;
            }
            std::printf ("channel %d: the input times %.6f over %d samples, largest difference %.3g (at %d), "
                         "relative %.3g, %d samples beyond %.3g of theirs%s\n",
                         c, gain, length, largest, where, largestRelative, outside, tolerance, check (outside == 0));
        }
    }

    if (args.contains ("--edges"))
    {
        const auto tolerance = (int) argAfter (args, "--edges", 1, 0.0);
        const auto length =
            std::min (reference->getNumSamples(), rendered->getNumSamples() - std::max (0, expectedLag));
        auto want = soundRuns (*reference, 0, length, rate);
        auto got = soundRuns (*rendered, std::max (0, expectedLag), length + std::max (0, expectedLag), rate);
        for (auto& run : got)
            run = { run.first - expectedLag, run.second - expectedLag };
        std::printf ("%zu runs of sound in the reference, %zu in the rendering%s\n", want.size(), got.size(),
                     check (want.size() == got.size() && ! want.empty()));
        for (size_t r = 0; r < std::min (want.size(), got.size()); ++r)
        {
            const auto starts = got[r].first - want[r].first, ends = got[r].second - want[r].second;
            std::printf ("run %zu: starts at %d (%+d), ends at %d (%+d)%s\n", r + 1, want[r].first, starts,
                         want[r].second, ends, check (std::abs (starts) <= tolerance && std::abs (ends) <= tolerance));
        }
    }

    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] != "--pitch")
            continue;
        const auto tone = args[i + 1];
        const int channel = tone.upToFirstOccurrenceOf (":", false, false).getIntValue();
        const double hz = tone.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        const int start = (int) (0.5 * rate) + std::max (0, expectedLag);
        if (channel >= rendered->getNumChannels() || start + (1 << 16) > rendered->getNumSamples())
        {
            std::printf ("pitch %s: the rendering is too short or lacks the channel%s\n", tone.toRawUTF8(),
                         check (false));
            continue;
        }
        const auto result = pitchanalysis::analyse (rendered->getReadPointer (channel, start), rate, hz, 1, 250.0);
        std::printf ("channel %d: the tone expected at %.2f Hz is %+.2f cents off%s\n", channel, hz, result.centsError,
                     check (std::abs (result.centsError) <= 5.0));
    }
    std::printf ("%s\n", ok ? "match" : "MISMATCH");
    return ok ? 0 : 1;
}
