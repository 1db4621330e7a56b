#include "ModemProbe.h"

#include "UISessionClientBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

int probeModemStatus(UISessionClientBase& session)
{
    std::string reply;
    std::string command = "alarm leds";
    session.sendCommand(command, reply, nullptr);
    return modemStatusFromReply(reply);
}

int modemStatusFromReply(std::string reply)
{
    std::replace(reply.begin(), reply.end(), ',', ' ');
    char word[7];   // one character more than "Green", so that a longer word never matches
    return std::sscanf(reply.c_str(), "%*s %6s", word) == 1 && std::strcmp(word, "Green") == 0;
}
