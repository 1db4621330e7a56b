#pragma once

#include <cctype>
#include <string>
#include <vector>

// Reply frames, right and broken, that the wire, client and bridge tests use:
// written as the simulator's raw directive takes them (hexadecimal octets,
// blanks between words), so that one and the same frame is decoded in-process
// and sent by the simulator. The reply_frame fuzz seeds of the same names hold
// the same octets.
namespace golden {

constexpr char headerCutShort[] = "00 00 00";
constexpr char payloadLength0[] = "00000000 00000000";
// Announces 32 octets of payload; 4 come.
constexpr char payloadCutShort[] = "00000000 00000020 00000000";
// 16 octets: identity words, text length, then a string length beyond the payload.
constexpr char payloadThatDoesNotDecode[] = "00000000 00000010 00000000 00000000 00000000 7fffffff";
constexpr char oneOverTheBound[] = "00000000 00100001";
constexpr char allOnesBigEndian[] = "00000000 ffffffff";
constexpr char allOnesLittleEndian[] = "01000000 ffffffff";
constexpr char stringLongerThanThePayload[] =
    "00000000 00000018 00000000 00000000 00000005 7fffffff 47726565 6e000000";
// "Green" with string length 5: no NUL, padding 0xee, success 1.
constexpr char stringWithoutItsNul[] =
    "00000000 0000001c 00000000 00000000 00000005 00000005 47726565 6eeeeeee 00000001";

}  // namespace golden

// The simulator's directive that answers with the frame, then does `then`
// ("close", "stall") if given.
inline std::string raw(const char* frame, const std::string& then = "")
{
    return std::string("raw ") + frame + (then.empty() ? "" : " " + then);
}

// The frame's octets.
inline std::vector<unsigned char> octetsOf(const char* frame)
{
    std::vector<unsigned char> octets;
    std::string digits;
    for (const char* c = frame; *c; ++c)
        if (std::isxdigit(static_cast<unsigned char>(*c)))
            digits += *c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        octets.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return octets;
}
