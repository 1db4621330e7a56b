// Fuzz target: the modem status that a reply to "alarm leds" gives.
#include "FuzzCheck.h"
#include "ModemProbe.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const int status = modemStatusFromReply(reply);
    FUZZ_CHECK(status == 0 || status == 1);
    if (status == 1)
        FUZZ_CHECK(reply.find("Green") != std::string::npos);
    return 0;
}
