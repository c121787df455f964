#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

// The README's tables are for people; tests hold them to the code's tables through these.
namespace readmetable
{
// As the README writes numbers: a true minus sign, no fraction on whole numbers.
inline juce::String number (float value)
{
    const auto text =
        value == std::floor (value) ? juce::String ((int) std::abs (value)) : juce::String (std::abs (value));
    return value < 0.0f ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + text : text;
}

// The cells of the rows that start with `firstCell` in the README section under `heading`
// (up to the next heading), trimmed; empty when the section or the row is missing.
inline juce::StringArray rowCells (const juce::String& readmePath, const juce::String& heading,
                                   const juce::String& firstCell)
{
    const auto readme = juce::StringArray::fromLines (juce::File (readmePath).loadFileAsString());
    juce::StringArray cells;
    const auto section = readme.indexOf (heading);
    if (section < 0)
        return cells;
    for (int i = section + 1; i < readme.size() && ! readme[i].startsWith ("#"); ++i)
        if (readme[i].startsWith ("| " + firstCell + " |"))
            cells.addTokens (readme[i], "|", {});
    cells.trim();
    cells.removeEmptyStrings();
    return cells;
}
} // namespace readmetable
