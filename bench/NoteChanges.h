/*
 * Renders generated sung lines through the plug-in's processor and prints two Markdown tables,
 * with optional tab-separated copies. A melody is drawn for each harmony, turned into audio and
 * processed block by block, and the note reported after each block tells where the voice moved.
 * The first table replays those block positions as knob changes on a second processor with the key
 * off, so both are measured over the same stretches. The second runs the line into noise and finds
 * the voice's delay there. Latency is read once a processor is prepared, and links input times to
 * output times throughout.
 */
#pragma once

#include "BenchTable.h"
#include "ProcessorFixture.h"
#include "ReferenceStretch.h"
#include "TestSignals.h"
#include "TrackerSignals.h"
#include "harmony/ScaleHarmony.h"
#include "plugin/PluginProcessor.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Harmony in a key as the voices sound it when the note heard changes: what a change
// does to the voice around it (clicks above 5 kHz, gaps), gliding in a key against
// restarting at the same moments with the key off, and whether the voices still line up
// with the dry path after many changes. For morvane-bench --note-changes.
namespace notechanges
{
using scaleharmony::Scale;
using trackersignals::Segment;

// One voice in a key, the other turned down as far as it goes.
struct Harmony
{
    const char* name;
    // Semitones above C: 0 is C, 3 is E flat and 9 is A in the harmonies used here.
    int key;
    Scale scale;
    // Index i stands for i + 1 semitones, so 3 is a major third (4 semitones) and 8 a major sixth
    // (9).
    int interval; // an index into kIntervals: the scale step the knob names
    bool high;
};

// The shift depends on the note as well as on the knob: with a third above in C major, C moves by
// 4 semitones and D by 3. That difference is what makes a note change retune the voice.
inline int shiftOf (const Harmony& harmony, int note)
{
    return scaleharmony::diatonicSemitones (note, harmony.key, harmony.scale, harmony.interval, harmony.high);
}

// The interval knob that gives a shift with the key off.
inline int intervalForShift (int semitones) { return std::abs (semitones) - 1; }

// Read from the low voice's volume but used to turn down either voice, so it relies on both volume
// parameters having the same lowest value.
inline float mutedVolume() { return parameterInfo (loVolID).minimum; }

// A legato line of `count` notes of the scale from `lowest` to `highest`, steps of at
// most a fourth, in which every note moves the voice by another interval than the note
// before it did, so that every note change retunes the voice. The durations cycle.
inline std::vector<Segment> melodyFor (const Harmony& harmony, int count, int lowest, int highest,
                                       const std::vector<double>& durations)
{
    // A negative degree marks a note outside the scale. The range has to contain at least one note
    // of the scale, because the melody starts from the middle entry of this list.
    std::vector<int> inScale;
    for (int n = lowest; n <= highest; ++n)
        if (scaleharmony::degreeOf (n, harmony.key, harmony.scale) >= 0)
            inScale.push_back (n);

    // The fixed seed gives the same melody on each run, so figures from different runs can be
    // compared.
    std::uint32_t state = 2024;
    const auto random = [&state]
    {
        // The unsigned product wraps at 32 bits, which is well defined and part of the generator.
        // The low eight bits are then shifted away, since they repeat with short periods in a
        // generator of this kind.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::vector<Segment> melody;
    // For 55 to 72 in C major the list has 11 notes, so index 5 is taken and the melody starts on
    // 64.
    auto note = inScale[inScale.size() / 2];
    for (int i = 0; i < count; ++i)
    {
        melody.push_back ({ note, durations[(size_t) i % durations.size()], 0.0 });
        // From 64 with a third above in C major, 59, 60, 62, 65, 67 and 69 are within reach. The
        // shift at 64 is 3 semitones, and only 60, 65 and 67 have a shift of 4, so the next note
        // is drawn from those three.
        std::vector<int> retuning, any;
        for (auto n : inScale)
            if (n != note && std::abs (n - note) <= 5)
            {
                any.push_back (n);
                if (shiftOf (harmony, n) != shiftOf (harmony, note))
                    retuning.push_back (n);
            }
        // If no neighbour has another shift, a plain note change is accepted instead of ending the
        // line early. At least one other scale note must lie within five semitones, or the
        // remainder below would divide by zero.
        const auto& pool = retuning.empty() ? any : retuning;
        note = pool[random() % pool.size()];
    }
    return melody;
}

inline trackersignals::Material sungMelody (const std::vector<Segment>& melody, double rate)
{
    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    // A fifth of a semitone, so the pitch moves as a singer's does but stays far nearer to its own
    // note than to the next.
    style.vibratoCents = 20.0;
    return trackersignals::render (melody, rate, style);
}

// A mono processor with one voice heard, all wet, in the harmony's key or with the key off.
inline std::unique_ptr<QBMorvaneAudioProcessor> voiceProcessor (double rate, int block, const Harmony& harmony,
                                                                bool inKey, int interval)
{
    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    testhost::setChannels (*processor, 1);
    // The parameter takes the knob's index, not semitones. With the key off, index 3 gives a fixed
    // shift of 4 semitones whatever note is sung.
    testhost::setParameter (*processor, harmony.high ? hiIntervalID : loIntervalID, (float) interval);
    testhost::setParameter (*processor, harmony.high ? loVolID : hiVolID, mutedVolume());
    // With the other voice turned down and no dry signal in the mix, the output is the one voice
    // alone, so its clicks, gaps and delay can be read straight from it.
    testhost::setParameter (*processor, mixID, 100.0f);
    if (inKey)
    {
        testhost::setParameter (*processor, keyID, keyParameterValue (harmony.key));
        testhost::setParameter (*processor, scaleID, (float) harmony.scale);
    }
    // Comes after the parameters so that the processor is prepared with them in place; callers
    // read the latency from the processor this returns.
    processor->prepareToPlay (rate, block);
    return processor;
}

// The processor's output for the input, `block` samples at a time, and the notes it
// reports after each block. `beforeBlock` is called with each block's index first.
struct Rendered
{
    // As long as the input. A remainder shorter than a block at the end is not processed and keeps
    // the input's samples, so callers make the input long enough for their measurements to end
    // before it.
    std::vector<float> output;
    // One entry for each whole block: entry b is the state after block b, whose first sample is b
    // times the block size.
    std::vector<QBMorvaneAudioProcessor::HeardNotes> notes;
};

// The callback runs before its block is processed, so a parameter it sets is in place for that
// block. This is how the key-off run gets its knob changes in chosen blocks.
template <typename BeforeBlock>
Rendered render (QBMorvaneAudioProcessor& processor, const std::vector<float>& input, int block,
                 BeforeBlock&& beforeBlock)
{
    juce::AudioBuffer<float> buffer (1, (int) input.size());
    buffer.copyFrom (0, 0, input.data(), (int) input.size());
    juce::MidiBuffer midi;
    Rendered out;
    for (int pos = 0, index = 0; pos + block <= buffer.getNumSamples(); pos += block, ++index)
    {
        beforeBlock (index);
        // The view refers to the buffer's own memory, so processBlock overwrites the input in
        // place and the finished buffer holds the output.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 1, pos, block);
        processor.processBlock (view, midi);
        out.notes.push_back (processor.getHeardNotes());
    }
    out.output.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    return out;
}

// Running sums of a signal's power, full band and above 5 kHz (an eighth-order
// Butterworth high-pass), for the mean power of any stretch.
class PowerSums
{
public:
    // Each list is one longer than the signal and starts at 0, so the energy of samples first to
    // last - 1 is sums[last] - sums[first]. The many overlapping windows measured later then cost
    // two lookups each instead of a loop.
    PowerSums (const std::vector<float>& x, double rate)
        : full (x.size() + 1)
        , high (x.size() + 1)
    {
        struct Section
        {
            // The two states start at zero and are left out of the list that fills in the
            // coefficients, so each section starts from silence.
            double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
        };
        std::vector<Section> sections;
        const auto w0 = 2.0 * M_PI * 5000.0 / rate;
        for (int k = 1; k <= 4; ++k)
        {
            // The four second-order sections share one cutoff and differ in Q: about 0.51, 0.60,
            // 0.90 and 2.56 for k from 1 to 4. Together they make the eighth-order Butterworth
            // response, flat above the cutoff, which equal Qs would not give.
            const auto q = 1.0 / (2.0 * std::cos ((2 * k - 1) * M_PI / 16.0));
            const auto alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0), a0 = 1.0 + alpha;
            // Dividing by a0 here saves a division per sample. The three feed-forward values add
            // up to zero, so a constant offset is blocked completely.
            sections.push_back (
                { (1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 });
        }
        for (size_t i = 0; i < x.size(); ++i)
        {
            double y = x[i];
            for (auto& s : sections)
            {
                const auto out = s.b0 * y + s.z1;
                // z1 has to be updated before z2, because it needs the z2 left by the previous
                // sample.
                s.z1 = s.b1 * y - s.a1 * out + s.z2;
                s.z2 = s.b2 * y - s.a2 * out;
                // The output of one section is the input of the next, so after the loop y has
                // passed through all four.
                y = out;
            }
            full[i + 1] = full[i] + (double) x[i] * x[i];
            high[i + 1] = high[i] + y * y;
        }
    }

    double fullBand (std::int64_t first, std::int64_t length) const { return mean (full, first, length); }
    double above5k (std::int64_t first, std::int64_t length) const { return mean (high, first, length); }

private:
    static double mean (const std::vector<double>& sums, std::int64_t first, std::int64_t length)
    {
        // The end is worked out before the start is clamped, so a stretch that begins too early is
        // cut and not moved: first -100 and length 300 give the mean of samples 0 to 199. A
        // stretch with nothing left inside the signal gives 0.
        const auto last = std::min<std::int64_t> (first + length, (std::int64_t) sums.size() - 1);
        first = std::max<std::int64_t> (first, 0);
        return last > first ? (sums[(size_t) last] - sums[(size_t) first]) / (double) (last - first) : 0.0;
    }

    std::vector<double> full, high;
};

// The worst 10 ms above 5 kHz in a stretch, in 1 ms steps.
inline double worstTenMs (const PowerSums& sums, std::int64_t first, std::int64_t last, double rate)
{
    // At 44.1 kHz the window is 441 samples and the step 44, so neighbouring windows overlap by
    // about nine tenths and a short click is not missed by being split between two. A stretch
    // shorter than one window gives 0.
    const auto window = (std::int64_t) (0.01 * rate), step = (std::int64_t) (0.001 * rate);
    double worst = 0.0;
    for (auto start = first; start + window <= last; start += step)
        worst = std::max (worst, sums.above5k (start, window));
    return worst;
}

// The longest run of 1 ms frames in a stretch below `floor` (mean power, full band), in ms.
inline int longestGap (const PowerSums& sums, std::int64_t first, std::int64_t last, double rate, double floor)
{
    // Truncated to whole samples, 44 at 44.1 kHz, so a frame counted as 1 ms can be slightly
    // shorter than that.
    const auto frame = (std::int64_t) (0.001 * rate);
    int run = 0, longest = 0;
    for (auto start = first; start + frame <= last; start += frame)
    {
        // One frame at or above the floor ends the run, so two dropouts with sound between them
        // are not added together.
        run = sums.fullBand (start, frame) < floor ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}

// The ratio is of powers, hence 10 and not 20: 0.01 gives -20 dB. The lower limit turns a ratio of
// zero into -300 dB instead of minus infinity, which keeps sorting and printing sensible.
inline double decibels (double powerRatio) { return 10.0 * std::log10 (std::max (powerRatio, 1.0e-30)); }

// Filled by repeated calls of measureChanges, so one set gathers the changes of several harmonies.
// Clicks and gaps are added in pairs and have equal length; heldWorst counts notes and can have
// another length.
struct ChangeFigures
{
    std::vector<double> clicks;    // dB over the louder of the two held notes, above 5 kHz
    std::vector<double> heldWorst; // a held note's worst 10 ms over its own level, above 5 kHz
    std::vector<int> gaps;         // ms below -20 dB of the quieter of the two notes
    int missed = 0;                // note changes the tracker did not follow in time
};

// Each note change of the voice's output: `changeAt[k]` is where the voices moved to note
// k (the start of the block in which the processor reported it), -1 where they did not.
inline void measureChanges (const std::vector<float>& output, const trackersignals::Material& material,
                            const std::vector<std::int64_t>& changeAt, int latency, int block, double rate,
                            ChangeFigures& figures)
{
    // Two passes follow: the first finds each held note's level, the second compares each change
    // with the levels on both sides of it, so it needs the first to be complete. changeAt must
    // have one entry for each onset.
    const PowerSums sums (output, rate);
    const auto ms = [rate] (double milliseconds) { return (std::int64_t) (milliseconds * 0.001 * rate); };
    const auto notes = material.onsets.size();

    // Around a change the voice may move anywhere from the block that moved it (a restart
    // cuts it there) to a block and 40 ms after that block's audio comes out; each held
    // note is measured between two such stretches.
    const auto aroundFirst = [&] (size_t k) { return changeAt[k] - ms (10.0); };
    // Output for a sample comes out one latency after it went in, and the move can fall anywhere
    // in the block, hence the latency and the block on top of the 40 ms.
    const auto aroundLast = [&] (size_t k) { return changeAt[k] + latency + block + ms (40.0); };
    std::vector<double> heldHigh (notes, 0.0), heldFull (notes, 0.0);
    std::vector<bool> held (notes, false);
    for (size_t k = 0; k < notes; ++k)
    {
        const auto end = k + 1 < notes ? material.onsets[k + 1] : (std::int64_t) material.note.size();
        // Onsets are input positions, so the latency is added to find the same moment in the
        // output. The first note has no change before it; 100 ms are skipped to leave out its
        // attack.
        const auto first = k == 0 ? material.onsets[0] + latency + ms (100.0) : aroundLast (k);
        // If the next change was followed, the stretch stops before the voice can move. Otherwise
        // it runs to 10 ms before the end of this note's own audio in the output.
        const auto last = k + 1 < notes && changeAt[k + 1] >= 0 ? aroundFirst (k + 1) : end + latency - ms (10.0);
        // A note the voice never moved to has no level of its own, and one with under 50 ms left
        // is too short to give a steady one. A 0.30 s note at 48 kHz in 512-sample blocks, with
        // equal tracking delay on both sides, keeps about 239 ms less the latency.
        if ((k > 0 && changeAt[k] < 0) || last - first < ms (50.0))
            continue;
        held[k] = true;
        // Kept above zero because this level is divided by below, here and for the clicks.
        heldHigh[k] = std::max (sums.above5k (first, last - first), 1.0e-30);
        heldFull[k] = sums.fullBand (first, last - first);
        figures.heldWorst.push_back (decibels (worstTenMs (sums, first, last, rate) / heldHigh[k]));
    }
    for (size_t k = 1; k < notes; ++k)
    {
        if (changeAt[k] < 0)
        {
            // Counted apart from the measured changes, so a tracker that fails to follow shows in
            // the table instead of quietly shrinking the sample.
            ++figures.missed;
            continue;
        }
        // Without a level on both sides there is nothing to compare with. Such a change enters
        // neither the clicks nor the missed count, so the two together can be fewer than the
        // changes in the melody.
        if (! held[k - 1] || ! held[k])
            continue;
        const auto first = aroundFirst (k), last = aroundLast (k);
        // The louder note is the reference, so high-frequency energy that one of the notes has
        // anyway is not taken for a click made by the change.
        figures.clicks.push_back (
            decibels (worstTenMs (sums, first, last, rate) / std::max (heldHigh[k - 1], heldHigh[k])));
        // A hundredth of the power is 20 dB down. The quieter note sets the floor, so moving from
        // a loud note to a soft one does not count as a gap.
        figures.gaps.push_back (longestGap (sums, first, last, rate, 0.01 * std::min (heldFull[k - 1], heldFull[k])));
    }
}

// The harmonies the note-change measurements go through.
inline std::vector<Harmony> harmonies()
{
    return { { "C major, a third above (M3)", 0, Scale::major, 3, true },
             { "E flat major, a sixth above (M6)", 3, Scale::major, 8, true },
             { "A harmonic minor, a fourth above (P4)", 9, Scale::harmonicMinor, 4, true } };
}

// Takes its own copy, so sorting leaves the caller's list in order. An even count gives the upper
// of the two middle values, 3 for 1, 2, 3, 4, and an empty list gives 0.
template <typename T>
T medianOf (std::vector<T> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? T {} : values[values.size() / 2];
}

template <typename T>
T worstOf (const std::vector<T>& values)
{
    return values.empty() ? T {} : *std::max_element (values.begin(), values.end());
}

// Also the grid on which changes are located: a move is known to the block, about 10.7 ms at 48
// kHz, and no closer.
constexpr int changeBlock = 512;
// One more than the changes wanted: 41 notes make 40 changes, so the three harmonies give at most
// 120 for each rate and mode.
constexpr int notesPerMelody = 41;

inline void printClickTable (std::ofstream* data)
{
    std::printf ("\n### Note changes: clicks and gaps\n\n");
    std::printf ("A legato sung line (formants, 20 cents vibrato, a note every 0.30 to 0.50 s, %d notes) for each of: ",
                 notesPerMelody);
    const auto list = harmonies();
    for (size_t h = 0; h < list.size(); ++h)
        std::printf ("%s%s", list[h].name, h + 1 < list.size() ? "; " : "");
    std::printf (". Each note moves the voice by another interval than the one before, so every change retunes it. "
                 "Mono, %d-sample blocks, the other voice turned down, mix 100 %%. In a key the voice glides to "
                 "its next note in the block in which the tracker hears it; with the key off the interval knob is "
                 "set, in the same blocks, to the interval the key gives, which restarts the voices. Around each "
                 "change (from 10 ms before the block to 40 ms after that block's audio comes out): the worst 10 ms "
                 "above 5 kHz (an eighth-order high-pass), in dB over the louder of the two held notes' level above "
                 "5 kHz, and the gap, the longest the voice stays 20 dB or more below the quieter note's level "
                 "(1 ms frames). For scale, the worst 10 ms of the held notes themselves over their own level.\n\n",
                 changeBlock);
    benchtable::printHeader ({ "rate (Hz)", "voice moves by", "changes", "click median (dB over held)",
                               "click worst (dB)", "held notes' worst 10 ms (dB)", "gap median (ms)",
                               "gap worst (ms)" });
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // New for each rate and shared by the three harmonies, so a table row sums up all of them.
        ChangeFigures glide, restart;
        for (const auto& harmony : list)
        {
            const auto melody = melodyFor (harmony, notesPerMelody, 55, 72, { 0.30, 0.42, 0.36, 0.50, 0.33, 0.46 });
            const auto material = sungMelody (melody, rate);
            auto input = material.audio;
            auto keyed = voiceProcessor (rate, changeBlock, harmony, true, harmony.interval);
            const auto latency = keyed->getLatencySamples();
            // Silence to push the last note's delayed output through. The extra block makes up for
            // the remainder that render leaves unprocessed.
            input.resize (input.size() + (size_t) (latency + changeBlock), 0.0f);
            const auto inKey = render (*keyed, input, changeBlock, [] (int) {});

            // Where the processor in a key reported each note.
            std::vector<std::int64_t> changeAt (material.onsets.size(), -1);
            // The knob position to set before each block, or -1 to leave the knob alone.
            std::vector<int> knobAt (inKey.notes.size(), -1);
            for (size_t k = 0; k < material.onsets.size(); ++k)
            {
                const auto note = melody[k].note;
                const auto end = k + 1 < material.onsets.size() ? material.onsets[k + 1] : (std::int64_t) input.size();
                // Starts in the block that contains the onset, since the note may be recognised
                // there: an onset at 14000 falls in block 27, which begins at 13824. The search
                // ends at the next onset, and a note reported later than that stays at -1 and
                // counts as not followed.
                for (auto b = material.onsets[k] / changeBlock;
                     b < (std::int64_t) inKey.notes.size() && b * changeBlock < end; ++b)
                    if (inKey.notes[(size_t) b].heard == note)
                    {
                        // The start of the block, because that is the first output sample a move
                        // made in it can affect. Neighbouring notes of the melody differ, so a
                        // match cannot be the previous note still being held.
                        changeAt[k] = b * changeBlock;
                        knobAt[(size_t) b] = intervalForShift (shiftOf (harmony, note));
                        break;
                    }
            }
            measureChanges (inKey.output, material, changeAt, latency, changeBlock, rate, glide);

            // Begins on the first note's interval, so this voice sounds the right shift before the
            // first knob change.
            auto restarted = voiceProcessor (rate, changeBlock, harmony, false,
                                             intervalForShift (shiftOf (harmony, melody[0].note)));
            const auto parameterID = harmony.high ? hiIntervalID : loIntervalID;
            const auto keyOff =
                render (*restarted, input, changeBlock,
                        [&] (int b)
                        {
                            // Both runs have the same input length and block size, so block b here
                            // covers the same samples as block b in the key.
                            if (knobAt[(size_t) b] >= 0)
                                testhost::setParameter (*restarted, parameterID, (float) knobAt[(size_t) b]);
                        });
            // Uses the change positions and the latency of the run in the key, which relies on
            // both processors having the same latency and keeps the measured stretches identical.
            measureChanges (keyOff.output, material, changeAt, latency, changeBlock, rate, restart);
        }
        for (int mode = 0; mode < 2; ++mode)
        {
            const auto& f = mode == 0 ? glide : restart;
            const auto name = mode == 0 ? "glide, in a key" : "restart, key off";
            // The cells must stay in step with the eight headings above. The temporary string
            // lives until the whole call ends, so its pointer is still valid while printf reads
            // it.
            std::printf ("| %.0f | %s | %zu%s | %+.1f | %+.1f | %+.1f | %d | %d |\n", rate, name, f.clicks.size(),
                         f.missed > 0 ? (" (" + std::to_string (f.missed) + " not followed)").c_str() : "",
                         medianOf (f.clicks), worstOf (f.clicks), worstOf (f.heldWorst), medianOf (f.gaps),
                         worstOf (f.gaps));
            // Each rate takes a while to render, so finished rows are shown at once.
            std::fflush (stdout);
            if (data != nullptr)
                *data << rate << '\t' << (mode == 0 ? "glide" : "restart") << '\t' << f.clicks.size() << '\t'
                      << medianOf (f.clicks) << '\t' << worstOf (f.clicks) << '\t' << worstOf (f.heldWorst) << '\t'
                      << medianOf (f.gaps) << '\t' << worstOf (f.gaps) << '\t' << f.missed << '\n';
        }
    }
}

// Noise whose level jumps every 15 to 60 ms (1 ms ramps), so that its envelope shows
// where it is in time whatever a stretcher makes of its waveform.
inline std::vector<float> steppedNoise (std::size_t length, double rate, unsigned seed)
{
    // The noise and its level steps both follow from the seed, so the same seed, length and rate
    // give the same signal each time.
    auto out = testsignals::noise (length, seed, 0.3f);
    std::uint32_t state = seed;
    const auto random = [&state]
    {
        state = state * 1664525u + 1013904223u;
        // A 24-bit integer divided by 2^24 gives a value from 0 up to but not including 1.
        return (double) (state >> 8) / (double) (1u << 24);
    };
    const auto ramp = 0.001 * rate;
    double level = 1.0;
    // The position moves forward in the inner loop alone. A segment lasts at least 15 ms, 661
    // samples at 44.1 kHz, so each turn makes progress.
    for (std::size_t pos = 0; pos < length;)
    {
        const auto segment = (std::size_t) ((0.015 + 0.045 * random()) * rate);
        const auto next = 0.05 + 0.95 * random();
        for (std::size_t i = 0; i < segment && pos < length; ++i, ++pos)
        {
            // Goes from the old level to the new one over the first millisecond and then stays
            // there. From 1.0 to 0.05, the gain half-way up the ramp is 0.525.
            const auto t = std::min (1.0, (double) i / ramp);
            out[pos] *= (float) (level + (next - level) * t);
        }
        level = next;
    }
    return out;
}

// The signal's power averaged over 2 ms around each sample.
inline std::vector<double> envelopeOf (const std::vector<float>& x, double rate)
{
    // A running sum makes each average two lookups. The window has 1 ms on each side, 96 samples
    // in all at 48 kHz.
    const auto half = (std::int64_t) (0.001 * rate);
    std::vector<double> sums (x.size() + 1, 0.0), envelope (x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        sums[i + 1] = sums[i] + (double) x[i] * x[i];
    for (std::int64_t i = 0; i < (std::int64_t) x.size(); ++i)
    {
        const auto first = std::max<std::int64_t> (i - half, 0);
        const auto last = std::min<std::int64_t> (i + half, (std::int64_t) x.size());
        // Near the ends the window is cut off, and dividing by the number of samples really in it
        // keeps the envelope from sagging there.
        envelope[(size_t) i] = (sums[(size_t) last] - sums[(size_t) first]) / (double) (last - first);
    }
    return envelope;
}

// The lag, from 0 to `maxLag`, at which `y` from `yStart` on best matches `x` from
// `xStart` on over `length` samples (normalised cross-correlation of the mean-removed
// sequences), and how well it matches there (1 at best).
struct Delay
{
    int lag;
    double match;
};

// Tries each lag in turn, so the work grows with length times maxLag. There are no bounds checks:
// y must reach yStart + maxLag + length and x must reach xStart + length.
template <typename Y, typename X>
Delay bestLag (const std::vector<Y>& y, std::int64_t yStart, const std::vector<X>& x, std::int64_t xStart, int length,
               int maxLag)
{
    const auto meanOf = [length] (const auto& v, std::int64_t from)
    {
        double sum = 0.0;
        for (int i = 0; i < length; ++i)
            sum += (double) v[(size_t) (from + i)];
        return sum / length;
    };
    const auto mx = meanOf (x, xStart);
    // A correlation is never below -1, so lag 0 always replaces this starting value.
    Delay best { 0, -2.0 };
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        // The stretch of y moves with the lag, so its mean is taken afresh; x stays put and needs
        // its mean once. Removing the means matters most for envelopes, which are never negative
        // and would otherwise match well at any lag.
        const auto my = meanOf (y, yStart + lag);
        double c = 0.0, yy = 0.0, xx = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const auto a = (double) y[(size_t) (yStart + lag + i)] - my, b = (double) x[(size_t) (xStart + i)] - mx;
            c += a * b;
            yy += a * a;
            xx += b * b;
        }
        // A constant stretch has no variation and would give 0 / 0; with the lower limit it gives
        // a match of 0.
        const auto match = c / std::sqrt (std::max (yy * xx, 1.0e-300));
        // On a tie the smaller lag is kept.
        if (match > best.match)
            best = { lag, match };
    }
    return best;
}

// What a bare stretcher, set up and fed as a voice's shifter is (its preferred pad of
// silence first, then the input a block at a time in the steps it asks for), and moved
// to a new scale before each block in which the voice glided (`scaleBeforeBlock`, 0
// where it did not), makes of the input, its start delay dropped: the voice's output
// with no delay of its own, through the same history.
inline std::vector<float> bareStretcherThrough (double rate, float scale, const std::vector<float>& input,
                                                const std::vector<float>& scaleBeforeBlock, int block)
{
    using RBS = RubberBand::RubberBandStretcher;
    RBS stretcher ((std::size_t) rate, 1,
                   FastRubberBandPitchShifter::stretcherOptionsForRate ((int) rate) |
                       FastRubberBandPitchShifter::pitchOption (true),
                   1.0, 1.0);
    stretcher.setPitchScale (scale);
    stretcher.reset();
    // Set again after the reset so that the start delay and the pad are read with the starting
    // scale in force.
    stretcher.setPitchScale (scale);
    // Read once, for the starting scale. Later scale moves do not change how much is dropped, so a
    // shift in timing they cause stays visible in the result.
    auto toDrop = stretcher.getStartDelay();
    std::vector<float> pad (stretcher.getPreferredStartPad(), 0.0f);
    const float* padIn[] = { pad.data() };
    stretcher.process (padIn, pad.size(), false);

    const auto chunk = (std::size_t) FastRubberBandPitchShifter::blockSizeForRate ((int) rate);
    // Output is collected through a fixed scratch buffer; a larger amount is fetched in several
    // turns of the inner loop.
    std::vector<float> result, scratch (8192);
    for (std::size_t b = 0; b < scaleBeforeBlock.size(); ++b)
    {
        // Before the block is fed, as the voice glides in the same block in which it hears the
        // note.
        if (scaleBeforeBlock[b] > 0.0f)
            stretcher.setPitchScale (scaleBeforeBlock[b]);
        for (std::size_t pos = b * (std::size_t) block; pos < (b + 1) * (std::size_t) block;)
        {
            // Chunks are counted from the start of each block and the last one is cut at the
            // block's end, so a scale change never falls inside a chunk.
            const auto end = std::min (pos + chunk, (b + 1) * (std::size_t) block);
            while (pos < end)
            {
                const auto wanted = std::min ({ stretcher.getSamplesRequired(), end - pos, (std::size_t) 2048 });
                // The stretcher may ask for nothing while samples are left to feed. Giving it up
                // to 64 anyway keeps the position moving; with a step of 0 the loop would not end.
                const auto step = wanted > 0 ? wanted : std::min<std::size_t> (end - pos, 64);
                const float* in[] = { input.data() + pos };
                stretcher.process (in, step, false);
                pos += step;
                // Emptied after each step, so output does not pile up inside the stretcher. A
                // negative answer, which means it has finished, also ends the loop.
                for (int available; (available = stretcher.available()) > 0;)
                {
                    float* out[] = { scratch.data() };
                    const auto got =
                        stretcher.retrieve (out, std::min<std::size_t> ((std::size_t) available, scratch.size()));
                    // The start delay can span several fetches: with 1000 to drop and 600 samples
                    // at a time, the first fetch goes entirely and the second loses 400 and keeps
                    // 200.
                    const auto dropped = std::min (got, toDrop);
                    toDrop -= dropped;
                    result.insert (result.end(), scratch.begin() + (long) dropped, scratch.begin() + (long) got);
                }
            }
        }
    }
    return result;
}

// The melody has one note more than this, since the first note is not a change.
constexpr int alignmentChanges = 200;

inline void printAlignmentAfterChangesTable (std::ofstream* data)
{
    const Harmony low { "a third below", 0, Scale::major, 3, false };
    const Harmony high { "a sixth above", 0, Scale::major, 8, true };
    std::printf ("\n### Note changes: alignment after %d changes\n\n", alignmentChanges);
    std::printf ("In C major, the low voice %s (M3) or the high voice %s (M6), the other turned down: %d notes of a "
                 "legato sung line (0.25 to 0.35 s each, every one retuning the voice), then noise whose level jumps "
                 "every 15 to 60 ms, on which the tracker holds the last note and the voice its scale. Note changes "
                 "are counted from the notes the processor reports after each 512-sample block; the voice is "
                 "retuned when its note moves by another interval. A stretcher that has heard anything before the "
                 "noise no longer gives a fresh one's waveform (even at a fixed interval the normalised "
                 "cross-correlation with a fresh stretcher's output falls to about 0.1), so the delay on the noise "
                 "is found two ways. Against a bare stretcher fed as the voice's is and moved to the same scales "
                 "before the same blocks, its start delay dropped: the lag, 0 to twice the latency, at which the "
                 "voice's waveform best matches it over 16384 samples from twice the latency into the noise (and "
                 "the normalised cross-correlation there). And from envelopes: the lag at which the voice's power "
                 "(2 ms average) best matches the input's over 0.75 s, after the changes and for a fresh processor "
                 "in the key with the voice's knob at the same final scale, which hears only the noise and never "
                 "changes note, and the difference; the envelopes' own spread shows in the key-off column, the "
                 "same difference for a processor with the key off at that final interval, which hears the same "
                 "line but never changes. The last column finds the fresh processor's delay as the alignment table "
                 "above does, from the waveform of a fresh bare stretcher. In samples unless marked, against the "
                 "latency the host is told.\n\n",
                 low.name, high.name, alignmentChanges + 1);
    benchtable::printHeader ({ "rate (Hz)", "reported latency", "voice", "note changes heard", "voice retuned",
                               "after the changes, against a bare stretcher through them: delay - reported (match)",
                               "after the changes: envelope delay - reported", "fixed: envelope delay - reported",
                               "difference (ms)", "key off, no change: envelope difference (ms)",
                               "fixed: waveform delay - reported" });
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& harmony : { low, high })
        {
            const auto melody = melodyFor (harmony, alignmentChanges + 1, 55, 72, { 0.25, 0.30, 0.35, 0.28 });
            const auto material = sungMelody (melody, rate);
            auto changed = voiceProcessor (rate, 512, harmony, true, harmony.interval);
            const auto latency = changed->getLatencySamples();
            const auto measured = (int) (0.75 * rate);
            // Long enough for the furthest comparison: a start two latencies in, a lag of up to
            // two more, and the measured length. The added 512 keep that comparison inside whole
            // blocks, clear of the unprocessed remainder.
            const auto noise = steppedNoise ((size_t) (4 * latency + measured + 512), rate, 9);
            auto input = material.audio;
            // Rounded up to a whole number of blocks (1000 samples become 1024), so the noise
            // begins at the start of a block here just as it does for the processors that hear the
            // noise alone.
            input.resize ((input.size() + 511) / 512 * 512, 0.0f);
            const auto noiseStart = (std::int64_t) input.size();
            input.insert (input.end(), noise.begin(), noise.end());
            const auto after = render (*changed, input, 512, [] (int) {});

            int heardChanges = 0, retuned = 0;
            const auto voiceOf = [&harmony] (const QBMorvaneAudioProcessor::HeardNotes& n)
            { return harmony.high ? n.voices[1] : n.voices[0]; };
            for (size_t b = 1; b < after.notes.size(); ++b)
            {
                const auto& was = after.notes[b - 1];
                const auto& now = after.notes[b];
                // A note heard after none is not counted as a change, so the first note of the
                // line adds nothing.
                if (was.heard >= 0 && now.heard != was.heard)
                    ++heardChanges;
                // Compares distances from the heard note, not the voice's pitch: 60 with 64 above
                // it and then 65 with 69 is a note change but no retuning, since both are 4
                // semitones.
                if (was.heard >= 0 && voiceOf (now) - now.heard != voiceOf (was) - was.heard)
                    ++retuned;
            }
            const auto& last = after.notes.back();
            // The division is exact because the noise starts on a block boundary. If the note
            // after the first noise block differs from the final one, the row says so, since the
            // voice may then have moved within the measured stretch.
            const auto heldOnNoise = after.notes[(size_t) (noiseStart / 512)].heard == last.heard;
            // Signed semitones: 64 with the voice on 67 gives 3, and a low voice on 60 gives -4.
            const auto shift = voiceOf (last) - last.heard;

            // The voice's scale after each block, as the processor computes it: the knob's
            // until a note is heard, then the key's on the note heard.
            const auto knobScale = harmony.high ? QBMorvaneAudioProcessor::voiceScale (harmony.interval + 1)
                                                : QBMorvaneAudioProcessor::voiceScale (-(harmony.interval + 1));
            // An entry stays 0 where the scale did not move, which the bare stretcher reads as no
            // call at all, so it is given a new scale exactly where the voice's changed.
            std::vector<float> scaleBeforeBlock (after.notes.size(), 0.0f);
            auto current = knobScale;
            for (size_t b = 0; b < after.notes.size(); ++b)
            {
                const auto& n = after.notes[b];
                // The notes after a block decide the scale set before that block, because the
                // voice moves in the block in which the note is heard. Equal intervals go through
                // the same arithmetic and give equal floats, so the exact comparison below is
                // sound.
                const auto scale = n.heard < 0 ? knobScale : exp2f ((float) (voiceOf (n) - n.heard) / 12.0f);
                if (scale != current)
                    scaleBeforeBlock[b] = current = scale;
            }
            const auto bare = bareStretcherThrough (rate, knobScale, input, scaleBeforeBlock, 512);
            // At lag 0 the voice's output from two latencies in answers to input from one latency
            // in, so both sides lie in the noise at each lag tried. A voice on time gives a lag
            // equal to the latency.
            const auto throughChanges =
                bestLag (after.output, noiseStart + 2 * latency, bare, noiseStart + 2 * latency, 16384, 2 * latency);

            // While no note is heard the voice follows the knob, so putting the knob at the final
            // interval gives this processor the same scale without a single change.
            auto fixed = voiceProcessor (rate, 512, harmony, true, intervalForShift (shift));
            const auto fresh = render (*fixed, noise, 512, [] (int) {});
            // A note heard in the noise would replace the knob's interval by the key's and spoil
            // the comparison, so the row marks it.
            const auto heardOnNoise =
                std::any_of (fresh.notes.begin(), fresh.notes.end(),
                             [] (const QBMorvaneAudioProcessor::HeardNotes& n) { return n.heard >= 0; });

            const auto noiseEnvelope = envelopeOf (noise, rate);
            // The two starts differ because the noise follows the line here, while the fresh
            // processor hears it from sample 0. Both are compared with the same stretch of the
            // noise's envelope.
            const auto afterEnvelope = bestLag (envelopeOf (after.output, rate), noiseStart + 2 * latency,
                                                noiseEnvelope, 2 * latency, measured, 2 * latency);
            const auto fixedEnvelope = bestLag (envelopeOf (fresh.output, rate), 2 * latency, noiseEnvelope,
                                                2 * latency, measured, 2 * latency);
            const auto reference = referenceStretch ((int) rate, exp2f ((float) shift / 12.0f), noise, true);
            const auto fixedWaveform = bestLag (fresh.output, 2 * latency, reference, 2 * latency, 16384, 2 * latency);

            // Positive if the voice comes later after the changes than the fresh one does. Lags
            // are whole samples, so at 48 kHz the figure moves in steps of about 0.021 ms.
            const auto difference = (afterEnvelope.lag - fixedEnvelope.lag) * 1000.0 / rate;

            // Two separate processors, so the one that hears the noise alone carries no history
            // from the line. With no retuning in either, their difference shows how far envelope
            // delays scatter by themselves.
            auto keyOffLine = voiceProcessor (rate, 512, harmony, false, intervalForShift (shift));
            auto keyOffFresh = voiceProcessor (rate, 512, harmony, false, intervalForShift (shift));
            const auto keyOffAfter =
                bestLag (envelopeOf (render (*keyOffLine, input, 512, [] (int) {}).output, rate),
                         noiseStart + 2 * latency, noiseEnvelope, 2 * latency, measured, 2 * latency);
            const auto keyOffFixed = bestLag (envelopeOf (render (*keyOffFresh, noise, 512, [] (int) {}).output, rate),
                                              2 * latency, noiseEnvelope, 2 * latency, measured, 2 * latency);
            const auto keyOffDifference = (keyOffAfter.lag - keyOffFixed.lag) * 1000.0 / rate;
            // Delays are printed less the reported latency, so 0 means the voice is where the host
            // expects it.
            std::printf ("| %.0f | %d | %s | %d | %d | %d (%.3f) | %d%s | %d%s | %+.3f | %+.3f | %d |\n", rate, latency,
                         harmony.high ? "high" : "low", heardChanges, retuned, throughChanges.lag - latency,
                         throughChanges.match, afterEnvelope.lag - latency,
                         heldOnNoise ? "" : " (the note moved in the noise)", fixedEnvelope.lag - latency,
                         heardOnNoise ? " (a note heard in the noise)" : "", difference, keyOffDifference,
                         fixedWaveform.lag - latency);
            std::fflush (stdout);
            // The file has its columns in another order than the table and leaves out the two
            // remarks about notes in the noise.
            if (data != nullptr)
                *data << rate << '\t' << (harmony.high ? "high" : "low") << '\t' << latency << '\t' << heardChanges
                      << '\t' << retuned << '\t' << afterEnvelope.lag - latency << '\t' << fixedEnvelope.lag - latency
                      << '\t' << difference << '\t' << keyOffDifference << '\t' << throughChanges.lag - latency << '\t'
                      << throughChanges.match << '\t' << fixedWaveform.lag - latency << '\n';
        }
}
} // namespace notechanges
