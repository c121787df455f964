#pragma once

#include <juce_core/juce_core.h>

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

constexpr int numIntervals = 12;

// Interval index i means i + 1 semitones: down for the low voice, up for the high one.
extern const char* const kIntervals[numIntervals];
// The same intervals spelled out, as the read-outs and the renderer show them.
extern const char* const kIntervalLongNames[numIntervals];

// One parameter as a host sees it. An interval's value is an index into kIntervals; the
// others hold a level in their unit.
struct ParameterInfo
{
    const juce::String& id;
    const char* name;
    bool isInterval;
    float minimum, maximum, step, defaultValue;
    // "dB" or "%"; empty for the intervals. Never attached to the parameter itself, so
    // hosts show the framework's plain text; the editor and the renderer add it.
    const char* unit;
};

constexpr int numParameters = 7;

// In the order of the parameter layout, which is the index order hosts see, and of the
// editor's control table.
extern const ParameterInfo kParameters[numParameters];

// The row of a parameter ID; asking for an ID that is not in the table is a programming
// error (asserted) and gets the first row.
const ParameterInfo& parameterInfo (const juce::String& id);
