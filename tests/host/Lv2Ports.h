#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

// Every port of the LV2 bundle's plug-in, its index by its symbol, as the bundle's dsp.ttl
// declares them: each port is a block of the port list, and its index and symbol are the
// first of their kind in it (a choice's scale points follow them).
inline std::map<std::string, uint32_t> lv2PortsBySymbol (const std::string& bundle)
{
    std::ifstream file (bundle + "/dsp.ttl");
    std::stringstream text;
    text << file.rdbuf();
    const auto description = text.str();
    const auto list = description.find ("\tlv2:port [");
    const std::regex index ("\n\t\tlv2:index ([0-9]+) ;"), symbol ("\n\t\tlv2:symbol \"([A-Za-z0-9_]+)\" ;");
    std::map<std::string, uint32_t> ports;
    if (list == std::string::npos)
        return ports;
    // Ports are separated by a "] , [" line with one tab, scale points by ones with two.
    std::size_t start = list;
    while (start < description.size())
    {
        const auto end = description.find ("\n\t] , [\n", start);
        const auto port = description.substr (start, end == std::string::npos ? std::string::npos : end - start);
        std::smatch i, s;
        if (std::regex_search (port, i, index) && std::regex_search (port, s, symbol))
            ports[s[1].str()] = (uint32_t) std::stoul (i[1].str());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return ports;
}
