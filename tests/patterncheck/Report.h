#pragma once

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Reading patterncheck's --json output: one object per line.

inline std::vector<std::string> outputLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The number under "key" in one JSON object line; throws when it is missing.
inline double jsonNumber(const std::string& object, const std::string& key)
{
    std::string marker = "\"" + key + "\":";
    size_t at = object.find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("no " + key + " in " + object);
    return std::strtod(object.c_str() + at + marker.size(), nullptr);
}

// The lines of one type ("interval" or "summary").
inline std::vector<std::string> objectsOfType(const std::string& output, const std::string& type)
{
    std::vector<std::string> found;
    for (const std::string& line : outputLines(output))
        if (line.find("\"type\":\"" + type + "\"") != std::string::npos)
            found.push_back(line);
    return found;
}

// The counts of a summary that scripts rely on, in one line for comparing;
// the errored seconds too when the capture's clock is the test's own.
inline std::string summaryCounts(const std::string& summary, bool withSeconds = true)
{
    std::ostringstream out;
    for (const char* key : {"packets", "lost", "not_sent", "duplicates", "out_of_order", "corrupted", "bit_errors",
                            "foreign", "framing_errors"})
        out << key << "=" << (unsigned long long)jsonNumber(summary, key) << " ";
    if (withSeconds)
        for (const char* key : {"errored_seconds", "severely_errored_seconds"})
            out << key << "=" << (unsigned long long)jsonNumber(summary, key) << " ";
    return out.str();
}
