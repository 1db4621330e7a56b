#pragma once

#include "Process.h"

#include <memory>
#include <string>
#include <vector>

// A program of this project started as "program &" from an interactive shell
// starts it: its standard input is a pseudo-terminal that is its controlling
// terminal, and a stand-in for the shell, in a process group of its own, holds
// the terminal's foreground until foreground() hands it over, as fg does. Its
// output and its end are the Process's.
class TerminalJob {
public:
    TerminalJob(const std::string& program, const std::vector<std::string>& args);
    ~TerminalJob();
    TerminalJob(const TerminalJob&) = delete;
    TerminalJob& operator=(const TerminalJob&) = delete;

    Process& process() { return *process_; }
    // Text typed on the terminal.
    void type(const std::string& text);
    // Gives the job the terminal's foreground.
    void foreground();

private:
    int terminal_ = -1;                  // the pseudo-terminal's own side
    int shellControl_[2] = {-1, -1};     // foreground() writes to the stand-in here
    std::unique_ptr<Process> process_;
};
