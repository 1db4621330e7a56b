// uisession: asks the modem's UI session server one command from a shell.
// See the usage text below and uisession(1).
#include "ServerDefaults.h"
#include "UISessionClientBase.h"

#include <ace/OS_NS_sys_time.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>

namespace {

// The options, once: the parser reads this table and the usage text lists it.
struct Option {
    char letter;
    const char* value;   // the name of its value, or null for a flag
    const char* help;
};

const Option optionTable[] = {
    {'a', "HOST", "the server's host name or address"},
    {'p', "PORT", "the server's port, 1 to 65535"},
    {'n', "NAME", "the name whose hash identifies this client (default: uisession)"},
    {'t', "SECONDS", "a limit on the whole exchange, connecting included (default: none)"},
    {'h', nullptr, "this text (also --help)"},
};

// The exit statuses, each said once: the usage text and the program use these.
enum Status { done = 0, refused = 1, usageStatus = 2, unreachable = 3, timedOut = 4 };

void printUsage(FILE* out)
{
    std::fputs("Usage: uisession", out);
    for (const Option& option : optionTable)
        if (option.value)
            std::fprintf(out, " [-%c %s]", option.letter, option.value);
    std::fputs(" [--] COMMAND WORDS...\n"
               "Sends the words, joined by blanks, as one command to the UI session server\n"
               "(port 6700 of localhost unless -a/-p say otherwise) and prints the reply;\n"
               "a refused command's reply is printed with a leading \"!\".\n",
               out);
    for (const Option& option : optionTable)
        std::fprintf(out, "  -%c %-7s %s\n", option.letter, option.value ? option.value : "", option.help);
    std::fputs("  --         ends the options: what follows is the command, even if it begins with -\n"
               "Options come before the command; their values may be joined (-p6700) or apart.\n"
               "Exit status: 0 done, 1 refused, 2 usage error, 3 server not reachable or the\n"
               "exchange broke, 4 no whole answer within the -t limit.\n",
               out);
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "uisession: %s\n", message.c_str());
    printUsage(stderr);
    return usageStatus;
}

const Option* findOption(char letter)
{
    for (const Option& option : optionTable)
        if (option.letter == letter)
            return &option;
    return nullptr;
}

const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

struct Request {
    std::string host = SessionServer::defaultHost;
    u_short port = SessionServer::defaultPort;
    double limitSeconds = 0;   // 0: none
    std::string name;
    std::string command;
};

// A port: decimal digits only, 1 to 65535.
bool readPort(const char* text, u_short& port)
{
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (!std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || errno || value == 0 || value > 65535)
        return false;
    port = static_cast<u_short>(value);
    return true;
}

// A time limit: a positive number of seconds up to a day.
bool readSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text, &end);
    return end != text && *end == '\0' && seconds > 0 && seconds <= 86400;
}

enum class Parsed { Request, Help, Error };

// Options first, up to "--", a lone "-" or the first word that is no option:
// from there on every argument is a command word, so that a word such as "-p"
// in a command is never taken for an option.
Parsed parseArguments(int argc, char* argv[], Request& request, std::string& error)
{
    int i = 1;
    for (; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(argument, "--help") == 0)
            return Parsed::Help;
        if (argument[0] != '-' || argument[1] == '\0')
            break;
        const Option* option = findOption(argument[1]);
        if (!option || (!option->value && argument[2] != '\0')) {
            error = std::string("unknown option: ") + argument;
            return Parsed::Error;
        }
        if (option->letter == 'h')
            return Parsed::Help;
        const char* value = argument[2] != '\0' ? argument + 2 : (i + 1 < argc ? argv[++i] : nullptr);
        if (!value) {
            error = std::string("option needs a value: ") + argument;
            return Parsed::Error;
        }
        if (option->letter == 'a') {
            request.host = value;
        } else if (option->letter == 'p') {
            if (!readPort(value, request.port)) {
                error = std::string("not a port (1 to 65535): ") + value;
                return Parsed::Error;
            }
        } else if (option->letter == 't') {
            if (!readSeconds(value, request.limitSeconds)) {
                error = std::string("not a number of seconds (up to a day): ") + value;
                return Parsed::Error;
            }
        } else {
            request.name = value;
        }
    }
    if (i >= argc) {
        error = "no command given";
        return Parsed::Error;
    }
    request.command = argv[i];
    for (++i; i < argc; ++i)
        request.command += std::string(" ") + argv[i];
    return Parsed::Request;
}

// Why a host name cannot be used, or empty when it resolves.
std::string whyUnresolved(const std::string& host)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
    return status == 0 ? "" : gai_strerror(status);
}

// The -t limit: what is left of it for each step of the exchange.
class Deadline {
public:
    explicit Deadline(double seconds) : limited_(seconds > 0)
    {
        ACE_Time_Value limit;
        limit.set(seconds);   // fractions kept (the constructor would take whole seconds)
        end_ = ACE_OS::gettimeofday() + limit;
    }
    // Null (no limit), or left filled with what remains (nothing, once passed).
    const ACE_Time_Value* left(ACE_Time_Value& left) const
    {
        if (!limited_)
            return nullptr;
        ACE_Time_Value now = ACE_OS::gettimeofday();
        left = now < end_ ? end_ - now : ACE_Time_Value::zero;
        return &left;
    }
    bool passed() const { return limited_ && ACE_OS::gettimeofday() >= end_; }

private:
    bool limited_;
    ACE_Time_Value end_;
};

}  // namespace

int main(int argc, char* argv[])
{
    Request request;
    request.name = baseName(argv[0]);
    std::string error;
    switch (parseArguments(argc, argv, request, error)) {
    case Parsed::Help:
        printUsage(stdout);
        return 0;
    case Parsed::Error:
        return usageError(error);
    case Parsed::Request:
        break;
    }

    // A name that does not resolve is said as such, before any connection.
    std::string unresolved = whyUnresolved(request.host);
    if (!unresolved.empty()) {
        std::fprintf(stderr, "uisession: cannot reach %s: %s\n", request.host.c_str(), unresolved.c_str());
        return unreachable;
    }
    Deadline deadline(request.limitSeconds);
    try {
        UISessionClientBase client(SessionServer::defaultPort, SessionServer::defaultHost, request.name, 0);
        ACE_Time_Value left;
        client.connect(request.port, request.host, deadline.left(left));
        // The status from the exchange's outcome, not from the printed text: a
        // successful reply may itself begin with "!".
        std::string reply;
        const bool success = client.sendCommand(request.command, reply, deadline.left(left));
        std::printf("%s\n", markedReply(success, reply).c_str());
        return success ? done : refused;
    } catch (const NotConnectedException& e) {
        int why = errno;
        if (deadline.passed() || (request.limitSeconds > 0 && (why == ETIME || why == ETIMEDOUT))) {
            std::fprintf(stderr, "uisession: %s: no whole answer from %s port %u within %g s\n", e.what(),
                         request.host.c_str(), unsigned(request.port), request.limitSeconds);
            return timedOut;
        }
        std::fprintf(stderr, "uisession: %s: %s port %u%s%s\n", e.what(), request.host.c_str(),
                     unsigned(request.port), why ? ", " : "", why ? std::strerror(why) : "");
        return unreachable;
    }
}
