// A run that runs out of memory while it captures: a failed run, never an exception, with
// the child ended and the runner free again. This program replaces the allocator so that
// large allocations can be made to fail.
#include "gut_pipe_line.h"

#include "child_process.h"
#include "command_line.h"
#include "platform.h"
#include "pid_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<size_t> g_failFrom{SIZE_MAX};

// Allocations of at least bytes fail while this lives.
class LargeAllocationsFail {
public:
    explicit LargeAllocationsFail(size_t bytes) { g_failFrom = bytes; }
    ~LargeAllocationsFail() { g_failFrom = SIZE_MAX; }
};

}  // namespace

void* operator new(size_t size)
{
    if (size >= g_failFrom) throw std::bad_alloc();
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

// The pair of the operator new above, which takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace runner {
namespace {

TEST(RunnerMemory, RunOutOfMemoryFailsEndsTheChildAndLeavesTheRunnerFree)
{
    std::string prefix;
    ASSERT_TRUE(QuoteProgramPath(CHILD_HELPER_PATH, prefix));
    prefix += " ";
    const std::string pidFile = platform::CurrentDirectory() + platform::kPathSeparator + "memory_flood";
    std::remove(pidFile.c_str());
    const std::string command = "flood " + QuoteArgument(pidFile);

    GutPipeLine runner;
    runner.SetTimeLimit(std::chrono::milliseconds(60 * 1000));
    std::string output = "stale";
    int result = -1;
    {
        // The helper writes 4 MiB; the capture cannot grow to 1 MiB.
        LargeAllocationsFail fail(1 << 20);
        EXPECT_NO_THROW(result = runner.Run(prefix, command, " 64 65536", output));
    }
    EXPECT_EQ(RUN_OUT_OF_MEMORY, result);
    EXPECT_EQ("", output);
    std::vector<long> child = runnertest::ReadPidFile(pidFile, 1);
    ASSERT_EQ(1u, child.size());
    const bool ended = runnertest::ProcessEnded(child[0]);
    EXPECT_TRUE(ended);
    if (!ended) runnertest::EndProcess(child[0]);
    EXPECT_TRUE(runnertest::ProcessReleased(child[0]));

    // Not left busy: the next run runs, and the runner can be destroyed.
    ASSERT_EQ(RUN_OK, runner.Run(prefix, "echo-args again", "", output));
    EXPECT_EQ("[again]\n", output);
}

}  // namespace
}  // namespace runner
