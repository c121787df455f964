#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

// The ports of the LV2 bundle's plug-in, as its dsp.ttl declares them: each port is a block of
// the port list, and its index, symbol and default are the first of their kind in it (a
// choice's scale points follow them).
inline void forEachLv2Port (const std::string& bundle, const std::function<void (const std::string& block)>& visit)
{
    std::ifstream file (bundle + "/dsp.ttl");
    std::stringstream text;
    text << file.rdbuf();
    const auto description = text.str();
    const auto list = description.find ("\tlv2:port [");
    if (list == std::string::npos)
        return;
    // Ports are separated by a "] , [" line with one tab, scale points by ones with two.
    for (std::size_t start = list; start < description.size();)
    {
        const auto end = description.find ("\n\t] , [\n", start);
        visit (description.substr (start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

inline std::string lv2PortSymbol (const std::string& block)
{
    static const std::regex symbol ("\n\t\tlv2:symbol \"([A-Za-z0-9_]+)\" ;");
    std::smatch s;
    return std::regex_search (block, s, symbol) ? s[1].str() : std::string();
}

// Every port's index by its symbol.
inline std::map<std::string, uint32_t> lv2PortsBySymbol (const std::string& bundle)
{
    static const std::regex index ("\n\t\tlv2:index ([0-9]+) ;");
    std::map<std::string, uint32_t> ports;
    forEachLv2Port (bundle,
                    [&] (const std::string& block)
                    {
                        std::smatch i;
                        if (const auto symbol = lv2PortSymbol (block);
                            ! symbol.empty() && std::regex_search (block, i, index))
                            ports[symbol] = (uint32_t) std::stoul (i[1].str());
                    });
    return ports;
}

// The default of every port that has one, by its symbol, read as a host reads it.
inline std::map<std::string, float> lv2PortDefaults (const std::string& bundle)
{
    static const std::regex value ("\n\t\tlv2:default ([-+0-9.eE]+) ;");
    std::map<std::string, float> defaults;
    forEachLv2Port (bundle,
                    [&] (const std::string& block)
                    {
                        std::smatch d;
                        if (const auto symbol = lv2PortSymbol (block);
                            ! symbol.empty() && std::regex_search (block, d, value))
                            defaults[symbol] = std::stof (d[1].str());
                    });
    return defaults;
}
