#include "ControllerProtocol.h"

#include "DecimalText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {
// The longest line sent is the identification line, 18 characters.
constexpr size_t lineBufferSize = 32;
}

const char identification[] = "Verimond Z-Tarn";

ssize_t sendLine(int socket, const char* tag, const char* text)
{
    char line[lineBufferSize];
    int length = std::snprintf(line, sizeof line, "%s %s\n", tag, text);
    if (length < 0)
        return -1;
    // Once the socket reports room for writing, it has room for a whole line,
    // so no line goes out in part.
    pollfd room = {socket, POLLOUT, 0};
    if (poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT)) {
        errno = EAGAIN;
        return -1;
    }
    return send(socket, line, std::min(size_t(length), sizeof line - 1), MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t sendIdentificationLine(int socket)
{
    return sendLine(socket, "I", identification);
}

namespace {
void formatStatus(char (&text)[16], int status)
{
    std::snprintf(text, sizeof text, "%d 1", status);
}
}

ssize_t sendStatusLine(int socket, int status)
{
    char text[16];
    formatStatus(text, status);
    return sendLine(socket, "L", text);
}

std::string statusLine(int status)
{
    char text[16];
    formatStatus(text, status);
    return std::string("L ") + text;
}

bool readIntervalCommand(const char* chunk, uint32_t& interval)
{
    char word[3];   // two characters read, so that "ab" is never taken for "a"
    int end = 0;
    // The number as "%u" reads it on the target, also where long has 64 bits.
    return std::sscanf(chunk, "%2s%n", word, &end) == 1 && std::strcmp(word, "a") == 0
           && decimalUInt32(chunk + end, interval);
}

void Reporting::apply(const char* chunk)
{
    if (readIntervalCommand(chunk, interval_))
        cyclesSinceReport_ = 0;
}

bool Reporting::due(int status)
{
    ++cyclesSinceReport_;
    const bool intervalOver = interval_ != 0 && cyclesSinceReport_ >= interval_;
    const bool due = intervalOver || status != lastStatus_;
    if (due)
        cyclesSinceReport_ = 0;
    lastStatus_ = status;
    return due;
}
