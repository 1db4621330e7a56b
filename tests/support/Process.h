#pragma once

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

    // Waits for the end of the process while collecting its output; returns
    // the exit status, or 128 + the signal number when a signal ended it.
    int wait();
    bool running();
    void kill(int signal);

    // All that it wrote (after wait(), the whole of it).
    const std::string& output() const { return out_; }
    const std::string& errors() const { return err_; }

    static std::string programPath(const std::string& program);

private:
    bool pump(int timeoutMs);   // reads what is there; false when both outputs ended
    int reap(int flags);

    pid_t pid_ = -1;
    int in_ = -1, outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    size_t outRead_ = 0;        // how much of out_ readLine() has handed out
    int status_ = -1;
};
