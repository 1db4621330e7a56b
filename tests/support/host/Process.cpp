/*
 * Starts a child program with its three standard streams on pipes, collects what it writes and
 * reports how it ended. The constructors lead to one that builds the command line, forks and keeps
 * the parent's pipe ends. Output then moves only through pump(), which appends to out_ and err_;
 * the line readers and wait() call it in a loop until a line, the end or a deadline comes. The
 * exit is recorded only by reap(), in status_, which stays negative until then and tells the other
 * methods whether pid_ still belongs to this child.
 */
#include "Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Only a hang waits this long: every test finishes far sooner.
constexpr auto safetyLimit = std::chrono::seconds(60);

// Splits at semicolons and drops empty pieces: "a;;b" pushes "a", finds nothing between positions
// 2 and 2, pushes "b", and ends with start at 5, past the size of 4.
std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            words.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string Process::programPath(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    return std::string(TEST_PROGRAM_DIR) + "/" + program;
}

std::string Process::emulator()
{
    std::string words;
    for (const auto& word : splitList(TEST_EMULATOR))
        words += (words.empty() ? "" : " ") + word;
    return words;
}

Process::Process(const std::string& program, const std::vector<std::string>& args)
    : Process(program, args, {})
{
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& launcher)
    : Process(program, args, launcher, [] {})
{
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& launcher, const std::function<void()>& inChild)
{
    std::vector<std::string> command = launcher;
    for (const auto& word : splitList(TEST_EMULATOR))
        command.push_back(word);
    command.push_back(programPath(program));
    command.insert(command.end(), args.begin(), args.end());
    // argv points into the strings of command, so command must be complete by now and stay
    // unchanged until execvp().
    std::vector<char*> argv;
    for (auto& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Close-on-exec keeps these descriptors out of the started programs; the copies that dup2()
    // puts on 0, 1 and 2 lack the flag and survive. A stray copy of a write end would hold back
    // the end of file.
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        fail("pipe");
    pid_ = fork();
    if (pid_ < 0)
        fail("fork");
    if (pid_ == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // As a launcher starts it: the test's own disposition (below) would
        // be inherited and hide a death by SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        inChild();
        execvp(argv[0], argv.data());
        // Reached only when execvp() fails, so wait() then returns 127. _exit() skips the exit
        // handlers and buffered output copied from the test.
        _exit(127);
    }
    // The parent must drop the child's ends, or its own copies of the write ends would keep pump()
    // from ever seeing the output end.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in_ = inPipe[1];
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    // A process that has ended must not kill the test when the test writes to it.
    signal(SIGPIPE, SIG_IGN);
}

Process::~Process()
{
    // Once reaped, the pid may belong to another process, so the signal goes out only while
    // status_ is unset.
    if (status_ < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    for (int fd : {in_, outFd_, errFd_})
        if (fd >= 0)
            close(fd);
}

void Process::write(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0)
            fail("writing to the standard input of a test program");
        done += size_t(n);
    }
}

void Process::closeInput()
{
    // The program sees end of file on its input; the -1 keeps a second call and the destructor
    // from closing the number again.
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

bool Process::pump(int timeoutMs)
{
    // poll() skips negative descriptors and leaves their revents at 0, so a stream that has ended
    // needs no special case.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0)
        return false;
    if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
        fail("poll");
    char buffer[4096];
    int* fdOf[2] = {&outFd_, &errFd_};
    std::string* textOf[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // A hang-up can come without POLLIN; read() must still run then, since its 0 is what
        // closes the stream.
        if (*fdOf[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = read(*fdOf[i], buffer, sizeof buffer);
        if (n > 0) {
            textOf[i]->append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            close(*fdOf[i]);
            *fdOf[i] = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

// text refers to out_ or err_ itself, so what pump() appends shows up in the next search. With
// "ab\ncd" and *read at 0 it returns "ab" and moves *read to 3; "cd" is held back until its
// newline arrives.
std::string Process::nextLine(const std::string& text, size_t* read)
{
    auto deadline = std::chrono::steady_clock::now() + safetyLimit;
    for (;;) {
        size_t end = text.find('\n', *read);
        if (end != std::string::npos) {
            std::string line = text.substr(*read, end - *read);
            *read = end + 1;
            return line;
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no line within the safety limit; output: " + out_ +
                                     "; errors: " + err_);
        // pump() turns false only when both streams have ended, so one that is still open keeps
        // the wait going.
        if (!pump(100) && text.find('\n', *read) == std::string::npos)
            throw std::runtime_error("output ended; it was: " + out_ + "; errors: " + err_);
    }
}

std::string Process::readLine()
{
    return nextLine(out_, &outRead_);
}

std::string Process::readErrorLine()
{
    return nextLine(err_, &errRead_);
}

std::string Process::readLineContaining(const std::string& text)
{
    for (;;) {
        std::string line = readLine();
        if (line.find(text) != std::string::npos)
            return line;
    }
}

int Process::reap(int flags)
{
    int raw;
    pid_t r;
    do
        r = waitpid(pid_, &raw, flags);
    while (r < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child has not ended yet; status_ stays negative and callers try
    // again.
    if (r <= 0)
        return -1;
    // An end by SIGKILL (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

int Process::wait()
{
    return wait(safetyLimit);
}

int Process::wait(std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (status_ < 0) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("process did not end within the safety limit");
        // Emptying the pipes before each check lets a child blocked on a full pipe go on and reach
        // its end.
        pump(50);
        reap(WNOHANG);
    }
    // The same deadline covers this part. A descendant that inherited the pipes can hold them open
    // after the child itself has ended.
    while (pump(50)) {   // whatever is still in the pipes
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("output did not end within the safety limit");
    }
    return status_;
}

bool Process::running()
{
    if (status_ < 0)
        reap(WNOHANG);
    return status_ < 0;
}

char Process::state() const
{
    // The entry lasts until the process is reaped, so one that has ended but is not yet reaped
    // reads as 'Z'.
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return '?';
    // "PID (NAME) STATE ...": the name may hold blanks and parentheses.
    const size_t nameEnd = line.rfind(')');
    // The letter stands two past the last parenthesis: in "42 (a) b) S 1" that is position 8, and
    // 'S' is at 10.
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() ? line[nameEnd + 2] : '?';
}

long Process::syscallNumber() const
{
    std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
    long number = -1;
    // "running", or the number and the arguments.
    if (!(call >> number))
        return -1;
    return number;
}

void Process::kill(int signal)
{
    if (status_ < 0)
        ::kill(pid_, signal);
}
