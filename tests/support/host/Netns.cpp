#include "Netns.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}
}

void enterPrivateNetworkNamespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        fail("unshare(CLONE_NEWNET) (tests that need a network namespace run as root)");
    setInterfaceUp("lo", true);
}

bool usePrivateHostsFile(const std::string& text)
{
    if (unshare(CLONE_NEWNS) != 0)
        fail("unshare(CLONE_NEWNS) (tests that need a mount namespace run as root)");
    // Private, so that the bind mount stays inside this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        if (errno == EINVAL)
            return false;   // "/" is not a mount point
        fail("making the mounts private");
    }
    char path[] = "/tmp/hosts.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        fail("mkstemp");
    // Readable by everyone, as /etc/hosts is.
    const bool written = fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    // The mount holds the file; its name is not needed once mounted.
    const int mounted = written ? mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) : -1;
    int saved = errno;
    unlink(path);
    errno = saved;
    if (!written || mounted != 0)
        fail("bind-mounting a hosts file over /etc/hosts");
    return true;
}

void runCommand(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

short interfaceFlags(const char* name)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        fail("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const int rc = ioctl(fd, SIOCGIFFLAGS, &request);
    int saved = errno;
    close(fd);
    errno = saved;
    if (rc != 0)
        fail(std::string("flags of ") + name);
    return request.ifr_flags;
}

namespace {
// The two ends of the cable, named after this process so that tests in
// parallel never meet.
std::string localEnd()
{
    return "pl" + std::to_string(getpid()) + "a";
}
std::string peerEnd()
{
    return "pl" + std::to_string(getpid()) + "b";
}
}  // namespace

PeerNamespace::PeerNamespace(const std::string& localAddress, const std::string& peerAddress)
{
    std::string error;
    // A thread's network namespace is its own: the thread that makes one
    // leaves the rest of the process where it is.
    std::thread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        namespaceFd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        try {
            setInterfaceUp("lo", true);
            // Made from inside, with the other end moved to the process's
            // main thread's namespace (its pid names it).
            runCommand("ip link add " + peerEnd() + " type veth peer name " + localEnd() + " netns " +
                std::to_string(getpid()));
            runCommand("ip addr add " + peerAddress + " dev " + peerEnd() + " && ip link set " + peerEnd() + " up");
        } catch (const std::exception& e) {
            error = e.what();
        }
    }).join();
    if (!error.empty())
        throw std::runtime_error(error);
    runCommand("ip addr add " + localAddress + " dev " + localEnd() + " && ip link set " + localEnd() + " up");
}

PeerNamespace::~PeerNamespace()
{
    if (namespaceFd_ >= 0)
        close(namespaceFd_);
}

void PeerNamespace::inside(const std::function<void()>& function)
{
    std::exception_ptr failure;
    std::thread([&] {
        try {
            if (setns(namespaceFd_, CLONE_NEWNET) != 0)
                fail("setns");
            function();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure)
        std::rethrow_exception(failure);
}

void PeerNamespace::cut()
{
    inside([] { runCommand("ip link set " + peerEnd() + " down"); });
}
