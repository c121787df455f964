#include "plugin/Presets.h"

#include "harmony/ScaleHarmony.h"

namespace
{
using namespace intervals;

constexpr float major = (float) scaleharmony::Scale::major;
constexpr float naturalMinor = (float) scaleharmony::Scale::naturalMinor;

constexpr float noKey = keyParameterValue (scaleharmony::noKey);
constexpr float keyOfC = keyParameterValue (0);
constexpr float keyOfA = keyParameterValue (9);
} // namespace

// Harmonies keep half the dry voice (mix 50 %) so the lead stays in front; the voices sit a
// little below it. The first row is the plug-in's own defaults. The last two follow a key:
// their intervals are scale steps, so every note of a melody in that key gets voices in it.
const FactoryPreset kFactoryPresets[numFactoryPresets] = {
    // name, { low interval, low dB, high interval, high dB, input dB, mix %, output dB, key, scale }
    { "Default", { P8, 0.0f, P5, 0.0f, 0.0f, 100.0f, 0.0f, noKey, major } },
    { "Thirds", { m3, -3.0f, M3, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major } },
    { "Sixths", { m6, -3.0f, M6, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major } },
    { "Power Chord", { P4, -2.0f, P5, -2.0f, 0.0f, 60.0f, 0.0f, noKey, major } },
    { "Octaves", { P8, -3.0f, P8, -6.0f, 0.0f, 50.0f, 0.0f, noKey, major } },
    { "Fifths", { P5, -3.0f, P5, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major } },
    { "Major Chord", { P4, -3.0f, M3, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major } },
    { "Minor Chord", { P4, -3.0f, m3, -3.0f, 0.0f, 50.0f, 0.0f, noKey, major } },
    { "Octave Below", { P8, 0.0f, P5, -60.0f, 0.0f, 50.0f, 0.0f, noKey, major } },
    { "Subtle Double", { m2, -18.0f, m2, -18.0f, 0.0f, 30.0f, 0.0f, noKey, major } },
    { "Thirds in C Major", { M6, -4.0f, M3, -3.0f, 0.0f, 50.0f, 0.0f, keyOfC, major } },
    { "Triad in A Minor", { P4, -4.0f, m3, -3.0f, 0.0f, 50.0f, 0.0f, keyOfA, naturalMinor } },
};

const FactoryPreset* findFactoryPreset (const juce::String& name)
{
    for (const auto& preset : kFactoryPresets)
        if (name.equalsIgnoreCase (preset.name))
            return &preset;
    return nullptr;
}
