/*
 * Holds the argument checks, file reading, time stamp and messages that the simulator programs
 * share. The number readers report failure by their result, fileText() by an exception, and the
 * Program methods by an exit status to hand back: 0 for help, 1 for a failure, 2 for wrong usage.
 */
#include "CommandLine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <fstream>
#include <getopt.h>
#include <sstream>
#include <stdexcept>

bool readNumber(const char* text, unsigned long largest, unsigned long& number)
{
    char* end;
    // strtoul reports overflow through errno and leaves errno alone on success, so an old value
    // would otherwise look like an overflow.
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    // *end rejects trailing text such as "80x". number is left untouched on every failure.
    if (*text == '\0' || *end != '\0' || errno != 0 || value > largest)
        return false;
    number = value;
    return true;
}

bool readPort(const char* text, unsigned short& port)
{
    unsigned long value;
    if (!readNumber(text, 65535, value))
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

std::string fileText(const std::string& path)
{
    // A directory opens as a stream and reads as nothing: say so instead.
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw std::runtime_error("cannot read " + path + ": it is a directory");
    std::ifstream file(path);
    // A missing file gets here too: stat() fails for it, the directory test is passed over, and
    // the open sets errno.
    if (!file)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::stringstream text;
    text << file.rdbuf();
    if (file.bad())
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    return text.str();
}

std::string timeOfDay()
{
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    // "HH:MM:SS.mmm" is 12 characters; the room is for what the compiler
    // cannot rule out of the fields' types.
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  long(now.tv_usec / 1000));
    return text;
}

int Program::usageError(const std::string& message) const
{
    std::fprintf(stderr, "%s: %s\n%s", name, message.c_str(), usage);
    return 2;
}

int Program::otherOption(int answer, char* argv[]) const
{
    if (answer == 'h') {
        std::fputs(usage, stdout);
        return 0;
    }
    if (answer == ':')
        return usageError(std::string("option needs a value: ") + argv[optind - 1]);
    return usageError(std::string("unknown option: ") + argv[optind - 1]);
}

// Call this once getopt_long has returned -1, when optind is the index of the first argument that
// is no option. With argc 3 and optind 2, argv[2] is reported; with optind 3 nothing is left and
// the result is -1.
int Program::extraArgument(int argc, char* argv[]) const
{
    return optind < argc ? usageError(std::string("unexpected argument: ") + argv[optind]) : -1;
}

int Program::failure(const std::exception& e) const
{
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
}
