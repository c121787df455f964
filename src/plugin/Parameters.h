#pragma once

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
    engine    // an index into the engines (Engine)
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

    bool isChoice() const noexcept { return kind != ParameterKind::level; }
    bool isInterval() const noexcept { return kind == ParameterKind::interval; }
};

// The seven the plug-in was built with, then the key and the scale of harmony in a key, then
// how the voices follow a MIDI keyboard, then the engine, then what makes each voice another
// singer: where it stands, how loosely it sings, the size of its vocal tract.
constexpr int numParameters = 16;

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
