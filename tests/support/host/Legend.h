#pragma once

#include <cctype>
#include <string>

// A table row's legend as a test name: letters and digits kept, the rest "_".
inline std::string legendName(const std::string& legend)
{
    std::string name;
    for (unsigned char c : legend)
        name += std::isalnum(c) ? char(c) : '_';
    return name;
}

// For INSTANTIATE_TEST_SUITE_P over rows that have a `legend`.
struct ByLegend {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return legendName(info.param.legend);
    }
};
