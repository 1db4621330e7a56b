#pragma once

#include <string>

// What the simulator programs' command lines share.

// A TCP port in decimal, 0 to 65535; false for anything else.
bool readPort(const char* text, unsigned short& port);

// The whole of a file; throws std::runtime_error "cannot read PATH".
std::string fileText(const std::string& path);

// The time of day as log lines carry it: "HH:MM:SS.mmm".
std::string timeOfDay();
