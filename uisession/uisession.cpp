// uisession: asks the modem's UI session server one command from a shell.
// See the usage text below and uisession(1).
#include "DecimalText.h"
#include "ServerDefaults.h"
#include "UISessionClientBase.h"

#include <cstdio>
#include <cstring>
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
    {'p', "PORT", "the server's port"},
    {'n', "NAME", "the name whose hash identifies this client (default: uisession)"},
    {'h', nullptr, "this text (also --help)"},
};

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
        std::fprintf(out, "  -%c %-6s %s\n", option.letter, option.value ? option.value : "", option.help);
    std::fputs("  --        ends the options: what follows is the command, even if it begins with -\n"
               "Options come before the command; their values may be joined (-p6700) or apart.\n"
               "Exit status: 0 done, 1 refused, 2 usage error, 3 server not reachable.\n",
               out);
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "uisession: %s\n", message.c_str());
    printUsage(stderr);
    return 2;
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
    int port = SessionServer::defaultPort;
    std::string name;
    std::string command;
};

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
        if (option->letter == 'a')
            request.host = value;
        else if (option->letter == 'p')
            request.port = decimalInt(value);   // atoi, as the target reads it
        else
            request.name = value;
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

    try {
        UISessionClientBase client(SessionServer::defaultPort, SessionServer::defaultHost, request.name, 0);
        client.connect(static_cast<u_short>(request.port), request.host, nullptr);
        // The status from the exchange's outcome, not from the printed text: a
        // successful reply may itself begin with "!".
        std::string reply;
        const bool success = client.sendCommand(request.command, reply, nullptr);
        std::printf("%s\n", markedReply(success, reply).c_str());
        return success ? 0 : 1;
    } catch (const NotConnectedException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
}
