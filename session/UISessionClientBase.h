#pragma once

#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <stdexcept>
#include <string>

// Raised when the UI session server cannot be reached or an exchange with it
// breaks. The base is private, so that a handler for std::runtime_error or
// std::exception does not take it for an ordinary error; what() still reads
// "Not Connected".
class NotConnectedException : private std::runtime_error {
public:
    NotConnectedException() : std::runtime_error("Not Connected") {}
    using std::runtime_error::what;
};

// Client of the modem's UI session server: sends one text command at a time
// and receives the reply text and the server's verdict. Transport failures
// raise NotConnectedException; a refused command is a false result. Writes
// nothing to any output. One thread at a time.
class UISessionClientBase {
public:
    // Does not connect: the host is resolved now, the connection made by connect().
    UISessionClientBase(u_short port, std::string host, ACE_INT32 clientId, ACE_INT32 clientTag);
    // The same, with clientId the PJW hash (ACE::hash_pjw) of the name up to
    // its first NUL, so that the server can tell programs apart by name.
    UISessionClientBase(u_short port, std::string host, std::string clientName, ACE_INT32 clientTag);
    virtual ~UISessionClientBase();   // closes the connection

    UISessionClientBase(const UISessionClientBase&) = delete;
    UISessionClientBase& operator=(const UISessionClientBase&) = delete;

    // Makes (port, host) the server address, drops any earlier connection and
    // connects; a null timeout waits as long as the system does. Returns 0, or
    // raises NotConnectedException.
    int connect(u_short port, std::string host, const ACE_Time_Value* timeout);

    // Connects to the server that a program's command line names: -a HOST and
    // -p PORT (the value joined or as the next argument, anywhere among the
    // arguments; the last one counts), otherwise port 6700 of "localhost".
    // Other arguments are passed over; argv may be reordered, options first.
    int connect(int argc, char* argv[]);

    // Sends the command (up to its first NUL), waits for the reply and puts its
    // text into reply. True when the server reports success. A non-null
    // timeout limits the send, and then the whole reply, header and payload,
    // counted from the moment the request has gone; running out of time breaks
    // the exchange: the connection is closed and NotConnectedException raised
    // (connect() again to go on). Null means no limit.
    bool sendCommand(std::string command, std::string& reply, const ACE_Time_Value* timeout);

    // Sends the command and returns the reply text, with a "!" in front when
    // the command failed. A successful reply that itself begins with "!"
    // cannot be told from a failure by its text.
    std::string query(const std::string& command);

private:
    ACE_INT32 clientId;
    ACE_INT32 clientTag;
    ACE_INET_Addr serverAddr;
    ACE_SOCK_Stream stream;
};

// The text that query() gives for an exchange's outcome: the reply text, with
// a "!" in front when the command failed.
std::string markedReply(bool success, const std::string& reply);
