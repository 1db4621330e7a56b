#include "ModemSimulator.h"

#include "SessionMessage.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

struct ModemSimulator::Connection {
    int fd;
    std::string frame;   // the request received so far, header first
};

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string trimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

std::string hexOctets(const std::string& hex)
{
    std::string octets, digits;
    for (char c : hex) {
        if (isspace(static_cast<unsigned char>(c)))
            continue;
        if (!isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("not a hexadecimal digit: " + std::string(1, c));
        digits += c;
    }
    if (digits.size() % 2)
        throw std::invalid_argument("odd number of hexadecimal digits");
    for (size_t i = 0; i < digits.size(); i += 2)
        octets += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    return octets;
}

// Listens on the loopback address of one family; -1 when the machine lacks it.
int listenOn(int family, unsigned short port)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_loopback;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        length = sizeof *in6;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

unsigned short boundPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

void sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, -1);
            continue;
        }
        if (n <= 0)
            return;   // the client has gone; its connection ends at its next read
        data += n;
        size -= size_t(n);
    }
}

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

ModemSimulator::Action ModemSimulator::parseAction(const std::string& line)
{
    std::string text = trimmed(line);
    std::string word = text.substr(0, text.find(' '));
    std::string rest = word.size() < text.size() ? trimmed(text.substr(word.size())) : "";
    Action action;
    if (word == "leds") {
        action.kind = Action::Leds;
        action.text = rest;
    } else if (word == "reply") {
        action.kind = Action::Reply;
        size_t end = 0;
        try {
            action.success = ACE_CDR::ULong(std::stoul(rest, &end, 0));
        } catch (const std::exception&) {
            throw std::invalid_argument("reply wants a success number, then the text: " + line);
        }
        action.text = end < rest.size() ? rest.substr(end + (rest[end] == ' ')) : "";
    } else if (word == "raw") {
        action.kind = Action::Raw;
        std::string hex = rest;
        const size_t last = rest.rfind(' ');
        const std::string lastWord = last == std::string::npos ? rest : rest.substr(last + 1);
        if (lastWord == "close" || lastWord == "stall") {
            action.then = lastWord == "close" ? Action::CloseAfter : Action::StallAfter;
            hex = last == std::string::npos ? "" : rest.substr(0, last);
        }
        action.text = hexOctets(hex);
    } else if (word == "close" && rest.empty()) {
        action.kind = Action::Close;
    } else if (word == "reset" && rest.empty()) {
        action.kind = Action::Reset;
    } else if (word == "stall" && rest.empty()) {
        action.kind = Action::Stall;
    } else if (word == "twice" && rest.empty()) {
        action.kind = Action::Twice;
    } else {
        throw std::invalid_argument("unknown directive: " + line);
    }
    return action;
}

std::map<unsigned long, ModemSimulator::Action> ModemSimulator::parseScript(const std::string& text)
{
    std::map<unsigned long, Action> script;
    std::istringstream lines(text);
    std::string line;
    for (unsigned lineNumber = 1; std::getline(lines, line); ++lineNumber) {
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        size_t end = 0;
        unsigned long request = 0;
        try {
            request = std::stoul(line, &end);
        } catch (const std::exception&) {
        }
        if (end == 0 || request == 0)
            throw std::invalid_argument("line " + std::to_string(lineNumber) +
                                        ": wants a request number from 1, then a directive");
        try {
            script[request] = parseAction(line.substr(end));
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("line " + std::to_string(lineNumber) + ": " + e.what());
        }
    }
    return script;
}

std::map<std::string, ModemSimulator::Action> ModemSimulator::parseTable(const std::string& text)
{
    std::map<std::string, Action> table;
    std::istringstream lines(text);
    std::string line;
    for (unsigned lineNumber = 1; std::getline(lines, line); ++lineNumber) {
        if (trimmed(line).empty() || trimmed(line)[0] == '#')
            continue;
        size_t first = line.find('|');
        size_t second = first == std::string::npos ? first : line.find('|', first + 1);
        if (second == std::string::npos)
            throw std::invalid_argument("line " + std::to_string(lineNumber) + ": wants COMMAND | SUCCESS | REPLY");
        Action answer;
        answer.kind = Action::Reply;
        try {
            answer.success = ACE_CDR::ULong(std::stoul(trimmed(line.substr(first + 1, second - first - 1)), nullptr, 0));
        } catch (const std::exception&) {
            throw std::invalid_argument("line " + std::to_string(lineNumber) + ": SUCCESS is a number");
        }
        answer.text = trimmed(line.substr(second + 1));
        table[trimmed(line.substr(0, first))] = answer;
    }
    return table;
}

ModemSimulator::ModemSimulator(Options options) : options_(std::move(options))
{
    const bool v6Only = options_.family == Options::IPv6Only;
    const int firstFamily = v6Only ? AF_INET6 : AF_INET;
    int first = listenOn(firstFamily, options_.port);
    if (first < 0)
        fail(std::string("cannot listen on ") + (v6Only ? "::1" : "127.0.0.1") + " port " +
             std::to_string(options_.port));
    listeners_.push_back(first);
    port_ = boundPort(first);
    // "localhost" may resolve to ::1 first: answer there too, on the same port.
    if (options_.family == Options::Both) {
        int second = listenOn(AF_INET6, port_);
        if (second >= 0)
            listeners_.push_back(second);
    }
    if (pipe2(wake_, O_CLOEXEC) != 0)
        fail("pipe");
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

void ModemSimulator::stop()
{
    char one = 1;
    (void)!write(wake_[1], &one, 1);
}

void ModemSimulator::run(int input, const std::function<void(const std::string&)>& log)
{
    log_ = log;
    log_("listening on port " + std::to_string(port_));
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({input, POLLIN, 0});   // poll skips a negative descriptor
        for (int fd : listeners_)
            fds.push_back({fd, POLLIN, 0});
        // A held request is answered first: until then nothing more is read.
        if (!held_)
            for (Connection* c : connections_)
                fds.push_back({c->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (fds[0].revents)
            return;
        if (fds[1].revents) {
            readInput(input);
            if (fds[1].revents & (POLLHUP | POLLERR) && !(fds[1].revents & POLLIN))
                input = -1;
        }
        size_t i = 2;
        for (int fd : listeners_)
            if (fds[i++].revents)
                accept(fd);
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
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    connections_.push_back(new Connection{fd, {}});
    log_("connection opened");
}

void ModemSimulator::readInput(int input)
{
    char buffer[512];
    ssize_t n = read(input, buffer, sizeof buffer);
    if (n <= 0)
        return;
    inputBuffer_.append(buffer, size_t(n));
    size_t end;
    while ((end = inputBuffer_.find('\n')) != std::string::npos) {
        std::string line = trimmed(inputBuffer_.substr(0, end));
        inputBuffer_.erase(0, end + 1);
        if (line.empty())
            continue;
        try {
            if (line == "next") {
                if (held_)
                    releaseHeld();
                continue;
            }
            Action action = parseAction(line);
            if (action.kind == Action::Leds) {
                options_.leds = action.text;
                log_("leds now " + quoted(action.text));
            } else {
                typed_ = action;
                log_("next request: " + line);
            }
            if (held_)
                releaseHeld();
        } catch (const std::invalid_argument& e) {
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
    if (n <= 0)
        return false;
    connection.frame.append(buffer, size_t(n));
    return answerWhole(connection);
}

bool ModemSimulator::answerWhole(Connection& connection)
{
    // Several requests may arrive together; answer each whole one in turn.
    while (!held_ && connection.frame.size() >= SessionFrame::headerSize) {
        ACE_Message_Block header(SessionFrame::headerSize);
        header.copy(connection.frame.data(), SessionFrame::headerSize);
        int byteOrder;
        ACE_CDR::ULong payloadLength;
        SessionFrame::decodeHeader(header, byteOrder, payloadLength);
        if (payloadLength > SessionFrame::maxPayloadLength) {
            log_("request too large: " + std::to_string(payloadLength) + " octets");
            return false;
        }
        size_t size = SessionFrame::headerSize + payloadLength;
        if (connection.frame.size() < size)
            return true;
        Request request = receive(connection.frame.substr(0, size));
        connection.frame.erase(0, size);
        if (options_.step) {
            held_ = Held{connection.fd, request, false};
            return true;
        }
        respond(connection, request, true);
        if (connection.fd < 0)
            return false;
    }
    return true;
}

ModemSimulator::Request ModemSimulator::receive(const std::string& frame)
{
    ACE_Message_Block block(frame.size() + 16);
    block.copy(frame.data(), frame.size());
    int byteOrder;
    ACE_CDR::ULong payloadLength;
    SessionFrame::decodeHeader(block, byteOrder, payloadLength);
    Request request;
    request.decoded = SessionFrame::decodePayload(block, byteOrder, request.message);
    request.number = ++requests_;
    log_("request " + std::to_string(request.number) + " clientId=" + std::to_string(request.message.clientId) +
         " clientTag=" + std::to_string(request.message.clientTag) +
         (request.decoded ? " text=" + quoted(request.message.text.c_str()) : " undecodable"));
    return request;
}

void ModemSimulator::releaseHeld()
{
    Held held = *held_;
    held_.reset();
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [&](const Connection* c) { return c->fd == held.fd; });
    if (found == connections_.end())
        return;
    Connection* connection = *found;
    respond(*connection, held.request, !held.stalled);
    if (connection->fd < 0 || !answerWhole(*connection))
        drop(connection);
}

void ModemSimulator::drop(Connection* connection)
{
    if (connection->fd >= 0)
        close(connection->fd);
    connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
    delete connection;
    log_("connection closed");
}

void ModemSimulator::hold(Connection& connection, const Request& request)
{
    held_ = Held{connection.fd, request, true};
    // Not "request N ...": that is how the log counts requests.
    log_("holding request " + std::to_string(request.number));
}

void ModemSimulator::respond(Connection& connection, const Request& request, bool scripted)
{
    const std::string text = request.message.text.c_str();
    std::optional<Action> action;
    auto found = options_.script.find(request.number);
    if (scripted && found != options_.script.end())
        action = found->second;
    if (typed_) {
        action = typed_;
        typed_.reset();
    }
    // Leds and Twice change how the request is answered, not what answers it.
    int replies = 1;
    if (action && (action->kind == Action::Leds || action->kind == Action::Twice)) {
        if (action->kind == Action::Leds)
            options_.leds = action->text;
        else
            replies = 2;
        action.reset();
    }

    SessionMessage reply;
    reply.clientId = request.message.clientId;
    reply.clientTag = request.message.clientTag;
    auto listed = options_.table.find(text);
    if (!action && text != "alarm leds" && listed != options_.table.end())
        action = listed->second;
    if (!action) {
        if (text == "alarm leds") {
            reply.text = options_.leds.c_str();
            reply.success = 1;
        } else {
            reply.text = ("unknown command: " + text).c_str();
            reply.success = 0;
        }
    } else {
        switch (action->kind) {
        case Action::Reply:
            reply.text = action->text.c_str();
            reply.success = action->success;
            break;
        case Action::Raw:
            sendAll(connection.fd, action->text.data(), action->text.size());
            if (action->then == Action::CloseAfter) {
                close(connection.fd);
                connection.fd = -1;
            } else if (action->then == Action::StallAfter) {
                hold(connection, request);
            }
            return;
        case Action::Stall:
            hold(connection, request);
            return;
        case Action::Reset: {
            linger abort{1, 0};   // closing with a zero linger time sends a reset
            setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
            [[fallthrough]];
        case Action::Close:
            close(connection.fd);
            connection.fd = -1;
            return;
        case Action::Leds:
        case Action::Twice:
            break;
        }
    }
    // One send for the whole frame.
    const std::string frame = SessionFrame::frameOctets(reply, options_.byteOrder);
    for (int i = 0; i < replies; ++i)
        sendAll(connection.fd, frame.data(), frame.size());
}
