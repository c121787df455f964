#pragma once

#include "plugin/Parameters.h"

#include <array>

// The factory presets: a name and a value for each parameter, in the order of
// kParameters (choices are their indices: see ParameterKind). Every host-side form of a
// preset, the LV2 bundle's, the VST3 preset files and the renderer's --preset, is made
// from this table.
struct FactoryPreset
{
    const char* name;
    std::array<float, numParameters> values;
};

constexpr int numFactoryPresets = 22;

extern const FactoryPreset kFactoryPresets[numFactoryPresets];

// The preset of that name (case-insensitive), or nullptr.
const FactoryPreset* findFactoryPreset (const juce::String& name);
