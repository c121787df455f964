#pragma once

#include "plugin/Parameters.h"
#include "plugin/Presets.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

// What the command line asks of a render. Parameter values are in the units the
// parameters hold: interval indices, signed semitones, choice indices, decibels and percent.
struct RenderOptions
{
    juce::String inputPath, outputPath, statePath, saveStatePath;
    // A Standard MIDI File played into the processor with the input, as a host's MIDI
    // track would be; what it does is up to --midi-mode.
    juce::String midiPath;
    // A band's part heard on the sidechain, as a host's sidechain send would play it with the
    // input; what it does is up to --midi-mode (sidechain).
    juce::String sidechainPath;
    // The values the command line sets, in the order of kParameters; the others are left
    // as the state file or the defaults have them. A preset sets all of them, and the
    // options are taken from left to right: one after --preset overrides its value, one
    // before it is overridden.
    std::array<std::optional<float>, numParameters> parameterValues;
    // The last preset named, or nullptr.
    const FactoryPreset* preset = nullptr;
    int blockSize = 512;
    bool floatOutput = false, compensateLatency = true, quiet = false;
    // A mono input rendered to two channels, the voices placed by their pans.
    bool stereoOutput = false;
    bool showHelp = false, showVersion = false, listIntervals = false, listPresets = false, listScales = false;

    std::optional<float> valueOf (const juce::String& parameterID) const;
};

// Parses argv; on a bad command line returns nothing and sets error to a one-line reason.
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error);

// An interval given as abbreviation ("P5"), long name ("Perfect 5th", any case) or
// semitones (1 ... 12); returns the interval index 0 ... 11.
std::optional<int> parseInterval (const juce::String& text);

// The factory presets' names nearest to a name no preset has, nearest first: those within
// one edit of the best match (letters inserted, dropped or changed, any case), at most three.
juce::StringArray nearestPresetNames (const juce::String& name);

// How a summary writes a level: as the presets' table has it ("-3 dB", "37.5 %"), or to the
// hundredth a parameter moves by, for values read back from the processor ("-3.00 dB"), whose
// floats need not print short.
enum class LevelStyle
{
    asWritten,
    twoDecimals
};

// A preset's settings in words: each voice that sings, "low P4 down at -3 dB, high M3 up at
// -3 dB, voice 3 unison at -6 dB", then "input 0 dB, mix 50 %, output 0 dB", ", in C Major"
// with a key, the engine but Studio, the choir of more than one, and what makes the voices
// other singers when it is not at its default: ", low voice 50 left, high voice 50 right,
// humanized 40 %, low character -4 st (formants x0.79)".
juce::String describeValues (const std::array<float, numParameters>& values, LevelStyle style = LevelStyle::asWritten);

// A voice's shift from the note sung in words: "unison", "M3 up", "P4 down", past the octave
// the compound interval ("M9 up", "P15 down").
juce::String shiftName (int semitones);

// ", Live engine" or ", Voice engine" for a summary; nothing for Studio.
juce::String engineSummary (float engineValue);

juce::String renderUsage();
