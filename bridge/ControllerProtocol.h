#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// The bridge's side of the antenna controller's protocol: the lines it sends,
// the interval command it reads and the rule that says when a status line is
// due.

// The modem's name in the identification line.
extern const char identification[];

// Sends "tag text\n" in one send that never blocks the cycle: a controller
// that stops reading must not stop the probes. A line that does not fit in the
// socket's buffer now is dropped, as a failed send is (-1, errno EAGAIN);
// otherwise returns what send returns. MSG_NOSIGNAL: a controller that has
// reset the connection must not end the process; the closed link shows in a
// later read.
ssize_t sendLine(int socket, const char* tag, const char* text);
// The identification line, "I Verimond Z-Tarn".
ssize_t sendIdentificationLine(int socket);
// The status line "L STATUS 1", as sendLine sends it.
ssize_t sendStatusLine(int socket, int status);
// The text of a status line, without its line feed.
std::string statusLine(int status);

// True, with the number, when the chunk's first word is exactly "a" and an
// unsigned decimal number follows it after white space ("%s %u"). Only the
// first command of a chunk counts; the chunk is a terminated text.
bool readIntervalCommand(const char* chunk, uint32_t& interval);

// The reporting rule: a status line in the first cycle, whenever the status
// differs from the previous cycle's, and every `interval` cycles, counting
// from the last status line; the controller sets the interval (1 at start,
// 0: only on changes) with the interval command.
class Reporting {
public:
    // Applies the chunk's interval command, if it has one; the count restarts.
    void apply(const char* chunk);
    // Counts a cycle whose probe gave the status; true when its status line
    // is due, and the count then restarts.
    bool due(int status);

private:
    uint32_t cyclesSinceReport_ = 0;
    uint32_t interval_ = 1;
    int lastStatus_ = 99;   // no probe gives 99, so the first cycle reports
};
