// The runner against real child processes (the helper program beside the tests).
#include "gut_pipe_line.h"

#include "child_process.h"
#include "command_line.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Time limit of the runs whose helper starts a family and writes its ids before it
// hangs: long enough for two process starts on a loaded machine (under wine a start can
// take most of a second), or the run ends the helper before the ids are written.
constexpr std::chrono::milliseconds kFamilyStartsWithin{4000};

using flashtooltest::EndProcess;
using flashtooltest::ProcessEnded;
using flashtooltest::ProcessReleased;

// Quotes the helper's path and adds a space, to form the first of Run's three parts. A failed
// quote is recorded as a test failure, but the test goes on with whatever was produced.
std::string HelperPrefix()
{
    std::string quoted;
    EXPECT_TRUE(QuoteProgramPath(CHILD_HELPER_PATH, quoted));
    return quoted + " ";
}

std::string TestFile(const char* stem)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // Each test gets its own file name (stem, underscore, test name) in the current directory, so
    // tests never read each other's leftovers.
    return platform::CurrentDirectory() + platform::kPathSeparator + stem + "_" + info->name();
}

TEST(GutPipeLineTest, OutputInManyChunksIsAppendedInOrder)
{
    GutPipeLine runner;
    std::string output;
    // The helper writes 40 chunks of 1000 bytes, chunk n filled with 'a' + n % 26, so chunk 26
    // repeats 'a'. Any reordering or lost chunk shows up at its offset.
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "chunks 40", " 1000", output));
    ASSERT_EQ(40000u, output.size());
    for (int n = 0; n < 40; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(std::string(1000, static_cast<char>('a' + n % 26)), output.substr(n * 1000, 1000));
    }
}

TEST(GutPipeLineTest, StandardErrorIsInterleavedWithStandardOutput)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "interleave", "", output));
    // Both streams reach the one output in the order the helper wrote them.
    EXPECT_EQ("out1\nerr1\nout2\nerr2\n", output);
}

TEST(GutPipeLineTest, NulBytesAreDroppedAndWhatFollowsIsKept)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "nul", "", output));
    // The helper writes NUL bytes inside its lines; they are removed, and the text after them is
    // still read.
    EXPECT_EQ("abcdef\nghi\n", output);
}

TEST(GutPipeLineTest, ChildThatWritesNothingGivesEmptyOutput)
{
    GutPipeLine runner;
    std::string output = "stale";
    EXPECT_EQ(RUN_OK, runner.Run(HelperPrefix(), "silent", "", output));
    EXPECT_EQ("", output);
}

TEST(GutPipeLineTest, PartsAreJoinedWithNothingInBetween)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "echo-args a", "b c", output));
    // The parts are concatenated as they are: "echo-args a" + "b c" becomes "echo-args ab c", so
    // the child sees [ab] and [c]. In the second call, extra blanks only separate arguments.
    EXPECT_EQ("[ab]\n[c]\n", output);
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), " echo-args  x ", " y", output));
    EXPECT_EQ("[x]\n[y]\n", output);
}

TEST(GutPipeLineTest, ShellCharactersInAPathReachTheChildAsOneArgument)
{
    const std::string probe = "flashtool_shell_probe";
    // Removing the probe first means that, if it exists afterwards, only this run can have made
    // it.
    std::remove(probe.c_str());
    const std::string path = "a b;$(touch " + probe + ")&|\"q\"`touch " + probe + "`.xuv";
    GutPipeLine runner;
    std::string output;
    // QuoteArgument must keep the whole path, quotes and backticks included, as one argument with
    // no shell expansion.
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), " echo-args " + QuoteArgument(path) + " ", " -quiet", output));
    EXPECT_EQ("[" + path + "]\n[-quiet]\n", output);
    EXPECT_FALSE(platform::PathExists(probe));
}

TEST(GutPipeLineTest, RunLastsUntilAGrandchildHoldingThePipeHasEnded)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "grandchild", "", output));
    // The grandchild keeps the output pipe open after the child exits, and Run waits for it, so
    // both lines are present.
    EXPECT_EQ("child done\ngrandchild done\n", output);
}

TEST(GutPipeLineTest, ChildIsReapedAfterTheRun)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "pid", "", output));
    // The helper prints its own process id, which is then checked to be fully released after Run
    // returns.
    EXPECT_TRUE(ProcessReleased(std::stol(output)));
}

TEST(GutPipeLineTest, TimeLimitEndsAHungChildAndEverythingItStarted)
{
    const std::string pidFile = TestFile("family");
    std::remove(pidFile.c_str());
    GutPipeLine runner;
    runner.SetTimeLimit(kFamilyStartsWithin);
    std::string output = "stale";
    // A timed-out run reports RUN_TIMED_OUT and an empty output, even if the helper wrote
    // something before hanging.
    EXPECT_EQ(RUN_TIMED_OUT, runner.Run(HelperPrefix(), "hang-family " + QuoteArgument(pidFile), "", output));
    EXPECT_EQ("", output);

    std::ifstream file(pidFile);
    long child = 0;
    long grandchild = 0;
    // The helper writes the child and grandchild ids to the file; without them nothing can be
    // checked.
    ASSERT_TRUE(file >> child >> grandchild) << "the helper did not start in time";
    file.close();
    std::remove(pidFile.c_str());
    EXPECT_TRUE(ProcessReleased(child));
    bool grandchildEnded = ProcessEnded(grandchild);
    EXPECT_TRUE(grandchildEnded);
    // Ends a surviving grandchild so that it does not outlive the test.
    if (!grandchildEnded) EndProcess(grandchild);
}

TEST(GutPipeLineTest, ProgramThatCannotBeFoundFailsToStart)
{
    GutPipeLine runner;
    std::string output = "stale";
    // A quoted path that does not exist, and a command of blanks only, both fail to start and
    // leave the output empty.
    EXPECT_EQ(RUN_START_FAILED, runner.Run("\"/nonexistent/dir/nvscmd.exe\" ", " burn ", "", output));
    EXPECT_EQ("", output);
    EXPECT_EQ(RUN_START_FAILED, runner.Run("", "   ", "", output));
}

TEST(GutPipeLineTest, EmptyCommandIsRefusedAndStored)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "echo-args one", "", output));
    // An empty middle part is refused even when the prefix is valid.
    EXPECT_EQ(RUN_NO_COMMAND, runner.Run(HelperPrefix(), "", "", output));
    EXPECT_EQ("", output);
    // The empty command replaced the stored one, so a rerun has nothing to run.
    output = "stale";
    EXPECT_EQ(RUN_NO_COMMAND, runner.Rerun(output));
    EXPECT_EQ("", output);
}

TEST(GutPipeLineTest, RerunRunsTheStoredCommandLineAgain)
{
    GutPipeLine runner;
    // The overload without an output still stores the command line for Rerun.
    EXPECT_EQ(RUN_OK, runner.Run(HelperPrefix(), "echo-args again", ""));
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Rerun(output));
    EXPECT_EQ("[again]\n", output);
}

TEST(GutPipeLineTest, SecondRunWhileOneIsInProgressIsBusy)
{
    const std::string pidFile = TestFile("busy");
    std::remove(pidFile.c_str());
    GutPipeLine runner;
    // A 60 s limit keeps the timeout from ending the first run; only the explicit EndProcess calls
    // below end it.
    runner.SetTimeLimit(std::chrono::milliseconds(60 * 1000));
    int firstResult = -1;
    // The first run hangs on another thread until its family is ended.
    std::thread first([&] { firstResult = runner.Run(HelperPrefix(), "hang-family " + QuoteArgument(pidFile), ""); });

    long child = 0;
    long grandchild = 0;
    // Polls for the id file every 10 ms, up to 1000 attempts (about 10 s), so that the second Run
    // starts while the first is surely in progress.
    for (int attempt = 0; attempt < 1000 && !(std::ifstream(pidFile) >> child >> grandchild); ++attempt)
        platform::SleepMs(10);
    std::string output = "stale";
    EXPECT_EQ(RUN_BUSY, runner.Run(HelperPrefix(), "echo-args second", "", output));
    EXPECT_EQ("", output);
    // Rerun is refused while busy as well.
    EXPECT_EQ(RUN_BUSY, runner.Rerun(output));

    // Ending the hung family closes the pipe and lets the first run finish.
    ASSERT_NE(0, child);
    EndProcess(grandchild);
    EndProcess(child);
    first.join();
    std::remove(pidFile.c_str());
    // The family was ended from outside, not by the time limit, so the first run still reports
    // RUN_OK.
    EXPECT_EQ(RUN_OK, firstResult);
    // After the busy run finishes, the runner accepts new work.
    EXPECT_EQ(RUN_OK, runner.Run(HelperPrefix(), "echo-args third", "", output));
    EXPECT_EQ("[third]\n", output);
}

}  // namespace
