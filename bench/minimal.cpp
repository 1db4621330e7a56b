// bench-minimal: the floor of pointlink's footprint. It links what pointlink
// links (the session library, so ACE and the C++ library) and does the least
// of its work: one "alarm leds" exchange with the UI session server on port
// 6700 of "localhost". Exit status 0 when the exchange was made.
#include "UISessionClientBase.h"

#include <string>

int main()
{
    UISessionClientBase client(6700, "localhost", 0, 0);
    try {
        client.connect(6700, "localhost", nullptr);
        std::string reply;
        client.sendCommand("alarm leds", reply, nullptr);
    } catch (const NotConnectedException&) {
        return 1;
    }
    return 0;
}
