// send_raw_packet called in this process, on tap interfaces of a private
// network namespace: what it returns, what it reports, what reaches the wire.

#include "send_raw_packet.h"

#include "Legend.h"
#include "Netns.h"
#include "Tap.h"
#include "TestPacket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Holds what the code under test writes on standard error while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        if (!file_ || saved_ < 0 || dup2(fileno(file_), 2) < 0)
            throw std::runtime_error("cannot capture standard error");
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(file_);
    }
    // Ends the capture and returns what was written.
    std::string text()
    {
        restore();
        std::string all;
        std::rewind(file_);
        char buffer[1024];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            all.append(buffer, n);
        return all;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

int openDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        throw std::runtime_error("cannot list /proc/self/fd");
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}

// A name of exactly 15 characters, the most an interface name holds, and a
// longer name that starts with it.
const char shortName[] = "pattern0123456x";
const char longName[] = "pattern0123456x-and-more";

enum class Interface { Absent, Down, Up };

struct SendCase {
    const char* legend;
    const char* tapName;      // the interface that exists, if any
    Interface state;
    const char* calledName;   // the name handed to send_raw_packet
    size_t length;            // bytes of the test packet sent (longer: zero-padded)
    ssize_t result;
    const char* report;       // the message on standard error, or "" for none
    bool sent;                // whether the frame reaches the wire
};

std::ostream& operator<<(std::ostream& out, const SendCase& c)
{
    return out << c.legend;
}

const SendCase sendCases[] = {
    {"up: the whole frame goes out", "hdlc0", Interface::Up, "hdlc0", 188, 188, "", true},
    {"absent", "hdlc0", Interface::Absent, "hdlc0", 188, -2, "No such interface: hdlc0", false},
    {"down", "hdlc0", Interface::Down, "hdlc0", 188, -2, "Interface hdlc0 is down", false},
    {"long name: its first 15 characters are looked up", shortName, Interface::Up, longName, 188,
     188, "", true},
    {"long name, absent: quoted whole", shortName, Interface::Absent, longName, 188, -2,
     "No such interface: pattern0123456x-and-more", false},
    {"long name, down: quoted whole", shortName, Interface::Down, longName, 188, -2,
     "Interface pattern0123456x-and-more is down", false},
    // Interface names may hold '%'; a report prints the name as it is.
    {"name with format characters: printed as it is", "hdlc0", Interface::Absent, "hd%s%n%x", 188,
     -2, "No such interface: hd%s%n%x", false},
    // Larger than the interface's MTU plus its link header: sendto itself fails.
    {"send refused: its -1 comes back unreported", "hdlc0", Interface::Up, "hdlc0", 2000, -1, "",
     false},
};

class SendRawPacket : public testing::TestWithParam<SendCase> {};

TEST_P(SendRawPacket, ResultReportAndWire)
{
    const SendCase& c = GetParam();
    enterPrivateNetworkNamespace();
    std::unique_ptr<Tap> tap;
    if (c.state != Interface::Absent) {
        tap = std::make_unique<Tap>(c.tapName);
        setInterfaceUp(c.tapName, c.state == Interface::Up);
    }
    std::vector<uint8_t> data(c.length, 0);
    std::copy(firstTestPacket.begin(), firstTestPacket.end(), data.begin());

    StderrCapture capture;
    int descriptorsBefore = openDescriptors();
    ssize_t result = send_raw_packet(c.calledName, data.data(), data.size());
    int descriptorsAfter = openDescriptors();
    std::string report = capture.text();

    EXPECT_EQ(result, c.result);
    std::string expected =
        *c.report ? std::string(program_invocation_name) + ": " + c.report + "\n" : "";
    EXPECT_EQ(report, expected);
    // The socket lives only inside the call.
    EXPECT_EQ(descriptorsAfter, descriptorsBefore);
    if (tap) {
        if (c.sent) {
            std::vector<uint8_t> frame = tap->readFrame();
            EXPECT_EQ(frame, data);
        }
        EXPECT_FALSE(tap->framePending());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SendRawPacket, testing::ValuesIn(sendCases), ByLegend());

}  // namespace
