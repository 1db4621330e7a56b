#include "TerminalJob.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The stand-in for the shell. A shell is the parent of its jobs, in their
// session but not in their group, and so keeps the group from being orphaned:
// in an orphaned group a read from the terminal in the background fails with
// EIO instead of stopping the reader with SIGTTIN. The job here is its own
// parent's child, outside the session, so the stand-in puts a process of its
// own into the job's group, then says so on `ready`. It waits for a word from
// the test, then gives the job's group the terminal, and ends when the test's
// side of the pipe closes. It and its process die with the job and keep none
// of the job's output open.
[[noreturn]] void shell(pid_t job, int control, int ready)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(1);
    close(2);
    setpgid(0, 0);
    const pid_t member = fork();
    if (member == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, job);
        for (;;)
            pause();
    }
    setpgid(member, job);
    (void)!write(ready, "r", 1);
    close(ready);
    char word;
    ssize_t n;
    while ((n = read(control, &word, 1)) != 0) {
        if (n == 1)
            tcsetpgrp(0, job);
        else if (errno != EINTR)
            break;
    }
    _exit(0);
}

}  // namespace

TerminalJob::TerminalJob(const std::string& program, const std::vector<std::string>& args)
{
    terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0)
        fail("pseudo-terminal");
    char name[64];
    if (ptsname_r(terminal_, name, sizeof name) != 0)
        fail("ptsname_r");
    if (pipe2(shellControl_, O_CLOEXEC) != 0)
        fail("pipe");
    const std::string terminalName = name;
    const int control = shellControl_[0], controlWriter = shellControl_[1];
    process_ = std::make_unique<Process>(program, args, std::vector<std::string>{}, [&] {
        // A session of its own, whose first terminal opened becomes its
        // controlling terminal, with the job's group in the foreground.
        setsid();
        const int tty = open(terminalName.c_str(), O_RDWR);
        if (tty < 0)
            _exit(126);
        dup2(tty, 0);
        close(tty);
        int ready[2];
        if (pipe(ready) != 0)
            _exit(126);
        const pid_t job = getpid();
        const pid_t standIn = fork();
        if (standIn == 0) {
            close(controlWriter);
            close(ready[0]);
            shell(job, control, ready[1]);
        }
        // Both sides set the group, so that it exists whichever runs first;
        // then the job's own group goes to the background.
        setpgid(standIn, standIn);
        tcsetpgrp(0, standIn);
        close(ready[1]);
        char word;
        while (read(ready[0], &word, 1) < 0 && errno == EINTR) {
        }
        close(ready[0]);
    });
    close(shellControl_[0]);
    shellControl_[0] = -1;
}

TerminalJob::~TerminalJob()
{
    process_.reset();
    for (int fd : {terminal_, shellControl_[0], shellControl_[1]})
        if (fd >= 0)
            close(fd);
}

void TerminalJob::type(const std::string& text)
{
    if (write(terminal_, text.data(), text.size()) != ssize_t(text.size()))
        fail("typing on the terminal");
}

void TerminalJob::foreground()
{
    if (write(shellControl_[1], "f", 1) != 1)
        fail("asking for the foreground");
}
