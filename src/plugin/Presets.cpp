#include "plugin/Presets.h"

#include "harmony/KeyboardHarmony.h"
#include "harmony/ScaleHarmony.h"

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
} // namespace

// Harmonies keep half the dry voice (mix 50 %) so the lead stays in front; the voices sit a
// little below it. The first row is the plug-in's own defaults. "Thirds in C Major" and
// "Triad in A Minor" follow a key: their intervals are scale steps, so every note of a melody
// in that key gets voices in it. Two follow a MIDI keyboard: "Keyboard Voices" sings the
// lowest and the highest key held; "Keyboard Chords" takes the tones of the chord held
// nearest a third above and a fourth below the note sung. All run on the Studio engine but the
// last three: "Live Thirds", the thirds on the Live engine, for playing on stage; "Bass Singer",
// an octave below on the Voice engine, which keeps the singer's formants, so that it sounds
// like a bass singing rather than the singer slowed down; "Backing Singers", a fourth below
// and a third above on the Voice engine, consonants and all. The last two make the voices other
// singers: "Wide Choir", the backing singers left and right of the lead, each wandering in its
// own way and each with a vocal tract of its own, the lower larger; "Dark Bass", a bass an
// octave below with a larger, darker vocal tract than the singer's, a little loose.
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
};

const FactoryPreset* findFactoryPreset (const juce::String& name)
{
    for (const auto& preset : kFactoryPresets)
        if (name.equalsIgnoreCase (preset.name))
            return &preset;
    return nullptr;
}
