#pragma once

#include <cstddef>
#include <string>

// The socket work that both simulators share.

// Throws std::runtime_error "WHAT: " and the text of errno.
[[noreturn]] void failWithErrno(const std::string& what);

// A TCP listener with SO_REUSEADDR on the address (a struct in_addr for
// AF_INET, in6_addr for AF_INET6, which listens on IPv6 alone) and port, with
// room for `backlog` connections waiting; -1 with errno set when it cannot
// listen.
int listenOn(int family, const void* address, unsigned short port, int backlog);

// Listens on the loopback address of one family; -1 when the machine lacks it.
int listenOnLoopback(int family, unsigned short port, int backlog);

// The port a listener is bound to.
unsigned short boundPort(int fd);

// Sends every octet, waiting for room on a non-blocking socket; a peer that
// has gone ends the sending quietly (its connection ends at its next read).
void sendAll(int fd, const char* data, size_t size);

// Closes the connection with a reset (RST) instead of an orderly close.
void closeWithReset(int fd);
