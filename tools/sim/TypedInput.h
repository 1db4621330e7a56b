#pragma once

#include <string>

// Where a simulator reads the lines that a person types: standard input, or a
// test's pipe. It is read until its end (a read of 0: /dev/null, a file, a
// closed pipe), which ends the reading, not the program. A terminal is read
// only while this process is in its foreground process group, so that a
// simulator started with & from an interactive shell is never stopped by
// SIGTTIN; brought to the foreground (fg), it reads what was typed.
class TypedInput {
public:
    explicit TypedInput(int fd);   // -1: no input

    // The descriptor to poll for input now, or -1 when there is none to read
    // now. Called before every poll: it looks at the terminal's foreground.
    int descriptor();
    // The poll's wait in milliseconds (-1: none) as the input allows it: while
    // a terminal is in another group's hands, the foreground is looked at
    // again this often.
    int wait(int wantedMs) const;
    // Reads what has come (after a poll that saw the descriptor ready) and
    // appends it to the text.
    void read(std::string& text);

private:
    bool inBackground() const;

    int fd_;
    bool terminal_;
    bool background_ = false;
};
