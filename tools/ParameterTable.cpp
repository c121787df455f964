// morvane-parameter-table: writes out what the build takes from the parameter table.
//   --choice-labels FILE   every choice parameter's choices, one a line as its index, a
//                          tab and its name (the intervals, the keys, the scales): the
//                          labels and values of the LV2 bundle's scale points
#include "plugin/Parameters.h"

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc != 3 || std::strcmp (argv[1], "--choice-labels") != 0)
    {
        std::fprintf (stderr, "usage: morvane-parameter-table --choice-labels FILE\n");
        return 2;
    }

    juce::String labels;
    for (const auto& info : kParameters)
    {
        const auto names = choiceNames (info);
        for (int i = 0; i < names.size(); ++i)
            labels << i << "\t" << names[i] << "\n";
    }
    if (! juce::File (juce::String::fromUTF8 (argv[2])).replaceWithText (labels, false, false, "\n"))
    {
        std::fprintf (stderr, "morvane-parameter-table: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
