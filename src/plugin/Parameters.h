#pragma once

#include "engine/VoiceRatios.h"

#include <juce_core/juce_core.h>

#include <optional>

// The one place where the parameters are described: their IDs, names, ranges, steps,
// defaults and units, and the intervals' names. The processor's layout, the editor, the
// renderer, the benchmark and the LV2 bundle's labels all read them from here.

extern const juce::String loIntervalID;
extern const juce::String loVolID;
extern const juce::String hiIntervalID;
extern const juce::String hiVolID;
extern const juce::String inputID;
extern const juce::String mixID;
extern const juce::String outputID;
extern const juce::String keyID;
extern const juce::String scaleID;
extern const juce::String midiID;
extern const juce::String engineID;
extern const juce::String loPanID;
extern const juce::String hiPanID;
extern const juce::String humanizeID;
extern const juce::String loCharacterID;
extern const juce::String hiCharacterID;
extern const juce::String voice3OnID;
extern const juce::String voice3IntervalID;
extern const juce::String voice3VolID;
extern const juce::String voice3PanID;
extern const juce::String voice3CharacterID;
extern const juce::String voice4OnID;
extern const juce::String voice4IntervalID;
extern const juce::String voice4VolID;
extern const juce::String voice4PanID;
extern const juce::String voice4CharacterID;
extern const juce::String choirID;
extern const juce::String choirSpreadID;

constexpr int numIntervals = 12;

// Interval index i means i + 1 semitones: down for the low voice, up for the high one.
extern const char* const kIntervals[numIntervals];

// The interval indices by name, for tables written by hand (the presets, the tests).
namespace intervals
{
enum Index : int
{
    m2,
    M2,
    m3,
    M3,
    P4,
    TT,
    P5,
    m6,
    M6,
    m7,
    M7,
    P8
};
} // namespace intervals
// The same intervals spelled out, as the read-outs and the renderer show them.
extern const char* const kIntervalLongNames[numIntervals];

// What a parameter's value means: a level in its unit, or an index into a list of choices
// (choiceNames lists them).
enum class ParameterKind
{
    level,
    interval, // an index into kIntervals
    key,      // 0 for Off, then 1 + the key's pitch class (C = 1 ... B = 12)
    scale,    // an index into the scales of harmony in a key
    midi,     // an index into the modes of harmony from a keyboard (keyboardharmony::Mode)
    engine,   // an index into the engines (Engine)
    onOff,    // 0 for Off, 1 for On
    choir,    // an index into the choir's sizes (singersInChoir)
    semitones // a level in whole semitones, negative down, 0 for Unison; not a choice
};

// Which engine makes the voices: Studio, the stretchers with the dry path delayed to match
// them; Live, with no latency at all; or Voice, for one singer, which keeps the formants and
// the consonants with the latency to look ahead by.
enum class Engine : int
{
    studio,
    live,
    voice
};
constexpr int numEngines = 3;

// The engine a name stands for, "studio", "live" or "voice" in any case, with or without
// spaces around it; nothing for any other text.
std::optional<Engine> parseEngine (const juce::String& name);

// One parameter as a host sees it.
struct ParameterInfo
{
    const juce::String& id;
    const char* name;
    ParameterKind kind;
    float minimum, maximum, step, defaultValue;
    // "dB", "%" or "st" (semitones); empty for choices and the pans. Never attached to the parameter itself, so hosts
    // show the framework's plain text; the editor and the renderer add it.
    const char* unit;
    // Saved states from before the parameter existed do not mention it: they mean its
    // default rather than whatever it is set to when they are loaded.
    bool defaultWhenMissing;
    // Whether a host may automate it. The engine is not: it changes the latency the plug-in
    // reports, which hosts take only between runs.
    bool automatable;

    bool isChoice() const noexcept { return kind != ParameterKind::level && kind != ParameterKind::semitones; }
    bool isInterval() const noexcept { return kind == ParameterKind::interval; }
};

// The seven the plug-in was built with, then the key and the scale of harmony in a key, then
// how the voices follow a MIDI keyboard, then the engine, then what makes each voice another
// singer: where it stands, how loosely it sings, the size of its vocal tract; then the third and
// the fourth voice, and the choir that sings every voice.
constexpr int numParameters = 28;

// The choir parameter's choices: 1, 2, 4 or 8 singers for each voice.
constexpr int numChoirSizes = 4;
constexpr int singersInChoir (int choirIndex) noexcept
{
    return 1 << (choirIndex < 0 ? 0 : choirIndex >= numChoirSizes ? numChoirSizes - 1 : choirIndex);
}

// The harmony voices as the parameters describe them, in the order the processor keeps them.
// Voices 1 and 2 are the low and the high voice of the plug-in's first layout: an interval
// index (kIntervals) on a side of their own, always on. The others take signed semitones and
// an On switch.
struct VoiceParameterIDs
{
    const juce::String* on; // nullptr: the voice always sings
    const juce::String& interval;
    const juce::String& volume;
    const juce::String& pan;
    const juce::String& character;
    // For an interval index: -1 down, +1 up; 0 for a parameter in signed semitones.
    int side;
    // The farthest the voice reaches from the note sung, in semitones.
    int reach;
};

extern const VoiceParameterIDs kVoiceParameters[numVoices];

// The voice's shift in semitones from the note sung (negative down) for its interval
// parameter's value; nothing for a value no host should send.
std::optional<int> voiceShiftOf (const VoiceParameterIDs& voice, float intervalValue) noexcept;

// The names of a choice parameter's choices in index order (UTF-8: keys are spelled
// with ♯ and ♭), or nothing for a level.
juce::StringArray choiceNames (const ParameterInfo& info);

// The key parameter's value for a key's pitch class (scaleharmony::noKey for Off), and back.
constexpr float keyParameterValue (int keyPitchClass) noexcept { return (float) (keyPitchClass + 1); }
constexpr int keyPitchClassOf (int keyParameterIndex) noexcept
{
    return keyParameterIndex >= 1 && keyParameterIndex <= 12 ? keyParameterIndex - 1 : -1;
}

// In the order of the parameter layout, which is the index order hosts see, and of the
// editor's control table.
extern const ParameterInfo kParameters[numParameters];

// The row of a parameter ID; asking for an ID that is not in the table is a programming
// error (asserted) and gets the first row.
const ParameterInfo& parameterInfo (const juce::String& id);
