#pragma once

#include <cstddef>
#include <cstdint>

// Numbers written into and read from runs of octets in a stated byte order,
// as the frames and files that tests and fuzzers build or check carry them.
// Header only, with no test framework: the fuzz targets use it too.

// Appends the number's low `width` octets, most significant first.
template <typename Octets>
void putBigEndian(Octets& out, uint32_t value, int width = 4)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<typename Octets::value_type>((value >> (8 * i)) & 0xff));
}

// Appends the number's low `width` octets, least significant first.
template <typename Octets>
void putLittleEndian(Octets& out, uint32_t value, int width = 4)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<typename Octets::value_type>((value >> (8 * i)) & 0xff));
}

// The four octets at `at`, most significant first.
inline uint32_t bigEndian32(const unsigned char* at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// The four octets at `at`, least significant first.
inline uint32_t littleEndian32(const unsigned char* at)
{
    return uint32_t(at[3]) << 24 | uint32_t(at[2]) << 16 | uint32_t(at[1]) << 8 | at[0];
}

// The four octets from `offset` of a container, most significant first; the
// container's at() checks that they are there.
template <typename Octets>
uint32_t bigEndian32At(const Octets& octets, size_t offset)
{
    const unsigned char at[4] = {static_cast<unsigned char>(octets.at(offset)),
                                 static_cast<unsigned char>(octets.at(offset + 1)),
                                 static_cast<unsigned char>(octets.at(offset + 2)),
                                 static_cast<unsigned char>(octets.at(offset + 3))};
    return bigEndian32(at);
}
