#pragma once

#include "Interface.h"   // setInterfaceUp, for the tests that use a namespace

#include <functional>
#include <string>

// Moves the calling process into a network namespace of its own, with only the
// loopback interface, brought up. Tests that bind the fixed port 6700 or create
// interfaces call it first, so that they can run in parallel and leave nothing
// behind. Needs root (CAP_SYS_ADMIN); throws std::runtime_error otherwise.
void enterPrivateNetworkNamespace();

// The interface's flags word (SIOCGIFFLAGS); throws std::runtime_error on failure.
short interfaceFlags(const char* name);

// Runs a shell command of the test's (ip, editcap, ...); throws
// std::runtime_error when it fails.
void runCommand(const std::string& command);

// Moves the calling process into a mount namespace of its own in which
// /etc/hosts holds the given text (a bind mount over the file), as a machine
// laid out that way has it; the processes it starts see the same. Needs root;
// throws std::runtime_error otherwise. Returns false, with nothing mounted,
// where the root is not a mount point (a chroot, as package builders make
// one): the mounts cannot be made private there, and a bind mount would
// reach the machine's own. The test then skips with privateHostsFileMissing.
bool usePrivateHostsFile(const std::string& text);
constexpr const char* privateHostsFileMissing =
    "the root is not a mount point here (a chroot?), so /etc/hosts cannot be replaced for this test alone";

// A second network namespace beside the caller's, joined to it by a veth
// pair: a machine elsewhere on a cable. Code that runs inside() opens its
// sockets there; they stay there when used from any thread.
class PeerNamespace {
public:
    // Addresses with their prefix, e.g. "10.9.0.1/24" here and "10.9.0.2/24" there.
    PeerNamespace(const std::string& localAddress, const std::string& peerAddress);
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;

    // Runs the function on a thread inside the namespace and waits for it.
    void inside(const std::function<void()>& function);
    // Takes the peer's end of the cable down: from then on nothing passes, and
    // the peer's sockets send neither FIN nor RST, as when a cable is pulled.
    void cut();

private:
    int namespaceFd_ = -1;
};

// For a test fixture: a member declared before those that open sockets, so
// that they open them in the fixture's own namespace.
struct PrivateNetworkNamespace {
    PrivateNetworkNamespace() { enterPrivateNetworkNamespace(); }
};
