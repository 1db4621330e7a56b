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
#include <cstring>
#include <netdb.h>
#include <memory>
#include <new>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

namespace {

// A request is the header and the payload's buffers; a payload spread over
// more buffers than this is first joined into one.
constexpr int maxRequestBuffers = 16;

// Sends every octet of the buffers, resuming after a partial send, with one
// sendmsg in the usual case. MSG_NOSIGNAL keeps a peer that has reset the
// connection from ending the process with SIGPIPE: the send just fails.
// Returns 0, or -1 on failure or when the timeout passes while waiting.
int sendAll(ACE_HANDLE handle, iovec* buffers, int count, const ACE_Time_Value* timeout)
{
    while (count > 0) {
        if (timeout && ACE::handle_write_ready(handle, timeout) <= 0)
            return -1;
        msghdr message{};
        message.msg_iov = buffers;
        message.msg_iovlen = size_t(count);
        ssize_t sent = sendmsg(handle, &message, MSG_NOSIGNAL | (timeout ? MSG_DONTWAIT : 0));
        if (sent < 0) {
            if (errno == EINTR || (timeout && (errno == EAGAIN || errno == EWOULDBLOCK)))
                continue;
            return -1;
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
    return 0;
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

int sendFrame(ACE_SOCK_Stream& stream, SessionFrame::HeaderStream& header,
              SessionFrame::PayloadStream& payload, const ACE_Time_Value* timeout)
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
    return sendAll(stream.get_handle(), buffers, count, timeout);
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
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + (timeout ? std::chrono::seconds(timeout->sec()) + std::chrono::microseconds(timeout->usec())
                                  : Clock::duration::zero());
    ACE_SOCK_Connector connector;
    for (const ACE_INET_Addr& address : addresses) {
        ACE_Time_Value left;
        if (timeout) {
            auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            // The first address is always tried, with what the limit allows (a
            // zero limit: a connection that completes at once).
            if (remaining.count() <= 0 && &address != &addresses.front())
                break;
            remaining = std::max(remaining, std::chrono::microseconds(0));
            left.set(time_t(remaining.count() / 1000000), suseconds_t(remaining.count() % 1000000));
        }
        if (connector.connect(stream, address, timeout ? &left : nullptr, ACE_Addr::sap_any, 0, 0, 0, 0) == 0) {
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

std::string UISessionClientBase::query(const std::string& command)
{
    std::string reply;
    if (sendCommand(command, reply, nullptr))
        return reply;
    return "!" + reply;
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
    if (sendFrame(stream, header, payload, timeout) == -1)
        throw NotConnectedException();

    SessionMessage answer;
    const SessionFrame::ReplyOutcome outcome = SessionFrame::readReply(
        [&](char* into, size_t count, bool header) {
            // The payload is waited for without limit, whatever the timeout.
            return stream.recv_n(into, count, header ? timeout : nullptr) == ssize_t(count);
        },
        answer);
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
