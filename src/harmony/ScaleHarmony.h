#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Harmony in a key: with a key and a scale set, an interval knob names a scale step
// rather than a fixed number of semitones, so the voices stay in the scale as the melody
// moves. Pure functions over the tables below; nothing here allocates except the
// functions that return a std::string.
namespace scaleharmony
{
// The parameter's choices in order: the first six are the ones the Scale parameter
// offers first; the remaining church modes follow so that adding them later does not
// move the others.
enum class Scale
{
    major,
    naturalMinor,
    harmonicMinor,
    melodicMinor, // the ascending form, the one jazz players mean
    dorian,
    mixolydian,
    phrygian,
    lydian,
    locrian,
};

constexpr int numScales = 9;
constexpr int notesPerScale = 7;

struct ScaleInfo
{
    Scale scale;
    const char* displayName;                  // as the editor shows it
    const char* shortName;                    // as a command line takes it
    std::array<int, notesPerScale> semitones; // each step above the tonic
};

extern const std::array<ScaleInfo, numScales> kScales;

const ScaleInfo& infoOf (Scale scale) noexcept;

// Case-insensitive: the short name, the display name, or "minor" for the natural minor.
std::optional<Scale> parseScale (std::string_view name);

// A key is the tonic's pitch class, 0 (C) to 11 (B); noKey means harmony by semitones.
constexpr int noKey = -1;
constexpr int numKeys = 12;

// "C", "C♯", "D", "E♭", ... in UTF-8, as the Key parameter lists them; "Off" for noKey.
const char* keyName (int keyPitchClass) noexcept;

// Case-insensitive: a letter and at most one accidental, '#', 'b', '♯' or '♭' ("C#",
// "db", "E♭"), or "off" for noKey. Anything else has no value.
std::optional<int> parseKey (std::string_view name);

// The scale step (2 for a second ... 8 for the octave) that interval index i of
// kIntervals names in a key, or 0 for the tritone, which names none.
int scaleStepOf (int intervalIndex) noexcept;

// The position of the note in the scale, 0 for the tonic to 6, or -1 when the note is
// not in it.
int degreeOf (int midiNote, int keyPitchClass, Scale scale) noexcept;

// The shift in semitones (positive up, negative down) of the voice set to interval index
// `intervalIndex` above (`up`) or below the input note: the scale note k - 1 steps away
// in a key, and intervalIndex + 1 semitones with no key, for the tritone, or for an
// input note outside the scale.
int diatonicSemitones (int midiNote, int keyPitchClass, Scale scale, int intervalIndex, bool up) noexcept;

// The shift in semitones of a voice set `semitones` from the input note (negative down, 0 in
// unison, up to two octaves either way): the diatonic interval of that size in a key, as
// diatonicSemitones takes it within an octave, and an octave more for the sizes past one (13
// and 14 semitones a ninth, 15 and 16 a tenth, 24 two octaves; 18 a tritone and an octave,
// kept chromatic). A voice in unison sings the input note, in the scale or not.
int diatonicShift (int midiNote, int keyPitchClass, Scale scale, int semitones) noexcept;

// Whether the key's signature is written with flats: those whose major scale with the
// same notes is F, B♭, E♭ or A♭ (so D minor and G dorian spell with flats, E minor not).
bool prefersFlats (int keyPitchClass, Scale scale) noexcept;

// Scientific pitch notation in ASCII, middle C (60) being "C4": "A3", "C#4" or "Db4".
std::string noteName (int midiNote, bool flats = false);
} // namespace scaleharmony
