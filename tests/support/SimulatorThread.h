#pragma once

#include "ModemSimulator.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The UI session simulator served from a thread of the test, on a free port of
// the loopback, with its log kept for the test to read.
class SimulatorThread {
public:
    explicit SimulatorThread(ModemSimulator::Options options = portZero())
        : simulator_(std::move(options)), thread_([this] {
              simulator_.run(-1, [this](const std::string& line) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  log_.push_back(line);
              });
          })
    {
    }
    ~SimulatorThread()
    {
        simulator_.stop();
        thread_.join();
    }

    unsigned short port() const { return simulator_.port(); }
    std::vector<std::string> log() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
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
        options.script[1] = ModemSimulator::parseAction(directive);
        return options;
    }

private:
    ModemSimulator simulator_;
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::thread thread_;
};
