/*
 * Steps a bridge process by the simulator's request log: seen_ counts the requests logged so far,
 * and lines_ files what the controller received under that count. When a new request shows, the
 * lines that have arrived are filed under the old count before it goes up, and only then is the
 * probe released. startModemSim and startPointlink come before any stepping, since both process
 * pointers are null until then.
 */
#include "BridgeHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace {
// A guard against a bridge that never connects; reached only by a fault.
constexpr int acceptLimitMs = 60000;
}

BridgeHarness::BridgeHarness()
{
    // A socket belongs to the namespace it is created in, so this comes before the controller
    // opens its own.
    enterPrivateNetworkNamespace();
    controller_ = std::make_unique<AntennaController>("127.0.0.1", 0);
}

BridgeHarness::~BridgeHarness()
{
    pointlink_.reset();
    modemSim_.reset();
    if (!scriptPath_.empty())
        unlink(scriptPath_.c_str());
}

void BridgeHarness::startModemSim(const std::string& script, const std::vector<std::string>& options, bool stepped)
{
    std::vector<std::string> arguments = options;
    if (stepped)
        arguments.push_back("--step");
    if (!script.empty()) {
        // mkstemp replaces the X's in place, so path then holds the real name.
        char path[] = "/tmp/modem-sim-script.XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0 || write(fd, script.data(), script.size()) != ssize_t(script.size()))
            throw std::runtime_error("cannot write the simulator's script");
        close(fd);
        scriptPath_ = path;
        arguments.push_back("--script");
        arguments.push_back(scriptPath_);
    }
    modemSim_ = std::make_unique<Process>("modem-sim", arguments);
    modemSim_->readLineContaining("listening on port");
}

std::vector<std::string> BridgeHarness::controllerArguments() const
{
    return {"127.0.0.1", std::to_string(controller_->port())};
}

void BridgeHarness::startPointlink(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& launcher)
{
    pointlink_ = std::make_unique<Process>("pointlink", arguments.empty() ? controllerArguments() : arguments,
                                           launcher);
    if (!controller_->accept(acceptLimitMs))
        throw std::runtime_error("pointlink did not connect; it wrote: " + pointlink_->errors());
}

void BridgeHarness::awaitRequest(unsigned long k)
{
    while (seen_ < k) {
        // The blank after the number keeps "request 1 " from matching request 12.
        modemSim_->readLineContaining("request " + std::to_string(seen_ + 1) + " ");
        // Request seen_ + 1 is the probe of cycle seen_ + 1: cycle seen_ has sent its lines.
        collectLines();
        ++seen_;
    }
}

void BridgeHarness::collectLines()
{
    std::string line;
    auto& lines = lines_[seen_];
    while (controller_->readLine(line, 0))
        lines.push_back(line);
}

unsigned long BridgeHarness::cycle(const std::string& chunk)
{
    if (!chunk.empty())
        controller_->send(chunk);
    releaseProbe();
    // With seen_ at 1, this waits for request 2, files the lines under cycle 1 and returns 2;
    // linesOf(2) throws until request 3 has been seen.
    awaitRequest(seen_ + 1);
    return seen_;
}

void BridgeHarness::releaseProbe()
{
    // Before the first request no probe is held, so there is nothing to release.
    if (seen_ > 0)
        modemSim_->write("next\n");
}

std::vector<std::string> BridgeHarness::linesOf(unsigned long cycle)
{
    if (cycle >= seen_)
        throw std::logic_error("the lines of cycle " + std::to_string(cycle) + " are not all in yet");
    return lines_[cycle];
}

std::vector<std::string> BridgeHarness::linesSince(unsigned long cycle)
{
    if (pointlink_->running())
        throw std::logic_error("the bridge still runs: its lines are not all in yet");
    std::vector<std::string> lines;
    for (auto& [k, linesOfCycle] : lines_)
        if (k >= cycle)
            lines.insert(lines.end(), linesOfCycle.begin(), linesOfCycle.end());
    // Lines sent after the last request were never filed; they are added whatever the cycle asked
    // for, and being read here, a second call does not return them.
    std::string line;
    while (controller_->readLine(line, 0))
        lines.push_back(line);
    return lines;
}

int BridgeHarness::awaitEnd()
{
    releaseProbe();
    // A guard against a bridge that never ends; only a fault reaches it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(acceptLimitMs / 1000);
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("pointlink did not end; it wrote: " + pointlink_->errors());
        std::string line = modemSim_->readLine();
        if (line.rfind("request ", 0) == 0) {
            // Collected before the answer goes out, or lines of the next cycle could be filed
            // under this one.
            collectLines();
            ++seen_;
            modemSim_->write("next\n");
        } else if (line == "connection closed") {
            break;
        }
    }
    return pointlink_->wait();
}
