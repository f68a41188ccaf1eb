// marlin-console, a station process of its own, killed (SIGKILL) while the flash tool
// burns: nothing of the run is left running, no record is left, and the console started
// again announces the headset from BT_Update_Pending and restores it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "captured_run.h"
#include "console_commands.h"
#include "sim_flash_tool.h"
#include "sim_headset_fixture.h"

namespace station {
namespace {

// The burn the console is killed in lasts far longer than the test.
constexpr long long kSlowBurnMs = 120000;
// BurnStarted polls the journal every 10 ms, so this bound allows at most 1000 looks before the
// test gives up on the burn.
constexpr int kBurnStartsWithinMs = 10000;
// NothingLeftRunning polls every 5 ms from 0 up to this bound inclusive, about 601 tries, before
// it kills whatever is still there.
constexpr int kFamilyEndsWithinMs = 3000;

// The console runs as a real child process, so a SIGKILL ends it and not the test. Because the
// test process is made a subreaper, whatever the console started is reparented to the test.
class ConsoleDeath : public simheadset::SimHeadsetFixture {
protected:
    void SetUp() override
    {
        SimHeadsetFixture::SetUp();
        // Saved so that RunInProcess and TearDown can return the test to this directory after a
        // console run.
        m_startDir = platform::CurrentDirectory();
        m_image = m_dir + "/firmware.xuv";
        std::ofstream image(m_image, std::ios::binary);
        for (int i = 0; i < 64; ++i) image << "@" << i << " 0000\n";
        // What the console leaves behind comes to the test once the console is gone.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    }
    void TearDown() override
    {
        // Cleared so that later tests in the same process are no longer handed orphaned processes
        // to reap.
        prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        platform::ChangeDirectory(m_startDir);
        SimHeadsetFixture::TearDown();
    }

    pid_t StartConsole(const std::vector<std::string>& arguments)
    {
        const std::string program = platform::GetEnv("STATION_BIN_DIR") + "/marlin-console";
        std::vector<std::string> all = {program, "--workdir", m_dir};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers point into the strings of all, which live until execv; the child gets its
        // own copy of them at fork.
        for (std::string& argument : all) argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // Only standard output is silenced; the console's standard error still reaches the
            // test's terminal.
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            execv(program.c_str(), argv.data());
            // Reached only when execv fails; _exit ends the child without running the parent's
            // exit handlers or flushing stdio buffers copied at fork.
            _exit(127);
        }
        return pid;
    }

    bool BurnStarted()
    {
        // Each pass reads the whole journal and looks for an entry beginning with "nvscmd.burn(";
        // rfind at position 0 tests for that prefix only.
        for (int waited = 0; waited < kBurnStartsWithinMs; waited += 10) {
            for (const std::string& call : simheadset::Journal())
                if (call.rfind("nvscmd.burn(", 0) == 0) return true;
            usleep(10000);
        }
        return false;
    }

    // Reaps what is left; false when something still runs past the bound (it is then
    // ended, so the test leaves nothing behind either).
    bool NothingLeftRunning()
    {
        for (int waited = 0; waited <= kFamilyEndsWithinMs; waited += 5) {
            pid_t reaped;
            // Reaps, without blocking, every child that has already ended. Afterwards reaped is 0
            // while some child still runs, or -1.
            while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
            }
            // ECHILD means the test has no children left at all, so the console's family is gone.
            if (reaped < 0 && errno == ECHILD) return true;
            usleep(5000);
        }
        // Past the bound, the children of the test's main thread are read from /proc and killed.
        // They are then reaped with a blocking wait until none is left.
        std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
        for (long pid; children >> pid;) kill(static_cast<pid_t>(pid), SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
        return false;
    }

    stationtest::CapturedRun RunInProcess(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all = {"marlin-console", "--workdir", m_dir};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<const char*> argv = stationtest::ArgumentPointers(all);
        stationtest::CapturedRun run = stationtest::RunCapturingOutput([&](std::FILE* out, std::FILE* err) {
            return RunConsole(static_cast<int>(argv.size()), argv.data(), out, err, false);
        });
        platform::ChangeDirectory(m_startDir);
        return run;
    }

    std::string m_startDir;
    std::string m_image;
};

TEST_F(ConsoleDeath, ConsoleKilledDuringTheBurnLeavesNoProcessAndItsHeadsetIsAnnouncedAtTheNextStart)
{
    ASSERT_TRUE(simheadset::EditHeadset(
        [](simheadset::HeadsetState& state) { state.SetPropNumber(simnvscmd::kPropBurnMs, kSlowBurnMs); }));
    pid_t console = StartConsole({"update", "--image", m_image});
    ASSERT_GT(console, 0);
    const bool burning = BurnStarted();
    // Killed before burning is asserted, so a burn that never started still leaves no console
    // running for the long burn time.
    kill(console, SIGKILL);
    // The console itself is reaped here, so NothingLeftRunning judges only what it left behind.
    waitpid(console, nullptr, 0);
    ASSERT_TRUE(burning) << "the burn did not start";
    EXPECT_TRUE(NothingLeftRunning()) << "the flash tool or its supervisor outlived the console";
    EXPECT_FALSE(platform::PathExists(m_dir + "/BT_Update_Log")) << "a run cut short leaves no record";

    // Sets the burn time back to zero so the second update ends at once.
    ASSERT_TRUE(simheadset::EditHeadset(
        [](simheadset::HeadsetState& state) { state.SetPropNumber(simnvscmd::kPropBurnMs, 0); }));
    // Runs in this process: the new console reads what the killed one left in the work folder.
    stationtest::CapturedRun shown = RunInProcess({"show"});
    EXPECT_NE(shown.out.find("remembered identity loaded: A4E3171234AB, connect that headset and press update"),
              std::string::npos)
        << shown.out;
    stationtest::CapturedRun again = RunInProcess({"update", "--image", m_image});
    EXPECT_EQ(again.status, kConsoleSucceeded) << again.out;
    EXPECT_EQ(Item("bt2:BD_ADDRESS"), simheadset::StoreAddressForm("A4E3171234AB"));
    EXPECT_EQ(Item("app3:FeatureLicenseKey"), "3F2A-91C4-77B0-E5D8");
    // The in-process update must also leave no flash tool or supervisor behind.
    EXPECT_TRUE(NothingLeftRunning());
}

}  // namespace
}  // namespace station
