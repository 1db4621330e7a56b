#pragma once

#include <cstdint>
#include <string>

// Reading what pointlink's peers send: the antenna controller's chunks and
// the UI session server's reply to "alarm leds".

// True, with the number, when the chunk's first word is exactly "a" and an
// unsigned decimal number follows it after white space ("%s %u"). Only the
// first command of a chunk counts; the chunk is a terminated text.
bool readIntervalCommand(const char* chunk, uint32_t& interval);

// The modem status that a reply to "alarm leds" gives: 1 when its second word,
// commas counting as blanks, is exactly "Green"; 0 otherwise.
int modemStatusFromReply(std::string reply);
