#pragma once

#include <ace/Basic_Types.h>

// Where the modem's UI session server listens: the client's defaults, the
// bridge's session and the simulator that stands in for the server.
namespace SessionServer {

constexpr u_short defaultPort = 6700;
constexpr char defaultHost[] = "localhost";

}  // namespace SessionServer
