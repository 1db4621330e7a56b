/*
 * Plays the antenna controller's end of a TCP link to a bridge, listening on one address and
 * serving one connection at a time. After accept() succeeds, readLine() assembles lines from the
 * received chunks, while perform() turns a typed directive into text, urgent data, a close or a
 * reset and returns a description for the log. connection_ is -1 whenever there is no link.
 */
#include "AntennaController.h"

#include "Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Turns a backslash followed by n into a line feed, so one typed line can carry several. Other
// backslashes, including one at the very end, are kept.
std::string unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The text after a directive's word: "/close a" gives "a", "/close" "".
std::string argumentOf(const std::string& directive, const std::string& word)
{
    return directive.size() > word.size() ? directive.substr(word.size() + 1) : "";
}

// The word must end the directive or be followed by a space, so "/closed" does not count as
// "/close".
bool hasWord(const std::string& directive, const std::string& word)
{
    return directive == word || directive.rfind(word + " ", 0) == 0;
}
}

AntennaController::AntennaController(const std::string& address, unsigned short port)
{
    in_addr listened;
    if (inet_pton(AF_INET, address.c_str(), &listened) != 1)
        throw std::runtime_error("not a dotted IPv4 address: " + address);
    listener_ = listenOn(AF_INET, &listened, port, 1);   // one bridge
    if (listener_ < 0)
        failWithErrno("cannot listen on " + address + " port " + std::to_string(port));
    // Read back from the socket because port 0 leaves the choice to the kernel.
    port_ = boundPort(listener_);
}

AntennaController::~AntennaController()
{
    if (connection_ >= 0)
        ::close(connection_);
    ::close(listener_);
}

bool AntennaController::accept(int timeoutMs)
{
    pollfd p{listener_, POLLIN, 0};
    // A timeout and a failed or interrupted poll both count as no connection.
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

bool AntennaController::readLine(std::string& line, int timeoutMs)
{
    for (;;) {
        // Lines already received are served before the socket is looked at, so they can still be
        // read after the link has ended.
        size_t end = received_.find('\n');
        if (end != std::string::npos) {
            line = received_.substr(0, end);
            received_.erase(0, end + 1);
            return true;
        }
        if (ended_ || connection_ < 0)
            return false;
        pollfd p{connection_, POLLIN, 0};
        // The timeout applies to each wait and starts again after every chunk, so a line that
        // arrives in pieces may take longer in total.
        int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[4096];
        ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // The next pass finds no line feed and returns false; an unfinished last line is not
            // handed out.
            ended_ = true;
            continue;
        }
        received_.append(buffer, size_t(n));
        acknowledgeAtOnce();
    }
}

// The bridge's socket holds back a small line while its previous one is not
// yet acknowledged (Nagle), and a delayed acknowledgement would hold the next
// status line for tens of milliseconds. Acknowledging what has been read at
// once lets every line leave the bridge the moment it is sent.
void AntennaController::acknowledgeAtOnce()
{
    int on = 1;
    setsockopt(connection_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would kill the
// process. A partial send is treated as a failure too.
void AntennaController::send(const std::string& text)
{
    // One call, so that the bridge sees the text as one chunk.
    if (::send(connection_, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
        failWithErrno("sending to the bridge");
}

// The letters repeat after z, so 28 octets end in "zab". There is no line feed, which leaves the
// bridge with an unfinished line.
void AntennaController::flood(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += char('a' + i % 26);
    send(text);
}

void AntennaController::sendUrgent(char octet)
{
    if (::send(connection_, &octet, 1, MSG_OOB | MSG_NOSIGNAL) != 1)
        failWithErrno("sending urgent data to the bridge");
}

void AntennaController::close()
{
    ::close(connection_);
    // Keeps the destructor from closing a descriptor number that may since belong to something
    // else, and makes readLine() return false once its stored lines are used up.
    connection_ = -1;
}

void AntennaController::reset()
{
    closeWithReset(connection_);
    connection_ = -1;
}

std::string AntennaController::perform(const std::string& directive)
{
    if (hasWord(directive, "/close") || hasWord(directive, "/reset")) {
        // Both words are six characters long, so one cut serves for either.
        const std::string word = directive.substr(0, 6);
        const std::string text = argumentOf(directive, word);
        std::string said;
        if (!text.empty()) {
            send(unescaped(text));
            said = "> " + text + " (no line feed), then ";
        }
        if (word == "/close") {
            close();
            return said + "closed the link";
        }
        reset();
        return said + "reset the link";
    }
    if (directive == "/urgent") {
        sendUrgent();
        return "> urgent data";
    }
    if (hasWord(directive, "/flood")) {
        // A missing or non-numeric count is read as 0, and then no text is sent.
        const size_t count = std::strtoul(argumentOf(directive, "/flood").c_str(), nullptr, 10);
        flood(count);
        return "> " + std::to_string(count) + " octets of text";
    }
    if (hasWord(directive, "/raw")) {
        send(unescaped(argumentOf(directive, "/raw")));
        return "> " + argumentOf(directive, "/raw") + " (no line feed)";
    }
    // Anything not matched above is sent as a line, even "/urgent now", since "/urgent" is
    // compared whole. The log text keeps the typed form, so an escaped line feed does not split
    // it.
    send(unescaped(directive) + "\n");
    return "> " + directive;
}
