#include "DecimalText.h"

#include <cctype>

namespace {

constexpr uint64_t uint32Max = 0xFFFFFFFFu;

// Skips white space and a sign; true for a minus.
bool skipToDigits(const char*& text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    return negative;
}

// The digits' value, held at uint32Max + 1 once it passes uint32Max, so that
// any number of digits is read without overflow.
uint64_t magnitude(const char*& text)
{
    uint64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
        value = value > uint32Max ? value : value * 10 + uint64_t(*text - '0');
    return value;
}

}  // namespace

int32_t decimalInt(const char* text)
{
    const bool negative = skipToDigits(text);
    const uint64_t value = magnitude(text);
    if (negative)
        return value >= 0x80000000u ? INT32_MIN : -int32_t(value);
    return value > 0x7FFFFFFFu ? INT32_MAX : int32_t(value);
}

bool decimalUInt32(const char* text, uint32_t& value)
{
    const bool negative = skipToDigits(text);
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    const uint64_t read = magnitude(text);
    if (read > uint32Max)
        value = uint32_t(uint32Max);
    else
        value = negative ? uint32_t(0) - uint32_t(read) : uint32_t(read);
    return true;
}
