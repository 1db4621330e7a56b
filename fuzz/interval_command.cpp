// Fuzz target: the reading of an interval command from one chunk of the
// antenna controller's text, in the buffer that pointlink reads it into: at
// most 999 octets, zero-filled behind them.
#include "FuzzCheck.h"
#include "ControllerProtocol.h"

#include <cctype>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char chunk[1000];
    std::memset(chunk, 0, sizeof chunk);
    std::memcpy(chunk, data, size < sizeof chunk - 1 ? size : sizeof chunk - 1);

    uint32_t interval = 77;
    if (readIntervalCommand(chunk, interval)) {
        // The first word is "a" alone: after white space, an "a", then white space.
        const char* p = chunk;
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        FUZZ_CHECK(p[0] == 'a' && std::isspace(static_cast<unsigned char>(p[1])));
    } else {
        FUZZ_CHECK(interval == 77);
    }
    return 0;
}
