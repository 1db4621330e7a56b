// pointlink: links the modem to a stabilised antenna's controller. It connects
// to the controller, identifies the modem in one line, then asks the modem's UI
// session server for its alarm LEDs once a cycle and reports the modem status
// in status lines: every so many cycles, as the controller asks, and at once
// when it changes.
#include "ControllerProtocol.h"
#include "DecimalText.h"
#include "ModemProbe.h"
#include "ServerDefaults.h"
#include "UISessionClientBase.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int cycleTimeoutMs = 1000;   // the cycle's wait for the controller

// A controller that vanishes (power cut, cable pulled) sends neither FIN nor
// RST. Keep-alive probes after 10 s of silence, 5 s apart, and a 30 s limit on
// unacknowledged data end such a link within about 35 s, whether status lines
// flow or not, so that a supervisor starts a fresh pointlink.
const int keepAliveIdleSeconds = 10;
const int keepAliveIntervalSeconds = 5;
const int keepAliveProbes = 3;
const unsigned int userTimeoutMs = 30000;

// One read from the controller; the last octet stays zero so that the chunk is
// always a terminated text.
constexpr size_t receiveBufferSize = 1000;

// The one session client of the process: made before the program starts, its
// destruction after the program's end closes the connection.
UISessionClientBase sessionClient(SessionServer::defaultPort, SessionServer::defaultHost, 0, 0);

sockaddr_in controllerAddress(const char* address, const char* port)
{
    sockaddr_in controller;
    std::memset(&controller, 0, sizeof controller);
    controller.sin_family = AF_INET;
    // atoi as the target reads it, cut to the low 16 bits.
    controller.sin_port = htons(static_cast<uint16_t>(decimalInt(port)));
    // A dotted IPv4 address; anything else gives 255.255.255.255, which cannot be reached.
    controller.sin_addr.s_addr = inet_addr(address);
    return controller;
}

// Descriptors 0, 1 and 2 left closed by the launcher are opened on /dev/null
// before any socket exists, so that no socket becomes standard error and no
// message goes to a peer.
void openStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            return;
}

void watchForVanishedController(int socket)
{
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveIdleSeconds, sizeof keepAliveIdleSeconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveIntervalSeconds, sizeof keepAliveIntervalSeconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &keepAliveProbes, sizeof keepAliveProbes);
    setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// What one cycle's wait for the controller gave.
enum class ControllerWait { Nothing, Readable, Exception, Failed };

// Waits at most a second for the controller. poll has no limit on the
// descriptor's number, as select's fd_set has (1024). Readable and exceptional
// as select tells them: urgent data is the exception; data, a close or an
// error make the socket readable.
ControllerWait awaitController(int socket)
{
    pollfd controller = {socket, POLLIN | POLLPRI, 0};
    if (poll(&controller, 1, cycleTimeoutMs) < 0)
        return ControllerWait::Failed;
    if (controller.revents & POLLPRI)
        return ControllerWait::Exception;
    if (controller.revents & (POLLIN | POLLHUP | POLLERR))
        return ControllerWait::Readable;
    return ControllerWait::Nothing;
}

// Reads one chunk from the controller and applies its interval command;
// false when the controller has closed the link. A failed read carries no
// command.
bool readControllerChunk(int socket, Reporting& reporting)
{
    char buffer[receiveBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    if (recv(socket, buffer, sizeof buffer - 1, 0) == 0)
        return false;
    reporting.apply(buffer);
    return true;
}

// Runs cycles until the controller ends the link (0) or select fails (-1):
// wait, read, probe, report.
int runCycles(int controllerSocket)
{
    Reporting reporting;
    for (;;) {
        const ControllerWait wait = awaitController(controllerSocket);
        if (wait == ControllerWait::Failed) {
            std::fputs("select error\n", stderr);
            return -1;
        }
        if (wait == ControllerWait::Exception) {
            std::fputs("Exception close\n", stderr);
            return 0;
        }
        if (wait == ControllerWait::Readable && !readControllerChunk(controllerSocket, reporting)) {
            std::fputs("Client close\n", stderr);
            return 0;
        }
        const int status = probeModemStatus(sessionClient);
        if (reporting.due(status))
            sendStatusLine(controllerSocket, status);
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    openStandardStreams();
    // A disposition, not a handler: a message to a standard error whose
    // reader has gone fails quietly instead of killing the process, so that
    // its supervisor sees the exit status.
    std::signal(SIGPIPE, SIG_IGN);
    // Opened first; a failed open shows as a failed connection to the controller.
    int controllerSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (argc < 3) {
        std::printf("Usage: pointlink <ip addr> <port>\n");
        return -1;
    }
    try {
        sessionClient.connect(SessionServer::defaultPort, SessionServer::defaultHost, nullptr);
    } catch (const NotConnectedException&) {
        return 1;
    }
    sockaddr_in controller = controllerAddress(argv[1], argv[2]);
    if (connect(controllerSocket, reinterpret_cast<sockaddr*>(&controller), sizeof controller) < 0) {
        std::fprintf(stderr, "Cannot connect to %s:%s\n", argv[1], argv[2]);
        return -1;
    }
    watchForVanishedController(controllerSocket);
    sendIdentificationLine(controllerSocket);
    try {
        return runCycles(controllerSocket);
    } catch (const NotConnectedException&) {
        std::fputs("Session close\n", stderr);
        return 1;
    } catch (const std::bad_alloc&) {
        // A reply too large for the memory left ends the session as a lost one does.
        std::fputs("Session close: out of memory\n", stderr);
        return 1;
    }
}
