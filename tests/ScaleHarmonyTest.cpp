// The diatonic rule on its own: which note each voice sounds for a melody in a key.
#include "harmony/ScaleHarmony.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
using scaleharmony::Scale;

using namespace intervals;

// A melody through one voice: the notes it should sound, as MIDI numbers.
struct Harmony
{
    const char* name;
    // Pitch class of the tonic, 0 for C up to 11 for B, or scaleharmony::noKey, in which case the
    // scale has no effect on the result.
    int key;
    Scale scale;
    // A knob position, not a semitone count: positions start at zero, so an interval of n
    // semitones sits at position n - 1. The constants from the intervals namespace, such as M3 and
    // P8, name these positions.
    int interval;
    // The direction is kept apart from the interval, which has no sign of its own. It decides
    // whether the shift that comes back is positive or negative.
    bool up;
    // Paired by index: voice[i] is the absolute note expected for melody[i], not an offset from
    // it. Both lists need the same length.
    std::vector<int> melody, voice;
};

// The expected notes are written out by hand, so they don't depend on the arithmetic under test.
// In the first row C (60) goes to E (64), four semitones up, while D (62) goes to F (65), only
// three: the same knob position gives different sizes on different degrees.
const Harmony harmonies[] = {
    { "C major, 3rd above", 0, Scale::major, M3, true, { 60, 62, 64, 65, 67, 69, 71 }, { 64, 65, 67, 69, 71, 72, 74 } },
    // the knob names the step; its size comes from the scale
    { "C major, m3 knob is the same 3rd", 0, Scale::major, m3, true, { 60, 62, 64 }, { 64, 65, 67 } },
    // B gets the E a fifth below, F the B a diminished fifth below
    { "C major, 5th below",
      0,
      Scale::major,
      P5,
      false,
      { 60, 62, 64, 65, 67, 69, 71 },
      { 53, 55, 57, 59, 60, 62, 64 } },
    { "A natural minor, 3rd above",
      9,
      Scale::naturalMinor,
      M3,
      true,
      { 57, 59, 60, 62, 64, 65, 67 },
      { 60, 62, 64, 65, 67, 69, 71 } },
    { "A harmonic minor, 3rd above: the raised 7th",
      9,
      Scale::harmonicMinor,
      m3,
      true,
      { 57, 59, 60, 62, 64, 65, 68 },
      { 60, 62, 64, 65, 68, 69, 71 } },
    { "C melodic minor, 3rd below",
      0,
      Scale::melodicMinor,
      m3,
      false,
      { 60, 62, 63, 65, 67, 69, 71 },
      { 57, 59, 60, 62, 63, 65, 67 } },
    { "D dorian, 6th above",
      2,
      Scale::dorian,
      m6,
      true,
      { 62, 64, 65, 67, 69, 71, 72 },
      { 71, 72, 74, 76, 77, 79, 81 } },
    { "C major, 7th above", 0, Scale::major, m7, true, { 60, 62, 64, 65, 67, 69, 71 }, { 71, 72, 74, 76, 77, 79, 81 } },
    { "G mixolydian, 7th below",
      7,
      Scale::mixolydian,
      M7,
      false,
      { 67, 69, 71, 72, 74, 76, 77 },
      { 57, 59, 60, 62, 64, 65, 67 } },
    { "E phrygian, 2nd above",
      4,
      Scale::phrygian,
      m2,
      true,
      { 64, 65, 67, 69, 71, 72, 74 },
      { 65, 67, 69, 71, 72, 74, 76 } },
    { "F lydian, 4th above: B's augmented 4th",
      5,
      Scale::lydian,
      P4,
      true,
      { 65, 67, 69, 71, 72, 74, 76 },
      { 71, 72, 74, 76, 77, 79, 81 } },
    { "B locrian, 5th above",
      11,
      Scale::locrian,
      P5,
      true,
      { 59, 60, 62, 64, 65, 67, 69 },
      { 65, 67, 69, 71, 72, 74, 76 } },
    { "F sharp major, 2nd below across the tonic", 6, Scale::major, M2, false, { 66, 68, 78, 42 }, { 65, 66, 77, 41 } },
    { "E flat major, octave both ways", 3, Scale::major, P8, true, { 63, 65, 74, 27 }, { 75, 77, 86, 39 } },
    { "E flat major, octave below", 3, Scale::major, P8, false, { 63, 65, 74, 27 }, { 51, 53, 62, 15 } },
    { "C major, 3rd above in the low and high octaves",
      0,
      Scale::major,
      M3,
      true,
      { 35, 36, 95, 96 },
      { 38, 40, 98, 100 } },
    { "B flat major, 6th below from the bass up",
      10,
      Scale::major,
      M6,
      false,
      { 46, 58, 70, 82, 51 },
      { 38, 50, 62, 74, 43 } },
    // outside the scale the knob's own size holds
    { "C major, notes outside keep the interval", 0, Scale::major, M3, true, { 61, 66, 70 }, { 65, 70, 74 } },
    { "C major, notes outside below", 0, Scale::major, P5, false, { 61, 63, 68 }, { 54, 56, 61 } },
    { "A harmonic minor, G natural is outside", 9, Scale::harmonicMinor, m3, true, { 67 }, { 70 } },
    // the tritone stays six semitones, in the scale or not
    { "C major, tritone above", 0, Scale::major, TT, true, { 60, 65, 71, 61 }, { 66, 71, 77, 67 } },
    { "D dorian, tritone below", 2, Scale::dorian, TT, false, { 62, 71, 68 }, { 56, 65, 62 } },
    { "no key: every interval is its semitones",
      scaleharmony::noKey,
      Scale::major,
      M3,
      true,
      { 60, 62, 64 },
      { 64, 66, 68 } },
    { "no key below", scaleharmony::noKey, Scale::dorian, m6, false, { 60, 62 }, { 52, 54 } },
};

TEST (ScaleHarmony, EachVoiceSoundsTheScaleNoteTheKnobNames)
{
    for (const auto& h : harmonies)
    {
        // An ASSERT rather than an EXPECT, because the loop below indexes voice by melody's size
        // and would read past its end if a row were uneven. A failure here ends the whole test, so
        // later rows are not run.
        ASSERT_EQ (h.melody.size(), h.voice.size()) << h.name;
        // The function returns a signed offset, so the melody note is added back before comparing.
        // For B (71) in the first row the offset is 3, which gives the D at 74.
        for (size_t i = 0; i < h.melody.size(); ++i)
            EXPECT_EQ (h.melody[i] + scaleharmony::diatonicSemitones (h.melody[i], h.key, h.scale, h.interval, h.up),
                       h.voice[i])
                << h.name << ", note " << h.melody[i];
    }
}

// A voice set in signed semitones, as the third and the fourth are: within an octave it is the
// knob position of that size, and past one the octave and that interval, so that 15 and 16
// semitones both name a tenth; unison sings the note sung, in the scale or not.
TEST (ScaleHarmony, AShiftInSemitonesNamesTheDiatonicIntervalOfItsSize)
{
    struct Case
    {
        const char* what;
        // All three are numbers of semitones or MIDI notes, but expected is a signed shift, not
        // the note reached. A tenth up on D (62) asked for as 16 comes back as 15, since 62 + 15 =
        // 77 is the scale's F.
        int note, semitones, expected;
    };
    // clang-format off
    const Case cases[] = {
        { "a third up on C: E",                         60, 4, 4 },
        { "a minor third up on D: F, the scale's third", 62, 3, 3 },
        { "a fourth down on C: G",                      60, -5, -5 },
        { "unison on E",                                64, 0, 0 },
        { "unison on a note outside the key",           61, 0, 0 },
        { "a ninth up on C: D",                         60, 14, 14 },
        { "a minor ninth up on C: D, the ninth",        60, 13, 14 },
        { "a tenth up on C: E",                         60, 16, 16 },
        { "a minor tenth up on D: F",                   62, 15, 15 },
        { "a major tenth up on D: F, the scale's tenth", 62, 16, 15 },
        { "a tenth down on C: A",                       60, -15, -15 },
        { "an octave and a tritone up: kept chromatic",  60, 18, 18 },
        { "a twelfth down on E: A",                     64, -19, -19 },
        { "two octaves up",                             60, 24, 24 },
        { "two octaves down",                           67, -24, -24 },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (scaleharmony::diatonicShift (c.note, 0, Scale::major, c.semitones), c.expected) << c.what;

    // Within an octave, the same as the knob position of that size, on every note and scale.
    for (const auto& info : scaleharmony::kScales)
        for (int note = 48; note < 72; ++note)
            for (int size = 1; size <= 12; ++size)
                for (const auto up : { false, true })
                    EXPECT_EQ (scaleharmony::diatonicShift (note, 2, info.scale, up ? size : -size),
                               scaleharmony::diatonicSemitones (note, 2, info.scale, size - 1, up))
                        << info.shortName << ", note " << note << ", " << (up ? "+" : "-") << size;
}

TEST (ScaleHarmony, TablesHoldSevenRisingStepsFromTheTonic)
{
    for (const auto& info : scaleharmony::kScales)
    {
        // Offsets count from the tonic, so the first one has to be zero whatever the scale.
        EXPECT_EQ (info.semitones[0], 0) << info.shortName;
        for (size_t i = 1; i < info.semitones.size(); ++i)
        {
            EXPECT_GT (info.semitones[i], info.semitones[i - 1]) << info.shortName;
            // Three semitones are allowed, not two, for the harmonic minor: its raised 7th lies an
            // augmented second above the 6th, as from F (65) to G sharp (68) in A.
            EXPECT_LE (info.semitones[i] - info.semitones[i - 1], 3) << info.shortName;
        }
        // The octave itself is not stored as a step. An entry of 12 would name the tonic a second
        // time.
        EXPECT_LT (info.semitones.back(), 12) << info.shortName;
        // Compares addresses, not contents: infoOf must hand out a reference to the entry in
        // kScales itself, and a lookup that landed on another scale's entry fails too.
        EXPECT_EQ (&scaleharmony::infoOf (info.scale), &info);
    }
}

// Whatever the key and scale: a voice on a scale note lands on a scale note, no further
// than an octave, on the step the knob names, and the same step back from it returns to the melody.
TEST (ScaleHarmony, VoicesStayInTheScaleAndTheSameStepBackReturns)
{
    for (int key = 0; key < scaleharmony::numKeys; ++key)
        for (const auto& info : scaleharmony::kScales)
            for (int interval = 0; interval < 12; ++interval)
            {
                // The tritone is left out because it keeps its six semitones and can leave the
                // scale: in C major, C (60) goes to F sharp (66), which has no degree to check.
                if (interval == TT)
                    continue;
                // Steps are counted as musicians do, with the starting note as 1, so a third is 3
                // and an octave 8. Minor and major sizes of an interval share a step.
                const auto step = scaleharmony::scaleStepOf (interval);
                for (int note = 36; note < 84; ++note)
                {
                    // A negative degree marks a note outside the scale. Those notes are moved by
                    // the knob's own size, so the properties below need not hold for them.
                    if (scaleharmony::degreeOf (note, key, info.scale) < 0)
                        continue;
                    for (bool up : { true, false })
                    {
                        const auto shift = scaleharmony::diatonicSemitones (note, key, info.scale, interval, up);
                        // Built once per case and streamed into each check, so that a failure deep
                        // in these nested loops names the exact scale, key, note, interval and
                        // direction.
                        const auto where = ::testing::Message() << info.shortName << " on " << key << ", note " << note
                                                                << ", interval " << interval << ", up " << up;
                        // A zero shift fails here when going up. Going down it would pass this
                        // line, but is caught below by the degree check, or by the twelve-semitone
                        // check if the step is an octave.
                        EXPECT_EQ (shift > 0, up) << where;
                        // Checked both ways: an octave step is exactly twelve semitones, and no
                        // smaller step may reach twelve.
                        EXPECT_EQ (std::abs (shift) == 12, step == 8) << where;
                        EXPECT_LE (std::abs (shift), 12) << where;
                        const auto degree = scaleharmony::degreeOf (note, key, info.scale);
                        // One less than the step, because the step counts the starting note: a
                        // third moves two degrees, an octave seven.
                        const auto steps = up ? step - 1 : 1 - step;
                        // Adding 7 before the remainder keeps the left operand from going
                        // negative, as C++ would then give a negative remainder. A third below the
                        // tonic is (0 - 2 + 7) % 7 = 5, the sixth degree.
                        EXPECT_EQ (scaleharmony::degreeOf (note + shift, key, info.scale), (degree + steps + 7) % 7)
                            << where;
                        // Holds because the way back counts the same number of degrees. In C
                        // major, B (71) rises 3 semitones to D (74), and a third down from D is
                        // again 3, even though other thirds are 4.
                        EXPECT_EQ (scaleharmony::diatonicSemitones (note + shift, key, info.scale, interval, ! up),
                                   -shift)
                            << where;
                    }
                }
            }
}

TEST (ScaleHarmony, KeysParseFromAnySpellingAndCase)
{
    const struct
    {
        const char* text;
        // Two different outcomes: -1 is a successful parse of "off", while nullopt means the text
        // was not understood. The accidental may carry a letter across the octave, so "Cb" is 11
        // and "B#" is 0.
        std::optional<int> key;
    } cases[] = {
        { "C", 0 },
        { "c", 0 },
        { "C#", 1 },
        { "c♯", 1 },
        { "Db", 1 },
        { "DB", 1 },
        { "d♭", 1 },
        { "eb", 3 },
        { "E♭", 3 },
        { "F#", 6 },
        { "gb", 6 },
        { "Ab", 8 },
        { "G#", 8 },
        { "a", 9 },
        { "bb", 10 },
        { "A#", 10 },
        { "B", 11 },
        { "Cb", 11 },
        { "B#", 0 },
        { "E#", 5 },
        { "Fb", 4 },
        { "off", -1 },
        { "OFF", -1 },
        { "", std::nullopt },
        { "H", std::nullopt },
        { "C##", std::nullopt },
        { "c #", std::nullopt },
        { "Cx", std::nullopt },
        { "major", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (scaleharmony::parseKey (c.text), c.key) << '"' << c.text << '"';

    // Starts at -1 so that the name shown for no key has to parse back as well, along with the
    // twelve tonics.
    for (int key = -1; key < scaleharmony::numKeys; ++key)
        EXPECT_EQ (scaleharmony::parseKey (scaleharmony::keyName (key)), key) << scaleharmony::keyName (key);
    // Names are given with the real sharp and flat signs, though the parser also takes "#" and
    // "b". Each black key has one fixed spelling here: 1 is a sharp, 10 a flat.
    EXPECT_STREQ (scaleharmony::keyName (1), "C♯");
    EXPECT_STREQ (scaleharmony::keyName (10), "B♭");
}

TEST (ScaleHarmony, ScalesParseByShortOrDisplayName)
{
    const struct
    {
        const char* text;
        // Case is ignored but spaces are not trimmed, so "minor " is refused. Plain "minor" is
        // accepted as another name for the natural minor.
        std::optional<Scale> scale;
    } cases[] = {
        { "major", Scale::major },
        { "MAJOR", Scale::major },
        { "minor", Scale::naturalMinor },
        { "natural-minor", Scale::naturalMinor },
        { "Natural Minor", Scale::naturalMinor },
        { "harmonic-minor", Scale::harmonicMinor },
        { "Melodic Minor", Scale::melodicMinor },
        { "dorian", Scale::dorian },
        { "Mixolydian", Scale::mixolydian },
        { "locrian", Scale::locrian },
        { "blues", std::nullopt },
        { "", std::nullopt },
        { "minor ", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (scaleharmony::parseScale (c.text), c.scale) << '"' << c.text << '"';

    // Walks the table itself, so an added scale is covered without a new row above. Two scales
    // sharing a name would fail for at least one of them.
    for (const auto& info : scaleharmony::kScales)
    {
        EXPECT_EQ (scaleharmony::parseScale (info.shortName), info.scale);
        EXPECT_EQ (scaleharmony::parseScale (info.displayName), info.scale);
    }
}

TEST (ScaleHarmony, NotesAreNamedInScientificPitch)
{
    const struct
    {
        int note;
        // Only matters for the black keys: 61 is "C#4" or "Db4", while 64 stays "E4" either way.
        bool flats;
        // The octave number changes at C, and is note / 12 - 1: 59 is B3 and 60 is C4, 127 gives
        // 10 - 1 = 9, and notes below 12 fall in octave -1.
        const char* name;
    } cases[] = {
        { 57, false, "A3" }, { 60, false, "C4" },  { 59, false, "B3" },  { 61, false, "C#4" }, { 61, true, "Db4" },
        { 70, true, "Bb4" }, { 70, false, "A#4" }, { 64, true, "E4" },   { 21, false, "A0" },  { 12, false, "C0" },
        { 11, true, "B-1" }, { 0, false, "C-1" },  { 127, false, "G9" }, { 90, false, "F#6" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (scaleharmony::noteName (c.note, c.flats), c.name) << c.note;
}

TEST (ScaleHarmony, FlatKeysAreTheOnesWhoseSignatureHasFlats)
{
    const struct
    {
        const char* name;
        int key;
        Scale scale;
        // False covers both sharp signatures and empty ones, such as C major or E phrygian. Modes
        // follow their signature rather than their tonic: C mixolydian shares F major's one flat.
        // Key 1 major is expected with sharps, in line with its name from keyName, although D flat
        // would need fewer accidentals.
        bool flats;
    } cases[] = {
        { "C major", 0, Scale::major, false },
        { "F major", 5, Scale::major, true },
        { "E flat major", 3, Scale::major, true },
        { "F sharp major", 6, Scale::major, false },
        { "C sharp major", 1, Scale::major, false },
        { "D minor", 2, Scale::naturalMinor, true },
        { "E minor", 4, Scale::naturalMinor, false },
        { "C sharp minor", 1, Scale::naturalMinor, false },
        { "B flat harmonic minor", 10, Scale::harmonicMinor, true },
        { "A flat melodic minor", 8, Scale::melodicMinor, true },
        { "A harmonic minor", 9, Scale::harmonicMinor, false },
        // spelled out, C sharp and B flat would tie; the key signature has the flat
        { "D harmonic minor", 2, Scale::harmonicMinor, true },
        { "G melodic minor", 7, Scale::melodicMinor, true },
        { "G dorian", 7, Scale::dorian, true },
        { "C mixolydian", 0, Scale::mixolydian, true },
        { "B lydian", 11, Scale::lydian, false },
        { "F locrian", 5, Scale::locrian, true },
        { "E phrygian", 4, Scale::phrygian, false },
        { "no key", scaleharmony::noKey, Scale::major, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (scaleharmony::prefersFlats (c.key, c.scale), c.flats) << c.name;
}
} // namespace
