#pragma once

#include <cctype>
#include <string>

// A GoogleTest name made of a row's legend: its words run together, each
// begun with a capital ("long name, down" gives "LongNameDown").
inline std::string testName(const char* legend)
{
    std::string name;
    bool wordStart = true;
    for (const char* p = legend; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) {
            name += wordStart ? char(std::toupper(c)) : char(c);
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return name;
}
