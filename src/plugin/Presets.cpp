#include "plugin/Presets.h"

#include "harmony/KeyboardHarmony.h"
#include "harmony/ScaleHarmony.h"

#include <optional>

namespace
{
using namespace intervals;

constexpr float major = (float) scaleharmony::Scale::major;
constexpr float naturalMinor = (float) scaleharmony::Scale::naturalMinor;

constexpr float noKey = keyParameterValue (scaleharmony::noKey);
constexpr float keyOfC = keyParameterValue (0);
constexpr float keyOfA = keyParameterValue (9);

constexpr float midiOff = (float) keyboardharmony::Mode::off;
constexpr float midiNotes = (float) keyboardharmony::Mode::notes;
constexpr float midiChord = (float) keyboardharmony::Mode::chord;

constexpr float studio = (float) Engine::studio;
constexpr float live = (float) Engine::live;
constexpr float voice = (float) Engine::voice;

// The first sixteen values of a row, as every preset from before the third and the fourth voice
// gives them (what a row leaves out is 0), and the voices and the choir after them at their
// defaults: off, one singer.
using FirstValues = std::array<float, 16>;
std::array<float, numParameters> twoVoices (const FirstValues& first)
{
    std::array<float, numParameters> values {};
    for (std::size_t p = 0; p < values.size(); ++p)
        values[p] = p < first.size() ? first[p] : kParameters[p].defaultValue;
    return values;
}

// A row's place for a parameter. The rows are made before the parameter IDs' strings may
// exist (another file's statics), so the rows are found by the IDs' addresses, never by text.
std::size_t rowIndex (const juce::String& id)
{
    for (std::size_t p = 0; p < (std::size_t) numParameters; ++p)
        if (&kParameters[p].id == &id)
            return p;
    jassertfalse;
    return 0;
}

// Voice 3 or 4 singing: its interval in signed semitones (negative down, 0 unison), its
// volume in dB, its pan, its character in semitones.
struct SungVoice
{
    float interval, vol, pan, character;
};
constexpr float unison = 0.0f;

// The choir's size in singers (1, 2, 4 or 8) as the parameter's index.
constexpr float choirOf (int singers)
{
    for (int c = 0; c < numChoirSizes; ++c)
        if (singersInChoir (c) == singers)
            return (float) c;
    return 0.0f;
}

struct Choir
{
    int singers;
    float spread;
};

// A row that sings more than the low and the high voice: the first sixteen values, then voice
// 3 and voice 4, then the choir; what is not given (a voice that stays off, one singer) is left
// at its defaults.
std::array<float, numParameters> fourVoices (const FirstValues& first, std::optional<SungVoice> voice3,
                                             std::optional<SungVoice> voice4, std::optional<Choir> choir = {})
{
    auto values = twoVoices (first);
    const auto sing = [&values] (const VoiceParameterIDs& ids, const std::optional<SungVoice>& sung)
    {
        if (! sung)
            return;
        values[rowIndex (*ids.on)] = 1.0f;
        values[rowIndex (ids.interval)] = sung->interval;
        values[rowIndex (ids.volume)] = sung->vol;
        values[rowIndex (ids.pan)] = sung->pan;
        values[rowIndex (ids.character)] = sung->character;
    };
    sing (kVoiceParameters[2], voice3);
    sing (kVoiceParameters[3], voice4);
    if (choir)
    {
        values[rowIndex (choirID)] = choirOf (choir->singers);
        values[rowIndex (choirSpreadID)] = choir->spread;
    }
    return values;
}
} // namespace

// Harmonies keep half the dry voice (mix 50 %) so the lead stays in front; the voices sit a
// little below it. The first row is the plug-in's own defaults. "Thirds in C Major" and
// "Triad in A Minor" follow a key: their intervals are scale steps, so every note of a melody
// in that key gets voices in it. Two follow a MIDI keyboard: "Keyboard Voices" sings the
// lowest and the highest key held; "Keyboard Chords" takes the tones of the chord held
// nearest a third above and a fourth below the note sung. The first fourteen run on the Studio
// engine. "Live Thirds" is the thirds on the Live engine, for playing on stage; the rest run
// on the Voice engine, which keeps the singer's formants: "Bass Singer", an octave below, so
// that it sounds like a bass singing rather than the singer slowed down; "Backing Singers", a
// fourth below and a third above, consonants and all. Then the voices become other singers:
// "Wide Choir", the backing singers left and right of the lead, each wandering in its own way
// and each with a vocal tract of its own, the lower larger; "Dark Bass", a bass an octave
// below with a larger, darker vocal tract than the singer's, a little loose. The last three
// sing the third and the fourth voice: "Four-Part Chord", two voices below and two above in
// C major, so that every note of the key gets its triad in the key, the other two tones both
// below and above it, spread from the lowest on the left to the highest on the right; "Double Track", the lead sung
// again twice at unison, hard left and right and loose, the low and the high voice silent, the lead in front; "Choir",
// the backing singers with the melody at unison behind them, each voice four singers spread wide. New rows go at the
// end: hosts and saved sessions name presets by their index.
const FactoryPreset kFactoryPresets[numFactoryPresets] = {
    // name, { low interval, low dB, high interval, high dB, input dB, mix %, output dB, key, scale, MIDI,
    //         engine, low pan, high pan, humanize %, low character st, high character st }
    { "Default", twoVoices ({ P8, 0.0f, P5, 0.0f, 0.0f, 100.0f, 0.0f, noKey, major, midiOff, studio }) },
    { "Thirds", twoVoices ({ m3, -3.0f, M3, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, studio }) },
    { "Sixths", twoVoices ({ m6, -3.0f, M6, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, studio }) },
    { "Power Chord", twoVoices ({ P4, -2.0f, P5, -2.0f, 0.0f, 60.0f, 0.0f, noKey, major, midiOff, studio }) },
    { "Octaves", twoVoices ({ P8, -3.0f, P8, -6.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, studio }) },
    { "Fifths", twoVoices ({ P5, -3.0f, P5, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, studio }) },
    { "Major Chord", twoVoices ({ P4, -3.0f, M3, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, studio }) },
    { "Minor Chord", twoVoices ({ P4, -3.0f, m3, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, studio }) },
    { "Octave Below", twoVoices ({ P8, 0.0f, P5, -60.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, studio }) },
    { "Subtle Double", twoVoices ({ m2, -18.0f, m2, -18.0f, 0.0f, 30.0f, 0.0f, noKey, major, midiOff, studio }) },
    { "Thirds in C Major", twoVoices ({ M6, -4.0f, M3, -3.0f, 0.0f, 50.0f, 0.0f, keyOfC, major, midiOff, studio }) },
    { "Triad in A Minor",
      twoVoices ({ P4, -4.0f, m3, -3.0f, 0.0f, 50.0f, 0.0f, keyOfA, naturalMinor, midiOff, studio }) },
    { "Keyboard Voices", twoVoices ({ P8, -3.0f, P8, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiNotes, studio }) },
    { "Keyboard Chords", twoVoices ({ P4, -4.0f, M3, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiChord, studio }) },
    { "Live Thirds", twoVoices ({ m3, -3.0f, M3, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, live }) },
    { "Bass Singer", twoVoices ({ P8, -2.0f, P5, -60.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, voice }) },
    { "Backing Singers", twoVoices ({ P4, -5.0f, M3, -4.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, voice }) },
    { "Wide Choir", twoVoices ({ P4, -4.0f, M3, -4.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, voice, -60.0f, 60.0f,
                                 60.0f, -2.0f, 2.0f }) },
    { "Dark Bass", twoVoices ({ P8, -2.0f, P5, -60.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, voice, 0.0f, 0.0f,
                                30.0f, -4.0f, 0.0f }) },
    // voice 3 and voice 4: { interval st, dB, pan, character st }; the choir: { singers, spread % }
    { "Four-Part Chord",
      fourVoices (
          { P4, -6.0f, M3, -6.0f, 0.0f, 50.0f, 0.0f, keyOfC, major, midiOff, voice, -30.0f, 30.0f, 25.0f, 0.0f, 0.0f },
          SungVoice { 7.0f, -6.0f, 70.0f, 2.0f }, SungVoice { -9.0f, -6.0f, -70.0f, -2.0f }) },
    { "Double Track",
      fourVoices (
          { P8, -60.0f, P5, -60.0f, 0.0f, 40.0f, 0.0f, noKey, major, midiOff, voice, 0.0f, 0.0f, 50.0f, 0.0f, 0.0f },
          SungVoice { unison, -3.0f, -70.0f, 0.0f }, SungVoice { unison, -3.0f, 70.0f, 0.0f }) },
    { "Choir", fourVoices ({ P4, -4.0f, M3, -4.0f, 0.0f, 50.0f, 0.0f, noKey, major, midiOff, voice, -40.0f, 40.0f,
                             40.0f, -1.0f, 1.0f },
                           SungVoice { unison, -6.0f, 0.0f, 0.0f }, std::nullopt, Choir { 4, 80.0f }) },
};

const FactoryPreset* findFactoryPreset (const juce::String& name)
{
    for (const auto& preset : kFactoryPresets)
        if (name.equalsIgnoreCase (preset.name))
            return &preset;
    return nullptr;
}
