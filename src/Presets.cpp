#include "Presets.h"

namespace
{
// Interval indices: the interval's semitones less one.
enum Interval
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
} // namespace

// Harmonies keep half the dry voice (mix 50 %) so the lead stays in front; the voices sit a
// little below it. The first row is the plug-in's own defaults.
const FactoryPreset kFactoryPresets[numFactoryPresets] = {
    // name, { low interval, low dB, high interval, high dB, input dB, mix %, output dB }
    { "Default", { P8, 0.0f, P5, 0.0f, 0.0f, 100.0f, 0.0f } },
    { "Thirds", { m3, -3.0f, M3, -3.0f, 0.0f, 50.0f, 0.0f } },
    { "Sixths", { m6, -3.0f, M6, -3.0f, 0.0f, 50.0f, 0.0f } },
    { "Power Chord", { P4, -2.0f, P5, -2.0f, 0.0f, 60.0f, 0.0f } },
    { "Octaves", { P8, -3.0f, P8, -6.0f, 0.0f, 50.0f, 0.0f } },
    { "Fifths", { P5, -3.0f, P5, -3.0f, 0.0f, 50.0f, 0.0f } },
    { "Major Chord", { P4, -3.0f, M3, -3.0f, 0.0f, 50.0f, 0.0f } },
    { "Minor Chord", { P4, -3.0f, m3, -3.0f, 0.0f, 50.0f, 0.0f } },
    { "Octave Below", { P8, 0.0f, P5, -60.0f, 0.0f, 50.0f, 0.0f } },
    { "Subtle Double", { m2, -18.0f, m2, -18.0f, 0.0f, 30.0f, 0.0f } },
};

const FactoryPreset* findFactoryPreset (const juce::String& name)
{
    for (const auto& preset : kFactoryPresets)
        if (name.equalsIgnoreCase (preset.name))
            return &preset;
    return nullptr;
}
