// plover-cli: one flat export of the chip library from the command line.
//
//   plover-cli [--transport T] [--port P] [--data-rate N] [--retry-timeout N] EXPORT [ARGUMENT...]
//   plover-cli --list
//
// Opens the device on the transport, runs the export with its arguments, prints its
// result and out-values, and closes the device.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace plovercli {

// Exit statuses of the tool.
enum ExitStatus : int {
    kExitSucceeded = 0,   // the export reported success
    kExitFailed = 1,      // the export reported failure
    kExitUsage = 2,       // the command line was not understood; nothing was run
    kExitOpenFailed = 3,  // the device could not be opened; the export was not run
};

// `arguments` without the program name.
int RunPloverCli(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace plovercli
