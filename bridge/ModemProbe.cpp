#include "ModemProbe.h"

#include "UISessionClientBase.h"

#include <ace/Time_Value.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// How long the modem may take over its whole reply to one probe. Well above a
// busy modem's answer time (a few seconds at most), so that a slow modem is
// never taken for a hung one; well below what a controller tolerates without
// news, so that a hung modem ends the bridge (its link closed, the supervisor
// starting a fresh one) before the controller has long trusted a stale status.
const ACE_Time_Value probeLimit(10);

}  // namespace

int probeModemStatus(UISessionClientBase& session)
{
    std::string reply;
    std::string command = "alarm leds";
    session.sendCommand(command, reply, &probeLimit);
    return modemStatusFromReply(reply);
}

int modemStatusFromReply(std::string reply)
{
    std::replace(reply.begin(), reply.end(), ',', ' ');
    char word[7];   // one character more than "Green", so that a longer word never matches
    return std::sscanf(reply.c_str(), "%*s %6s", word) == 1 && std::strcmp(word, "Green") == 0;
}
