// uisession: asks the modem's UI session server one command from a shell.
// See the usage text below and uisession(1).
#include "ServerDefaults.h"
#include "UISessionClientBase.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char usage[] =
    "Usage: uisession [-a HOST] [-p PORT] [-n NAME] [--] COMMAND WORDS...\n"
    "Sends the words, joined by blanks, as one command to the UI session server\n"
    "(port 6700 of localhost unless -a/-p say otherwise) and prints the reply;\n"
    "a refused command's reply is printed with a leading \"!\".\n"
    "  -a HOST   the server's host name or address\n"
    "  -p PORT   the server's port\n"
    "  -n NAME   the name whose hash identifies this client (default: uisession)\n"
    "  --        ends the options: what follows is the command, even if it begins with -\n"
    "Options come before the command; their values may be joined (-p6700) or apart.\n"
    "Exit status: 0 done, 1 refused, 2 usage error, 3 server not reachable.\n";

int usageError(const char* message)
{
    std::fprintf(stderr, "uisession: %s\n%s", message, usage);
    return 2;
}

const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string name = baseName(argv[0]);
    // The options for the client's own connect(): the program name, then -a
    // and -p as they were given. -n is this program's alone, and the command
    // words are kept away from the option parser, so that a word such as
    // "-p" in a command is never taken for an option.
    std::vector<char*> connectArguments = {argv[0]};
    int i = 1;
    for (; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument[0] != '-' || argument[1] == '\0')
            break;
        const char letter = argument[1];
        if (letter != 'a' && letter != 'p' && letter != 'n')
            return usageError((std::string("unknown option: ") + argument).c_str());
        char* value = argument[2] != '\0' ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : nullptr);
        if (!value)
            return usageError((std::string("option needs a value: ") + argument).c_str());
        if (letter == 'n') {
            name = value;
        } else {
            static char optionA[] = "-a", optionP[] = "-p";
            connectArguments.push_back(letter == 'a' ? optionA : optionP);
            connectArguments.push_back(value);
        }
    }
    if (i >= argc)
        return usageError("no command given");
    std::string command = argv[i];
    for (++i; i < argc; ++i)
        command += std::string(" ") + argv[i];

    try {
        UISessionClientBase client(SessionServer::defaultPort, SessionServer::defaultHost, name, 0);
        client.connect(int(connectArguments.size()), connectArguments.data());
        // The status from the exchange's outcome, not from the printed text: a
        // successful reply may itself begin with "!".
        std::string reply;
        const bool success = client.sendCommand(command, reply, nullptr);
        std::printf("%s\n", markedReply(success, reply).c_str());
        return success ? 0 : 1;
    } catch (const NotConnectedException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
}
