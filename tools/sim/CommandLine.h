#pragma once

#include <exception>
#include <string>

// What the simulator programs' command lines share.

// A decimal number from 0 to largest; false for anything else.
bool readNumber(const char* text, unsigned long largest, unsigned long& number);
// A TCP port in decimal, 0 to 65535; false for anything else.
bool readPort(const char* text, unsigned short& port);

// The whole of a file; throws std::runtime_error "cannot read PATH".
std::string fileText(const std::string& path);

// The time of day as log lines carry it: "HH:MM:SS.mmm".
std::string timeOfDay();

// A simulator program's name and usage text, for the messages that both
// programs give alike.
struct Program {
    const char* name;
    const char* usage;

    // "NAME: MESSAGE" and the usage text on standard error; returns 2.
    int usageError(const std::string& message) const;
    // What getopt_long answered that is no option of the program's own (with
    // opterr 0 and ':' first in the option string): 'h' prints the usage text
    // on standard output and gives 0; a missing value or an unknown option is
    // a usage error.
    int otherOption(int answer, char* argv[]) const;
    // A usage error for the first argument after the options, or -1 when
    // there is none.
    int extraArgument(int argc, char* argv[]) const;
    // "NAME: WHAT" on standard error; returns 1.
    int failure(const std::exception& e) const;
};
