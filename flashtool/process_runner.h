// The platform seam of GutPipeLine: starts one command line as a hidden child process
// whose standard output and standard error go into one pipe, and reads that pipe until
// every writer has closed it. One implementation per platform (process_runner_win32.cpp,
// process_runner_posix.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Run results. Each is a single bit; a run gives exactly one of them.
constexpr int RUN_OK = 0;              // the child ran and its output was read to the end
constexpr int RUN_NO_COMMAND = 0x02;   // the command part is empty
constexpr int RUN_BUSY = 0x04;         // a run is already in progress on this runner
constexpr int RUN_PIPE_FAILED = 0x08;  // creating the output pipe failed
constexpr int RUN_START_FAILED = 0x10; // starting the child process failed
constexpr int RUN_TIMED_OUT = 0x20;    // the output stayed open past the time limit; the
                                       // child and everything it started were ended

// A zero limit lets a run last as long as its output stays open.
constexpr std::chrono::milliseconds kNoTimeLimit{0};

// Size of one read from the pipe.
constexpr size_t kReadChunkBytes = 4096;

// Starts commandLine and appends what the child writes to output. The run ends when the
// pipe's last writer closes it, or at timeLimit, when the child and everything it
// started are ended.
int RunProcess(const std::string& commandLine, std::chrono::milliseconds timeLimit, std::string& output);

// Appends one chunk read from the pipe. NUL bytes are dropped one by one: what the tool
// printed after a NUL is kept whatever way the pipe happened to cut its output.
void AppendCapturedBytes(std::string& output, const char* bytes, size_t count);
