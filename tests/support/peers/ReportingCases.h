#pragma once

#include <string>
#include <vector>

// The reporting rule as a table of cycles: bridge_test plays it through
// pointlink as a process, controller_protocol_test in-process against the
// Reporting object. Both read the modem's status from the same simulator
// directives.

using Lines = std::vector<std::string>;

const Lines green = {"L 1 1"};
const Lines red = {"L 0 1"};
const Lines none = {};

// One cycle of a reporting case: the chunk the controller sends so that it
// arrives in that cycle, and the lines expected from the cycle.
struct Step {
    std::string chunk;
    Lines lines;
};

struct ReportingCase {
    const char* legend;
    std::string script;   // the simulator's directives by request (= cycle) number
    std::vector<Step> steps;   // cycles 1, 2, ...
};

inline std::vector<ReportingCase> reportingCases()
{
    const Step x{"x", green};      // any other text: a cycle with the interval at 1
    const Step quiet{"x", none};   // a cycle that reports nothing
    return {
        ReportingCase{"first cycle reports, then every cycle", "", {x, x, x}},
        ReportingCase{"a 0 reports only changes", "6 leds LEDs Red,Off\n8 leds LEDs Green",
                      {x, {"a 0", none}, quiet, quiet, quiet, {"x", red}, quiet, {"x", green}, quiet}},
        ReportingCase{"a 5 reports in the fifth cycle counting its own, then every fifth", "",
                      {x, {"a 5\n", none}, quiet, quiet, quiet, {"x", green}, quiet, quiet, quiet, quiet, {"x", green}}},
        ReportingCase{"a change between restarts the count", "5 leds LEDs Red",
                      {x, {"a 5", none}, quiet, quiet, {"x", red}, quiet, quiet, quiet, quiet, {"x", red}}},
        ReportingCase{"a 1 reports in the very cycle", "", {x, {"a 0", none}, quiet, {"a 1", green}, x}},
        ReportingCase{"a -1 is the largest interval", "", {x, {"a -1", none}, quiet, quiet, quiet, quiet, quiet}},
        ReportingCase{"A 5 is no command", "", {x, {"A 5", green}, x}},
        ReportingCase{"ab 5 is no command", "", {x, {"ab 5", green}, x}},
        ReportingCase{"x a 5 is no command", "", {x, {"x a 5", green}, x}},
        ReportingCase{"a without a number is no command", "", {x, {"a\n", green}, x}},
        ReportingCase{"a long word beginning with a is no command", "", {x, {"abcdefgh 0", green}, x}},
        ReportingCase{"blanks before and text after count for nothing", "", {x, {" \t a 0 and more text\n", none}, quiet}},
        ReportingCase{"only the first command of a chunk counts", "",
                      {x, {"a 5\na 7\n", none}, quiet, quiet, quiet, {"x", green}}},
        ReportingCase{"a command split across reads is lost", "", {x, {"a 0", none}, {"a", quiet.lines}, {" 1", none}, quiet}},
        ReportingCase{"a status that flaps reports each change", "3 leds LEDs Red\n4 leds LEDs Green\n5 leds LEDs Red",
                      {x, {"a 0", none}, {"x", red}, {"x", green}, {"x", red}, quiet}}
    };
}
