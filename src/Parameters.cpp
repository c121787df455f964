#include "Parameters.h"

const juce::String loIntervalID { "loInterval" };
const juce::String loVolID { "loVol" };
const juce::String hiIntervalID { "hiInterval" };
const juce::String hiVolID { "hiVol" };
const juce::String inputID { "input" };
const juce::String mixID { "mix" };
const juce::String outputID { "output" };

const juce::String* const allParameterIDs[7] = { &loIntervalID, &loVolID, &hiIntervalID, &hiVolID,
                                                 &inputID,      &mixID,   &outputID };
