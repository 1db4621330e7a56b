/*
 * Turns directive text into ModemAction values. parseModemAction() reads a single directive and
 * serves typed lines as well as parseModemScript(), which takes the request number off each line
 * first; parseAnswerTable() builds Reply actions from its own three-column format. Errors are
 * std::invalid_argument throughout, and readLines() adds the line number for the two readers of
 * whole texts.
 */
#include "Directives.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

std::string trimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    // Text that is empty or all white space has no first character to keep and gives "". For "  ab
    // " begin is 2 and end is 3, so two characters are taken.
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

namespace {

std::string hexOctets(const std::string& hex)
{
    std::string octets, digits;
    for (char c : hex) {
        // White space may stand anywhere, even between the two digits of an octet: "41 0a" and "4
        // 10a" both give the octets 0x41 and 0x0a.
        if (isspace(static_cast<unsigned char>(c)))
            continue;
        if (!isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("not a hexadecimal digit: " + std::string(1, c));
        digits += c;
    }
    if (digits.size() % 2)
        throw std::invalid_argument("odd number of hexadecimal digits");
    for (size_t i = 0; i < digits.size(); i += 2)
        octets += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    return octets;
}

// The words before a last word "close" or "stall", which sets `then`: what
// a raw or cut answer does after its octets.
std::string withoutThen(const std::string& words, ModemAction::Then& then)
{
    // "02 41 close" gives "02 41" and CloseAfter; "close" alone gives "" and CloseAfter. Without
    // such a last word, `then` keeps the value it had.
    const size_t last = words.rfind(' ');
    const std::string lastWord = last == std::string::npos ? words : words.substr(last + 1);
    if (lastWord != "close" && lastWord != "stall")
        return words;
    then = lastWord == "close" ? ModemAction::CloseAfter : ModemAction::StallAfter;
    return last == std::string::npos ? "" : trimmed(words.substr(0, last));
}

}  // namespace

ModemAction parseModemAction(const std::string& line)
{
    std::string text = trimmed(line);
    std::string word = text.substr(0, text.find(' '));
    std::string rest = word.size() < text.size() ? trimmed(text.substr(word.size())) : "";
    ModemAction action;
    if (word == "leds") {
        action.kind = ModemAction::Leds;
        action.text = rest;
    } else if (word == "reply") {
        action.kind = ModemAction::Reply;
        size_t end = 0;
        try {
            // Base 0 takes the prefixes of C: "0x10" is 16 and "010" is 8.
            action.success = ACE_CDR::ULong(std::stoul(rest, &end, 0));
        } catch (const std::exception&) {
            throw std::invalid_argument("reply wants a success number, then the text: " + line);
        }
        // Drops just one space after the number, so any further spaces belong to the text: "1 OK"
        // gives "OK", and "1  OK" gives " OK".
        action.text = end < rest.size() ? rest.substr(end + (rest[end] == ' ')) : "";
    } else if (word == "raw") {
        action.kind = ModemAction::Raw;
        action.text = hexOctets(withoutThen(rest, action.then));
    } else if (word == "cut") {
        action.kind = ModemAction::Cut;
        const std::string count = withoutThen(rest, action.then);
        size_t end = 0;
        // A failed conversion leaves end at 0, which the test below reports together with trailing
        // text.
        try {
            action.octets = std::stoul(count, &end, 10);
        } catch (const std::exception&) {
        }
        // stoul accepts a minus sign and wraps the value round to a huge count, hence the test for
        // '-'.
        if (end == 0 || end != count.size() || count[0] == '-')
            throw std::invalid_argument("cut wants a number of octets, then maybe close or stall: " + line);
    } else if (word == "close" && rest.empty()) {
        action.kind = ModemAction::Close;
    } else if (word == "reset" && rest.empty()) {
        action.kind = ModemAction::Reset;
    } else if (word == "stall" && rest.empty()) {
        action.kind = ModemAction::Stall;
    } else if (word == "twice" && rest.empty()) {
        action.kind = ModemAction::Twice;
    } else {
        throw std::invalid_argument("unknown directive: " + line);
    }
    return action;
}

namespace {

// Calls read(line) for each line of the text and puts "line N: " before the
// message of the std::invalid_argument that it throws.
template <typename Read>
void readLines(const std::string& text, Read read)
{
    std::istringstream lines(text);
    std::string line;
    // Blank and comment lines count too, so the number matches what an editor shows.
    for (unsigned lineNumber = 1; std::getline(lines, line); ++lineNumber) {
        try {
            read(line);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("line " + std::to_string(lineNumber) + ": " + e.what());
        }
    }
}

}  // namespace

ModemScript parseModemScript(const std::string& text)
{
    ModemScript script;
    readLines(text, [&](const std::string& whole) {
        // A '#' anywhere cuts the line, so a directive in a script cannot contain one, unlike a
        // typed directive.
        const std::string line = trimmed(whole.substr(0, whole.find('#')));
        if (line.empty())
            return;
        size_t end = 0;
        unsigned long request = 0;
        try {
            request = std::stoul(line, &end);
        } catch (const std::exception&) {
        }
        // Request numbers start at 1, so 0 can stand for a failed conversion as well as for a
        // written 0.
        if (end == 0 || request == 0)
            throw std::invalid_argument("wants a request number from 1, then a directive");
        // For "3 leds x" end is 1 and " leds x" is parsed as request 3's directive. A later line
        // for the same number replaces the earlier one.
        script[request] = parseModemAction(line.substr(end));
    });
    return script;
}

AnswerTable parseAnswerTable(const std::string& text)
{
    AnswerTable table;
    readLines(text, [&](const std::string& line) {
        // Only a line that begins with '#' is a comment here; a '#' further on belongs to the
        // command or the reply.
        if (trimmed(line).empty() || trimmed(line)[0] == '#')
            return;
        size_t first = line.find('|');
        // Only the first two bars divide the line, so the reply may contain more: "a | 1 | b | c"
        // answers "a" with "b | c". With no first bar, second becomes npos as well, and one test
        // covers both cases.
        size_t second = first == std::string::npos ? first : line.find('|', first + 1);
        if (second == std::string::npos)
            throw std::invalid_argument("wants COMMAND | SUCCESS | REPLY");
        ModemAction answer;
        answer.kind = ModemAction::Reply;
        try {
            answer.success = ACE_CDR::ULong(std::stoul(trimmed(line.substr(first + 1, second - first - 1)), nullptr, 0));
        } catch (const std::exception&) {
            throw std::invalid_argument("SUCCESS is a number");
        }
        answer.text = trimmed(line.substr(second + 1));
        // A command given twice keeps its last answer.
        table[trimmed(line.substr(0, first))] = answer;
    });
    return table;
}
