/*
 * Turns a run's result code into a short phrase for a report, and tells which results mean the run
 * stopped the child rather than the child finishing or never starting. The limit phrases report
 * whatever limits the caller passes in.
 */
#include "process_runner.h"

#include <cstdio>

namespace runner {

std::string RunStatusText(int status, std::chrono::milliseconds timeLimit, size_t outputLimit)
{
    // Room for each formatted phrase; snprintf cuts a longer text short instead of overrunning,
    // and each return copies the text into a std::string before the buffer goes.
    char text[96];
    switch (status) {
    case RUN_OK: return "it ran until its output ended";
    case RUN_NO_COMMAND: return "there was no command to run";
    case RUN_BUSY: return "its runner was busy with another run";
    case RUN_PIPE_FAILED: return "no pipe could be made for its output";
    case RUN_START_FAILED: return "it could not be started";
    case RUN_TIMED_OUT:
        // Whole seconds, rounded up: a limit of 1.5 s was not kept to 1 s.
        std::snprintf(text, sizeof text, "it kept running past the time limit of %lld s",
                      static_cast<long long>((timeLimit.count() + 999) / 1000));
        return text;
    case RUN_OUTPUT_TOO_LARGE:
        // Limits of 1 MiB or more are shown in whole MiB, cut down: a limit of 1572864 bytes (1.5
        // MiB) prints as 1 MiB.
        if (outputLimit >= (size_t{1} << 20)) {
            std::snprintf(text, sizeof text, "it wrote more than %llu MiB of output",
                          static_cast<unsigned long long>(outputLimit >> 20));
        } else {
            std::snprintf(text, sizeof text, "it wrote more than %llu bytes of output",
                          static_cast<unsigned long long>(outputLimit));
        }
        return text;
    case RUN_OUT_OF_MEMORY: return "the station had no memory left for its output";
    case RUN_ABANDONED: return "its runner was closed during the run";
    default:
        // Any code outside the known set is printed in hex as its unsigned bit pattern; with a
        // 32-bit unsigned, -1 prints as 0xFFFFFFFF.
        std::snprintf(text, sizeof text, "the run gave the unknown result 0x%X", static_cast<unsigned>(status));
        return text;
    }
}

// True only for the time limit, the output bound, lack of memory and a closed runner; a plain end,
// a refusal or a failed start gives false.
bool RunEndedChild(int status)
{
    return status == RUN_TIMED_OUT || status == RUN_OUTPUT_TOO_LARGE || status == RUN_OUT_OF_MEMORY ||
           status == RUN_ABANDONED;
}

}  // namespace runner
