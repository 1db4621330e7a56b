#include "LineProtocol.h"

#include "DecimalText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

bool readIntervalCommand(const char* chunk, uint32_t& interval)
{
    char word[3];   // two characters read, so that "ab" is never taken for "a"
    int end = 0;
    // The number as "%u" reads it on the target, also where long has 64 bits.
    return std::sscanf(chunk, "%2s%n", word, &end) == 1 && std::strcmp(word, "a") == 0
           && decimalUInt32(chunk + end, interval);
}

int modemStatusFromReply(std::string reply)
{
    std::replace(reply.begin(), reply.end(), ',', ' ');
    char word[7];   // one character more than "Green", so that a longer word never matches
    return std::sscanf(reply.c_str(), "%*s %6s", word) == 1 && std::strcmp(word, "Green") == 0;
}
