// The pitch tracker on melodies whose notes are known: the note it reports, how soon,
// and what it leaves alone (vibrato, slides, silence, noise).
#include "harmony/PitchTracker.h"
#include "TestSignals.h"
#include "TrackerMeasures.h"
#include "TrackerSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace
{
using trackersignals::Segment;
using trackersignals::Source;
using trackersignals::Style;

const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };

// B1 (62 Hz) to F#6 (1480 Hz).
const int notesAcrossTheRange[] = { 35, 38, 40, 45, 50, 55, 57, 62, 64, 69, 74, 76, 81, 86, 88, 90 };

Style styleOf (Source source, double vibratoCents = 0.0, double vibratoHz = 5.5)
{
    Style style;
    style.source = source;
    style.vibratoCents = vibratoCents;
    style.vibratoHz = vibratoHz;
    return style;
}

// Distance from the note's own frequency in cents, positive when sharp; twice the note's frequency
// gives 1200. The frequency must be above 0 for the logarithm.
double centsBetween (double frequency, int note)
{
    return 1200.0 * std::log2 (frequency / trackersignals::frequencyOf (note));
}

// The parameter is the sample rate, so each test on this fixture runs once for every entry of
// rates.
class PitchTrackerAtRate : public ::testing::TestWithParam<double>
{
};

TEST_P (PitchTrackerAtRate, ReportsEachNoteOfTheRangeAndItsFrequency)
{
    const auto rate = GetParam();
    for (auto source : { Source::harmonic, Source::sung })
        for (int note : notesAcrossTheRange)
        {
            const auto material = trackersignals::render ({ { note, 0.25 } }, rate, styleOf (source));
            PitchTracker tracker;
            tracker.prepare (rate, 512);
            // The whole quarter second goes in as one call, 12000 samples at 48000, although
            // prepare was given 512. The tracker is new for each note, so the note before cannot
            // help or hinder.
            tracker.process (material.audio.data(), (int) material.audio.size());
            const auto where = ::testing::Message() << "note " << note << (source == Source::sung ? " sung" : "");
            EXPECT_EQ (tracker.currentNote(), note) << where;
            EXPECT_TRUE (tracker.isVoiced()) << where;
            EXPECT_GT (tracker.confidence(), 0.9f) << where;
            EXPECT_NEAR (centsBetween (tracker.currentFrequency(), note), 0.0, 10.0) << where;
        }
}

TEST_P (PitchTrackerAtRate, PureTonesAtTheEndsOfTheRange)
{
    const auto rate = GetParam();
    const struct
    {
        // A tone counts as the nearest note even close to the boundary 50 cents away: 60 Hz is
        // about 49 cents below note 35 at 61.74 Hz, and 1500 Hz is about 23 cents above note 90.
        double frequency;
        int note;
    } cases[] = { { 60.0, 35 }, { 61.74, 35 }, { 100.0, 43 }, { 1396.9, 89 }, { 1500.0, 90 } };
    for (const auto& c : cases)
    {
        const auto tone = testsignals::sine (c.frequency, rate, (size_t) (0.25 * rate), 0.3f);
        PitchTracker tracker;
        tracker.prepare (rate, 512);
        tracker.process (tone.data(), (int) tone.size());
        EXPECT_EQ (tracker.currentNote(), c.note) << c.frequency << " Hz";
        // Subtracting the two distances cancels the note and leaves the error against the tone
        // itself. 100 Hz is 35 cents above note 43, and a tracker that reports exactly 100 Hz gets
        // an error of 0.
        EXPECT_NEAR (centsBetween (tracker.currentFrequency(), c.note) - centsBetween (c.frequency, c.note), 0.0, 15.0)
            << c.frequency << " Hz";
    }
}

// A quarter tone either side is as wide as vibrato goes without changing the note it
// means; at its peaks the pitch sits on the boundary between two notes.
TEST_P (PitchTrackerAtRate, VibratoDoesNotMoveTheNote)
{
    const auto rate = GetParam();
    for (auto source : { Source::harmonic, Source::sung })
        for (double vibratoHz : { 5.0, 6.0 })
            for (int note : { 36, 45, 52, 60, 67, 76, 84, 90 })
            {
                const auto material =
                    trackersignals::render ({ { note, 1.2 } }, rate, styleOf (source, 50.0, vibratoHz));
                // The share must be exactly 1.0, which leaves no allowance for brief flips to a
                // neighbouring note at the vibrato's peaks.
                const auto tracked = trackermeasures::track (material, rate, 256);
                EXPECT_EQ (trackermeasures::rightShare (material, tracked, rate, 0.06), 1.0)
                    << "note " << note << " at " << vibratoHz << " Hz" << (source == Source::sung ? " sung" : "");
            }
}

TEST_P (PitchTrackerAtRate, SilenceAndNoiseHoldTheNote)
{
    const auto rate = GetParam();
    const auto length = (size_t) (0.5 * rate);
    const struct
    {
        const char* name;
        std::vector<float> signal;
    } cases[] = {
        { "silence", std::vector<float> (length, 0.0f) },
        { "loud noise", testsignals::noise (length, 7, 0.5f) },
        { "quiet noise", testsignals::noise (length, 9, 0.003f) },
        { "noise with a low hum under it",
          [&]
          {
              // The hum is periodic, unlike the noise, but at 50 Hz it lies below the lowest tone
              // tested here, 60 Hz, and must not be reported as a note.
              auto mixed = testsignals::noise (length, 11, 0.4f);
              const auto hum = testsignals::sine (50.0, rate, length, 0.05f);
              for (size_t i = 0; i < length; ++i)
                  mixed[i] += hum[i];
              return mixed;
          }() },
    };
    for (const auto& c : cases)
    {
        // One tracker hears the signal twice with a sung note in between: the first pass must
        // report nothing, the second must keep the note. A reset or a new tracker between them
        // would defeat the second half.
        PitchTracker tracker;
        tracker.prepare (rate, 512);
        tracker.process (c.signal.data(), (int) c.signal.size());
        EXPECT_EQ (tracker.currentNote(), -1) << c.name << " before any note";
        EXPECT_EQ (tracker.noteChanges(), 0u) << c.name << " before any note";
        EXPECT_EQ (tracker.lastChangePosition(), -1) << c.name << " before any note";

        const auto note = trackersignals::render ({ { 64, 0.2 } }, rate, styleOf (Source::sung, 20.0));
        tracker.process (note.audio.data(), (int) note.audio.size());
        ASSERT_EQ (tracker.currentNote(), 64) << c.name;
        // The count is kept because the note alone would not show a change away and back again.
        const auto changes = tracker.noteChanges();
        tracker.process (c.signal.data(), (int) c.signal.size());
        EXPECT_EQ (tracker.currentNote(), 64) << c.name << " after the note";
        EXPECT_EQ (tracker.noteChanges(), changes) << c.name << " after the note";
        // Holding a note is not the same as hearing it: currentNote stays at 64 while isVoiced
        // turns false and the confidence drops.
        EXPECT_FALSE (tracker.isVoiced()) << c.name;
        EXPECT_LT (tracker.confidence(), 1.0f - PitchTracker::voicingThreshold) << c.name;
    }
}

// A slide lands on its note. A quick one reports nothing on the way; a slow one may
// pass through the notes it crosses, each once, in order, and never one beyond them.
TEST_P (PitchTrackerAtRate, AGlideSettlesOnItsTarget)
{
    const auto rate = GetParam();
    const struct
    {
        int from, to;
        double glideSeconds;
    } cases[] = {
        { 69, 57, 0.08 }, { 76, 64, 0.05 }, { 64, 65, 0.06 }, { 62, 74, 0.06 },
        { 57, 69, 0.15 }, { 45, 50, 0.3 },  { 81, 79, 0.2 },  { 40, 52, 0.1 },
    };
    for (const auto& c : cases)
    {
        // The third value of a segment is the time in seconds taken to slide into it from the note
        // before.
        const auto material = trackersignals::render ({ { c.from, 0.3 }, { c.to, 0.4, c.glideSeconds } }, rate,
                                                      styleOf (Source::sung, 25.0));
        const auto where = ::testing::Message() << c.from << " to " << c.to << " in " << c.glideSeconds << " s";
        const auto tracked = trackermeasures::track (material, rate, 64);
        EXPECT_EQ (tracked.back(), c.to) << where;
        EXPECT_EQ (trackermeasures::rightShare (material, tracked, rate, 0.04), 1.0) << where;

        // Reduces the track to the notes in the order they were reported, without -1 and repeats:
        // -1, 69, 69, 57, 57 becomes 69, 57.
        std::vector<int> heard;
        for (auto note : tracked)
            if (note >= 0 && (heard.empty() || heard.back() != note))
                heard.push_back (note);
        ASSERT_FALSE (heard.empty()) << where;
        EXPECT_EQ (heard.front(), c.from) << where;
        // Only slides of at most 80 ms between notes from 55 up must go straight to the target. 69
        // to 57 in 0.08 s is quick; 40 to 52 in 0.1 s is not, and may report notes in between.
        const auto quick = c.glideSeconds <= 0.08 && std::min (c.from, c.to) >= 55;
        if (quick)
        {
            EXPECT_EQ (heard.size(), 2u) << where;
        }
        // Each step must go the way of the slide. As the list starts on from and ends on to, this
        // also rules out notes beyond either end and a return to one already left.
        for (size_t i = 1; i < heard.size(); ++i)
            EXPECT_EQ (heard[i] > heard[i - 1], c.to > c.from) << where << ", step " << i;
    }
}

// Test names must be unique and may not contain a decimal point, so the rate is cast first:
// 44100.0 becomes 44100Hz.
INSTANTIATE_TEST_SUITE_P (Rates, PitchTrackerAtRate, ::testing::ValuesIn (rates),
                          [] (const auto& test) { return std::to_string ((int) test.param) + "Hz"; });

// Behaviour, not speed: from a note's first sample until the tracker reports it, for
// notes above 100 Hz, from silence and from the note before.
TEST (PitchTracker, ReportsANewNoteWithin40Milliseconds)
{
    std::vector<int> notes, leaps;
    for (int n = 44; n <= 90; n += 3)
        notes.push_back (n);
    // Multiples of 7 modulo 47 do not repeat within 24 notes and stay between 44 and 90. They mix
    // rises of 7 semitones with drops of 40: 44, 51, 58 and so on up to 86, then 46.
    for (int i = 0; i < 24; ++i)
        leaps.push_back (44 + (i * 7) % 47);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (auto source : { Source::harmonic, Source::sung })
            for (const auto& melody :
                 { trackersignals::separateNotes (notes, 0.2, 0.15), trackersignals::legato (leaps, 0.2, 0.0) })
            {
                const auto material = trackersignals::render (melody, rate, styleOf (source, 30.0));
                const auto tracked = trackermeasures::track (material, rate, 128);
                const auto latencies = trackermeasures::onsetLatencies (material, tracked);
                for (size_t i = 0; i < latencies.size(); ++i)
                {
                    const auto where = ::testing::Message()
                                       << "note " << material.note[(size_t) material.onsets[i]] << " at " << rate
                                       << (source == Source::sung ? " sung" : "");
                    EXPECT_GE (latencies[i], 0) << where;
                    // 40 ms is 1764 samples at 44100 and 3840 at 96000.
                    EXPECT_LE (latencies[i], (std::int64_t) (0.040 * rate)) << where;
                }
            }
}

// Between silences each note is reported as itself and nothing else: what rings at its
// start (a vowel's formants among it) and its fading end may match another period, the
// octave below most often, for a few frames.
TEST (PitchTracker, NotesBetweenSilencesAreReportedAsThemselvesOnly)
{
    std::vector<int> notes;
    for (int n = 44; n <= 90; ++n)
        notes.push_back (n);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (auto source : { Source::harmonic, Source::sung })
        {
            const auto material =
                trackersignals::render (trackersignals::separateNotes (notes, 0.15, 0.1), rate, styleOf (source, 30.0));
            const auto tracked = trackermeasures::track (material, rate, 32);
            // The report may stay as it was, through the silences too, but a change must be to the
            // note sounding at that sample. While 64 sounds, a track of 64, 64, 52, 64 fails at
            // the 52.
            for (size_t i = 1; i < tracked.size(); ++i)
                EXPECT_TRUE (tracked[i] == tracked[i - 1] || tracked[i] == material.note[i])
                    << "reported " << tracked[i] << " while " << material.note[i] << " sounds, at " << rate
                    << (source == Source::sung ? " sung" : "") << ", " << (double) i / rate << " s";
        }
}

// Every change, where it happened and to what, as a processor would see them block by
// block; the notes are long enough for at most one change in the longest block.
std::vector<std::tuple<std::uint32_t, std::int64_t, int>> changesSeen (const std::vector<float>& audio, double rate,
                                                                       int block)
{
    PitchTracker tracker;
    tracker.prepare (rate, block);
    std::vector<std::tuple<std::uint32_t, std::int64_t, int>> seen;
    for (size_t pos = 0; pos < audio.size(); pos += (size_t) block)
    {
        const auto n = std::min ((size_t) block, audio.size() - pos);
        // The tracker is asked only after each block, so two changes inside one block would leave
        // a single entry, with the later note and position.
        const auto before = tracker.noteChanges();
        tracker.process (audio.data() + pos, (int) n);
        if (tracker.noteChanges() != before)
            seen.emplace_back (tracker.noteChanges(), tracker.lastChangePosition(), tracker.currentNote());
    }
    return seen;
}

TEST (PitchTracker, BlockSizesDoNotChangeWhatIsHeardOrWhen)
{
    const double rate = 44100.0;
    const auto material = trackersignals::render (
        { { 57, 0.4 }, { 64, 0.4, 0.05 }, { -1, 0.3 }, { 69, 0.4 }, { 62, 0.4 }, { 74, 0.4, 0.1 }, { 50, 0.4 } }, rate,
        styleOf (Source::harmonic, 30.0));
    const auto reference = changesSeen (material.audio, rate, 1);
    // Seven segments less the rest, written as -1, make six notes, each different from the one
    // before, hence six changes.
    ASSERT_EQ (reference.size(), 6u);
    EXPECT_EQ (std::get<2> (reference.back()), 50);
    // The longest block, 8192 samples, lasts 186 ms at 44100, less than half of a 400 ms note.
    for (int block : { 64, 77, 1000, 8192 })
        EXPECT_EQ (changesSeen (material.audio, rate, block), reference) << block << "-sample blocks";
}

TEST (PitchTracker, ResetForgetsTheNoteAndWhereItChanged)
{
    const double rate = 48000.0;
    const auto material = trackersignals::render ({ { 60, 0.2 } }, rate);
    PitchTracker tracker;
    tracker.prepare (rate, 512);
    tracker.process (material.audio.data(), (int) material.audio.size());
    // Without a note to forget, the checks after reset would prove nothing, so the test stops here
    // if there is none.
    ASSERT_EQ (tracker.currentNote(), 60);
    tracker.reset();
    EXPECT_EQ (tracker.currentNote(), -1);
    EXPECT_EQ (tracker.noteChanges(), 0u);
    EXPECT_EQ (tracker.lastChangePosition(), -1);
    EXPECT_FALSE (tracker.isVoiced());

    // and what it heard before does not linger in the next analysis
    const auto other = trackersignals::render ({ { 67, 0.05 } }, rate);
    // The tracker goes on without another prepare, so reset must keep that set-up. Only 50 ms,
    // 2400 samples, are given to find the new note, and the count is 1 rather than 2 because reset
    // took it back to 0.
    tracker.process (other.audio.data(), (int) other.audio.size());
    EXPECT_EQ (tracker.currentNote(), 67);
    EXPECT_EQ (tracker.noteChanges(), 1u);
}
} // namespace
