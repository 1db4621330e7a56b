#pragma once

#include "CaptureFile.h"
#include "Files.h"
#include "LineModel.h"

#include <pcap/pcap.h>
#include <string>
#include <vector>

// The two ends' records of a modelled line as two capture files in a test's
// folder (far.pcap, near.pcap), and the arguments of patterncheck that
// compare them, followed by the options given.
inline std::vector<std::string> bothEndsFiles(const TemporaryFolder& folder, const LineRun& run,
                                              const std::vector<std::string>& options = {})
{
    writeCaptureFile(folder.file("far.pcap"), DLT_EN10MB, run.frames);
    writeCaptureFile(folder.file("near.pcap"), DLT_EN10MB, run.near);
    std::vector<std::string> args = {"-r", folder.file("far.pcap"), "--near", folder.file("near.pcap")};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}
