// morvane-parameter-table: writes out what the build takes from the parameter table.
//   --interval-labels FILE   the interval abbreviations, one a line in index order: the
//                            labels of the LV2 bundle's scale points
#include "Parameters.h"

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc != 3 || std::strcmp (argv[1], "--interval-labels") != 0)
    {
        std::fprintf (stderr, "usage: morvane-parameter-table --interval-labels FILE\n");
        return 2;
    }

    juce::String labels;
    for (const auto* label : kIntervals)
        labels << label << "\n";
    if (! juce::File (juce::String::fromUTF8 (argv[2])).replaceWithText (labels, false, false, "\n"))
    {
        std::fprintf (stderr, "morvane-parameter-table: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
