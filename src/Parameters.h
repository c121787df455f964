#pragma once

#include <juce_core/juce_core.h>

// The one place where the seven parameter IDs are spelled out; everything else names
// a parameter through these constants.
extern const juce::String loIntervalID;
extern const juce::String loVolID;
extern const juce::String hiIntervalID;
extern const juce::String hiVolID;
extern const juce::String inputID;
extern const juce::String mixID;
extern const juce::String outputID;

// All seven, in the order of the parameter layout and the editor's control table.
extern const juce::String* const allParameterIDs[7];
