// morvane-parameter-table: writes out what the build takes from the parameter table.
//   --lv2-units FILE   the LV2 unit of each parameter that has one, one a line as its ID
//                      (the port's symbol), a tab and the unit's name in LV2's units
//                      vocabulary (db, pc, semitone12TET): what the LV2 bundle's ports say
//                      their values are in
#include "plugin/Parameters.h"

#include <cstdio>
#include <cstring>

namespace
{
// LV2's name for a unit of the table's, or nothing where LV2 has none.
const char* lv2Unit (const juce::String& unit)
{
    if (unit == "dB")
        return "db";
    if (unit == "%")
        return "pc";
    if (unit == "st")
        return "semitone12TET";
    return nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 || std::strcmp (argv[1], "--lv2-units") != 0)
    {
        std::fprintf (stderr, "usage: morvane-parameter-table --lv2-units FILE\n");
        return 2;
    }

    juce::String units;
    for (const auto& info : kParameters)
    {
        const juce::String unit (info.unit);
        if (unit.isEmpty())
            continue;
        const auto* name = lv2Unit (unit);
        if (name == nullptr)
        {
            std::fprintf (stderr, "morvane-parameter-table: %s is in %s, which has no LV2 unit here\n",
                          info.id.toRawUTF8(), info.unit);
            return 1;
        }
        units << info.id << "\t" << name << "\n";
    }
    if (! juce::File (juce::String::fromUTF8 (argv[2])).replaceWithText (units, false, false, "\n"))
    {
        std::fprintf (stderr, "morvane-parameter-table: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
