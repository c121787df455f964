#pragma once

#include "Parameters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

// What the command line asks of a render. Parameter values are in the units the
// parameters hold: interval indices, decibels and percent.
struct RenderOptions
{
    juce::String inputPath, outputPath, statePath, saveStatePath;
    // The values the command line sets, in the order of kParameters; the others are left
    // as the state file or the defaults have them.
    std::array<std::optional<float>, numParameters> parameterValues;
    int blockSize = 512;
    bool floatOutput = false, compensateLatency = true, quiet = false;
    bool showHelp = false, showVersion = false, listIntervals = false;

    std::optional<float> valueOf (const juce::String& parameterID) const;
};

// Parses argv; on a bad command line returns nothing and sets error to a one-line reason.
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error);

// An interval given as abbreviation ("P5"), long name ("Perfect 5th", any case) or
// semitones (1 ... 12); returns the interval index 0 ... 11.
std::optional<int> parseInterval (const juce::String& text);

juce::String renderUsage();
