#include "TypedInput.h"

#include <algorithm>
#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace {

// How often a simulator in the background looks whether it has the terminal:
// soon enough after fg for a person, rare enough to cost nothing.
constexpr int foregroundCheckMs = 200;

}  // namespace

TypedInput::TypedInput(int fd) : fd_(fd), terminal_(fd >= 0 && isatty(fd)) {}

bool TypedInput::inBackground() const
{
    // A terminal that is not this process's controlling terminal has no
    // foreground for it (tcgetpgrp fails) and never stops it: it is read.
    if (!terminal_)
        return false;
    const pid_t foreground = tcgetpgrp(fd_);
    return foreground != -1 && foreground != getpgrp();
}

int TypedInput::descriptor()
{
    background_ = fd_ >= 0 && inBackground();
    return background_ ? -1 : fd_;
}

int TypedInput::wait(int wantedMs) const
{
    if (!background_)
        return wantedMs;
    return wantedMs < 0 ? foregroundCheckMs : std::min(wantedMs, foregroundCheckMs);
}

void TypedInput::read(std::string& text)
{
    // The terminal may have gone to another group since the poll.
    if (fd_ < 0 || inBackground())
        return;
    char buffer[512];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0)
        text.append(buffer, size_t(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        fd_ = -1;   // the end, or an input that cannot be read: no more lines come
}
