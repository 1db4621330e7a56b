/*
 * Plays one session of an antenna controller from a timed script and typed lines.
 * parseAntennaScript() turns the script text into directives sorted by due time;
 * playAntennaController() accepts one connection, then loops over a poll of the link and the
 * input. Directives from both sources go through the local perform(), whose false result ends the
 * run.
 */
#include "AntennaScript.h"

#include "TypedInput.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sstream>
#include <stdexcept>

namespace {

// Carries out one directive; false when the link has ended.
bool perform(AntennaController& controller, const std::string& directive,
             const std::function<void(const std::string&)>& say)
{
    say(controller.perform(directive));
    return controller.connection() >= 0;
}

}  // namespace

AntennaScript parseAntennaScript(const std::string& text)
{
    AntennaScript script;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        char* end;
        double seconds = std::strtod(line.c_str(), &end);
        // strtod stops at the first character that cannot belong to the number: "1.5 /close a"
        // gives 1.5 and the directive "/close a". A line without a number, or without a space
        // right after it, is refused.
        if (end == line.c_str() || *end != ' ')
            throw std::runtime_error("script line wants SECONDS and a directive: " + line);
        // Directives with equal times keep the order of their lines, since a multimap inserts an
        // equal key after those it holds.
        script.emplace(seconds, std::string(end + 1));
    }
    return script;
}

void playAntennaController(AntennaController& controller, AntennaScript script, int input,
                           const std::function<void(const std::string&)>& say)
{
    say("listening on port " + std::to_string(controller.port()));
    controller.accept(-1);
    say("bridge connected");
    const auto start = std::chrono::steady_clock::now();
    TypedInput typedInput(input);
    std::string typed;
    for (;;) {
        int timeoutMs = -1;
        if (!script.empty()) {
            auto due = start + std::chrono::duration<double>(script.begin()->first);
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            timeoutMs = wait.count() < 0 ? 0 : int(wait.count());
        }
        // revents start at 0, so after a poll interrupted by a signal neither descriptor counts as
        // ready, while due directives are still carried out.
        pollfd fds[2] = {{controller.connection(), POLLIN, 0}, {typedInput.descriptor(), POLLIN, 0}};
        if (poll(fds, 2, typedInput.wait(timeoutMs)) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        while (!script.empty() &&
               std::chrono::steady_clock::now() >= start + std::chrono::duration<double>(script.begin()->first)) {
            std::string directive = script.begin()->second;
            script.erase(script.begin());
            if (!perform(controller, directive, say))
                return;
        }
        if (fds[0].revents) {
            std::string line;
            // Drains the lines before asking ended(), so that what the bridge sent just before
            // closing is still logged.
            while (controller.readLine(line, 0))
                say("< " + line);
            if (controller.ended()) {
                say("link closed by the bridge");
                return;
            }
        }
        if (fds[1].revents) {
            typedInput.read(typed);
            size_t end;
            while ((end = typed.find('\n')) != std::string::npos) {
                std::string directive = typed.substr(0, end);
                // Text after the last line feed stays in typed for a later pass.
                typed.erase(0, end + 1);
                if (!perform(controller, directive, say))
                    return;
            }
        }
    }
}

