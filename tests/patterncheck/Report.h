#pragma once

#include "Figures.h"

#include <cstdlib>
#include <map>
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

// The counts of a summary that tests compare, named in one line: every count
// of the stream that the report has (from its table of figures; undecided
// whole, not by cause), and the errored seconds too when the capture's clock
// is the test's own.
inline std::vector<std::string> countKeys(const std::string& summary, bool withSeconds)
{
    std::vector<std::string> keys;
    for (const patterncheck::Figure& f : patterncheck::figures())
        if (f.count && f.group != patterncheck::FigureGroup::undecided && (!patterncheck::bothEndsOnly(f) || summary.find(std::string("\"") + f.key + "\":") != std::string::npos))
            keys.push_back(f.key);
    if (withSeconds)
        keys.insert(keys.end(), {"errored_seconds", "severely_errored_seconds"});
    return keys;
}

inline std::string summaryCounts(const std::string& summary, bool withSeconds = true)
{
    std::ostringstream out;
    for (const std::string& key : countKeys(summary, withSeconds))
        out << key << "=" << (unsigned long long)jsonNumber(summary, key) << " ";
    return out.str();
}

// What a test expects of the same counts, named ("packets=63 lost=1
// errored_seconds=1"), in the same line: every count not named is 0. A name
// that is none of the report's figures is the test's error.
inline std::string expectedCounts(const std::string& named, const std::string& summary, bool withSeconds = true)
{
    std::map<std::string, unsigned long long> values;
    std::istringstream in(named);
    for (std::string word; in >> word;) {
        size_t equals = word.find('=');
        std::string key = word.substr(0, equals);
        if (equals == std::string::npos || !patterncheck::figureOf(key.c_str()))
            throw std::runtime_error("no figure of the report is named \"" + word + "\"");
        values[key] = std::stoull(word.substr(equals + 1));
    }
    std::ostringstream out;
    for (const std::string& key : countKeys(summary, withSeconds)) {
        out << key << "=" << values[key] << " ";
        values.erase(key);
    }
    for (const auto& left : values)
        out << left.first << "=" << left.second << " (not compared) ";
    return out.str();
}
