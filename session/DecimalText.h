#pragma once

#include <cstdint>

// Decimal numbers in text from peers and command lines, read as the target's
// 32-bit C library reads them, so that a development machine, whose long has
// 64 bits, gives the same values as the controller.

// As atoi reads it: leading white space, an optional sign, decimal digits up
// to the first other character; 0 without digits. A value beyond the 32-bit
// range stays at its bound (2147483647 or -2147483648).
int32_t decimalInt(const char* text);

// As scanf's "%u" reads a number at the start of the text (after white space):
// an optional sign, then at least one digit. A negative number wraps around
// 2^32 ("-1" is 4294967295); a magnitude beyond 32 bits, either sign, stays at
// 4294967295. False when no digit follows; the value is then untouched.
bool decimalUInt32(const char* text, uint32_t& value);
