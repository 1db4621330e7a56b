#include "UISessionClientBase.h"

#include "SessionMessage.h"

#include <ace/ACE.h>
#include <ace/Get_Opt.h>
#include <ace/OS_NS_stdlib.h>
#include <ace/SOCK_Connector.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/socket.h>
#include <sys/uio.h>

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
    : clientId(clientId), clientTag(clientTag), serverAddr(port, host.c_str(), AF_UNSPEC)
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
    serverAddr = ACE_INET_Addr(port, host.c_str(), AF_UNSPEC);
    stream.close();
    ACE_SOCK_Connector connector;
    if (connector.connect(stream, serverAddr, timeout, ACE_Addr::sap_any, 0, 0, 0, 0) == -1)
        throw NotConnectedException();
    return 0;
}

int UISessionClientBase::connect(int argc, char* argv[])
{
    int port = 6700;
    std::string host = "localhost";
    // ACE's defaults: the program name skipped, no error messages, options
    // taken wherever they stand.
    ACE_Get_Opt options(argc, argv, ACE_TEXT("a:p:"));
    for (int option; (option = options()) != EOF;) {
        if (option == 'a')
            host = options.opt_arg();
        else if (option == 'p')
            port = ACE_OS::atoi(options.opt_arg());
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
