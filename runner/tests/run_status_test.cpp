/*
 * Checks, row by row from one table, the wording that RunStatusText gives each run result and
 * whether RunEndedChild reports the child as ended. The wording depends on the time limit only for
 * a timed-out run and on the output limit only for an over-large one, so the other rows carry
 * fixed limits of 1000 ms and 100 bytes.
 */
#include "process_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace runner {
namespace {

using std::chrono::milliseconds;

// One row: the inputs to RunStatusText, the exact text expected from it, and the expected
// RunEndedChild value.
struct StatusCase {
    int status;
    milliseconds timeLimit;
    size_t outputLimit;
    const char* text;
    bool endedChild;
};

// Time limits round up: 1500 ms reads 2 s and 1 ms reads 1 s. 4096 bytes is no whole MiB, so it
// stays in bytes, and 0x400 names no result and is echoed in hex.
const StatusCase kStatusCases[] = {
    {RUN_OK, milliseconds(1000), 100, "it ran until its output ended", false},
    {RUN_NO_COMMAND, milliseconds(1000), 100, "there was no command to run", false},
    {RUN_BUSY, milliseconds(1000), 100, "its runner was busy with another run", false},
    {RUN_PIPE_FAILED, milliseconds(1000), 100, "no pipe could be made for its output", false},
    {RUN_START_FAILED, milliseconds(1000), 100, "it could not be started", false},
    // The time limit in whole seconds, never rounded below what the run had.
    {RUN_TIMED_OUT, milliseconds(600000), 100, "it kept running past the time limit of 600 s", true},
    {RUN_TIMED_OUT, milliseconds(1500), 100, "it kept running past the time limit of 2 s", true},
    {RUN_TIMED_OUT, milliseconds(1), 100, "it kept running past the time limit of 1 s", true},
    // The output bound in MiB where it has one, else in bytes.
    {RUN_OUTPUT_TOO_LARGE, milliseconds(1000), size_t{64} << 20, "it wrote more than 64 MiB of output", true},
    {RUN_OUTPUT_TOO_LARGE, milliseconds(1000), size_t{1} << 20, "it wrote more than 1 MiB of output", true},
    {RUN_OUTPUT_TOO_LARGE, milliseconds(1000), 4096, "it wrote more than 4096 bytes of output", true},
    {RUN_OUT_OF_MEMORY, milliseconds(1000), 100, "the station had no memory left for its output", true},
    {RUN_ABANDONED, milliseconds(1000), 100, "its runner was closed during the run", true},
    {0x400, milliseconds(1000), 100, "the run gave the unknown result 0x400", false},
};

TEST(RunStatus, EachResultHasOneWordingAndSaysWhetherTheChildWasEnded)
{
    for (const StatusCase& c : kStatusCases) {
        // Tags any failure with the row's expected text, so the failing case is named.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, RunStatusText(c.status, c.timeLimit, c.outputLimit));
        EXPECT_EQ(c.endedChild, RunEndedChild(c.status));
    }
}

}  // namespace
}  // namespace runner
