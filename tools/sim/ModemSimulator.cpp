/*
 * Serves framed requests over loopback TCP from a single poll loop in run(). Octets go from
 * serve() into the connection's buffer, answerWhole() cuts whole requests out of it, receive()
 * numbers them, and respond() sends, holds or closes as answerFor() decides. At most one request
 * is held at a time, in held_; while it is, no connection is read, and releaseHeld() answers it on
 * a typed line or when its delay runs out. The state has no lock: only stop() is meant for another
 * thread, and run() must have returned before the object is destroyed.
 */
#include "ModemSimulator.h"

#include "Sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

struct ModemSimulator::Connection {
    // Becomes -1 when respond() has closed the connection; the record must then go through drop().
    int fd;
    std::string frame;   // the request received so far, header first
};

namespace {

// Connections that may wait to be accepted.
constexpr int listenBacklog = 16;

// Puts text in quotes for the log and escapes quotes, backslashes and all octets outside printable
// ASCII, so that one event stays on one line: a line feed becomes \x0a. The loop variable is
// unsigned so that octets from 0x80 up compare and print as 128 to 255.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace

ModemSimulator::ModemSimulator(Options options) : options_(std::move(options))
{
    state_.leds = options_.leds;
    const bool v6Only = options_.family == Options::IPv6Only;
    const int firstFamily = v6Only ? AF_INET6 : AF_INET;
    int first = listenOnLoopback(firstFamily, options_.port, listenBacklog);
    if (first < 0)
        failWithErrno(std::string("cannot listen on ") + (v6Only ? "::1" : "127.0.0.1") + " port " +
             std::to_string(options_.port));
    listeners_.push_back(first);
    // With port 0 the system picks the port, so the number is read back here before the second
    // listener asks for the same one.
    port_ = boundPort(first);
    // "localhost" may resolve to ::1 first: answer there too, on the same port.
    if (options_.family == Options::Both) {
        int second = listenOnLoopback(AF_INET6, port_, listenBacklog);
        if (second >= 0)
            listeners_.push_back(second);
    }
    if (pipe2(wake_, O_CLOEXEC) != 0)
        failWithErrno("pipe");
}

ModemSimulator::~ModemSimulator()
{
    for (Connection* c : connections_) {
        close(c->fd);
        delete c;
    }
    for (int fd : listeners_)
        close(fd);
    close(wake_[0]);
    close(wake_[1]);
}

// Wakes the poll in run() through a pipe. The octet is never read, so a stop() that comes before
// run() still takes effect, and a later run() returns at once too.
void ModemSimulator::stop()
{
    char one = 1;
    (void)!write(wake_[1], &one, 1);
}

void ModemSimulator::run(int input, const std::function<void(const std::string&)>& log)
{
    log_ = log;
    TypedInput typed(input);
    log_("listening on port " + std::to_string(port_));
    for (;;) {
        // Built anew on each pass in a fixed order that the code below relies on: the wake pipe at
        // 0, the input at 1, the listeners from 2, then the connections.
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({typed.descriptor(), POLLIN, 0});   // poll skips a negative descriptor
        for (int fd : listeners_)
            fds.push_back({fd, POLLIN, 0});
        // A held request is answered first: until then nothing more is read.
        if (!held_)
            for (Connection* c : connections_)
                fds.push_back({c->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), typed.wait(msUntilDue())) < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno("poll");
        }
        if (fds[0].revents)
            return;
        if (fds[1].revents)
            readInput(typed);
        // Checked on every pass and not just when poll times out, as other events may wake the
        // loop when the moment has come.
        if (held_ && held_->due && Clock::now() >= *held_->due)
            releaseHeld();
        size_t i = 2;
        for (int fd : listeners_)
            if (fds[i++].revents)
                accept(fd);
        // i goes on where the listeners ended. The walk is over fds and not connections_, because
        // drop() erases from connections_; connections accepted in this pass are first polled in
        // the next one.
        for (; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            Connection* c = nullptr;
            for (Connection* candidate : connections_)
                if (candidate->fd == fds[i].fd)
                    c = candidate;
            if (c && !serve(*c))
                drop(c);
        }
    }
}

void ModemSimulator::accept(int listener)
{
    // Non-blocking, so that a recv() with nothing to read returns EAGAIN instead of stopping the
    // whole loop.
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    connections_.push_back(new Connection{fd, {}});
    log_("connection opened");
}

int ModemSimulator::msUntilDue() const
{
    if (!held_ || !held_->due)
        return -1;
    // Rounds up: 0.4 ms left becomes 1 ms. Rounding down would give 0 and make the loop spin until
    // the moment came. A moment already past gives 0, not a negative value, which poll would take
    // as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*held_->due - Clock::now()).count();
    return int(std::max<decltype(left)>(left, 0));
}

void ModemSimulator::readInput(TypedInput& input)
{
    input.read(inputBuffer_);
    // A delayed request is not the input's to release.
    auto release = [this] {
        if (held_ && !held_->due)
            releaseHeld();
    };
    size_t end;
    // Each line can release one request. In step mode, with two requests received together, "next"
    // twice answers both: the first release makes answerWhole() hold the second request before the
    // next line is handled.
    while ((end = inputBuffer_.find('\n')) != std::string::npos) {
        std::string line = trimmed(inputBuffer_.substr(0, end));
        inputBuffer_.erase(0, end + 1);
        if (line.empty())
            continue;
        try {
            if (line == "next") {
                release();
                continue;
            }
            ModemAction action = parseModemAction(line);
            if (action.kind == ModemAction::Leds) {
                state_.leds = action.text;
                log_("leds now " + quoted(action.text));
            } else {
                // Stored before release(), so that a held request is answered with this directive.
                // Another one typed before a request has used it replaces it.
                state_.typed = action;
                log_("next request: " + line);
            }
            release();
        } catch (const std::invalid_argument& e) {
            // A line that cannot be parsed releases nothing, so a mistyped directive leaves the
            // held request waiting.
            log_(std::string("ignored: ") + e.what());
        }
    }
}

bool ModemSimulator::serve(Connection& connection)
{
    char buffer[4096];
    ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    // 0 means that the client has closed its end. The result false makes run() drop the
    // connection, along with any partial request in its buffer.
    if (n <= 0)
        return false;
    connection.frame.append(buffer, size_t(n));
    return answerWhole(connection);
}

bool ModemSimulator::answerWhole(Connection& connection)
{
    // Several requests may arrive together; answer each whole one in turn.
    while (!held_ && connection.frame.size() >= SessionFrame::headerSize) {
        SessionMessage message;
        ACE_CDR::ULong payloadLength;
        const SessionFrame::ReplyOutcome outcome =
            SessionFrame::readReply(connection.frame.data(), connection.frame.size(), message, &payloadLength);
        if (outcome == SessionFrame::ReplyOutcome::TooLarge) {
            log_("request too large: " + std::to_string(payloadLength) + " octets");
            return false;
        }
        // A header that announces no payload is a whole frame, one that does
        // not decode; any other unreadable payload has yet to come.
        if (outcome == SessionFrame::ReplyOutcome::PayloadUnreadable && payloadLength != 0)
            return true;
        Request request = receive(message, outcome == SessionFrame::ReplyOutcome::Decoded);
        // Removed before the request is answered or held, so that answerWhole() starts at the next
        // request when releaseHeld() calls it again.
        connection.frame.erase(0, SessionFrame::headerSize + payloadLength);
        // Stepping comes before the delay: with both options set, no due time is stored and only
        // the input releases the request.
        if (options_.step) {
            held_ = Held{connection.fd, request, false, std::nullopt};
            return true;
        }
        if (options_.delayMs > 0) {
            held_ = Held{connection.fd, request, false, Clock::now() + std::chrono::milliseconds(options_.delayMs)};
            return true;
        }
        respond(connection, request, true);
        // respond() may have closed the connection. It may also have held the request, which ends
        // the loop through its condition.
        if (connection.fd < 0)
            return false;
    }
    return true;
}

ModemSimulator::Request ModemSimulator::receive(const SessionMessage& message, bool decoded)
{
    Request request;
    request.clientId = message.clientId;
    request.clientTag = message.clientTag;
    request.text = message.text.c_str();
    request.decoded = decoded;
    // One count runs across all connections and includes undecodable requests; the numbers in a
    // script refer to it.
    request.number = ++requests_;
    log_("request " + std::to_string(request.number) + " clientId=" + std::to_string(request.clientId) +
         " clientTag=" + std::to_string(request.clientTag) +
         (request.decoded ? " text=" + quoted(request.text) : " undecodable"));
    return request;
}

void ModemSimulator::releaseHeld()
{
    // Copied and cleared first: respond() may hold the same request again, and answerWhole() does
    // nothing while held_ is set.
    Held held = *held_;
    held_.reset();
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [&](const Connection* c) { return c->fd == held.fd; });
    if (found == connections_.end())
        return;
    Connection* connection = *found;
    // A stalled request has already used its script directive. Applying it again would stall the
    // request at each release, so it is answered without it.
    respond(*connection, held.request, !held.stalled);
    if (connection->fd < 0 || !answerWhole(*connection))
        drop(connection);
}

void ModemSimulator::drop(Connection* connection)
{
    // The descriptor is already closed when respond() ended the connection. Closing the number
    // twice could hit a descriptor opened since.
    if (connection->fd >= 0)
        close(connection->fd);
    connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
    delete connection;
    log_("connection closed");
}

void ModemSimulator::hold(Connection& connection, const Request& request)
{
    // Without a due time, so even with delayMs set a stall lasts until a line is typed.
    held_ = Held{connection.fd, request, true, std::nullopt};
    // Not "request N ...": that is how the log counts requests.
    log_("holding request " + std::to_string(request.number));
}

void ModemSimulator::respond(Connection& connection, const Request& request, bool scripted)
{
    auto found = options_.script.find(request.number);
    // Points into options_.script, which stays unchanged while the simulator runs.
    const ModemAction* directive = scripted && found != options_.script.end() ? &found->second : nullptr;
    SessionMessage asked;
    asked.clientId = request.clientId;
    asked.clientTag = request.clientTag;
    asked.text = request.text.c_str();
    const Answer answer = answerFor(asked, directive, options_.table, state_);
    switch (answer.kind) {
    case Answer::Frame:
    case Answer::Raw: {
        std::string octets = answer.octets;
        if (answer.kind == Answer::Frame) {
            const std::string frame = SessionFrame::frameOctets(answer.reply, options_.byteOrder);
            for (int i = 0; i < answer.copies; ++i)
                octets += frame;
            // A cut longer than the answer changes nothing. Two copies of a 40-octet frame make 80
            // octets; a cut after 10 leaves the first 10.
            octets.resize(std::min(octets.size(), answer.cutAfter));
        }
        // One send for the whole answer.
        sendAll(connection.fd, octets.data(), octets.size());
        if (answer.then == ModemAction::CloseAfter) {
            close(connection.fd);
            connection.fd = -1;
        } else if (answer.then == ModemAction::StallAfter) {
            // The octets are out already; on release respond() runs again without the script
            // directive, and that answer follows them on the same connection.
            hold(connection, request);
        }
        return;
    }
    case Answer::Hold:
        hold(connection, request);
        return;
    case Answer::Reset:
        closeWithReset(connection.fd);
        // The -1 tells answerWhole() and releaseHeld() that the connection is finished, and leads
        // to drop().
        connection.fd = -1;
        return;
    case Answer::Close:
        close(connection.fd);
        connection.fd = -1;
        return;
    }
}
