#pragma once

#include <string>

// Moves the calling process into a network namespace of its own, with only the
// loopback interface, brought up. Tests that bind the fixed port 6700 or create
// interfaces call it first, so that they can run in parallel and leave nothing
// behind. Needs root (CAP_SYS_ADMIN); throws std::runtime_error otherwise.
void enterPrivateNetworkNamespace();

// Brings the named interface up or down; throws std::runtime_error on failure.
void setInterfaceUp(const char* name, bool up);

// Moves the calling process into a mount namespace of its own in which
// /etc/hosts holds the given text (a bind mount over the file), as a machine
// laid out that way has it; the processes it starts see the same. Needs root;
// throws std::runtime_error otherwise.
void usePrivateHostsFile(const std::string& text);

// For a test fixture: a member declared before those that open sockets, so
// that they open them in the fixture's own namespace.
struct PrivateNetworkNamespace {
    PrivateNetworkNamespace() { enterPrivateNetworkNamespace(); }
};
