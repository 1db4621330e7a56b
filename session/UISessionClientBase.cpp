#include "UISessionClientBase.h"

#include "DecimalText.h"
#include "ServerDefaults.h"
#include "SessionMessage.h"

#include <ace/ACE.h>
#include <ace/Get_Opt.h>
#include <ace/OS_NS_stdlib.h>
#include <ace/SOCK_Connector.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

namespace {

// A request is the header and the payload's buffers; a payload spread over
// more buffers than this is first joined into one.
constexpr int maxRequestBuffers = 16;

// A limit beyond this counts as this: the clock's arithmetic never overflows,
// and a wait of some thirty years is no limit in practice.
constexpr time_t longestLimitSeconds = time_t(1) << 30;

using Clock = std::chrono::steady_clock;

// A time limit as the moment when it runs out, counted from the making of the
// object; none for a null limit.
class Deadline {
public:
    explicit Deadline(const ACE_Time_Value* limit)
        : limited_(limit != nullptr), end_(Clock::now() + (limit ? durationOf(*limit) : Clock::duration::zero()))
    {
    }
    bool limited() const { return limited_; }
    // What is left of the limit, never less than nothing.
    std::chrono::microseconds left() const
    {
        return std::max(std::chrono::duration_cast<std::chrono::microseconds>(end_ - Clock::now()),
                        std::chrono::microseconds(0));
    }
    // The same as an ACE time value, for ACE's own waits.
    ACE_Time_Value leftAsTimeValue() const
    {
        const auto us = left().count();
        return ACE_Time_Value(time_t(us / 1000000), suseconds_t(us % 1000000));
    }
    // poll's wait: -1 without a limit, otherwise what is left in whole
    // milliseconds, rounded up so that a wait never ends before the limit
    // (and cut to what poll takes: a longer wait is made of several).
    int pollMs() const
    {
        if (!limited_)
            return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left()).count();
        return int(std::min<decltype(ms)>(ms, INT_MAX));
    }

private:
    static Clock::duration durationOf(const ACE_Time_Value& limit)
    {
        return std::chrono::seconds(std::min(limit.sec(), longestLimitSeconds)) +
               std::chrono::microseconds(limit.usec());
    }

    bool limited_;
    Clock::time_point end_;
};

// What moving octets through the socket came to.
enum class Transfer { Done, Failed, TimedOut };

// Waits until the socket is ready for the events (or has an error or end to
// report), or until the deadline.
Transfer awaitReady(ACE_HANDLE handle, short events, const Deadline& deadline)
{
    for (;;) {
        pollfd socket = {handle, events, 0};
        const int ready = poll(&socket, 1, deadline.pollMs());
        if (ready > 0)
            return Transfer::Done;
        if (ready == 0 && deadline.left().count() == 0)
            return Transfer::TimedOut;
        if (ready == 0)
            continue;
        if (errno != EINTR)
            return Transfer::Failed;
    }
}

// After a send or receive that moved nothing and set errno: Done to try
// again (at once after a signal, or once the socket is ready), or why not.
Transfer readyAgain(ACE_HANDLE handle, short events, const Deadline& deadline)
{
    if (errno == EINTR)
        return Transfer::Done;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return Transfer::Failed;
    return awaitReady(handle, events, deadline);
}

// Sends every octet of the buffers, resuming after a partial send, with one
// sendmsg in the usual case. MSG_NOSIGNAL keeps a peer that has reset the
// connection from ending the process with SIGPIPE: the send just fails.
Transfer sendAll(ACE_HANDLE handle, iovec* buffers, int count, const Deadline& deadline)
{
    while (count > 0) {
        msghdr message{};
        message.msg_iov = buffers;
        message.msg_iovlen = size_t(count);
        ssize_t sent = sendmsg(handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            const Transfer again = readyAgain(handle, POLLOUT, deadline);
            if (again != Transfer::Done)
                return again;
            continue;
        }
        while (count > 0 && size_t(sent) >= buffers->iov_len) {
            sent -= ssize_t(buffers->iov_len);
            ++buffers;
            --count;
        }
        if (count > 0) {
            buffers->iov_base = static_cast<char*>(buffers->iov_base) + sent;
            buffers->iov_len -= size_t(sent);
        }
    }
    return Transfer::Done;
}

// Receives exactly count octets. Every wait is for what is left of the one
// deadline, so that a server that trickles its reply is held to the same
// limit as one that sends nothing. Failed when the stream ends or breaks first.
// Without a limit, recv itself waits, one call as a rule. With one, octets
// that are not there yet (a reply's first, as a rule: awaitFirst) are waited
// for by poll first, which saves a recv that would find nothing.
Transfer receiveAll(ACE_HANDLE handle, char* into, size_t count, const Deadline& deadline, bool awaitFirst)
{
    if (awaitFirst && deadline.limited()) {
        const Transfer ready = awaitReady(handle, POLLIN, deadline);
        if (ready != Transfer::Done)
            return ready;
    }
    const int flags = deadline.limited() ? MSG_DONTWAIT : 0;
    while (count > 0) {
        const ssize_t received = recv(handle, into, count, flags);
        if (received > 0) {
            into += received;
            count -= size_t(received);
            continue;
        }
        if (received == 0)
            return Transfer::Failed;
        const Transfer again = readyAgain(handle, POLLIN, deadline);
        if (again != Transfer::Done)
            return again;
    }
    return Transfer::Done;
}

// The host's addresses with the port: its IPv4 addresses first, in the
// resolver's order, then its IPv6 ones. Where /etc/hosts names "localhost"
// for both 127.0.0.1 and ::1, the resolver puts ::1 first, and a server that
// listens on IPv4 only would never be reached. Resolved with getaddrinfo, not
// ACE_INET_Addr, which prints its own diagnostics when a name does not
// resolve: the client writes nothing. Empty when the name does not resolve.
std::vector<ACE_INET_Addr> serverAddresses(u_short port, const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<ACE_INET_Addr> addresses;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    // Released also when a push_back throws.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> release(found, &freeaddrinfo);
    for (int family : {AF_INET, AF_INET6}) {
        for (const addrinfo* a = found; a; a = a->ai_next) {
            if (a->ai_family != family)
                continue;
            ACE_INET_Addr address;
            address.set_addr(a->ai_addr, int(a->ai_addrlen));
            address.set_port_number(port);
            addresses.push_back(address);
        }
    }
    return addresses;
}

// The first of the addresses, or the port alone when there is none.
ACE_INET_Addr firstAddress(const std::vector<ACE_INET_Addr>& addresses, u_short port)
{
    if (!addresses.empty())
        return addresses.front();
    ACE_INET_Addr none;
    none.set_port_number(port);
    return none;
}

Transfer sendFrame(ACE_SOCK_Stream& stream, SessionFrame::HeaderStream& header,
                   SessionFrame::PayloadStream& payload, const Deadline& deadline)
{
    int blocks = 0;
    for (const ACE_Message_Block* b = payload.begin(); b != payload.end(); b = b->cont())
        ++blocks;
    if (blocks >= maxRequestBuffers && payload.consolidate() != 0)
        throw std::bad_alloc();

    iovec buffers[maxRequestBuffers];
    int count = 0;
    buffers[count++] = {header.begin()->rd_ptr(), SessionFrame::headerSize};
    for (const ACE_Message_Block* b = payload.begin(); b != payload.end(); b = b->cont())
        buffers[count++] = {b->rd_ptr(), b->length()};
    return sendAll(stream.get_handle(), buffers, count, deadline);
}

}  // namespace

UISessionClientBase::UISessionClientBase(u_short port, std::string host, ACE_INT32 clientId,
                                         ACE_INT32 clientTag)
    : clientId(clientId), clientTag(clientTag), serverAddr(firstAddress(serverAddresses(port, host), port))
{
}

UISessionClientBase::UISessionClientBase(u_short port, std::string host, std::string clientName,
                                         ACE_INT32 clientTag)
    : UISessionClientBase(port, std::move(host),
                          ACE_INT32(ACE::hash_pjw(clientName.c_str(), std::strlen(clientName.c_str()))),
                          clientTag)
{
}

UISessionClientBase::~UISessionClientBase()
{
    stream.close();
}

int UISessionClientBase::connect(u_short port, std::string host, const ACE_Time_Value* timeout)
{
    const std::vector<ACE_INET_Addr> addresses = serverAddresses(port, host.c_str());
    serverAddr = firstAddress(addresses, port);
    stream.close();
    // The time limit covers the attempts at all the addresses together.
    const Deadline deadline(timeout);
    ACE_SOCK_Connector connector;
    for (const ACE_INET_Addr& address : addresses) {
        ACE_Time_Value left;
        if (deadline.limited()) {
            left = deadline.leftAsTimeValue();
            // The first address is always tried, with what the limit allows (a
            // zero limit: a connection that completes at once).
            if (left == ACE_Time_Value::zero && &address != &addresses.front())
                break;
        }
        if (connector.connect(stream, address, deadline.limited() ? &left : nullptr, ACE_Addr::sap_any, 0, 0, 0, 0) == 0) {
            serverAddr = address;
            return 0;
        }
    }
    throw NotConnectedException();
}

int UISessionClientBase::connect(int argc, char* argv[])
{
    int port = SessionServer::defaultPort;
    std::string host = SessionServer::defaultHost;
    // ACE's defaults: the program name skipped, no error messages, options
    // taken wherever they stand.
    ACE_Get_Opt options(argc, argv, ACE_TEXT("a:p:"));
    for (int option; (option = options()) != EOF;) {
        if (option == 'a')
            host = options.opt_arg();
        else if (option == 'p')
            port = decimalInt(options.opt_arg());   // atoi, as the target reads it
    }
    return connect(static_cast<u_short>(port), host, nullptr);
}

std::string markedReply(bool success, const std::string& reply)
{
    return success ? reply : "!" + reply;
}

std::string UISessionClientBase::query(const std::string& command)
{
    std::string reply;
    const bool success = sendCommand(command, reply, nullptr);
    return markedReply(success, reply);
}

bool UISessionClientBase::sendCommand(std::string command, std::string& reply,
                                      const ACE_Time_Value* timeout)
{
    SessionMessage request;
    request.clientId = clientId;
    request.clientTag = clientTag;
    request.text = command.c_str();   // up to the first NUL

    SessionFrame::HeaderStream header(ACE_CDR::BYTE_ORDER_BIG_ENDIAN);
    SessionFrame::PayloadStream payload(ACE_CDR::BYTE_ORDER_BIG_ENDIAN);
    if (!SessionFrame::encode(request, header, payload))
        throw std::bad_alloc();
    const Transfer sent = sendFrame(stream, header, payload, Deadline(timeout));
    if (sent == Transfer::TimedOut) {
        // The server may hold part of the request: the connection cannot be
        // used any more.
        stream.close();
        throw NotConnectedException();
    }
    if (sent == Transfer::Failed)
        throw NotConnectedException();

    // The reply's limit counts from here, the request gone, and covers all of
    // it, the payload too: a server that hangs inside a reply holds the caller
    // no longer than one that never answers.
    const Deadline replyDeadline(timeout);
    bool timedOut = false, first = true;
    SessionMessage answer;
    const SessionFrame::ReplyOutcome outcome = SessionFrame::readReply(
        [&](char* into, size_t count) {
            // The header is waited for; the payload has come with it, as a rule.
            const Transfer received = receiveAll(stream.get_handle(), into, count, replyDeadline, first);
            first = false;
            timedOut = received == Transfer::TimedOut;
            return received == Transfer::Done;
        },
        answer);
    if (timedOut) {
        // The rest of the reply may still come and would be taken for the next
        // one: the connection cannot be used any more.
        stream.close();
        throw NotConnectedException();
    }
    switch (outcome) {
    case SessionFrame::ReplyOutcome::HeaderIncomplete:
        throw NotConnectedException();
    case SessionFrame::ReplyOutcome::TooLarge:
        // Its unread octets would be taken for the next reply: the connection
        // cannot be used any more.
        stream.close();
        throw NotConnectedException();
    case SessionFrame::ReplyOutcome::PayloadUnreadable:
        return false;
    case SessionFrame::ReplyOutcome::Undecodable:
    case SessionFrame::ReplyOutcome::Decoded:
        break;
    }
    // Undecodable leaves the record as new: an empty text, success 0.
    reply = answer.text.c_str();
    return outcome == SessionFrame::ReplyOutcome::Decoded && answer.success != 0;
}
