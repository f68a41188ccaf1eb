// The runner against real child processes (the helper program beside the tests).
#include "gut_pipe_line.h"

#include "child_process.h"
#include "command_line.h"
#include "pid_file.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace runner {
namespace {

// Time limit of the runs whose helper starts a family and writes its ids before it
// hangs: long enough for two process starts on a loaded machine (under wine a start can
// take most of a second), or the run ends the helper before the ids are written.
constexpr std::chrono::milliseconds kFamilyStartsWithin{4000};

using runnertest::EndProcess;
using runnertest::ProcessEnded;
using runnertest::ProcessReleased;
using runnertest::ProcessRunning;
using runnertest::ReadPidFile;

// The helper's path in quotes and a space, the first of Run's parts; a failed quote is reported
// but the test goes on with an empty prefix.
std::string HelperPrefix()
{
    std::string quoted;
    EXPECT_TRUE(QuoteProgramPath(CHILD_HELPER_PATH, quoted));
    return quoted + " ";
}

std::string TestFile(const char* stem)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // The test's name in the file name keeps each test to its own file, so a stale file of one
    // test cannot answer another.
    return platform::CurrentDirectory() + platform::kPathSeparator + stem + "_" + info->name();
}

void ExpectEndedOrEnd(long pid)
{
    // Ends a process the run left behind, so one failure leaves nothing running for later tests.
    bool ended = ProcessEnded(pid);
    EXPECT_TRUE(ended) << "process " << pid << " outlived the run";
    if (!ended) EndProcess(pid);
}

TEST(GutPipeLine, OutputInManyChunksIsAppendedInOrder)
{
    GutPipeLine runner;
    std::string output;
    // Run joins its parts as given: "chunks 40" and " 1000" make 40 chunks of 1000 bytes, 40000 in
    // all.
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "chunks 40", " 1000", output));
    ASSERT_EQ(40000u, output.size());
    for (int n = 0; n < 40; ++n) {
        SCOPED_TRACE(n);
        // Chunk n sits at n*1000, filled with 'a' + n % 26; chunks 26 to 39 repeat the letters
        // from 'a'.
        EXPECT_EQ(std::string(1000, static_cast<char>('a' + n % 26)), output.substr(n * 1000, 1000));
    }
}

TEST(GutPipeLine, StandardErrorIsInterleavedWithStandardOutput)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "interleave", "", output));
    // Both streams reach one output in the order they were written.
    EXPECT_EQ("out1\nerr1\nout2\nerr2\n", output);
}

TEST(GutPipeLine, NulBytesAreDroppedAndWhatFollowsIsKept)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "nul", "", output));
    // Only the NUL between abc and def is removed.
    EXPECT_EQ("abcdef\nghi\n", output);
}

TEST(GutPipeLine, ChildThatWritesNothingGivesEmptyOutput)
{
    GutPipeLine runner;
    // Output is cleared even when the child writes nothing.
    std::string output = "stale";
    EXPECT_EQ(RUN_OK, runner.Run(HelperPrefix(), "silent", "", output));
    EXPECT_EQ("", output);
}

TEST(GutPipeLine, PartsAreJoinedWithNothingInBetween)
{
    GutPipeLine runner;
    std::string output;
    // No separator is added: "echo-args a" + "b c" gives the arguments ab and c; in the next call
    // the extra spaces only separate.
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "echo-args a", "b c", output));
    EXPECT_EQ("[ab]\n[c]\n", output);
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), " echo-args  x ", " y", output));
    EXPECT_EQ("[x]\n[y]\n", output);
}

TEST(GutPipeLine, ShellCharactersInAPathReachTheChildAsOneArgument)
{
    const std::string probe = "runner_shell_probe";
    std::remove(probe.c_str());
    // Each construct would create the probe file if a shell read the line.
    const std::string path = "a b;$(touch " + probe + ")&|\"q\"`touch " + probe + "`.xuv";
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), " echo-args " + QuoteArgument(path) + " ", " -quiet", output));
    EXPECT_EQ("[" + path + "]\n[-quiet]\n", output);
    // No shell read the line, or the probe file would exist.
    EXPECT_FALSE(platform::PathExists(probe));
}

TEST(GutPipeLine, RunLastsUntilAGrandchildHoldingThePipeHasEnded)
{
    GutPipeLine runner;
    std::string output;
    // The grandchild writes only after the child has exited, so the run must wait for the pipe to
    // close, not for the child.
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "grandchild", "", output));
    EXPECT_EQ("child done\ngrandchild done\n", output);
}

TEST(GutPipeLine, ChildIsReapedAfterTheRun)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "pid", "", output));
    // The child printed its own id; released means the runner kept no handle and left no zombie of
    // it.
    EXPECT_TRUE(ProcessReleased(std::stol(output)));
}

TEST(GutPipeLine, TimeLimitEndsAHungChildAndEverythingItStarted)
{
    const std::string pidFile = TestFile("family");
    std::remove(pidFile.c_str());
    GutPipeLine runner;
    // The family's ids must be written before the limit ends the helper.
    runner.SetTimeLimit(kFamilyStartsWithin);
    std::string output = "stale";
    EXPECT_EQ(RUN_TIMED_OUT, runner.Run(HelperPrefix(), "hang-family " + QuoteArgument(pidFile), "", output));
    // A run that times out gives empty output, not what was read before the limit.
    EXPECT_EQ("", output);

    std::ifstream file(pidFile);
    long child = 0;
    long grandchild = 0;
    // Without both ids nothing below can be checked.
    ASSERT_TRUE(file >> child >> grandchild) << "the helper did not start in time";
    file.close();
    std::remove(pidFile.c_str());
    // The child is this program's to release; the grandchild is not its child, so only its end is
    // checked.
    EXPECT_TRUE(ProcessReleased(child));
    bool grandchildEnded = ProcessEnded(grandchild);
    EXPECT_TRUE(grandchildEnded);
    if (!grandchildEnded) EndProcess(grandchild);
}

TEST(GutPipeLine, TimeLimitEndsAProcessThatLeftTheToolsGroupAndLostItsParent)
{
    const std::string pidFile = TestFile("orphan");
    std::remove(pidFile.c_str());
    GutPipeLine runner;
    runner.SetTimeLimit(kFamilyStartsWithin);
    std::string output = "stale";
    EXPECT_EQ(RUN_TIMED_OUT, runner.Run(HelperPrefix(), "orphan " + QuoteArgument(pidFile), "", output));
    EXPECT_EQ("", output);
    // Fewer than one id means the orphan was not started before the limit.
    std::vector<long> orphan = ReadPidFile(pidFile, 1);
    ASSERT_EQ(1u, orphan.size()) << "the helper did not start in time";
    // The orphan left the tool's session and lost its parent, yet the time limit must have ended
    // it too.
    ExpectEndedOrEnd(orphan[0]);
    EXPECT_TRUE(ProcessReleased(orphan[0]));
}

// The run ends with the output, as on Windows, where the runner never waits for the
// process: neither at the time limit, nor by ending a child that only tidies up.
TEST(GutPipeLine, ChildThatOutlivesItsOutputIsLeftRunningAndTheRunEndsWithTheOutput)
{
    GutPipeLine runner;
    // The linger child sleeps a minute, so a run that waited for the process would end at this
    // limit with RUN_TIMED_OUT.
    runner.SetTimeLimit(std::chrono::milliseconds(5000));
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "linger", "", output));
    const long child = std::stol(output);
    // The child outlives the run, so the test ends it and checks that it goes.
    EXPECT_TRUE(ProcessRunning(child));
    EndProcess(child);
    EXPECT_TRUE(ProcessEnded(child));
    EXPECT_TRUE(ProcessReleased(child));
}

// One row: the helper writes chunks times chunkBytes bytes against limit, and expected is Run's
// result.
struct CaptureBoundCase {
    const char* name;
    int chunks;
    long chunkBytes;
    size_t limit;  // 0: the runner's own bound
    int expected;
};

// The bound is inclusive: 4000 bytes under a 4000-byte limit pass and 3999 fail; with no limit
// set, 64 MiB pass and 65 MiB fail.
const CaptureBoundCase kCaptureBoundCases[] = {
    {"exactly the bound", 4, 1000, 4000, RUN_OK},
    {"one byte over", 4, 1000, 3999, RUN_OUTPUT_TOO_LARGE},
    {"64 MiB by default", 64, 1 << 20, 0, RUN_OK},
    {"past 64 MiB by default", 65, 1 << 20, 0, RUN_OUTPUT_TOO_LARGE},
};

TEST(GutPipeLine, CaptureIsBoundedAndARunPastTheBoundFails)
{
    for (const CaptureBoundCase& c : kCaptureBoundCases) {
        SCOPED_TRACE(c.name);
        GutPipeLine runner;
        if (c.limit) runner.SetOutputLimit(c.limit);
        std::string output = "stale";
        const std::string sizes = std::to_string(c.chunks) + " " + std::to_string(c.chunkBytes);
        ASSERT_EQ(c.expected, runner.Run(HelperPrefix(), "chunks " + sizes, "", output));
        // A run past the bound gives empty output, not the part read before it.
        EXPECT_EQ(c.expected == RUN_OK ? static_cast<size_t>(c.chunks) * c.chunkBytes : 0u, output.size());
    }
    // NUL bytes are not kept, so they do not count: 12 bytes written, 11 kept.
    GutPipeLine runner;
    runner.SetOutputLimit(11);
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "nul", "", output));
    EXPECT_EQ("abcdef\nghi\n", output);
}

TEST(GutPipeLine, ChildThatWritesPastTheBoundIsEnded)
{
    const std::string pidFile = TestFile("flood");
    std::remove(pidFile.c_str());
    GutPipeLine runner;
    // A 1 MiB bound against 64 writes of 65536 bytes, 4 MiB in all; the minute-long limit leaves
    // only the bound to end the run.
    runner.SetOutputLimit(1 << 20);
    runner.SetTimeLimit(std::chrono::milliseconds(60 * 1000));
    std::string output = "stale";
    EXPECT_EQ(RUN_OUTPUT_TOO_LARGE, runner.Run(HelperPrefix(), "flood " + QuoteArgument(pidFile), " 64 65536", output));
    EXPECT_EQ("", output);
    std::vector<long> child = ReadPidFile(pidFile, 1);
    ASSERT_EQ(1u, child.size());
    // The helper hangs after its writes, so it has ended only if the runner ended it.
    ExpectEndedOrEnd(child[0]);
    EXPECT_TRUE(ProcessReleased(child[0]));
    // The runner is free for the next run.
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "echo-args next", "", output));
    EXPECT_EQ("[next]\n", output);
}

TEST(GutPipeLine, DestroyingTheRunnerDuringARunEndsTheChildAndReturns)
{
    const std::string pidFile = TestFile("abandon");
    std::remove(pidFile.c_str());
    // On the heap so it can be deleted while another thread is inside Run.
    auto* runner = new GutPipeLine;
    // With no time limit only the deletion can end the run.
    runner->SetTimeLimit(kNoTimeLimit);
    int result = -1;
    std::thread running([&] { result = runner->Run(HelperPrefix(), "hang-family " + QuoteArgument(pidFile), ""); });
    std::vector<long> family = ReadPidFile(pidFile, 2);
    // Deleting during the run must make Run return RUN_ABANDONED and end the whole family.
    delete runner;
    running.join();
    EXPECT_EQ(RUN_ABANDONED, result);
    ASSERT_EQ(2u, family.size());
    for (long pid : family) ExpectEndedOrEnd(pid);
    // Only the child is this program's to release; the grandchild's end is checked above.
    EXPECT_TRUE(ProcessReleased(family[0]));
}

// The station killed in the middle of a burn (a crash, the task manager, a power button
// held down): the tool must not burn on into a headset that the next station run is
// already working on.
TEST(GutPipeLine, StationThatDiesDuringARunTakesTheToolAndEverythingItStartedWithIt)
{
    const std::string pidFile = TestFile("station");
    const std::string heldPath = TestFile("held");
    std::remove(pidFile.c_str());
    std::remove((pidFile + ".station").c_str());
    // Started directly, not through a runner, with the child helper, the pid file and the path to
    // hold; it writes its own id under the pid file's .station name.
    const long station = runnertest::StartProgram({STATION_HELPER_PATH, CHILD_HELPER_PATH, pidFile, heldPath});
    ASSERT_NE(0, station);
    std::vector<long> stationPid = ReadPidFile(pidFile + ".station", 1);
    std::vector<long> family = ReadPidFile(pidFile, 2);
    // Ends the station before the assertion returns, so a failed start leaves no process behind.
    if (family.size() != 2u) EndProcess(station);
    ASSERT_EQ(2u, family.size()) << "the tool did not start in time";
    ASSERT_EQ(std::vector<long>{station}, stationPid);

    platform::HeldFile held;
    std::string error;
    // While the run lives, another holder is refused.
    EXPECT_EQ(platform::HeldFile::kHeldElsewhere, held.Hold(heldPath, error)) << "the run holds the file";
    // Killing the station must end the tool's family as well and release the file.
    EndProcess(station);
    EXPECT_TRUE(ProcessEnded(station));
    // Reaped so the station leaves no zombie of this program.
    runnertest::ReapProgram(station);
    for (long pid : family) ExpectEndedOrEnd(pid);
    // Only once every process of the run has ended can the file be held again.
    EXPECT_EQ(platform::HeldFile::kHeld, held.Hold(heldPath, error))
        << "nothing of the run holds it any more: " << error;
    held.Release();
    std::remove(heldPath.c_str());
}

// The file stays held as long as the tool lives, also once the station's own handle has
// closed; and no longer than the tool's family.
TEST(GutPipeLine, HeldFileIsHeldByTheToolForItsWholeLife)
{
    const std::string pidFile = TestFile("held_family");
    const std::string heldPath = TestFile("held");
    std::remove(pidFile.c_str());
    auto stationHold = std::make_unique<platform::HeldFile>();
    std::string error;
    // The station's hold; its native handle goes to the runner and reaches the tool by
    // inheritance.
    ASSERT_EQ(platform::HeldFile::kHeld, stationHold->Hold(heldPath, error)) << error;
    platform::HeldFile other;
    EXPECT_EQ(platform::HeldFile::kHeldElsewhere, other.Hold(heldPath, error)) << "one holder at a time";

    auto* runner = new GutPipeLine;
    runner->SetTimeLimit(kNoTimeLimit);
    runner->SetHeldFile(stationHold->NativeHandle());
    int result = -1;
    std::thread running([&] { result = runner->Run(HelperPrefix(), "hang-family " + QuoteArgument(pidFile), ""); });
    std::vector<long> family = ReadPidFile(pidFile, 2);
    // Dropping the station's own hold leaves only the tool's copy.
    stationHold.reset();
    // Checked while the family still runs, before the runner is deleted.
    const platform::HeldFile::Result whileToolRuns = other.Hold(heldPath, error);
    other.Release();
    delete runner;  // ends the family
    running.join();
    EXPECT_EQ(platform::HeldFile::kHeldElsewhere, whileToolRuns) << "the tool's inherited copy holds the file";
    EXPECT_EQ(RUN_ABANDONED, result);
    ASSERT_EQ(2u, family.size());
    for (long pid : family) ExpectEndedOrEnd(pid);
    // With the family gone nothing holds the file.
    EXPECT_EQ(platform::HeldFile::kHeld, other.Hold(heldPath, error)) << error;
    other.Release();
    std::remove(heldPath.c_str());
}

// Another run started while this run's pipe is open (on another thread of the station)
// must not hand this run's writer to its own child: that child lives on, and this run's
// output would stay open as long as it does.
TEST(GutPipeLine, ProgramStartedWhileARunStartsDoesNotHoldItsPipe)
{
    long otherChild = 0;
    // The hook runs while this run is starting and its pipe is open, and makes a whole other run
    // whose child lingers.
    SetBeforeChildStartsForTest([&] {
        GutPipeLine other;
        std::string text;
        // otherChild stays 0 if that run failed, which the assertion below catches.
        if (other.Run(HelperPrefix(), "linger", "", text) == RUN_OK) otherChild = std::stol(text);
    });
    GutPipeLine runner;
    runner.SetTimeLimit(std::chrono::milliseconds(5000));
    std::string output;
    // Had the lingering child inherited this run's writer, this run would stay open until its
    // five-second limit.
    const int result = runner.Run(HelperPrefix(), "echo-args mine", "", output);
    // Cleared before any assertion can return, so later tests start without the hook.
    SetBeforeChildStartsForTest(nullptr);
    ASSERT_NE(0, otherChild);
    EXPECT_TRUE(ProcessRunning(otherChild));
    EndProcess(otherChild);
    EXPECT_EQ(RUN_OK, result);
    EXPECT_EQ("[mine]\n", output);
}

TEST(GutPipeLine, ProgramThatCannotBeFoundFailsToStart)
{
    GutPipeLine runner;
    std::string output = "stale";
    // A program that does not exist fails to start, and output is cleared.
    EXPECT_EQ(RUN_START_FAILED, runner.Run("\"/nonexistent/dir/nvscmd.exe\" ", " burn ", "", output));
    EXPECT_EQ("", output);
    // Only an empty command part gives RUN_NO_COMMAND; a command of spaces with an empty prefix
    // goes on to the start and fails there.
    EXPECT_EQ(RUN_START_FAILED, runner.Run("", "   ", "", output));
}

TEST(GutPipeLine, EmptyCommandIsRefusedAndStored)
{
    GutPipeLine runner;
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Run(HelperPrefix(), "echo-args one", "", output));
    // An empty command part is refused even with a valid prefix.
    EXPECT_EQ(RUN_NO_COMMAND, runner.Run(HelperPrefix(), "", "", output));
    EXPECT_EQ("", output);
    // The empty command replaced the stored one, so a rerun has nothing to run.
    output = "stale";
    EXPECT_EQ(RUN_NO_COMMAND, runner.Rerun(output));
    EXPECT_EQ("", output);
}

TEST(GutPipeLine, RerunRunsTheStoredCommandLineAgain)
{
    GutPipeLine runner;
    // The form without output still stores the command line for Rerun.
    EXPECT_EQ(RUN_OK, runner.Run(HelperPrefix(), "echo-args again", ""));
    std::string output;
    ASSERT_EQ(RUN_OK, runner.Rerun(output));
    EXPECT_EQ("[again]\n", output);
}

TEST(GutPipeLine, SecondRunWhileOneIsInProgressIsBusy)
{
    const std::string pidFile = TestFile("busy");
    std::remove(pidFile.c_str());
    GutPipeLine runner;
    runner.SetTimeLimit(std::chrono::milliseconds(60 * 1000));
    int firstResult = -1;
    std::thread first([&] { firstResult = runner.Run(HelperPrefix(), "hang-family " + QuoteArgument(pidFile), ""); });

    long child = 0;
    long grandchild = 0;
    // Polls up to 1000 times 10 ms apart, about ten seconds, until both ids read.
    for (int attempt = 0; attempt < 1000 && !(std::ifstream(pidFile) >> child >> grandchild); ++attempt)
        platform::SleepMs(10);
    std::string output = "stale";
    // While the first run is inside Run, a second Run and a Rerun are refused with RUN_BUSY.
    EXPECT_EQ(RUN_BUSY, runner.Run(HelperPrefix(), "echo-args second", "", output));
    EXPECT_EQ("", output);
    EXPECT_EQ(RUN_BUSY, runner.Rerun(output));

    // Ending the hung family closes the pipe and lets the first run finish.
    ASSERT_NE(0, child);
    // The grandchild holds the pipe too, so both must end before the first run sees its output
    // close.
    EndProcess(grandchild);
    EndProcess(child);
    first.join();
    std::remove(pidFile.c_str());
    // The first run ends with RUN_OK: its output ended within its minute-long limit.
    EXPECT_EQ(RUN_OK, firstResult);
    EXPECT_EQ(RUN_OK, runner.Run(HelperPrefix(), "echo-args third", "", output));
    EXPECT_EQ("[third]\n", output);
}

}  // namespace
}  // namespace runner
