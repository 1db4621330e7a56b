#pragma once

#include "AntennaController.h"
#include "Netns.h"
#include "Process.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Runs pointlink against the UI session simulator (a process on port 6700) and
// a controller that the test plays in-process, in a private network namespace.
// The simulator's log of requests is the clock: request k is the probe of
// cycle k. The simulator holds each request until the test releases it, so
// when request k + 1 shows in the log the bridge has sent the lines of cycle k
// and waits for its probe: no line of a later cycle can be there yet.
class BridgeHarness {
public:
    BridgeHarness();   // enters a private network namespace
    ~BridgeHarness();

    // Starts the simulator with a script of directives by request number.
    // Unstepped, it answers at once and cycle() cannot be used: the test
    // clocks the bridge's cycles with the controller's chunks itself.
    void startModemSim(const std::string& script = "", const std::vector<std::string>& options = {},
                       bool stepped = true);
    // Starts pointlink with these arguments (by default the controller's
    // address and port) and takes its connection; what it sends before its
    // first probe counts as cycle 0.
    // A launcher's words come first (see Process).
    void startPointlink(const std::vector<std::string>& arguments = {},
                        const std::vector<std::string>& launcher = {});
    std::vector<std::string> controllerArguments() const;

    // Lets one cycle run: sends the chunk to the bridge (nothing when empty, so
    // the cycle waits its second out), releases the probe that the bridge
    // waits for, then waits for the probe of the next cycle, which is the one
    // that reads the chunk. Returns its number.
    unsigned long cycle(const std::string& chunk);
    // Lets the bridge's held probe be answered.
    void releaseProbe();
    // Lets the bridge run on, its probes answered, until its session
    // connection closes; returns its exit status.
    int awaitEnd();
    // The lines that the bridge sent in a finished cycle (0: start-up).
    std::vector<std::string> linesOf(unsigned long cycle);
    // After awaitEnd(): all the lines that the bridge sent from that cycle on,
    // in order, also where a fault has put its probes out of step with the
    // simulator's log.
    std::vector<std::string> linesSince(unsigned long cycle);
    unsigned long lastRequest() const { return seen_; }

    AntennaController& controller() { return *controller_; }
    Process& modemSim() { return *modemSim_; }
    Process& pointlink() { return *pointlink_; }

private:
    // Waits for the simulator to log request k.
    void awaitRequest(unsigned long k);
    void collectLines();

    std::unique_ptr<AntennaController> controller_;
    std::unique_ptr<Process> modemSim_, pointlink_;
    std::string scriptPath_;
    unsigned long seen_ = 0;
    std::map<unsigned long, std::vector<std::string>> lines_;
};
