// patterncheck's offline reading: the input as a capture file read through
// libpcap into the checker, and the same octets as a plain transport stream.
// Whatever the input, the run ends with exactly one summary, and the counts
// stay within what the input can hold.

#include "Capture.h"
#include "Checker.h"
#include "TsSplitter.h"
#include "FuzzCheck.h"

#include <cstdio>
#include <string>

using patterncheck::Checker;

namespace {

struct Run {
    int summaries = 0, lines = 0;
    Checker checker;
    static Checker::Options options(bool json)
    {
        Checker::Options o;
        o.intervalUs = 250000;
        o.json = json;
        return o;
    }
    explicit Run(bool json)
        : checker(options(json), [this](const std::string& line) {
              lines++;
              summaries += line.rfind("{\"type\":\"summary\"", 0) == 0 || line.rfind("summary over", 0) == 0;
          })
    {
    }
    void checkEnd(size_t size)
    {
        FUZZ_CHECK(summaries == 1);
        const patterncheck::Counts& t = checker.totals();
        FUZZ_CHECK(t.packets * patterncheck::packetSize <= size);
        FUZZ_CHECK(t.bitErrors <= t.corrupted * patterncheck::bitsPerPacket);
        // Duplicates that the airtime reread as losses are taken back, never more.
        FUZZ_CHECK(t.duplicates <= t.packets);
        int status = checker.exitStatus();
        FUZZ_CHECK(status == 0 || status == 1 || status == 3);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        Run run(size % 2 == 0);
        FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (!file)
            return 0;
        char error[PCAP_ERRBUF_SIZE];
        // An opened capture owns the file; one that failed to open leaves it to us.
        pcap_t* capture = pcap_fopen_offline(file, error);
        if (capture) {
            patterncheck::readCapture(capture, run.checker, patterncheck::ReadLimits{});
            pcap_close(capture);
        } else {
            std::fclose(file);
        }
        run.checker.finish(0);
        run.checkEnd(size);
    }
    {
        Run run(true);
        patterncheck::TsSplitter splitter(run.checker);
        // In two pieces, so that a packet across reads is taken too.
        size_t half = size / 2;
        splitter.feed(1000, data, half);
        splitter.feed(2000, data + half, size - half);
        splitter.finish(3000);
        run.checker.finish(3000);
        run.checkEnd(size);
    }
    return 0;
}
