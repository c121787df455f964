/*
 * Runs the plug-in's processor offline on synthetic signals and writes the results as Markdown
 * tables to stdout and as tab-separated rows to a stream. A measurement makes its input,
 * configures a fresh processor with processorFor, passes the input through render, and hands the
 * output to the measuring helpers. Because every render gets its own processor, no state carries
 * from one engine or test to the next. The engines' latencies come from the processor itself, and
 * comparisons in the host's time shift the output back by that many samples. Results are gathered
 * in arrays indexed by columnOf, which fixes the order of the printed columns.
 */
#pragma once

#include "BenchTiming.h"
#include "FormantWarp.h"
#include "LiveMeasures.h"
#include "PitchAnalysis.h"
#include "ProcessorFixture.h"
#include "TrackerSignals.h"

#include <cstdio>
#include <fstream>
#include <vector>

// The Live and Voice engines beside Studio, on sung-like tones: how far the voice lags the input,
// how in tune and clean it is, how it follows vibrato, where a resonance of the input ends up,
// how far its formants move on every interval, how soon a note's voice sounds, and what it costs.
// For morvane-bench --live.
namespace liveengine
{
// The helpers below take this rate as given: tones, windows and latencies are all counted in its
// samples, so 0.3 s is 14400 samples.
constexpr double rate = 48000.0;
// Used for every render except the CPU runs, which use blocks of 512.
constexpr int block = 64;

// One voice to listen to. The flag high picks which of the processor's two voices stays audible,
// and semitones is the signed shift that the measurements expect from it.
struct Voice
{
    const char* name;
    bool high;
    int semitones;
};
// These shifts must agree with the intervals that processorFor sets, a fifth for the high voice
// and an octave for the low one. A voice with another shift needs its interval parameter set
// afterwards, as printFormantTable does.
const Voice voices[] = { { "fifth up", true, 7 }, { "octave down", false, -12 } };

// Both intervals are set whichever voice is asked for, and the other voice is turned down to -60
// dB so that the measurements hear one. It does not read voice.semitones.
inline std::unique_ptr<QBMorvaneAudioProcessor> processorFor (Engine engine, const Voice& voice, int channels = 1)
{
    using namespace intervals;
    auto processor = testhost::makePrepared (rate, block, channels);
    testhost::setParameter (*processor, engineID, (float) engine);
    testhost::setParameter (*processor, loIntervalID, (float) P8);
    testhost::setParameter (*processor, hiIntervalID, (float) P5);
    testhost::setParameter (*processor, voice.high ? loVolID : hiVolID, -60.0f);
    testhost::setParameter (*processor, mixID, 100.0f);
    // Prepares a second time, now that the parameters have their values, so that the run starts
    // from this configuration and not from the one makePrepared saw.
    processor->prepareToPlay (rate, block);
    return processor;
}

// Feeds one channel and returns the first channel of the output. Nothing is padded here: a caller
// that wants the last of a delayed voice must append silence to the input first.
inline std::vector<float> render (QBMorvaneAudioProcessor& processor, const std::vector<float>& input)
{
    juce::AudioBuffer<float> buffer (1, (int) input.size());
    buffer.copyFrom (0, 0, input.data(), (int) input.size());
    const auto out = testhost::run (processor, buffer, block);
    return { out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples() };
}

// A sung-like tone at any fundamental: the nearest note rendered at a rate that puts it there
// when played at ours (its formants move by as much, under a quarter tone).
inline std::vector<float> sung (double fundamental, double seconds, double vibratoCents)
{
    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    style.vibratoCents = vibratoCents;
    const auto note = (int) std::lround (69.0 + 12.0 * std::log2 (fundamental / 440.0));
    // For 1000 Hz the nearest note is 83, about 987.8 Hz, so the tone is rendered at about 47413
    // Hz. Played at 48000 Hz, it is faster by 1000 / 987.8 and lands on 1000 Hz.
    const auto renderRate = rate * trackersignals::frequencyOf (note) / fundamental;
    // The duration is stretched by the inverse ratio, so the sample count comes to seconds * rate
    // whatever the render rate was.
    return trackersignals::render ({ { note, seconds * rate / renderRate } }, renderRate, style).audio;
}

// The result stays fractional, unlike the rounded note in sung: 1000 Hz gives about 83.21. Targets
// derived from it are therefore exact for fundamentals that lie between notes.
inline double noteOf (double fundamental) { return 69.0 + 12.0 * std::log2 (fundamental / 440.0); }

// The peak of the spectral envelope the partials of `x` (fundamental `f0`) trace, between 500
// Hz and 2 kHz: the strongest partial there, moved by a parabola through its neighbours' levels
// in decibels.
inline double resonancePeak (const std::vector<float>& x, std::size_t from, double f0)
{
    // One second is analysed, so x must hold at least 48000 samples after from.
    const auto n = (std::size_t) rate;
    std::vector<double> level;
    std::vector<double> frequency;
    // Goes on past the 2 kHz search limit so that a peak near that limit still has a neighbour
    // above it for the parabola.
    for (int h = 1; h * f0 < 2500.0; ++h)
    {
        frequency.push_back (h * f0);
        level.push_back (10.0 * std::log10 (testsignals::energyAt (x.data() + from, n, h * f0, rate) + 1e-30));
    }
    // Index 0 doubles as "nothing found yet". That works while the first partial lies below 500 Hz
    // and so cannot be a candidate, as with the 55, 110 and 165 Hz used here.
    std::size_t best = 0;
    for (std::size_t h = 0; h < level.size(); ++h)
        if (frequency[h] >= 500.0 && frequency[h] <= 2000.0 && (best == 0 || level[h] > level[best]))
            best = h;
    // Without a neighbour on both sides there is nothing to fit, so the partial's own frequency is
    // the answer.
    if (best == 0 || best + 1 >= level.size())
        return frequency[best];
    const auto a = level[best - 1], b = level[best], c = level[best + 1];
    // The vertex of the parabola, in steps of one partial. Levels of -3, 0 and -1 dB give 0.5 * -2
    // / -4 = 0.25, a quarter of f0 above the middle partial. If the three points don't curve
    // downwards there is no maximum, and the offset stays 0.
    const auto offset = (a - 2.0 * b + c) < 0.0 ? 0.5 * (a - c) / (a - 2.0 * b + c) : 0.0;
    return frequency[best] + offset * f0;
}

// A pulse train at `f0` (every partial equal) through one resonance at 1 kHz.
inline std::vector<float> resonantPulses (double f0, double seconds)
{
    std::vector<float> out ((std::size_t) (seconds * rate));
    trackersignals::detail::Resonator resonance (1000.0, 200.0, rate);
    double phase = 0.0;
    for (auto& x : out)
    {
        // The phase counts periods. Taking off exactly 1 at a pulse keeps the remainder, so pulses
        // at 110 Hz fall 436 or 437 samples apart and average the true 436.36.
        phase += f0 / rate;
        const auto pulse = phase >= 1.0 ? 1.0 : 0.0;
        phase -= pulse;
        x = (float) (0.3 * resonance.process (pulse * 20.0));
    }
    return out;
}

// What measure finds for one engine, tone and voice. The delays are in milliseconds, cents is the
// pitch error on a still tone, outsideDb the share of energy outside the partials, and followCents
// the RMS error against the vibrato.
struct Row
{
    double meanDelay, worstDelay, cents, outsideDb, followCents;
};

// Fills the row from three renders: a still tone for pitch and cleanness, one with vibrato for how
// it is followed, and one with vibrato and tremolo for the delay, since a delay can be read only
// from an envelope that moves.
inline Row measure (Engine engine, double fundamental, const Voice& voice)
{
    Row row {};
    const auto note = noteOf (fundamental);
    // The pitch the voice should have, from the fractional note: 1000 Hz a fifth up is about 1498
    // Hz.
    const auto shifted = trackersignals::frequencyOf (note + voice.semitones);
    {
        auto processor = processorFor (engine, voice);
        const auto out = render (*processor, sung (fundamental, 2.5, 0.0));
        // Counts back from the end, to leave the start of the voice out of the analysis. In an
        // output of 120000 samples this is sample 49664, about 1.03 s in. The input must be long
        // enough for the subtraction not to wrap.
        const auto steady = out.size() - (std::size_t) (1 << 16) - (std::size_t) (0.1 * rate);
        const auto analysis = pitchanalysis::analyse (out.data() + steady, rate, shifted, 40);
        row.cents = analysis.centsError;
        // A purity of 0.999 leaves 0.001 outside, or -30 dB. The lower bound keeps the logarithm
        // finite and makes -120 dB the least value reported.
        row.outsideDb = 10.0 * std::log10 (std::max (1e-12, 1.0 - analysis.purity));
    }
    for (const auto tremolo : { false, true })
    {
        auto processor = processorFor (engine, voice);
        auto input = sung (fundamental, 3.5, 50.0);
        if (tremolo)
            livemeasures::addTremolo (input, rate);
        const auto out = render (*processor, input);
        const auto from = (std::size_t) (0.6 * rate);
        // The Studio voice lines up with its delayed dry path: compared a latency on, as is the
        // Voice engine's throughout, which is meant for a host that compensates it.
        const auto latency = (std::size_t) processor->getLatencySamples();
        const std::vector<float> aligned (out.begin() + (std::ptrdiff_t) latency, out.end());
        // The input loses as many samples at its end as the output lost at its start. Index i then
        // means the same moment in both, and heard.size() bounds both.
        const std::vector<float> heard (input.begin(), input.end() - (std::ptrdiff_t) latency);
        if (! tremolo)
        {
            row.followCents =
                livemeasures::followingErrorCents (heard, aligned, rate, from, heard.size(), note, voice.semitones);
            continue;
        }
        // The Voice engine's delay is what remains after its reported latency has been taken out.
        // For the other two, the unshifted signals are compared, so any latency counts as delay.
        const auto delays = engine == Engine::voice
                                ? livemeasures::envelopeDelays (heard, aligned, rate, from, heard.size())
                                : livemeasures::envelopeDelays (input, out, rate, from, input.size());
        row.meanDelay = delays.meanMs;
        row.worstDelay = delays.worstMs;
    }
    return row;
}

// The engines in the order of the tables' columns.
constexpr Engine engines[] = { Engine::live, Engine::voice, Engine::studio };
// Must stay in step with the array above and with the column headings, since results are stored by
// this index and printed as 0, 1, 2.
constexpr int columnOf (Engine engine) { return engine == Engine::live ? 0 : engine == Engine::voice ? 1 : 2; }

// Prints the tables for delay and pitch, then for resonance, note starts, consonants and CPU. The
// stream may be null, and then only stdout is written.
inline void printTable (std::ofstream* data)
{
    std::printf ("### Live and Voice against Studio: delay, pitch and cleanness\n\n");
    std::printf ("Sung-like tones (a glottal-like source through three vowel formants), one voice heard (the other at "
                 "-60 dB), voices only, 48 kHz in blocks of %d. Delay: how far the voice's envelope lags the "
                 "input's, on a tone with 50 cents of vibrato at 5.5 Hz and a 6 Hz tremolo, mean and worst of 0.5 s "
                 "windows; Live and Studio as the voice leaves the plug-in, Voice in the host's compensated time. "
                 "Pitch and energy outside the partials: on a still tone. Vibrato: on the same tone without the "
                 "tremolo, the RMS difference between the voice's pitch and the input's moved by the interval, both "
                 "measured over the same span every 5 ms (Studio and Voice compared a latency on, as their dry paths "
                 "are).\n\n",
                 block);
    std::printf ("| note | voice | delay mean / worst (ms): Live · Voice · Studio | pitch (cents): Live · Voice · "
                 "Studio | outside partials (dB): Live · Voice · Studio | vibrato (cents RMS): Live · Voice · "
                 "Studio |\n");
    std::printf ("|---|---|---|---|---|---|\n");
    for (const auto fundamental : { 100.0, 110.0, 220.0, 440.0, 880.0, 1000.0 })
        for (const auto& voice : voices)
        {
            const auto live = measure (Engine::live, fundamental, voice);
            // This row belongs to the Voice engine. Its name hides the function sung for the rest
            // of the loop body.
            const auto sung = measure (Engine::voice, fundamental, voice);
            const auto studio = measure (Engine::studio, fundamental, voice);
            std::printf ("| %.0f Hz | %s | %.1f / %.1f · %.1f / %.1f · %.1f / %.1f | %+.2f · %+.2f · %+.2f | %.1f · "
                         "%.1f · %.1f | %.1f · %.1f · %.1f |\n",
                         fundamental, voice.name, live.meanDelay, live.worstDelay, sung.meanDelay, sung.worstDelay,
                         studio.meanDelay, studio.worstDelay, live.cents, sung.cents, studio.cents, live.outsideDb,
                         sung.outsideDb, studio.outsideDb, live.followCents, sung.followCents, studio.followCents);
            // The column order differs from the table's: Live's and Studio's delays, then Live's
            // pitch, cleanness and vibrato, then all five values for Voice. A reader of the file
            // depends on this order.
            if (data != nullptr)
                *data << fundamental << '\t' << voice.name << '\t' << live.meanDelay << '\t' << live.worstDelay << '\t'
                      << studio.meanDelay << '\t' << studio.worstDelay << '\t' << live.cents << '\t' << live.outsideDb
                      << '\t' << live.followCents << '\t' << sung.meanDelay << '\t' << sung.worstDelay << '\t'
                      << sung.cents << '\t' << sung.outsideDb << '\t' << sung.followCents << '\n';
        }

    std::printf ("\n### Live and Voice against Studio: a resonance, consonants, a note's start, CPU\n\n");
    std::printf ("Resonance: pulses at 110 Hz through one resonance at 1 kHz (200 Hz wide); where the voice's "
                 "partials peak, against where the input's do. Consonants: a fricative and a breath between sung "
                 "notes, over each one's middle. Note start: a sung note from silence; from its start "
                 "until the voice reaches half its settled level (Studio and Voice: in the dry path's time, a latency "
                 "on); and until it is at its pitch, within 30 cents, and stays there (from the start of windows of "
                 "two of its periods, at least 3 ms). CPU: seconds of the audio thread per second of a stereo sung "
                 "melody, the defaults (an octave "
                 "below, a fifth above), the least of three runs.\n\n");
    std::printf ("| measure | Live | Voice | Studio |\n|---|---|---|---|\n");
    const auto pulses = resonantPulses (110.0, 2.0);
    // The reference is measured with the same estimator as the voices, not taken as 1000 Hz,
    // because the partials at 110 Hz sample the resonance only at 990 Hz, 1100 Hz and so on.
    const auto inputPeak = resonancePeak (pulses, (std::size_t) (0.5 * rate), 110.0);
    for (const auto& voice : voices)
    {
        double peaks[3] {};
        for (const auto engine : engines)
        {
            auto processor = processorFor (engine, voice);
            auto padded = pulses;
            // Silence at the end makes room for a late voice: the window starts 0.5 s plus the
            // latency in and runs for one second.
            padded.resize (pulses.size() + (std::size_t) (0.1 * rate), 0.0f);
            const auto out = render (*processor, padded);
            // The envelope is read at the voice's own partials, so the fundamental passed is the
            // shifted one: 164.8 Hz for the fifth up, 55 Hz for the octave down.
            peaks[columnOf (engine)] =
                resonancePeak (out, (std::size_t) (0.5 * rate) + (std::size_t) processor->getLatencySamples(),
                               110.0 * std::pow (2.0, voice.semitones / 12.0));
        }
        std::printf ("| resonance at %.0f Hz, %s | %.0f Hz (%+.1f %%) | %.0f Hz (%+.1f %%) | %.0f Hz (%+.1f %%) |\n",
                     inputPeak, voice.name, peaks[0], 100.0 * (peaks[0] / inputPeak - 1.0), peaks[1],
                     100.0 * (peaks[1] / inputPeak - 1.0), peaks[2], 100.0 * (peaks[2] / inputPeak - 1.0));
    }

    for (const auto fundamental : { 82.0, 110.0, 220.0, 440.0, 1000.0 })
    {
        double times[3] {}, atPitch[3] {};
        for (const auto engine : engines)
        {
            auto processor = processorFor (engine, voices[0]);
            // The silence puts the note's start at a known sample, 14400, with the processor
            // already running.
            std::vector<float> input ((std::size_t) (0.3 * rate), 0.0f);
            // The 20 cents of vibrato stay inside the 30 cents that the pitch row allows, so the
            // vibrato itself doesn't count as leaving the pitch.
            const auto tone = sung (fundamental, 1.0, 20.0);
            input.insert (input.end(), tone.begin(), tone.end());
            const auto out = render (*processor, input);
            const auto level = livemeasures::envelope (out, rate, 0.005);
            const auto dry = livemeasures::envelope (input, rate, 0.005);
            const auto latency = (std::size_t) processor->getLatencySamples();
            const auto onset = (std::size_t) (0.3 * rate) + latency;
            // Each signal is judged against its own settled level, taken from 0.3 s after its
            // start, so a voice that is louder or softer than the input isn't timed as faster or
            // slower.
            const auto settled = livemeasures::settledLevel (level, onset + (std::size_t) (0.3 * rate), out.size());
            const auto drySettled = livemeasures::settledLevel (dry, (std::size_t) (0.6 * rate), input.size());
            // Against the dry note's own rise to half its level.
            const auto dryRise = livemeasures::timeToSound (dry, (std::size_t) (0.3 * rate), input.size(), drySettled);
            // The tone has a rise of its own, which is subtracted. If the voice takes 720 samples
            // to reach half its level and the dry note 240, the result is 480 samples, or +10 ms.
            times[columnOf (engine)] =
                (double) (livemeasures::timeToSound (level, onset, out.size(), settled) - dryRise) * 1000.0 / rate;
            // Counted from the onset without taking off the dry note's rise, and searched over the
            // first 0.3 s only. The target is the input's note plus 7 semitones.
            atPitch[columnOf (engine)] =
                (double) livemeasures::timeToPitch (out, rate, onset, onset + (std::size_t) (0.3 * rate),
                                                    noteOf (fundamental) + voices[0].semitones) *
                1000.0 / rate;
        }
        std::printf ("| note start to voice against the dry note's, %.0f Hz, fifth up | %+.1f ms | %+.1f ms | %+.1f ms "
                     "|\n",
                     fundamental, times[0], times[1], times[2]);
        // The first figure is a yardstick worked out from the pitch, not a measurement: at 110 Hz,
        // 2000 / 110 + 2 is 20.2 ms.
        std::printf (
            "| note start to the voice at its pitch (within 30 cents, staying), %.0f Hz, fifth up; two periods "
            "+ 2 ms: %.1f ms | %.1f ms | %.1f ms | %.1f ms |\n",
            fundamental, 2000.0 / fundamental + 2.0, atPitch[0], atPitch[1], atPitch[2]);
    }

    // A consonant between two notes: a fricative's high-passed noise, then a breath's low-passed
    // one, each 0.2 s. Over each one's middle, clear of the crossings: the voice's level against
    // the input's, and how it correlates with the dry voice.
    {
        const auto noteBefore = sung (220.0, 0.3, 0.0);
        const auto length = (std::size_t) (0.2 * rate);
        // Twice the length, so that the fricative and the breath are each made from their own half
        // of the noise.
        const auto white = testsignals::noise (2 * length, 17, 0.2f);
        std::vector<float> fricative (length), breath (length);
        // Starts at 1 because both filters look one sample back; the first sample of each stays 0.
        for (std::size_t i = 1; i < length; ++i)
        {
            // A difference that nearly cancels slow movement: its gain is 0.5 * 0.1 = 0.05 at 0 Hz
            // and 0.5 * 1.9 = 0.95 at half the sample rate.
            fricative[i] = 0.5f * (white[i] - 0.9f * white[i - 1]);
            // A one-pole smoother with the opposite slope: its gain is 0.03 / 0.1 = 0.3 at 0 Hz
            // and 0.03 / 1.9, about 0.016, at half the sample rate.
            breath[i] = 0.9f * breath[i - 1] + 0.1f * 0.3f * white[length + i];
        }
        std::vector<float> input (noteBefore);
        // The positions are noted as the input is put together, so they hold whatever length the
        // rendered note has.
        const auto fricativeAt = input.size();
        input.insert (input.end(), fricative.begin(), fricative.end());
        input.insert (input.end(), noteBefore.begin(), noteBefore.end());
        const auto breathAt = input.size();
        input.insert (input.end(), breath.begin(), breath.end());
        input.insert (input.end(), noteBefore.begin(), noteBefore.end());
        struct Stretch
        {
            const char* name;
            std::size_t at;
        };
        for (const auto& stretch : { Stretch { "fricative", fricativeAt }, Stretch { "breath", breathAt } })
        {
            double levels[3] {}, correlations[3] {};
            for (const auto engine : engines)
            {
                auto processor = processorFor (engine, voices[0]);
                auto padded = input;
                const auto latency = (std::size_t) processor->getLatencySamples();
                // Needed for the reads at i + latency below, and so that the voice of the last
                // samples comes out at all.
                padded.resize (input.size() + latency, 0.0f);
                const auto out = render (*processor, padded);
                // Leaves out the first 30 ms and the last 20 ms of the 200, which keeps 150 ms, or
                // 7200 samples.
                const auto from = stretch.at + (std::size_t) (0.03 * rate),
                           to = stretch.at + length - (std::size_t) (0.02 * rate);
                double vv = 0.0, xx = 0.0, vx = 0.0;
                for (auto i = from; i < to; ++i)
                {
                    const double v = out[i + latency], x = input[i];
                    vv += v * v;
                    xx += x * x;
                    vx += v * x;
                }
                levels[columnOf (engine)] = 10.0 * std::log10 ((vv + 1e-30) / (xx + 1e-30));
                // Normalised by both energies, so the level drops out: 1 means the same waveform,
                // 0 an unrelated one. The small term keeps silence from dividing by zero.
                correlations[columnOf (engine)] = vx / std::sqrt (vv * xx + 1e-30);
            }
            std::printf ("| %s, fifth up: the voice's level against the input's · its correlation with the dry voice | "
                         "%+.1f dB · %.3f | %+.1f dB · %.3f | %+.1f dB · %.3f |\n",
                         stretch.name, levels[0], correlations[0], levels[1], correlations[1], levels[2],
                         correlations[2]);
        }
    }

    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    style.vibratoCents = 30.0;
    const auto melody =
        trackersignals::render (trackersignals::legato ({ 57, 59, 60, 62, 64, 62, 60, 59 }, 0.5, 0.05), rate, style);
    juce::AudioBuffer<float> stereo (2, (int) melody.audio.size());
    for (int ch = 0; ch < 2; ++ch)
        stereo.copyFrom (ch, 0, melody.audio.data(), (int) melody.audio.size());
    // Plain, then with each voice another singer: humanized at 100 %, panned apart, its
    // formants moved.
    double cpu[3] {}, otherSingersCpu[3] {};
    for (const auto otherSingers : { false, true })
        for (const auto engine : engines)
        {
            // Starts above any plausible time so that the first run replaces it. The least of the
            // runs is kept because other work on the machine can only add time.
            auto best = 1.0e9;
            for (int run = 0; run < 3; ++run)
            {
                // Apart from the engine, the plain case keeps the defaults, so both voices sound
                // here, unlike with processorFor.
                auto processor = testhost::makePrepared (rate, 512, 2);
                testhost::setParameter (*processor, engineID, (float) engine);
                if (otherSingers)
                {
                    testhost::setParameter (*processor, humanizeID, 100.0f);
                    testhost::setParameter (*processor, loPanID, -60.0f);
                    testhost::setParameter (*processor, hiPanID, 60.0f);
                    testhost::setParameter (*processor, loCharacterID, -3.0f);
                    testhost::setParameter (*processor, hiCharacterID, 3.0f);
                }
                processor->prepareToPlay (rate, 512);
                // Processing overwrites the buffer in place, so each run needs its own copy of the
                // melody.
                juce::AudioBuffer<float> buffer (stereo);
                juce::MidiBuffer midi;
                // Created after the processor is prepared and the buffer copied, so that the time
                // covers the processing loop and not the setup.
                const benchtiming::MeasuredStretch stretch;
                // Whole blocks only; a shorter remainder at the end is not processed.
                for (int pos = 0; pos + 512 <= buffer.getNumSamples(); pos += 512)
                {
                    // A window onto the buffer's own samples, without a copy.
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, 512);
                    processor->processBlock (view, midi);
                }
                best = std::min (best, stretch.cpuSeconds());
            }
            (otherSingers ? otherSingersCpu : cpu)[columnOf (engine)] = best / ((double) stereo.getNumSamples() / rate);
        }
    std::printf ("| CPU, stereo, 48 kHz, blocks of 512 | %.4f | %.4f | %.4f |\n", cpu[0], cpu[1], cpu[2]);
    std::printf ("| CPU, the same with Humanize at 100 %%, the voices panned apart and their characters moved | %.4f | "
                 "%.4f | %.4f |\n",
                 otherSingersCpu[0], otherSingersCpu[1], otherSingersCpu[2]);
    // Written as Live, Studio, Voice, not in the order of the printed columns. The figures with
    // the other singers go to the table only.
    if (data != nullptr)
        *data << "cpu\t" << cpu[0] << '\t' << cpu[2] << '\t' << cpu[1] << '\n';
}

// Voices down to 55 Hz (an octave below 110 Hz) count as voiced, over frames long enough to
// hold two of their periods.
inline formantwarp::Settings lowVoiceSettings()
{
    formantwarp::Settings settings;
    // Leaves a margin below the lowest voice in the tests, 55 Hz.
    settings.lowestPitchHz = 45.0;
    // A period at 55 Hz is 18.2 ms, so 60 ms holds more than three; even at 45 Hz it holds 2.7.
    settings.frameSeconds = 0.06;
    return settings;
}

// The formants of every interval's voice from each engine, on sung vowels of our own (the
// vowel "ah" at a man's and at a woman's pitch, with 30 cents of vibrato): the envelope warp
// (FormantWarp.h) of the voice against the input. A plain pitch shift measures its ratio; a
// voice that keeps the formants, 1.
inline void printFormantTable (std::ofstream* data)
{
    std::printf ("\n### Formants on every interval\n\n");
    std::printf ("The warp of frequency that best lays the input's long-term spectral envelope (voiced frames, "
                 "read at their partials, 250 Hz to 4 kHz) over the voice's: 1.00 keeps the formants where they "
                 "were, the pitch ratio moves them with the pitch. Sung-like vowels of our own, 3 s with 30 cents of "
                 "vibrato, one voice heard, 48 kHz.\n\n");
    std::printf ("| interval | ratio | 110 Hz: Live · Voice · Studio | 220 Hz: Live · Voice · Studio |\n");
    std::printf ("|---|---|---|---|\n");
    const double pitches[] = { 110.0, 220.0 };
    std::vector<float> inputs[2];
    for (int p = 0; p < 2; ++p)
        inputs[p] = sung (pitches[p], 3.0, 30.0);
    // Twenty-four rows, an octave down to an octave up. Unison is skipped, as it has no entry in
    // the table of intervals.
    for (int semitones = -12; semitones <= 12; ++semitones)
    {
        if (semitones == 0)
            continue;
        const Voice voice { "", semitones > 0, semitones };
        // The interval table starts at one semitone, so the index is the size less one: 7
        // semitones read entry 6, and the ratio printed is 1.498.
        std::printf ("| %s %s | ×%.3f |", kIntervals[std::abs (semitones) - 1], semitones > 0 ? "up" : "down",
                     std::pow (2.0, semitones / 12.0));
        for (int p = 0; p < 2; ++p)
        {
            double warps[3] {};
            for (const auto engine : engines)
            {
                auto processor = processorFor (engine, voice);
                using namespace intervals;
                // Replaces the fifth or octave that processorFor has set, and must come before the
                // render. The value uses the same index as the interval's name above.
                testhost::setParameter (*processor, voice.high ? hiIntervalID : loIntervalID,
                                        (float) (std::abs (semitones) - 1));
                auto padded = inputs[p];
                const auto latency = (std::size_t) processor->getLatencySamples();
                padded.resize (padded.size() + latency, 0.0f);
                const auto out = render (*processor, padded);
                const auto from = (std::size_t) (0.3 * rate);
                const auto settings = lowVoiceSettings();
                // Both spans skip the first 0.3 s and have the same length. The voice's starts a
                // latency later and ends exactly at the end of the padded output.
                warps[columnOf (engine)] =
                    formantwarp::envelopeWarp (inputs[p].data() + from, inputs[p].size() - from,
                                               out.data() + from + latency, inputs[p].size() - from, rate, settings)
                        .factor;
            }
            std::printf (" ×%.2f · ×%.2f · ×%.2f |", warps[0], warps[1], warps[2]);
            if (data != nullptr)
                *data << pitches[p] << '\t' << semitones << '\t' << warps[0] << '\t' << warps[1] << '\t' << warps[2]
                      << '\n';
        }
        std::printf ("\n");
    }
}

// For the README's picture of the engines: the long-term spectral envelope of a man's sung
// vowel at 110 Hz, and of its voice an octave below from each engine, in the host's time. Rows:
// frequency in Hz, then the input's, Live's, Voice's and Studio's envelopes in dB.
inline void writeEnginesPicture (std::ofstream& out)
{
    const Voice octaveDown { "octave down", false, -12 };
    const auto input = sung (110.0, 3.0, 30.0);
    const auto settings = lowVoiceSettings();
    std::vector<formantwarp::Envelope> envelopes { formantwarp::longTermEnvelope (input.data(), input.size(), rate,
                                                                                  settings) };
    // The input's envelope is already first in the list, so the order of the engines here gives
    // the order of the columns in the file.
    for (const auto engine : engines)
    {
        auto processor = processorFor (engine, octaveDown);
        auto padded = input;
        const auto latency = (std::size_t) processor->getLatencySamples();
        padded.resize (padded.size() + latency, 0.0f);
        const auto voice = render (*processor, padded);
        envelopes.push_back (formantwarp::longTermEnvelope (voice.data() + latency, input.size(), rate, settings));
    }
    // Rows 10 Hz apart from 100 Hz to 5 kHz, both ends included, which makes 491.
    for (double f = 100.0; f <= 5000.0; f += 10.0)
    {
        out << f;
        for (const auto& envelope : envelopes)
            out << '\t' << envelope.at (f);
        out << '\n';
    }
}

// For the picture of the delay: a sung A3 with a 6 Hz tremolo from silence, and its voice a
// fifth up from each engine, as a listener hears them (Studio's voice as it leaves the
// plug-in, a latency late). Rows: ms from the note's start, then the input's, Live's and
// Studio's levels in dB over 5 ms.
inline void writeDelayPicture (std::ofstream& out)
{
    // The 50 ms of silence let the picture begin before the note, at 10 ms ahead of it.
    std::vector<float> input ((std::size_t) (0.05 * rate), 0.0f);
    auto tone = sung (220.0, 1.0, 20.0);
    livemeasures::addTremolo (tone, rate);
    input.insert (input.end(), tone.begin(), tone.end());
    const auto start = (std::size_t) (0.05 * rate);
    std::vector<std::vector<double>> levels { livemeasures::envelope (input, rate, 0.005) };
    // Two engines only, so levels holds the input, Live and Studio at indices 0, 1 and 2. The
    // output isn't shifted back, because the picture is meant to show the lateness.
    for (const auto engine : { Engine::live, Engine::studio })
    {
        auto processor = processorFor (engine, voices[0]);
        levels.push_back (livemeasures::envelope (render (*processor, input), rate, 0.005));
    }
    // The envelopes hold mean squares, hence 10 and not 20 times the logarithm. Silence is drawn
    // at -60 dB.
    const auto decibels = [] (double meanSquare) { return std::max (-60.0, 10.0 * std::log10 (meanSquare + 1e-30)); };
    // From sample 1920 up to 16800 in steps of 24, one row every 0.5 ms. The index is unsigned, so
    // it is converted before the subtraction to give negative times ahead of the note.
    for (auto i = start - (std::size_t) (0.01 * rate); i < start + (std::size_t) (0.3 * rate); i += 24)
        out << ((double) i - (double) start) * 1000.0 / rate << '\t' << decibels (levels[0][i]) << '\t'
            << decibels (levels[1][i]) << '\t' << decibels (levels[2][i]) << '\n';
}
} // namespace liveengine
