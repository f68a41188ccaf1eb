// The platform seam of GutPipeLine: starts one command line as a hidden child process
// whose standard output and standard error go into one pipe, and reads that pipe until
// every writer has closed it. One implementation per platform (process_runner_win32.cpp,
// process_runner_posix.cpp); the results' wording in run_status.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace runner {

// Run results. Each is a single bit; a run gives exactly one of them.
constexpr int RUN_OK = 0;               // the child ran and its output was read to the end
constexpr int RUN_NO_COMMAND = 0x02;    // the command part is empty
constexpr int RUN_BUSY = 0x04;          // a run is already in progress on this runner
constexpr int RUN_PIPE_FAILED = 0x08;   // creating the output pipe failed
constexpr int RUN_START_FAILED = 0x10;  // starting the child process failed
// In the four cases below the child and everything it started were ended.
constexpr int RUN_TIMED_OUT = 0x20;         // the output stayed open past the time limit
constexpr int RUN_OUTPUT_TOO_LARGE = 0x40;  // the child wrote more than the capture bound
constexpr int RUN_OUT_OF_MEMORY = 0x80;     // the captured text could not be kept
constexpr int RUN_ABANDONED = 0x100;        // the runner was destroyed during the run

// What a run's result says of the child, as a clause that a caller's message can carry
// ("it kept running past the time limit of 600 s"): the one wording of each result.
// timeLimit and outputLimit are the bounds the run had, named in the clauses of the runs
// that crossed them.
std::string RunStatusText(int status, std::chrono::milliseconds timeLimit, size_t outputLimit);

// True for the results after which the runner had ended the child and all it started.
bool RunEndedChild(int status);

// A zero limit lets a run last as long as its output stays open.
constexpr std::chrono::milliseconds kNoTimeLimit{0};

// Most text a run keeps. The flash tool prints a few kilobytes even for the largest
// image; a tool that writes without end would otherwise take all the station's memory.
constexpr size_t kDefaultOutputLimit = size_t{64} << 20;

// Size of one read from the pipe: large, so that a verbose tool costs few reads.
constexpr size_t kReadChunkBytes = size_t{256} << 10;

constexpr intptr_t kNoHeldFile = -1;

struct RunBounds {
    std::chrono::milliseconds timeLimit = kNoTimeLimit;
    size_t outputLimit = kDefaultOutputLimit;
    // Set by the runner's owner when it goes away; the run then ends its child at once.
    const std::atomic<bool>* abandon = nullptr;
    // An open file (descriptor, or Windows handle) that the child inherits and holds for
    // as long as it or anything it starts lives, whatever becomes of the station.
    intptr_t heldFile = kNoHeldFile;
    // Called with each piece of output as it is read, before it is kept, so that a
    // caller can show a long child's progress while it runs. Null: nothing is called.
    const std::function<void(const char* bytes, size_t count)>* observe = nullptr;
};

// How often a run that waits for output looks at its abandon mark.
constexpr std::chrono::milliseconds kAbandonCheckInterval{100};

// Starts commandLine and appends what the child writes to output, at most
// bounds.outputLimit bytes. The run ends when the pipe's last writer closes it (what the
// child left running then goes on, as a process the station no longer holds), or at the
// time limit, past the output bound or when abandoned, when the child and everything it
// started are ended. A station process that dies during the run ends the child and
// everything it started too (on Windows where the child could be placed in a job
// object). Never throws.
int RunProcess(const std::string& commandLine, const RunBounds& bounds, std::string& output) noexcept;

// The run itself, one per platform (process_runner_posix.cpp, process_runner_win32.cpp):
// as RunProcess, but it may throw (std::bad_alloc while the output grows), after ending
// whatever it had started.
int RunOnThisPlatform(const std::string& commandLine, const RunBounds& bounds, std::string& output);

// Appends one chunk read from the pipe. NUL bytes are dropped one by one: what the tool
// printed after a NUL is kept whatever way the pipe happened to cut its output. Gives
// false, keeping nothing of the chunk, when output would grow past limit; the growth
// never reserves more than limit.
bool AppendCapturedBytes(std::string& output, const char* bytes, size_t count, size_t limit);

// Grows the capture's storage to hold at least needed bytes, never more than limit; per
// platform, so that a large capture can ask the system for memory that is cheap to fill.
void ReserveCapture(std::string& output, size_t needed, size_t limit);

// Test seam: called once, by the next run, after its pipe exists and before its child
// starts, so that a test can start another program in that moment. Null in the station.
void SetBeforeChildStartsForTest(std::function<void()> hook);
void CallBeforeChildStarts();

}  // namespace runner
