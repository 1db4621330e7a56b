#include "CommandLine.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

bool readPort(const char* text, unsigned short& port)
{
    char* end;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
