// The Win32 runner where the child cannot be placed in a job object: at the time limit
// the child's process tree is still ended as a whole.
#include "gut_pipe_line.h"
#include "process_runner_win32.h"

#include "child_process.h"
#include "command_line.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace runner {
namespace {

// Time limit of the runs whose helper starts a family and writes its ids before it
// hangs: long enough for two process starts on a loaded machine (under wine a start can
// take most of a second), or the run ends the helper before the ids are written.
constexpr std::chrono::milliseconds kFamilyStartsWithin{4000};

using runnertest::ProcessEnded;

class RunnerWithoutJob : public testing::Test {
protected:
    void SetUp() override { SetJobAssignmentFailsForTest(true); }
    void TearDown() override { SetJobAssignmentFailsForTest(false); }

    static std::string HelperPrefix()
    {
        std::string quoted;
        EXPECT_TRUE(QuoteProgramPath(CHILD_HELPER_PATH, quoted));
        return quoted + " ";
    }

    static std::string PidFile()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string path = platform::CurrentDirectory() + platform::kPathSeparator + "nojob_" + info->name();
        std::remove(path.c_str());
        return path;
    }

    static std::vector<long> ReadPids(const std::string& path, size_t count)
    {
        std::vector<long> pids;
        std::ifstream file(path);
        long pid = 0;
        while (pids.size() < count && file >> pid) pids.push_back(pid);
        file.close();
        std::remove(path.c_str());
        return pids;
    }

    static void ExpectEnded(long pid)
    {
        const bool ended = ProcessEnded(pid);
        EXPECT_TRUE(ended) << "process " << pid << " outlived the run";
        if (!ended) runnertest::EndProcess(pid);
    }
};

TEST_F(RunnerWithoutJob, TimeLimitEndsTheChildAndWhatItStarted)
{
    const std::string pidFile = PidFile();
    GutPipeLine runner;
    runner.SetTimeLimit(kFamilyStartsWithin);
    EXPECT_EQ(RUN_TIMED_OUT, runner.Run(HelperPrefix(), "hang-family " + QuoteArgument(pidFile), ""));
    std::vector<long> family = ReadPids(pidFile, 2);
    ASSERT_EQ(2u, family.size()) << "the helper did not start in time";
    for (long pid : family) ExpectEnded(pid);
}

TEST_F(RunnerWithoutJob, TimeLimitEndsAProcessWhoseParentHasGone)
{
    const std::string pidFile = PidFile();
    GutPipeLine runner;
    runner.SetTimeLimit(kFamilyStartsWithin);
    EXPECT_EQ(RUN_TIMED_OUT, runner.Run(HelperPrefix(), "orphan " + QuoteArgument(pidFile), ""));
    std::vector<long> orphan = ReadPids(pidFile, 1);
    ASSERT_EQ(1u, orphan.size()) << "the helper did not start in time";
    ExpectEnded(orphan[0]);
}

TEST_F(RunnerWithoutJob, OutputThatEndsStillEndsTheRun)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "echo-args a b", "", output));
    EXPECT_EQ("[a]\n[b]\n", output);
}

}  // namespace
}  // namespace runner
