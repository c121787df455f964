#include "harmony/KeyboardHarmony.h"
#include "engine/VoiceGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// The rules of harmony from a keyboard, as tables a musician can read: which key each voice
// sings (Notes), which chord tone (Chord), and how the keyboard remembers keys and chords.
using namespace keyboardharmony;

namespace
{
constexpr VoiceNote silent { false, 0 };
constexpr VoiceNote sing (int shift) { return { true, shift }; }

PitchClasses chordOf (const std::vector<int>& notes)
{
    PitchClasses chord = 0;
    for (auto n : notes)
        chord = (PitchClasses) (chord | pitchClassBit (n));
    return chord;
}

std::vector<std::uint8_t> bytesOf (const char* text)
{
    std::vector<std::uint8_t> bytes;
    for (auto* p = text; *p != 0; ++p)
        if (std::isxdigit ((unsigned char) *p) && std::isxdigit ((unsigned char) p[1]))
        {
            bytes.push_back ((std::uint8_t) std::stoi (std::string (p, 2), nullptr, 16));
            ++p;
        }
    return bytes;
}
} // namespace

namespace
{
// The low voice an octave down and the high voice a fifth up, as the plug-in starts; the third
// and the fourth voice as given, or off.
VoiceKnobs knobsOf (VoiceKnob third = { false, 4, 24 }, VoiceKnob fourth = { false, -5, 24 })
{
    return { { { true, -12, 12 }, { true, 7, 12 }, third, fourth } };
}

VoiceNotes notesFor (std::vector<int> keys, int heard, const VoiceKnobs& knobs)
{
    std::sort (keys.begin(), keys.end());
    return notesModeVoices (keys.data(), (int) keys.size(), heard, knobs);
}

void expectNotes (const VoiceNotes& got, const VoiceNotes& expected)
{
    for (std::size_t v = 0; v < got.size(); ++v)
    {
        SCOPED_TRACE ("voice " + std::to_string (v + 1));
        EXPECT_EQ (got[v].sounds, expected[v].sounds);
        EXPECT_TRUE (got[v] == expected[v]) << "shift " << got[v].shift;
    }
}
} // namespace

TEST (KeyboardHarmonyRules, NotesModeGivesEachVoiceItsKey)
{
    struct Case
    {
        const char* what;
        std::vector<int> keys;
        int heard;
        VoiceNotes expected;
    };
    // clang-format off
    const Case cases[] = {
        { "two keys: the lowest low, the highest high",     { 57, 67 }, 60, { sing (-3), sing (7), silent, silent } },
        { "both keys above the note heard",                 { 64, 67 }, 60, { sing (4), sing (7), silent, silent } },
        { "both keys below the note heard",                 { 53, 57 }, 60, { sing (-7), sing (-3), silent, silent } },
        { "three keys: the middle one is no voice's",       { 53, 62, 67 }, 60, { sing (-7), sing (7), silent, silent } },
        { "one key above: the high voice alone",            { 64 }, 60, { silent, sing (4), silent, silent } },
        { "one key on the note heard: the high voice",      { 60 }, 60, { silent, sing (0), silent, silent } },
        { "one key below: the low voice alone",             { 55 }, 60, { sing (-5), silent, silent, silent } },
        { "no key: no voice",                               {}, 60, { silent, silent, silent, silent } },
        { "no note heard yet: no voice",                    { 57, 67 }, -1, { silent, silent, silent, silent } },
        { "an octave up stays an octave",                   { 72 }, 60, { silent, sing (12), silent, silent } },
        { "beyond an octave up: the nearest within one",    { 76 }, 60, { silent, sing (4), silent, silent } },
        { "two octaves and a fifth down: a fifth down",     { 29 }, 60, { sing (-7), silent, silent, silent } },
        { "keys far either side fold on their own side",    { 36, 91 }, 60, { sing (-12), sing (7), silent, silent } },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectNotes (notesFor (c.keys, c.heard, knobsOf()), c.expected);
    }
}

// Four voices on: low −12, high +7, the third +4 and the fourth −5, so in the order of their
// knobs they are low, fourth, third, high.
TEST (KeyboardHarmonyRules, NotesModeWithFourVoicesGivesTheKeysInTheOrderOfTheKnobs)
{
    struct Case
    {
        const char* what;
        std::vector<int> keys;
        VoiceNotes expected; // low, high, third, fourth
    };
    const auto four = knobsOf ({ true, 4, 24 }, { true, -5, 24 });
    // clang-format off
    const Case cases[] = {
        { "four keys, one each, lowest to the lowest knob", { 48, 55, 64, 67 }, { sing (-12), sing (7), sing (4), sing (-5) } },
        { "five keys: spread from the lowest to the highest", { 48, 52, 55, 64, 67 }, { sing (-12), sing (7), sing (4), sing (-8) } },
        { "two keys below: the voices set below sing them", { 48, 55 }, { sing (-12), silent, silent, sing (-5) } },
        { "two keys above: the voices set above",           { 64, 67 }, { silent, sing (7), sing (4), silent } },
        { "one key below: the nearer knob below takes it",  { 56 }, { silent, silent, silent, sing (-4) } },
        { "one key just above: the third, set nearest",     { 63 }, { silent, silent, sing (3), silent } },
        { "three keys, two below and one above",           { 45, 53, 65 }, { sing (-3), silent, sing (5), sing (-7) } },
        { "keys past a voice's reach fold within it",       { 28, 98 }, { sing (-8), sing (2), silent, silent } },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectNotes (notesFor (c.keys, 60, four), c.expected);
    }
    // A voice switched off takes no key, and the others take them as if it were not there: three
    // voices spread over four keys take the lowest, the third and the highest.
    expectNotes (notesFor ({ 48, 55, 64, 67 }, 60, knobsOf ({ false, 4, 24 }, { true, -5, 24 })),
                 { sing (-12), sing (7), silent, sing (4) });
    // Two voices in unison and a key on the note heard: the first of them sings it, and the key
    // above goes to the high voice, whose knob is nearer it than the other unison voice's.
    expectNotes (notesFor ({ 60, 64 }, 60, knobsOf ({ true, 0, 24 }, { true, 0, 24 })),
                 { silent, sing (4), sing (0), silent });
}

TEST (KeyboardHarmonyRules, ChordModeTakesTheChordToneNearestTheKnobOnItsSide)
{
    struct Case
    {
        const char* what;
        PitchClasses chord;
        int heard, knobShift, reach;
        int expected;
    };
    const auto cMajor = chordOf ({ 60, 64, 67 });
    const auto aMajor = chordOf ({ 57, 61, 64 });
    // clang-format off
    const Case cases[] = {
        { "C-E-G, a sung E, a M3 above: G",                cMajor, 64, 4, 12, 3 },
        { "C-E-G, a sung G, a M3 above: C",                cMajor, 67, 4, 12, 5 },
        { "C-E-G, a sung C, a M3 above: E",                cMajor, 60, 4, 12, 4 },
        { "A-C#-E, a sung A, a m3 above: C#",              aMajor, 57, 3, 12, 4 },
        { "C-E-G, a sung C, a P4 below: G",                cMajor, 60, -5, 12, -5 },
        { "C-E-G, a sung E, a m3 below: C",                cMajor, 64, -3, 12, -4 },
        // Strictly on the voice's side: the note heard itself is never the voice's note.
        { "C alone, a sung C, a m2 above: the C above",    chordOf ({ 60 }), 60, 1, 12, 12 },
        { "C alone, a sung C, a m2 below: the C below",    chordOf ({ 60 }), 60, -1, 12, -12 },
        // Ties: D and F# are a M2 either side of a M3 above C; the higher wins above.
        { "tie above: the higher",                         chordOf ({ 62, 66 }), 60, 4, 12, 6 },
        { "tie below: the lower",                          chordOf ({ 58, 54 }), 60, -4, 12, -6 },
        // The chord's notes count in every octave, and the voice stays within an octave.
        { "chord keys two octaves up still count",         chordOf ({ 88 }), 60, 4, 12, 4 },
        { "an octave on the knob: the nearest tone below it", chordOf ({ 66 }), 60, 12, 12, 6 },
        // A voice that reaches two octaves takes tones past the first.
        { "a tenth up on C-E-G, a sung C: the E above",    cMajor, 60, 16, 24, 16 },
        { "a tenth down on C-E-G, a sung C: the G below the octave", cMajor, 60, -16, 24, -17 },
        { "a ninth down on C-E-G, a sung C: the C an octave down", cMajor, 60, -14, 24, -12 },
        { "two octaves up, C alone: two octaves",          chordOf ({ 60 }), 60, 24, 24, 24 },
        // Unison: the note heard if the chord has it, else the nearest tone, the lower on a tie.
        { "unison on a chord tone: the note itself",       cMajor, 64, 0, 24, 0 },
        { "unison off the chord: the nearest tone",        cMajor, 65, 0, 24, -1 },
        { "unison between two: the lower",                 chordOf ({ 58, 62 }), 60, 0, 24, -2 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (chordToneShift (c.chord, c.heard, c.knobShift, c.reach), c.expected);
    }
}

TEST (KeyboardHarmonyRules, TheKeyboardHoldsKeysAndLatchesTheLastChord)
{
    // Each step: a message, then the keys held and the chord, lowest to highest.
    struct Step
    {
        const char* message;
        std::vector<int> held;
        std::vector<int> chordNotes;
    };
    // clang-format off
    const Step steps[] = {
        { "90 3C 64", { 60 }, { 60 } },                   // C on channel 1
        { "90 40 64", { 60, 64 }, { 60, 64 } },           // E with it
        { "91 43 64", { 60, 64, 67 }, { 60, 64, 67 } },   // G on channel 2
        { "80 3C 00", { 64, 67 }, { 60, 64, 67 } },       // C up: the chord stays
        { "90 40 00", { 67 }, { 60, 64, 67 } },           // E up by a note on at velocity 0
        { "81 43 40", {}, { 60, 64, 67 } },               // all up: the chord stays (latch)
        { "90 39 64", { 57 }, { 57 } },                   // a new key names a new chord
        { "91 39 64", { 57 }, { 57 } },                   // the same key on another channel
        { "80 39 00", { 57 }, { 57 } },                   // ... still held there
        { "90 3C 64", { 57, 60 }, { 57, 60 } },
        { "B0 7B 00", { 57 }, { 57, 60 } },               // All Notes Off on channel 1
        { "B1 78 00", {}, { 57, 60 } },                   // All Sound Off on channel 2
        { "B0 40 7F", {}, { 57, 60 } },                   // the sustain pedal: ignored
        { "E0 00 40", {}, { 57, 60 } },                   // pitch bend: ignored
    };
    // clang-format on
    Keyboard keyboard;
    keyboard.reset();
    EXPECT_EQ (keyboard.chord(), 0) << "no chord before any key";
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.message);
        const auto bytes = bytesOf (step.message);
        keyboard.handle (bytes.data(), (int) bytes.size());
        std::vector<int> held;
        for (int n = 0; n < Keyboard::numNotes; ++n)
            if (keyboard.isHeld (n))
                held.push_back (n);
        EXPECT_EQ (held, step.held);
        EXPECT_EQ (keyboard.numHeld(), (int) step.held.size());
        EXPECT_EQ (keyboard.lowestHeld(), step.held.empty() ? -1 : step.held.front());
        EXPECT_EQ (keyboard.highestHeld(), step.held.empty() ? -1 : step.held.back());
        EXPECT_EQ (keyboard.chord(), chordOf (step.chordNotes));
    }
}

TEST (KeyboardHarmonyRules, ModesParseByNameInAnyCase)
{
    EXPECT_EQ (parseMode ("off"), Mode::off);
    EXPECT_EQ (parseMode ("NOTES"), Mode::notes);
    EXPECT_EQ (parseMode ("Chord"), Mode::chord);
    EXPECT_FALSE (parseMode ("chords").has_value());
    EXPECT_FALSE (parseMode ("").has_value());
    EXPECT_STREQ (modeName (Mode::chord), "Chord");
}

// A voice opens and closes at the sample it is told, over about 10 ms, with no step a click
// would make.
TEST (VoiceGateFades, OpensAndClosesOnTimeWithoutAStep)
{
    constexpr double rate = 48000.0;
    VoiceGate gate;
    gate.prepare (rate);
    gate.reset (false);
    EXPECT_FALSE (gate.isOpenAndIdle());
    gate.schedule (true, 1000);
    gate.schedule (false, 3000);
    EXPECT_FALSE (gate.willBeOpen());

    std::vector<float> gains (4000);
    for (std::size_t pos = 0; pos < gains.size(); pos += 333)
        gate.render (gains.data() + pos, (int) std::min<std::size_t> (333, gains.size() - pos));

    const auto fade = (std::size_t) (0.010 * rate);
    EXPECT_EQ (gains[999], 0.0f) << "closed until the sample it opens at";
    EXPECT_GT (gains[1000], 0.0f);
    EXPECT_LT (gains[1000 + fade / 2 - 20], 0.5f);
    EXPECT_GT (gains[1000 + fade / 2 + 20], 0.5f);
    EXPECT_EQ (gains[1000 + fade - 1], 1.0f) << "open within 10 ms";
    EXPECT_EQ (gains[2999], 1.0f);
    EXPECT_EQ (gains[3000 + fade - 1], 0.0f) << "closed within 10 ms";
    float largestStep = 0.0f;
    for (std::size_t i = 1; i < gains.size(); ++i)
        largestStep = std::max (largestStep, std::abs (gains[i] - gains[i - 1]));
    EXPECT_LT (largestStep, 2.0f / (float) fade) << "a smooth fade, no step";
    EXPECT_FALSE (gate.isOpenAndIdle());

    gate.schedule (true, 0);
    gate.render (gains.data(), (int) fade);
    EXPECT_TRUE (gate.isOpenAndIdle()) << "open and nothing pending: the voice passes as it is";
}
