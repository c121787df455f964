#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// What the host tests load: by default what this build made; the package test points the
// environment at what the package installs.
inline juce::String fromEnvironment (const char* name, const char* builtDefault)
{
    const auto* value = std::getenv (name);
    return value != nullptr && *value != 0 ? juce::String (value) : juce::String (builtDefault);
}
