#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program of this project started by a test, with its standard input, output
// and error on pipes. Programs built for another machine are started under the
// emulator that the build names. Every wait is bounded by a generous safety
// limit that only a hang reaches; it is a guard, never a measurement.
class Process {
public:
    // Starts a program of this project's build (its name in the build's
    // program folder) with the given arguments.
    Process(const std::string& program, const std::vector<std::string>& args);
    // The same, started through a launcher: its words come before the program
    // and before the emulator, so that for instance setpriv and its options
    // start the program as another user.
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& launcher);
    // The same with a step of the caller's, run in the new process just
    // before the program starts, its standard streams already on the pipes:
    // another standard input, another session or process group.
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& launcher, const std::function<void()>& inChild);
    ~Process();   // kills the process if it still runs, and reaps it
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    void write(const std::string& text);    // to its standard input
    void closeInput();

    // Next line of its standard output, without the line end. Throws
    // std::runtime_error when the output ends or the safety limit passes.
    std::string readLine();
    // Reads output lines until one contains the text; returns that line.
    std::string readLineContaining(const std::string& text);
    // Next line of its standard error, the same way.
    std::string readErrorLine();

    // Waits for the end of the process while collecting its output; returns
    // the exit status, or 128 + the signal number when a signal ended it.
    int wait();
    // The same with a safety limit of the caller's, for an end that the
    // kernel's own timers bring about.
    int wait(std::chrono::seconds limit);
    bool running();
    void kill(int signal);
    // The kernel's letter for the state of the process (/proc/PID/stat):
    // 'R' running, 'S' asleep in a wait, 'T' stopped, ...; '?' when it has ended.
    char state() const;
    // The number of the system call it is in, blocked or stopped
    // (/proc/PID/syscall, the host's numbers); -1 when it runs or has ended.
    long syscallNumber() const;

    // All that it wrote (after wait(), the whole of it).
    const std::string& output() const { return out_; }
    const std::string& errors() const { return err_; }

    // Where the program of that name is; a name with a slash in it is taken as
    // the path of a program file already (a copy with other owner or modes).
    static std::string programPath(const std::string& program);
    // The emulator command that starts this build's programs, words separated
    // by blanks; empty when they run natively.
    static std::string emulator();

private:
    bool pump(int timeoutMs);   // reads what is there; false when both outputs ended
    int reap(int flags);
    // Next line of text from position *read on, pumping as needed.
    std::string nextLine(const std::string& text, size_t* read);

    pid_t pid_ = -1;
    int in_ = -1, outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    size_t outRead_ = 0;        // how much of out_ readLine() has handed out
    size_t errRead_ = 0;        // how much of err_ readErrorLine() has handed out
    int status_ = -1;
};
