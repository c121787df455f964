// morvane-pitch-bench: what the pitch tracker that harmony in a key follows makes of
// melodies whose notes are known: how soon it reports a new note, how much of each held
// note it gets right, and what it costs beside the voices. Prints Markdown tables; with a
// folder argument it also writes the figures the performance page sums up. Never part of
// the tests: it times things.
#include "BenchData.h"
#include "BenchTable.h"
#include "BenchTiming.h"
#include "ProcessorFixture.h"
#include "TrackerMeasures.h"
#include "TrackerSignals.h"
#include "harmony/PitchTracker.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using trackersignals::Source;
using trackersignals::Style;

// Only the source and the vibrato depth are set here; every other field of the style keeps its
// default, so the materials differ in nothing else that a style controls.
Style styleOf (Source source, double vibratoCents)
{
    Style style;
    style.source = source;
    style.vibratoCents = vibratoCents;
    return style;
}

// Any source other than sung is labelled harmonic, and the label goes into both the table and the
// data file, so a new source needs its own case here.
const char* nameOf (Source source) { return source == Source::sung ? "sung (formants)" : "harmonic"; }

// Notes above 100 Hz (G2 up to F#6), and leaps among them in a fixed order.
std::vector<int> notesAbove100Hz()
{
    std::vector<int> notes;
    // MIDI note 43 is 98.0 Hz, so 44, at about 103.8 Hz, is the first above 100 Hz. Note 90 is
    // about 1480 Hz; that makes 47 notes.
    for (int n = 44; n <= 90; ++n)
        notes.push_back (n);
    return notes;
}

std::vector<int> leaps()
{
    std::vector<int> notes;
    // The sequence climbs by 7 and wraps within 44 to 90: 44, 51, 58 and so on up to 86, then 42 +
    // 7 = 49 wraps to 2, giving 46. As 47 is prime, the first 47 notes are all different, and no
    // note directly follows itself, so each step is a real change for the tracker to report.
    for (int i = 0; i < 60; ++i)
        notes.push_back (44 + (i * 7) % 47);
    return notes;
}

// Median and worst are in milliseconds and cover only the notes that were reported; missed counts
// the rest. Read them together, since a tracker that misses its hard notes would otherwise look
// quick.
struct Spread
{
    double median, worst;
    int missed;
};

// Turns latencies in samples into milliseconds: 480 samples at 48000 Hz become 10 ms. A negative
// latency stands for a note never reported and must stay out of the sorted list, where it would
// pull the median down.
Spread spreadOf (const std::vector<std::int64_t>& latencies, double rate)
{
    std::vector<double> ms;
    int missed = 0;
    for (auto l : latencies)
        if (l < 0)
            ++missed;
        else
            ms.push_back ((double) l * 1000.0 / rate);
    std::sort (ms.begin(), ms.end());
    // With an even count this takes the upper of the two middle values: of four latencies, the
    // third smallest. If nothing was reported both figures are 0.0, which means no data and not an
    // instant answer; missed shows the difference.
    return { ms.empty() ? 0.0 : ms[ms.size() / 2], ms.empty() ? 0.0 : ms.back(), missed };
}

void printLatency (std::ofstream* data)
{
    std::printf ("\n### Pitch tracker: from a note's onset until it reports the note (notes above 100 Hz, 30 cents "
                 "vibrato)\n\n");
    benchtable::printHeader ({ "rate (Hz)", "material", "from silence: median (ms)", "worst (ms)",
                               "from another note: median (ms)", "worst (ms)", "never reported" });
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (auto source : { Source::harmonic, Source::sung })
        {
            // Separate notes give the "from silence" columns, and the legato leaps below the "from
            // another note" ones. Both use the same source and vibrato, so within a row only the
            // way the notes follow each other and their order differ.
            const auto separate = trackersignals::render (trackersignals::separateNotes (notesAbove100Hz(), 0.25, 0.15),
                                                          rate, styleOf (source, 30.0));
            const auto legato =
                trackersignals::render (trackersignals::legato (leaps(), 0.25, 0.0), rate, styleOf (source, 30.0));
            const auto a = spreadOf (
                trackermeasures::onsetLatencies (separate, trackermeasures::track (separate, rate, 64)), rate);
            const auto b =
                spreadOf (trackermeasures::onsetLatencies (legato, trackermeasures::track (legato, rate, 64)), rate);
            // The last column adds the misses of both melodies, so it is out of 47 + 60 = 107
            // notes.
            std::printf ("| %.0f | %s | %.1f | %.1f | %.1f | %.1f | %d |\n", rate, nameOf (source), a.median, a.worst,
                         b.median, b.worst, a.missed + b.missed);
            // Rendering and tracking the next row takes a while, so each finished row is pushed
            // out at once, even when the output goes to a pipe or a file.
            std::fflush (stdout);
            if (data != nullptr)
                *data << rate << '\t' << nameOf (source) << '\t' << a.median << '\t' << a.worst << '\t' << b.median
                      << '\t' << b.worst << '\t' << a.missed + b.missed << '\n';
        }
}

// Pairs a rendered signal with its row label. The signal's type needs its namespace spelled out,
// because this struct has the same name. The label is a bare pointer, so it must point to text
// that outlives the struct, as the string literals below do.
struct Material
{
    const char* name;
    trackersignals::Material material;
};

// Renders the same list for whichever rate is asked for. The order and number of entries must not
// depend on the rate, because printAccuracy uses one index for the same material at all rates.
std::vector<Material> accuracyMaterials (double rate)
{
    std::vector<int> range, melody;
    for (int n = 35; n <= 90; ++n)
        range.push_back (n);
    // Steps of 5 wrapped at 55 run 36, 41, 46 up to 86 and then drop back to 36, so the 40 notes
    // go round a cycle of 11 pitches.
    for (int i = 0; i < 40; ++i)
        melody.push_back (36 + (i * 5) % 55);
    return {
        { "harmonic tones, 50 cents vibrato at 5.5 Hz",
          trackersignals::render (trackersignals::legato (range, 0.5, 0.0), rate, styleOf (Source::harmonic, 50.0)) },
        { "sung tone with formants, 30 cents vibrato",
          trackersignals::render (trackersignals::legato (melody, 0.4, 0.0), rate, styleOf (Source::sung, 30.0)) },
        { "sung tone with formants, 50 cents vibrato",
          trackersignals::render (trackersignals::legato (melody, 0.4, 0.0), rate, styleOf (Source::sung, 50.0)) },
        { "glides of 80 ms between notes, sung, 25 cents vibrato",
          trackersignals::render (trackersignals::legato (melody, 0.4, 0.08), rate, styleOf (Source::sung, 25.0)) },
        { "glides of 200 ms between notes, harmonic, 25 cents vibrato",
          trackersignals::render (trackersignals::legato (melody, 0.4, 0.2), rate, styleOf (Source::harmonic, 25.0)) },
    };
}

void printAccuracy (std::ofstream* data)
{
    std::printf ("\n### Pitch tracker: held notes given the right note (B1 to F#6; from 30 ms after each onset, glides "
                 "left out)\n\n");
    benchtable::printHeader ({ "material", "44100 Hz", "48000 Hz", "96000 Hz",
                               "changes to a note not sounding / passing notes in glides / notes (48000 Hz)" });
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    // Indexed by rate first, then by material. The table has one row per material and one column
    // per rate, so everything is rendered before the first row and held in memory until the end.
    std::vector<std::vector<Material>> materials;
    for (double rate : rates)
        materials.push_back (accuracyMaterials (rate));
    for (size_t m = 0; m < materials[0].size(); ++m)
    {
        std::printf ("| %s |", materials[0][m].name);
        // Filled only during the 48000 Hz pass and printed after the last rate, as the row's final
        // cell. Without that rate in the list the cell would stay empty.
        std::string changes;
        for (size_t r = 0; r < std::size (rates); ++r)
        {
            const auto& material = materials[r][m].material;
            const auto tracked = trackermeasures::track (material, rates[r], 64);
            // The share comes back as a fraction, hence the factor of 100. The 0.03 is in seconds:
            // the 30 ms after each onset that the heading says are left out.
            const auto share = 100.0 * trackermeasures::rightShare (material, tracked, rates[r], 0.03);
            std::printf (" %.2f %% |", share);
            if (data != nullptr)
                *data << materials[r][m].name << '\t' << rates[r] << '\t' << share << '\n';
            // Comparing doubles exactly is fine here, as the value is the same literal as in the
            // list and is never computed.
            if (rates[r] == 48000.0)
            {
                // A change to the note sounding is right; during a glide it passes a note
                // on the way; otherwise it is to a note that is not there.
                int wrong = 0, passing = 0;
                // Starts at 1 because each entry is compared with the one before it. If the
                // tracker gives 60, 62, 64 while the material holds 60, 64, 64, the change to 62
                // counts as wrong and the change to 64 counts as neither. A negative material note
                // marks a glide, where any change counts as passing.
                for (size_t i = 1; i < tracked.size(); ++i)
                    if (tracked[i] != tracked[i - 1])
                    {
                        wrong += material.note[i] >= 0 && tracked[i] != material.note[i] ? 1 : 0;
                        passing += material.note[i] < 0 ? 1 : 0;
                    }
                changes = std::to_string (wrong) + " / " + std::to_string (passing) + " / " +
                          std::to_string (material.onsets.size());
            }
        }
        std::printf (" %s |\n", changes.c_str());
        std::fflush (stdout);
    }
}

// CPU seconds per second of audio of a stereo processor over the material, in 512-sample
// blocks: the defaults (key off), or the defaults in C major, which adds the tracker and
// makes the stretchers resample in the costlier way that suits pitch changes on the fly.
double processorCpu (const std::vector<float>& mono, double rate, bool inKey)
{
    // A new processor for each call, so no voice or tracker state carries over from one run to the
    // next.
    auto processor = testhost::makePrepared (rate, 512, 2);
    if (inKey)
        testhost::setParameter (*processor, keyID, keyParameterValue (0));
    // Both channels get the same signal, and processing overwrites it in place, which is why each
    // call works on its own copy. The input must be longer than 512 samples, since the first block
    // is always taken whole and the time is divided by what follows it.
    juce::AudioBuffer<float> work (2, (int) mono.size());
    for (int ch = 0; ch < 2; ++ch)
        work.copyFrom (ch, 0, mono.data(), (int) mono.size());
    juce::MidiBuffer midi;
    // The first block switches the key on, which restarts the voices: not timed.
    juce::AudioBuffer<float> first (work.getArrayOfWritePointers(), 2, 0, 512);
    processor->processBlock (first, midi);
    // The measurement starts when this object is created, so it has to stay after the first block
    // and before the loop.
    const benchtiming::MeasuredStretch measured;
    for (int pos = 512; pos + 512 <= work.getNumSamples(); pos += 512)
    {
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), 2, pos, 512);
        processor->processBlock (view, midi);
    }
    // The first block is taken off the audio length as well as the time: 4 s at 48000 Hz is 192000
    // samples, of which 191488 count, or about 3.99 s.
    return measured.cpuSeconds() / ((work.getNumSamples() - 512) / rate);
}

void printCost (std::ofstream* data)
{
    std::printf ("\n### Pitch tracker: CPU beside the voices\n\n");
    std::printf ("CPU seconds per second of audio in 512-sample blocks over a sung line: the tracker on its own (the "
                 "least of five runs over 11 s), and a stereo instance with the defaults, key off and in C major "
                 "(the least of three runs over the first 4 s; in a key the stretchers resample in the way that "
                 "keeps pitch changes smooth, which costs more). Share: the tracker against the key-off "
                 "instance.\n\n");
    benchtable::printHeader ({ "rate (Hz)", "analysis rate (Hz)", "tracker (CPU s/s)", "stereo, key off (CPU s/s)",
                               "tracker / stereo key off", "stereo in C major (CPU s/s)" });
    std::vector<int> melody;
    for (int i = 0; i < 20; ++i)
        melody.push_back (40 + (i * 5) % 45);
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto material =
            trackersignals::render (trackersignals::legato (melody, 0.5, 0.05), rate, styleOf (Source::sung, 30.0));
        const auto seconds = (double) material.audio.size() / rate;
        // Larger than any real result, so the first run always replaces it. The least of the runs
        // is kept, as it is the one least disturbed by other work on the machine.
        auto best = 1.0e9;
        PitchTracker tracker;
        tracker.prepare (rate, 512);
        for (int run = 0; run < 5; ++run)
        {
            // Puts the tracker back to its start before each run so that all five do the same
            // work; it comes before the measurement begins and so is not timed.
            tracker.reset();
            const benchtiming::MeasuredStretch measured;
            for (size_t pos = 0; pos + 512 <= material.audio.size(); pos += 512)
                tracker.process (material.audio.data() + pos, 512);
            best = std::min (best, measured.cpuSeconds() / seconds);
        }
        // The lower of the two lengths keeps the end iterator inside the audio if the material is
        // ever shorter than 4 s.
        const std::vector<float> opening (material.audio.begin(),
                                          material.audio.begin() +
                                              (std::ptrdiff_t) std::min (material.audio.size(), (size_t) (4.0 * rate)));
        // Taken in turns: the rest of the machine can only add to a run's time.
        auto keyOff = 1.0e9, inKey = 1.0e9;
        for (int run = 0; run < 3; ++run)
        {
            keyOff = std::min (keyOff, processorCpu (opening, rate, false));
            inKey = std::min (inKey, processorCpu (opening, rate, true));
        }
        // The share divides the two costs per second of audio: 0.0005 against 0.0100 would print
        // as 5.0 %. The data file leaves it out, as it follows from the two figures written there.
        std::printf ("| %.0f | %.0f | %.5f | %.4f | %.1f %% | %.4f |\n", rate, tracker.analysisRate(), best, keyOff,
                     100.0 * best / keyOff, inKey);
        std::fflush (stdout);
        if (data != nullptr)
            *data << rate << '\t' << tracker.analysisRate() << '\t' << best << '\t' << keyOff << '\t' << inKey << '\n';
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Declared first so that it is destroyed last: JUCE has to be running before the processors in
    // printCost are made and until they are gone.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const BenchDataFolder data (argc, argv);
    auto latencyData = data.open ("pitch-onset.tsv");
    // Each table takes a plain pointer that may be null, in which case it only prints. The
    // stream's owner stays here in main, so it outlives the call.
    printLatency (latencyData.get());
    auto accuracyData = data.open ("pitch-accuracy.tsv");
    printAccuracy (accuracyData.get());
    auto costData = data.open ("pitch-cpu.tsv");
    printCost (costData.get());
    return 0;
}
