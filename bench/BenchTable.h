#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The benchmarks print Markdown tables, as the performance page shows them.
namespace benchtable
{
// The heading row and the rule under it, one column per name.
inline void printHeader (const std::vector<std::string>& columns)
{
    std::string heading = "|", rule = "|";
    for (const auto& column : columns)
    {
        heading += " " + column + " |";
        rule += "---|";
    }
    std::printf ("%s\n%s\n", heading.c_str(), rule.c_str());
}
} // namespace benchtable
