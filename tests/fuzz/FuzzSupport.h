#pragma once

#include "plugin/PluginProcessor.h"

// What the fuzz targets share.
namespace fuzzsupport
{
// JUCE's runtime for the whole run, never destroyed: libFuzzer leaves through exit(),
// after JUCE's own statics are gone.
inline void startJuce()
{
    static auto* const runtime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (runtime);
}

// A broken property stops the run where it broke, with the input that broke it.
inline void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}
} // namespace fuzzsupport
