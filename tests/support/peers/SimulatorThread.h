#pragma once

#include "ModemSimulator.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The UI session simulator served from a thread of the test, on a free port of
// the loopback, with its log kept for the test to read and an input on which
// the test types directives, as a person does to modem-sim.
class SimulatorThread {
public:
    explicit SimulatorThread(ModemSimulator::Options options = portZero())
        : simulator_(std::move(options)), input_(makePipe()), thread_([this] {
              simulator_.run(input_[0], [this](const std::string& line) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  // Bounded, so that a long run's memory stays flat.
                  if (log_.size() == logLimit)
                      log_.pop_front();
                  log_.push_back(line);
                  logged_.notify_all();
              });
          })
    {
    }
    ~SimulatorThread()
    {
        simulator_.stop();
        thread_.join();
        close(input_[0]);
        close(input_[1]);
    }

    unsigned short port() const { return simulator_.port(); }
    // The last lines of the log, at most logLimit of them.
    static constexpr size_t logLimit = 1000;
    std::vector<std::string> log() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return {log_.begin(), log_.end()};
    }
    // A line on the simulator's input: "next" or a directive.
    void type(const std::string& line)
    {
        const std::string text = line + "\n";
        if (write(input_[1], text.data(), text.size()) != ssize_t(text.size()))
            throw std::runtime_error("cannot type to the simulator");
    }
    // Waits for a log line that contains the text; a safety limit guards
    // against a hang, it is no measurement.
    void awaitLine(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto has = [&] {
            for (const auto& line : log_)
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        };
        if (!logged_.wait_for(lock, std::chrono::seconds(60), has))
            throw std::runtime_error("the simulator never logged \"" + text + "\"");
    }

    static ModemSimulator::Options portZero()
    {
        ModemSimulator::Options options;
        options.port = 0;
        return options;
    }
    // Options whose script answers the first request with the directive.
    static ModemSimulator::Options firstAnswer(const std::string& directive)
    {
        ModemSimulator::Options options = portZero();
        options.script[1] = parseModemAction(directive);
        return options;
    }

private:
    static std::array<int, 2> makePipe()
    {
        std::array<int, 2> fds;
        if (pipe2(fds.data(), O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        return fds;
    }

    ModemSimulator simulator_;
    std::array<int, 2> input_;
    mutable std::mutex mutex_;
    std::condition_variable logged_;
    std::deque<std::string> log_;
    std::thread thread_;
};
