/*
 * Defines the ID strings, the interval names and a constant table with one row per parameter,
 * which parameterInfo searches by ID. The rows refer to the ID strings rather than copying them,
 * so both must live as long as the program.
 */
#include "Parameters.h"

const juce::String loIntervalID { "loInterval" };
const juce::String loVolID { "loVol" };
const juce::String hiIntervalID { "hiInterval" };
const juce::String hiVolID { "hiVol" };
const juce::String inputID { "input" };
const juce::String mixID { "mix" };
const juce::String outputID { "output" };

// Position carries the meaning: entry 6, "P5", is 7 semitones, so reordering would rename the
// intervals.
const char* const kIntervals[numIntervals] = { "m2", "M2", "m3", "M3", "P4", "TT", "P5", "m6", "M6", "m7", "M7", "P8" };

const char* const kIntervalLongNames[numIntervals] = { "minor 2nd",   "Major 2nd", "minor 3rd",   "Major 3rd",
                                                       "Perfect 4th", "Tri-tone",  "Perfect 5th", "minor 6th",
                                                       "Major 6th",   "minor 7th", "Major 7th",   "Perfect Octave" };

namespace
{
// Index 11, the octave, as a float because the table's ranges are floats.
constexpr float lastInterval = (float) (numIntervals - 1);
} // namespace

// The low voice an octave below and the high voice a fifth above, all wet, by default.
const ParameterInfo kParameters[numParameters] = {
    { loIntervalID, "Low Interval", true, 0.0f, lastInterval, 1.0f, 11.0f, "" },
    { loVolID, "Low Vol", false, -60.0f, 12.0f, 0.01f, 0.0f, "dB" },
    { hiIntervalID, "High Interval", true, 0.0f, lastInterval, 1.0f, 6.0f, "" },
    { hiVolID, "High Vol", false, -60.0f, 12.0f, 0.01f, 0.0f, "dB" },
    { inputID, "Input", false, -24.0f, 24.0f, 0.01f, 0.0f, "dB" },
    { mixID, "Mix", false, 0.0f, 100.0f, 0.01f, 100.0f, "%" },
    { outputID, "Output", false, -24.0f, 24.0f, 0.01f, 0.0f, "dB" },
};

const ParameterInfo& parameterInfo (const juce::String& id)
{
    for (const auto& info : kParameters)
        if (info.id == id)
            return info;
    // Stops only debug builds; release builds go on to the fallback row, so the returned reference
    // is still valid.
    jassertfalse;
    return kParameters[0];
}
