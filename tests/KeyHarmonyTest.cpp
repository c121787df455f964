#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "TrackerSignals.h"
#include "harmony/ScaleHarmony.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Melodies played through the processor in a key: on every held note each voice sounds
// the scale note the rule gives, found by listening to the output.
using namespace testhost;
using scaleharmony::Scale;

namespace
{
constexpr double rate = 48000.0;
constexpr double noteSeconds = 0.45;

using namespace intervals;

struct Voicing
{
    int lowInterval, highInterval;
    bool high; // which voice is heard; the other is turned down to -60 dB
};

// Renders the melody, one note after another, and names the note the heard voice sounds
// in the middle of each, around where `expected` says it should be.
std::vector<int> voiceNotes (const std::vector<int>& melody, int key, Scale scale, const Voicing& voicing,
                             const std::vector<int>& expected, Engine engine = Engine::studio)
{
    trackersignals::Style style;
    style.vibratoCents = 15.0;
    const auto material = trackersignals::render (trackersignals::legato (melody, noteSeconds, 0.0), rate, style);

    auto processor = makePrepared (rate, 512, 1);
    setParameter (*processor, loIntervalID, (float) voicing.lowInterval);
    setParameter (*processor, hiIntervalID, (float) voicing.highInterval);
    setParameter (*processor, voicing.high ? loVolID : hiVolID, -60.0f);
    setParameter (*processor, mixID, 100.0f);
    setParameter (*processor, keyID, keyParameterValue (key));
    setParameter (*processor, scaleID, (float) scale);
    setParameter (*processor, engineID, (float) engine);
    processor->prepareToPlay (rate, 512);

    const auto latency = processor->getLatencySamples();
    juce::AudioBuffer<float> buffer (1, (int) material.audio.size() + latency);
    buffer.clear();
    buffer.copyFrom (0, 0, material.audio.data(), (int) material.audio.size());
    const auto output = run (*processor, buffer, 512);

    // From 150 ms into each note to 30 ms before its end: the voice has moved by then.
    std::vector<int> notes;
    for (size_t i = 0; i < material.onsets.size(); ++i)
    {
        const auto start = (int) material.onsets[i] + latency + (int) (0.15 * rate);
        const auto length = (int) ((noteSeconds - 0.18) * rate);
        notes.push_back (
            trackersignals::strongestNoteNear (output.getReadPointer (0, start), length, expected[i], rate));
    }
    return notes;
}

std::vector<int> byRule (const std::vector<int>& melody, int key, Scale scale, const Voicing& voicing)
{
    std::vector<int> notes;
    for (auto note : melody)
        notes.push_back (
            note + scaleharmony::diatonicSemitones (
                       note, key, scale, voicing.high ? voicing.highInterval : voicing.lowInterval, voicing.high));
    return notes;
}

juce::String names (const std::vector<int>& notes)
{
    juce::StringArray out;
    for (auto n : notes)
        out.add (scaleharmony::noteName (n));
    return out.joinIntoString (" ");
}

// A melody in a key, and the voices over it.
struct Case
{
    const char* what;
    std::vector<int> melody;
    int key;
    Scale scale;
    Voicing voicing;
};

// C4 D4 E4 F4 G4 A4 B4 C5 and back down.
const std::vector<int> cMajorUpAndDown { 60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62, 60 };
// A minor with the raised 7th (G#) on the way up to A4 and back.
const std::vector<int> aMinorRaisedSeventh { 57, 59, 60, 62, 64, 65, 68, 69, 68, 65, 64, 62, 60, 59, 57 };
} // namespace

// The two examples a musician checks first, written out note by note.
TEST (HarmonyInAKey, CMajorScaleGetsDiatonicThirdsAboveAndFifthsBelow)
{
    const std::vector<int> thirdsAbove { 64, 65, 67, 69, 71, 72, 74, 76, 74, 72, 71, 69, 67, 65, 64 };
    EXPECT_EQ (names (voiceNotes (cMajorUpAndDown, 0, Scale::major, { P8, M3, true }, thirdsAbove)),
               names (thirdsAbove));

    // B gets the E a fifth below, F the B a diminished fifth below.
    const std::vector<int> fifthsBelow { 53, 55, 57, 59, 60, 62, 64, 65, 64, 62, 60, 59, 57, 55, 53 };
    EXPECT_EQ (names (voiceNotes (cMajorUpAndDown, 0, Scale::major, { P5, P5, false }, fifthsBelow)),
               names (fifthsBelow));
}

TEST (HarmonyInAKey, EachVoiceFollowsTheRuleAcrossKeysScalesAndIntervals)
{
    const auto transposed = [] (std::vector<int> notes, int by)
    {
        for (auto& n : notes)
            n += by;
        return notes;
    };
    const Case cases[] = {
        // G# is in the harmonic minor: a third above it is B.
        { "A harmonic minor, a third above", aMinorRaisedSeventh, 9, Scale::harmonicMinor, { P8, m3, true } },
        // ... but not in the natural minor, where it keeps the knob's major third (C).
        { "A natural minor, raised 7th out of the scale",
          aMinorRaisedSeventh,
          9,
          Scale::naturalMinor,
          { P8, M3, true } },
        { "A harmonic minor, a sixth below", aMinorRaisedSeventh, 9, Scale::harmonicMinor, { m6, P5, false } },
        { "E flat major, a fifth above", transposed (cMajorUpAndDown, 3), 3, Scale::major, { P8, P5, true } },
        { "D dorian, a fourth below", transposed (cMajorUpAndDown, 2), 2, Scale::dorian, { P4, P5, false } },
        { "G mixolydian, a sixth above", transposed (cMajorUpAndDown, 7), 7, Scale::mixolydian, { P8, M6, true } },
        { "F sharp major, a second above", transposed (cMajorUpAndDown, 6), 6, Scale::major, { P8, M2, true } },
        // The tritone names no step: six semitones on every note.
        { "C major, the tritone above", cMajorUpAndDown, 0, Scale::major, { P8, TT, true } },
        { "B flat melodic minor, an octave below",
          transposed (cMajorUpAndDown, -2),
          10,
          Scale::melodicMinor,
          { P8, P5, false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto expected = byRule (c.melody, c.key, c.scale, c.voicing);
        EXPECT_EQ (names (voiceNotes (c.melody, c.key, c.scale, c.voicing, expected)), names (expected));
    }
}

// The Live and Voice engines follow a key as Studio does: the same notes, by the same listening.
TEST (HarmonyInAKey, TheLiveAndVoiceEnginesSingTheNotesStudioDoes)
{
    const Case cases[] = {
        { "C major, a third above", cMajorUpAndDown, 0, Scale::major, { P8, M3, true } },
        { "A harmonic minor, a sixth below", aMinorRaisedSeventh, 9, Scale::harmonicMinor, { m6, P5, false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto expected = byRule (c.melody, c.key, c.scale, c.voicing);
        const auto studio = voiceNotes (c.melody, c.key, c.scale, c.voicing, expected, Engine::studio);
        EXPECT_EQ (names (voiceNotes (c.melody, c.key, c.scale, c.voicing, expected, Engine::live)), names (studio));
        EXPECT_EQ (names (voiceNotes (c.melody, c.key, c.scale, c.voicing, expected, Engine::voice)), names (studio));
        EXPECT_EQ (names (studio), names (expected));
    }
}

// A note change moves the voices on the fly: a legato melody's voice never drops out. The
// same melody with the interval knob turned at each note (voices restarted from silence,
// as without a key) shows the gap this avoids on Studio; the Voice engine moves its voices
// at once either way.
TEST (HarmonyInAKey, NoteChangesLeaveNoGapInTheVoices)
{
    const auto material = trackersignals::render (trackersignals::legato (cMajorUpAndDown, noteSeconds, 0.0), rate, {});
    const auto latency = (int) (0.05 * rate);
    const auto noteLength = (int) (noteSeconds * rate);

    // The quietest 10 ms of the high voice from the first note's voice on, against its median.
    const auto quietestAgainstMedian = [&] (bool inKey, Engine engine)
    {
        auto processor = makePrepared (rate, 512, 1);
        setParameter (*processor, engineID, (float) engine);
        processor->prepareToPlay (rate, 512);
        setParameter (*processor, loVolID, -60.0f);
        setParameter (*processor, hiIntervalID, (float) M3);
        if (inKey)
            setParameter (*processor, keyID, keyParameterValue (0));
        juce::AudioBuffer<float> buffer (1, (int) material.audio.size());
        buffer.copyFrom (0, 0, material.audio.data(), buffer.getNumSamples());
        juce::MidiBuffer midi;
        for (int pos = 0; pos < buffer.getNumSamples(); pos += 512)
        {
            // Without a key: the knob set to each note's third, as a player would turn it.
            if (! inKey && pos > 0 && pos % noteLength < 512)
            {
                const auto note = cMajorUpAndDown[(size_t) (pos / noteLength) % cMajorUpAndDown.size()];
                const auto third = byRule ({ note }, 0, Scale::major, { P8, M3, true })[0] - note;
                setParameter (*processor, hiIntervalID, (float) (third - 1));
            }
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 1, pos,
                                           std::min (512, buffer.getNumSamples() - pos));
            processor->processBlock (view, midi);
        }
        std::vector<double> levels;
        const auto window = (int) (0.01 * rate);
        for (int pos = latency + noteLength / 2; pos + window <= buffer.getNumSamples() - noteLength / 2; pos += window)
            levels.push_back (testsignals::rms (buffer.getReadPointer (0, pos), (std::size_t) window));
        auto sorted = levels;
        std::sort (sorted.begin(), sorted.end());
        return sorted.front() / sorted[sorted.size() / 2];
    };

    EXPECT_GT (quietestAgainstMedian (true, Engine::studio), 0.4) << "in a key";
    EXPECT_LT (quietestAgainstMedian (false, Engine::studio), 0.05) << "restarted at each note";
    EXPECT_GT (quietestAgainstMedian (true, Engine::voice), 0.4) << "in a key, Voice";
    EXPECT_GT (quietestAgainstMedian (false, Engine::voice), 0.4) << "the knob turned at each note, Voice";
}
