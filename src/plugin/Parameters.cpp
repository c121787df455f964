/*
 * Holds the tables that describe the plug-in's parameters and voices, and turns raw parameter
 * values into semitone shifts and choice names. A choice parameter's value is a position in a
 * list, so the ranges, the defaults and the order in which choiceNames builds its lists have to
 * agree. Each voice row ties a voice to its parameter IDs and tells voiceShiftOf how to read its
 * interval value. parseEngine goes the other way, from text to a choice, through parameterInfo and
 * choiceNames.
 */
#include "plugin/Parameters.h"

#include "harmony/KeyboardHarmony.h"
#include "harmony/ScaleHarmony.h"

#include <cmath>

// The IDs stand ahead of the tables because globals in one source file are initialised in order of
// definition: each string is constructed before a table entry takes it.
const juce::String loIntervalID { "loInterval" };
const juce::String loVolID { "loVol" };
const juce::String hiIntervalID { "hiInterval" };
const juce::String hiVolID { "hiVol" };
const juce::String inputID { "input" };
const juce::String mixID { "mix" };
const juce::String outputID { "output" };
const juce::String keyID { "key" };
const juce::String scaleID { "scale" };
const juce::String midiID { "midi" };
const juce::String engineID { "engine" };
const juce::String loPanID { "loPan" };
const juce::String hiPanID { "hiPan" };
const juce::String humanizeID { "humanize" };
const juce::String loCharacterID { "loCharacter" };
const juce::String hiCharacterID { "hiCharacter" };
const juce::String voice3OnID { "voice3On" };
const juce::String voice3IntervalID { "voice3Interval" };
const juce::String voice3VolID { "voice3Vol" };
const juce::String voice3PanID { "voice3Pan" };
const juce::String voice3CharacterID { "voice3Character" };
const juce::String voice4OnID { "voice4On" };
const juce::String voice4IntervalID { "voice4Interval" };
const juce::String voice4VolID { "voice4Vol" };
const juce::String voice4PanID { "voice4Pan" };
const juce::String voice4CharacterID { "voice4Character" };
const juce::String choirID { "choir" };
const juce::String choirSpreadID { "choirSpread" };

// The position is the interval parameter's value and stands for one semitone less than the
// interval: m2 at 0 is 1 semitone, P5 at 6 is 7, P8 at 11 is 12. scaleharmony::scaleStepOf reads
// the same order, so moving an entry here would break both mappings.
const char* const kIntervals[numIntervals] = { "m2", "M2", "m3", "M3", "P4", "TT", "P5", "m6", "M6", "m7", "M7", "P8" };

// Same order as kIntervals, so one index serves both.
const char* const kIntervalLongNames[numIntervals] = { "minor 2nd",   "Major 2nd", "minor 3rd",   "Major 3rd",
                                                       "Perfect 4th", "Tri-tone",  "Perfect 5th", "minor 6th",
                                                       "Major 6th",   "minor 7th", "Major 7th",   "Perfect Octave" };

namespace
{
constexpr float lastInterval = (float) (numIntervals - 1);
// No minus one here, unlike its neighbours: "Off" takes value 0 ahead of the twelve keys, which
// makes thirteen choices, 0 to 12, with C at 1 and B at 12.
constexpr float lastKey = (float) scaleharmony::numKeys;
constexpr float lastScale = (float) (scaleharmony::numScales - 1);
constexpr float lastMidiMode = (float) (keyboardharmony::numModes - 1);
constexpr float lastEngine = (float) (numEngines - 1);
constexpr auto level = ParameterKind::level;
constexpr auto interval = ParameterKind::interval;
constexpr auto onOff = ParameterKind::onOff;
constexpr auto semitones = ParameterKind::semitones;
constexpr float lastChoirSize = (float) (numChoirSizes - 1);
} // namespace

// The low voice an octave below and the high voice a fifth above, all wet, by default;
// no key, so the intervals are semitones (the scale waits, at Major, for a key), MIDI
// ignored, and the Studio engine; both voices in the middle, exactly in time and in tune with
// the singer, with the singer's own formants. All but the engine can be automated.
const ParameterInfo kParameters[numParameters] = {
    { loIntervalID, "Low Interval", interval, 0.0f, lastInterval, 1.0f, 11.0f, "", false, true },
    { loVolID, "Low Vol", level, -60.0f, 12.0f, 0.01f, 0.0f, "dB", false, true },
    { hiIntervalID, "High Interval", interval, 0.0f, lastInterval, 1.0f, 6.0f, "", false, true },
    { hiVolID, "High Vol", level, -60.0f, 12.0f, 0.01f, 0.0f, "dB", false, true },
    { inputID, "Input", level, -24.0f, 24.0f, 0.01f, 0.0f, "dB", false, true },
    { mixID, "Mix", level, 0.0f, 100.0f, 0.01f, 100.0f, "%", false, true },
    { outputID, "Output", level, -24.0f, 24.0f, 0.01f, 0.0f, "dB", false, true },
    { keyID, "Key", ParameterKind::key, 0.0f, lastKey, 1.0f, 0.0f, "", true, true },
    { scaleID, "Scale", ParameterKind::scale, 0.0f, lastScale, 1.0f, 0.0f, "", true, true },
    { midiID, "MIDI", ParameterKind::midi, 0.0f, lastMidiMode, 1.0f, 0.0f, "", true, true },
    { engineID, "Engine", ParameterKind::engine, 0.0f, lastEngine, 1.0f, 0.0f, "", true, false },
    { loPanID, "Low Pan", level, -100.0f, 100.0f, 1.0f, 0.0f, "", true, true },
    { hiPanID, "High Pan", level, -100.0f, 100.0f, 1.0f, 0.0f, "", true, true },
    { humanizeID, "Humanize", level, 0.0f, 100.0f, 0.01f, 0.0f, "%", true, true },
    { loCharacterID, "Low Character", level, -12.0f, 12.0f, 0.01f, 0.0f, "st", true, true },
    { hiCharacterID, "High Character", level, -12.0f, 12.0f, 0.01f, 0.0f, "st", true, true },
    // The third and the fourth voice, off until asked for: a third above and a fourth below
    // the singer, left and right, which with the first two make a chord around the note sung.
    { voice3OnID, "Voice 3", onOff, 0.0f, 1.0f, 1.0f, 0.0f, "", true, true },
    { voice3IntervalID, "Voice 3 Interval", semitones, -24.0f, 24.0f, 1.0f, 4.0f, "st", true, true },
    { voice3VolID, "Voice 3 Vol", level, -60.0f, 12.0f, 0.01f, 0.0f, "dB", true, true },
    { voice3PanID, "Voice 3 Pan", level, -100.0f, 100.0f, 1.0f, -50.0f, "", true, true },
    { voice3CharacterID, "Voice 3 Character", level, -12.0f, 12.0f, 0.01f, 0.0f, "st", true, true },
    { voice4OnID, "Voice 4", onOff, 0.0f, 1.0f, 1.0f, 0.0f, "", true, true },
    { voice4IntervalID, "Voice 4 Interval", semitones, -24.0f, 24.0f, 1.0f, -5.0f, "st", true, true },
    { voice4VolID, "Voice 4 Vol", level, -60.0f, 12.0f, 0.01f, 0.0f, "dB", true, true },
    { voice4PanID, "Voice 4 Pan", level, -100.0f, 100.0f, 1.0f, 50.0f, "", true, true },
    { voice4CharacterID, "Voice 4 Character", level, -12.0f, 12.0f, 0.01f, 0.0f, "st", true, true },
    // One singer for each voice, the plug-in's first sound; spread half-way when there are more.
    { choirID, "Choir", ParameterKind::choir, 0.0f, lastChoirSize, 1.0f, 0.0f, "", true, true },
    { choirSpreadID, "Choir Spread", level, 0.0f, 100.0f, 0.01f, 50.0f, "%", true, true },
};

// The first two voices have no on/off parameter, hence the null pointer, which a reader of this
// table must check for. The number before last is the side: -1 or +1 fixes the direction and the
// value is an index into kIntervals; 0 means the value itself is signed semitones. The last is the
// furthest shift in semitones, matching the ranges in kParameters.
const VoiceParameterIDs kVoiceParameters[numVoices] = {
    { nullptr, loIntervalID, loVolID, loPanID, loCharacterID, -1, 12 },
    { nullptr, hiIntervalID, hiVolID, hiPanID, hiCharacterID, +1, 12 },
    { &voice3OnID, voice3IntervalID, voice3VolID, voice3PanID, voice3CharacterID, 0, 24 },
    { &voice4OnID, voice4IntervalID, voice4VolID, voice4PanID, voice4CharacterID, 0, 24 },
};

// Gives the voice's shift in semitones, negative for down, or no value when the number cannot be a
// setting of that voice. Out-of-range input is refused, not clamped.
std::optional<int> voiceShiftOf (const VoiceParameterIDs& voice, float intervalValue) noexcept
{
    // NaN has to go first: each comparison with it is false, so it would pass the range test below
    // and reach the conversion to int.
    if (! std::isfinite (intervalValue))
        return std::nullopt;
    if (voice.side == 0)
    {
        // Rounding comes before the range test, so with a reach of 24 a value of 24.4 becomes 24
        // and is accepted, while 24.6 becomes 25 and is refused.
        const auto shift = (int) std::lround (intervalValue);
        return std::abs (shift) <= voice.reach ? std::optional<int> { shift } : std::nullopt;
    }
    // Truncated toward zero, as a choice's value means.
    if (intervalValue < 0.0f || intervalValue >= (float) numIntervals)
        return std::nullopt;
    // An index of 6.9 on the high side becomes 6 and gives +7; 11 on the low side gives -12.
    return voice.side * ((int) intervalValue + 1);
}

// The list's order is the contract: the name at position n is the one for parameter value n. Kinds
// that are plain numbers, level and semitones, give an empty list.
juce::StringArray choiceNames (const ParameterInfo& info)
{
    juce::StringArray names;
    switch (info.kind)
    {
    case ParameterKind::level:
        break;
    case ParameterKind::interval:
        names = juce::StringArray (kIntervals, numIntervals);
        break;
    case ParameterKind::key:
        // Starts at noKey, which is -1, so the pitch class is the parameter's value less one. The
        // names hold sharp and flat signs outside ASCII, which is why they are decoded as UTF-8.
        for (int k = scaleharmony::noKey; k < scaleharmony::numKeys; ++k)
            names.add (juce::String::fromUTF8 (scaleharmony::keyName (k)));
        break;
    case ParameterKind::scale:
        for (const auto& scale : scaleharmony::kScales)
            names.add (scale.displayName);
        break;
    case ParameterKind::midi:
        for (int m = 0; m < keyboardharmony::numModes; ++m)
            names.add (keyboardharmony::modeName ((keyboardharmony::Mode) m));
        break;
    case ParameterKind::engine:
        // The order must follow the Engine enum, since parseEngine casts a position in this list
        // straight to it.
        names.add ("Studio");
        names.add ("Live");
        names.add ("Voice");
        break;
    case ParameterKind::onOff:
        names.add ("Off");
        names.add ("On");
        break;
    case ParameterKind::choir:
        // The label is the number singersInChoir gives, while the parameter's value remains the
        // index c.
        for (int c = 0; c < numChoirSizes; ++c)
            names.add (juce::String (singersInChoir (c)));
        break;
    case ParameterKind::semitones:
        break;
    }
    return names;
}

// Ignores case and surrounding spaces, so " live " matches "Live" at position 1. Empty or unknown
// text gives no value.
std::optional<Engine> parseEngine (const juce::String& name)
{
    const auto names = choiceNames (parameterInfo (engineID));
    const auto index = names.indexOf (name.trim(), true);
    if (index < 0)
        return std::nullopt;
    return (Engine) index;
}

const ParameterInfo& parameterInfo (const juce::String& id)
{
    for (const auto& info : kParameters)
        if (info.id == id)
            return info;
    // An unknown ID stops a debug build here; otherwise the caller gets the first entry, Low
    // Interval, so that the returned reference still refers to a real object.
    jassertfalse;
    return kParameters[0];
}
