#pragma once

#include "AntennaController.h"

#include <functional>
#include <map>
#include <string>

// antenna-sim's run: the bridge's lines logged, typed and scripted directives
// carried out (see AntennaController::perform).

// Directives by the seconds after the bridge's connection that they are due.
using AntennaScript = std::multimap<double, std::string>;

// Reads a script: one "SECONDS DIRECTIVE" a line; a line that begins with '#'
// is a comment. Throws std::runtime_error for a line it cannot read.
AntennaScript parseAntennaScript(const std::string& text);

// Waits for the bridge, then logs every line it sends ("< LINE") and carries
// out the script's directives when due and the lines read from the input
// descriptor (0 for standard input; see TypedInput for when it is read) as
// they come, logging what each did.
// Returns when the link has ended, by a directive or by the bridge; throws
// std::runtime_error when a send fails.
void playAntennaController(AntennaController& controller, AntennaScript script, int input,
                           const std::function<void(const std::string&)>& say);
