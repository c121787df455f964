#include "harmony/ScaleHarmony.h"

#include <cctype>
#include <iterator>

namespace scaleharmony
{
const std::array<ScaleInfo, numScales> kScales { {
    { Scale::major, "Major", "major", { 0, 2, 4, 5, 7, 9, 11 } },
    { Scale::naturalMinor, "Natural Minor", "natural-minor", { 0, 2, 3, 5, 7, 8, 10 } },
    { Scale::harmonicMinor, "Harmonic Minor", "harmonic-minor", { 0, 2, 3, 5, 7, 8, 11 } },
    { Scale::melodicMinor, "Melodic Minor", "melodic-minor", { 0, 2, 3, 5, 7, 9, 11 } },
    { Scale::dorian, "Dorian", "dorian", { 0, 2, 3, 5, 7, 9, 10 } },
    { Scale::mixolydian, "Mixolydian", "mixolydian", { 0, 2, 4, 5, 7, 9, 10 } },
    { Scale::phrygian, "Phrygian", "phrygian", { 0, 1, 3, 5, 7, 8, 10 } },
    { Scale::lydian, "Lydian", "lydian", { 0, 2, 4, 6, 7, 9, 11 } },
    { Scale::locrian, "Locrian", "locrian", { 0, 1, 3, 5, 6, 8, 10 } },
} };

namespace
{
// The key names as the Key parameter spells them; the letter each is written on decides
// how the scale on it is spelled.
const char* const keyNames[numKeys] = { "C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "A♭", "A", "B♭", "B" };
constexpr int keyLetters[numKeys] = { 0, 0, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6 }; // C D E F G A B = 0..6
constexpr int letterPitchClasses[notesPerScale] = { 0, 2, 4, 5, 7, 9, 11 };

constexpr int wrap12 (int n) noexcept { return ((n % 12) + 12) % 12; }

// Floor division, so that steps below the tonic land in the octave below.
constexpr int floorDiv (int n, int d) noexcept { return n >= 0 ? n / d : -((-n + d - 1) / d); }

std::string lowered (std::string_view text)
{
    std::string out (text);
    for (auto& c : out)
        c = (char) std::tolower ((unsigned char) c);
    return out;
}
} // namespace

const ScaleInfo& infoOf (Scale scale) noexcept
{
    for (const auto& info : kScales)
        if (info.scale == scale)
            return info;
    return kScales[0];
}

std::optional<Scale> parseScale (std::string_view name)
{
    const auto wanted = lowered (name);
    if (wanted == "minor")
        return Scale::naturalMinor;
    for (const auto& info : kScales)
        if (wanted == info.shortName || wanted == lowered (info.displayName))
            return info.scale;
    return std::nullopt;
}

const char* keyName (int keyPitchClass) noexcept
{
    return keyPitchClass >= 0 && keyPitchClass < numKeys ? keyNames[keyPitchClass] : "Off";
}

std::optional<int> parseKey (std::string_view name)
{
    const auto text = lowered (name);
    if (text == "off")
        return noKey;
    if (text.empty() || text[0] < 'a' || text[0] > 'g')
        return std::nullopt;

    static constexpr int letterOf[] = { 5, 6, 0, 1, 2, 3, 4 }; // a..g as C D E F G A B = 0..6
    const auto natural = letterPitchClasses[letterOf[text[0] - 'a']];
    const auto accidental = text.substr (1);
    if (accidental.empty())
        return natural;
    if (accidental == "#" || accidental == "♯")
        return wrap12 (natural + 1);
    if (accidental == "b" || accidental == "♭")
        return wrap12 (natural - 1);
    return std::nullopt;
}

int scaleStepOf (int intervalIndex) noexcept
{
    // m2 M2 m3 M3 P4 TT P5 m6 M6 m7 M7 P8
    static constexpr int steps[] = { 2, 2, 3, 3, 4, 0, 5, 6, 6, 7, 7, 8 };
    return intervalIndex >= 0 && intervalIndex < (int) std::size (steps) ? steps[intervalIndex] : 0;
}

int degreeOf (int midiNote, int keyPitchClass, Scale scale) noexcept
{
    if (keyPitchClass < 0 || keyPitchClass >= numKeys)
        return -1;
    const auto& semitones = infoOf (scale).semitones;
    const auto aboveTonic = wrap12 (midiNote - keyPitchClass);
    for (int d = 0; d < notesPerScale; ++d)
        if (semitones[(size_t) d] == aboveTonic)
            return d;
    return -1;
}

int diatonicSemitones (int midiNote, int keyPitchClass, Scale scale, int intervalIndex, bool up) noexcept
{
    const auto chromatic = up ? intervalIndex + 1 : -(intervalIndex + 1);
    // The tritone keeps its six semitones in a key. It is the one knob position with no
    // scale step of its own: read as a 4th or a 5th it would sound the same as the P4 or
    // P5 position beside it, and a player who turns to TT wants that colour, not a second
    // copy of a neighbour. Kept chromatic, all twelve positions stay distinct, and it
    // behaves as every interval does on a note outside the scale.
    const auto step = scaleStepOf (intervalIndex);
    const auto degree = degreeOf (midiNote, keyPitchClass, scale);
    if (step == 0 || degree < 0)
        return chromatic;

    const auto& semitones = infoOf (scale).semitones;
    const auto target = degree + (up ? step - 1 : 1 - step);
    const auto octaves = floorDiv (target, notesPerScale);
    const auto targetDegree = target - octaves * notesPerScale;
    return semitones[(size_t) targetDegree] + 12 * octaves - semitones[(size_t) degree];
}

int diatonicShift (int midiNote, int keyPitchClass, Scale scale, int semitones) noexcept
{
    if (semitones == 0)
        return 0;
    const auto up = semitones > 0;
    const auto size = up ? semitones : -semitones;
    const auto octaves = (size - 1) / 12;
    const auto within = diatonicSemitones (midiNote, keyPitchClass, scale, size - 12 * octaves - 1, up);
    return within + (up ? 12 : -12) * octaves;
}

bool prefersFlats (int keyPitchClass, Scale scale) noexcept
{
    if (keyPitchClass < 0 || keyPitchClass >= numKeys)
        return false;
    // The minor forms are written with the natural minor's signature, their raised
    // steps as accidentals.
    if (scale == Scale::harmonicMinor || scale == Scale::melodicMinor)
        scale = Scale::naturalMinor;

    // Each step on the next letter up from the tonic's: the accidentals that spelling
    // needs are the signature's.
    const auto& semitones = infoOf (scale).semitones;
    int sharps = 0, flats = 0;
    for (int step = 0; step < notesPerScale; ++step)
    {
        const auto letter = (keyLetters[keyPitchClass] + step) % notesPerScale;
        const auto pitchClass = wrap12 (keyPitchClass + semitones[(size_t) step]);
        const auto accidental = wrap12 (pitchClass - letterPitchClasses[letter] + 6) - 6;
        (accidental > 0 ? sharps : flats) += accidental > 0 ? accidental : -accidental;
    }
    return flats > sharps;
}

std::string noteName (int midiNote, bool flats)
{
    static const char* const sharpNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static const char* const flatNames[] = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
    const auto pitchClass = wrap12 (midiNote);
    return std::string ((flats ? flatNames : sharpNames)[pitchClass]) + std::to_string (floorDiv (midiNote, 12) - 1);
}
} // namespace scaleharmony
