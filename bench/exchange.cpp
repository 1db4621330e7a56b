// Command exchanges and the coding of one frame, measured in this process with
// Google Benchmark: the session library beside a floor that does the same
// work by hand. Repetitions of project and floor are interleaved at random and
// their medians compared, so that load from elsewhere falls on both alike.
#include "Bench.h"

#include "SessionMessage.h"
#include "UISessionClientBase.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const unsigned short sessionPort = 6700;

// The request "alarm leds" from clientId 0, clientTag 0, written by hand: the
// 8-octet header (big-endian, payload length 32), then clientId, clientTag,
// the text's length, the CDR string (length with its NUL, the octets, the
// NUL), one padding octet and success.
const unsigned char requestHeader[8] = {0, 0, 0, 0, 0, 0, 0, 32};
const unsigned char requestPayload[32] = {0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 10,  0, 0, 0, 11,
                                          'a', 'l', 'a', 'r', 'm', ' ', 'l', 'e', 'd', 's', 0, 0,
                                          0, 0, 0, 0};

uint32_t readULong(const unsigned char* octets, bool littleEndian)
{
    uint32_t value;
    std::memcpy(&value, octets, 4);
    return littleEndian ? le32toh(value) : be32toh(value);
}

// The reply's text and success from a whole frame, read field by field; the
// floor's decoding. False when the frame is too short for what it announces.
bool floorDecode(const unsigned char* frame, size_t size, std::string& text, uint32_t& success)
{
    const bool little = frame[0] != 0;
    const size_t textAt = 8 + 16;   // after the header, clientId, clientTag, length, string length
    if (size < textAt)
        return false;
    const uint32_t stringLength = readULong(frame + 8 + 12, little);   // with its NUL
    const size_t successAt = (textAt + stringLength + 3) & ~size_t(3);
    if (stringLength == 0 || successAt + 4 > size)
        return false;
    text.assign(reinterpret_cast<const char*>(frame + textAt), stringLength - 1);
    success = readULong(frame + successAt, little);
    return true;
}

// The frame as the session library encodes it, for checking that the floor
// writes the same octets.
std::string projectRequestOctets()
{
    SessionMessage request;
    request.text = "alarm leds";
    return SessionFrame::frameOctets(request, ACE_CDR::BYTE_ORDER_BIG_ENDIAN);
}

// One sendCommand, as pointlink's probe makes it, over the loopback.
void projectExchange(benchmark::State& state)
{
    UISessionClientBase client(sessionPort, "localhost", 0, 0);
    std::string reply;
    try {
        client.connect(sessionPort, "localhost", nullptr);
        for (auto _ : state)
            client.sendCommand("alarm leds", reply, nullptr);
    } catch (const NotConnectedException&) {
        state.SkipWithError("session broken");
        return;
    }
    if (reply != "LEDs Green,Off")
        state.SkipWithError("unexpected reply");
}

// The floor: the hand-built frame in one sendmsg, the reply in two recv.
void floorExchange(benchmark::State& state)
{
    // The connection as the session library makes it to "localhost": an IPv6
    // socket to 127.0.0.1 in its IPv4-mapped form.
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 server{};
    server.sin6_family = AF_INET6;
    server.sin6_port = htons(sessionPort);
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &server.sin6_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
        throw std::runtime_error("floor client cannot connect");
    iovec request[2] = {{const_cast<unsigned char*>(requestHeader), sizeof requestHeader},
                        {const_cast<unsigned char*>(requestPayload), sizeof requestPayload}};
    msghdr message{};
    message.msg_iov = request;
    message.msg_iovlen = 2;
    unsigned char frame[512];
    std::string reply;
    uint32_t success = 0;
    for (auto _ : state) {
        sendmsg(fd, &message, MSG_NOSIGNAL);
        recv(fd, frame, 8, MSG_WAITALL);
        const uint32_t length = readULong(frame + 4, frame[0] != 0);
        if (length > sizeof frame - 8 || recv(fd, frame + 8, length, MSG_WAITALL) != ssize_t(length)
            || !floorDecode(frame, 8 + length, reply, success)) {
            state.SkipWithError("broken reply");
            break;
        }
    }
    close(fd);
    if (reply != "LEDs Green,Off" || success != 1)
        state.SkipWithError("unexpected reply");
}

// Encoding a request and reading a reply as sendCommand does, the frame's own
// octets taking the place of the ones received.
void projectCoding(benchmark::State& state)
{
    char frame[64];
    std::string reply;
    for (auto _ : state) {
        SessionMessage request;
        request.text = "alarm leds";
        SessionFrame::HeaderStream header(ACE_CDR::BYTE_ORDER_BIG_ENDIAN);
        SessionFrame::PayloadStream payload(ACE_CDR::BYTE_ORDER_BIG_ENDIAN);
        SessionFrame::encode(request, header, payload);
        const size_t payloadLength = payload.begin()->length();
        std::memcpy(frame, header.begin()->rd_ptr(), SessionFrame::headerSize);
        std::memcpy(frame + SessionFrame::headerSize, payload.begin()->rd_ptr(), payloadLength);

        SessionMessage answer;
        SessionFrame::readReply(frame, SessionFrame::headerSize + payloadLength, answer);
        reply = answer.text.c_str();
        benchmark::DoNotOptimize(reply.data());
    }
    if (reply != "alarm leds")
        state.SkipWithError("the frame did not decode");
}

// The floor: the same 40 octets written with memcpy, and read back field by field.
void floorCoding(benchmark::State& state)
{
    unsigned char frame[40];
    std::string reply;
    uint32_t success;
    const uint32_t clientId = 0, clientTag = 0;
    for (auto _ : state) {
        std::memcpy(frame, requestHeader, 8);
        std::memcpy(frame + 8, requestPayload, 32);
        const uint32_t id = htobe32(clientId), tag = htobe32(clientTag);
        std::memcpy(frame + 8, &id, 4);
        std::memcpy(frame + 12, &tag, 4);
        benchmark::ClobberMemory();
        floorDecode(frame, sizeof frame, reply, success);
        benchmark::DoNotOptimize(reply.data());
    }
    if (reply != "alarm leds")
        state.SkipWithError("the frame did not decode");
}

// Keeps the median time per iteration of each benchmark, by name.
class MedianCollector : public benchmark::BenchmarkReporter {
public:
    std::map<std::string, double> nanoseconds;
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                throw std::runtime_error(run.benchmark_name() + ": " + run.error_message);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
};

}  // namespace

std::vector<Figure> measureExchange(const BenchOptions& options)
{
    if (projectRequestOctets() != std::string(reinterpret_cast<const char*>(requestHeader), 8)
                                      + std::string(reinterpret_cast<const char*>(requestPayload), 32))
        throw std::runtime_error("the floor's request differs from the session library's");

    // Wall-clock time: an exchange mostly waits for the simulator.
    for (auto [name, function] : {std::pair{"exchange/project", projectExchange},
                                  std::pair{"exchange/floor", floorExchange},
                                  std::pair{"coding/project", projectCoding},
                                  std::pair{"coding/floor", floorCoding}})
        benchmark::RegisterBenchmark(name, function)->UseRealTime()->Unit(benchmark::kNanosecond);

    std::string repetitions = "--benchmark_repetitions=" + std::string(options.quick ? "5" : "15");
    std::string minTime = "--benchmark_min_time=" + std::string(options.quick ? "0.1" : "0.5");
    const char* arguments[] = {"pointlink-bench", repetitions.c_str(), minTime.c_str(),
                               "--benchmark_enable_random_interleaving=true"};
    int count = 4;
    benchmark::Initialize(&count, const_cast<char**>(arguments));
    std::fprintf(stderr, "pointlink-bench: command exchanges and frame coding\n");
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::ClearRegisteredBenchmarks();

    auto perSecond = [&](const char* name) { return 1e9 / collector.nanoseconds.at(name); };
    return {
        {"exchange: round trips/s (goal 1.25)", perSecond("exchange/project"), perSecond("exchange/floor"), true, 0},
        {"exchange: encode+decode \"alarm leds\", ns", collector.nanoseconds.at("coding/project"),
         collector.nanoseconds.at("coding/floor"), false, 0},
    };
}
