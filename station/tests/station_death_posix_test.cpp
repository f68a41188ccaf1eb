// The station killed (SIGKILL) at every step of an update, then started again. Each
// step is one call of the simulated headset's journal - an engine call of the station or
// the flash tool's run - made a pause point, so the kill lands at a known instant and
// the sweep costs no guessed sleeps. After each kill: no process of the run is left,
// no record file is empty, and the station started again either finds the headset whole
// or announces it from BT_Update_Pending - never a headset that has a PASS record - and
// then gives it back its own identity.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dialog_model.h"
#include "marlin_dlg.h"
#include "sim_headset_fixture.h"

namespace station {
namespace {

const char kOriginalAddress[] = "A4E3171234AB";
const char kOriginalKey[] = "3F2A-91C4-77B0-E5D8";
const char kLoadedLine[] = "remembered identity loaded: A4E3171234AB, connect that headset and press update";
constexpr unsigned kPauseWithinMs = 5000;
// Ending a family takes the supervisor a few milliseconds; this is the bound.
constexpr int kFamilyEndsWithinMs = 3000;

void NoWait(unsigned) {}

// Adopts the run's processes once the station is gone, so that the test sees them.
class StationDeath : public simheadset::SimHeadsetFixture {
protected:
    void SetUp() override
    {
        SimHeadsetFixture::SetUp();
        m_previousDir = platform::CurrentDirectory();
        ASSERT_TRUE(platform::ChangeDirectory(m_dir));
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        m_image = m_dir + "/firmware.xuv";
        std::ofstream image(m_image, std::ios::binary);
        for (int i = 0; i < 64; ++i) image << "@" << i << " 0000\n";
    }
    void TearDown() override
    {
        prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        platform::ChangeDirectory(m_previousDir);
        SimHeadsetFixture::TearDown();
    }

    // A station of its own process, which runs one update and ends.
    pid_t StartStation()
    {
        pid_t pid = fork();
        if (pid == 0) {
            DialogModel model;
            CMarlinDlg dlg(model);
            dlg.OnInitDialog();
            dlg.SetSleepForTest(NoWait);
            model.SetControlText(kIdImagePath, m_image);
            _exit(dlg.RunUpdate() ? 0 : 1);
        }
        return pid;
    }

    // Reaps every process that is still the test's or was adopted by it; false when one
    // is still running past the bound (they are then ended, so nothing is left).
    bool NothingOutlivesTheStation()
    {
        for (int waited = 0; waited <= kFamilyEndsWithinMs; waited += 5) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            if (errno == ECHILD && waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) return true;
            usleep(5000);
        }
        std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
        for (long pid; children >> pid;) kill(static_cast<pid_t>(pid), SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
        return false;
    }

    // What the record files say: whether one of them is empty, and whether one records
    // a PASS of the original headset.
    void ReadRecords(bool& anyEmpty, bool& passRecorded)
    {
        anyEmpty = passRecorded = false;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir + "/BT_Update_Log", ignored)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content(std::istreambuf_iterator<char>(in), {});
            anyEmpty = anyEmpty || content.empty();
            passRecorded = passRecorded || (content.rfind(kOriginalAddress, 0) == 0 && content.size() > 4 &&
                                            content.compare(content.size() - 4, 4, "PASS") == 0);
        }
    }

    std::string m_previousDir;
    std::string m_image;
};

std::vector<std::string> Lines(const std::string& history)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = history.find("\r\n"); end != std::string::npos; end = history.find("\r\n", start)) {
        lines.push_back(history.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST_F(StationDeath, StationKilledAtEveryStepLeavesNothingRunningAndItsHeadsetIsRestoredAtTheNextStart)
{
    // An uninterrupted run gives the steps.
    pid_t whole = StartStation();
    ASSERT_GT(whole, 0);
    int status = 0;
    ASSERT_EQ(waitpid(whole, &status, 0), whole);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the update passes when nothing stops it";
    const std::vector<std::string> steps = simheadset::Journal();
    ASSERT_GT(steps.size(), 10u);
    ASSERT_TRUE(NothingOutlivesTheStation());

    int announced = 0;
    for (size_t step = 1; step <= steps.size(); ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step) + ": " + steps[step - 1]);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir + "/BT_Update_Log", ignored);
        std::filesystem::remove(m_dir + "/BT_Update_Pending", ignored);
        ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset(m_identity)));
        ASSERT_TRUE(simheadset::SetJournal(true));
        ASSERT_TRUE(simheadset::PauseAtCall(static_cast<int>(step)));

        pid_t station = StartStation();
        ASSERT_GT(station, 0);
        std::string paused;
        const bool reached = simheadset::WaitForPause(paused, kPauseWithinMs);
        kill(station, SIGKILL);
        waitpid(station, nullptr, 0);
        ASSERT_TRUE(reached) << "the station did not reach the step";
        // The same call; its engine handle may differ from one process to the next.
        EXPECT_EQ(paused.substr(0, paused.find('(')), steps[step - 1].substr(0, steps[step - 1].find('(')));
        EXPECT_TRUE(NothingOutlivesTheStation()) << "a process of the run outlived the station";
        ASSERT_TRUE(simheadset::PauseAtCall(0));

        bool anyEmpty = false, passRecorded = false;
        ReadRecords(anyEmpty, passRecorded);
        EXPECT_FALSE(anyEmpty) << "a record file is empty";

        // The station started again, in-process now.
        DialogModel model;
        CMarlinDlg dlg(model);
        dlg.OnInitDialog();
        dlg.SetSleepForTest(NoWait);
        model.SetControlText(kIdImagePath, m_image);
        const std::vector<std::string> shown = Lines(dlg.m_messageHistory);
        const bool announces = shown == std::vector<std::string>{kLoadedLine};
        announced += announces ? 1 : 0;
        EXPECT_TRUE(announces || shown.empty()) << dlg.m_messageHistory;
        EXPECT_FALSE(passRecorded && announces) << "a headset that passed is announced as still to be restored";
        EXPECT_TRUE(dlg.RunUpdate()) << dlg.m_messageHistory;
        model.JoinWorkers();
        EXPECT_TRUE(NothingOutlivesTheStation());

        simheadset::HeadsetState state;
        ASSERT_TRUE(simheadset::ReadHeadset(state));
        EXPECT_EQ(state.config["bt2:BD_ADDRESS"], simheadset::StoreAddressForm(kOriginalAddress));
        EXPECT_EQ(state.config["curator3:XtalFreqTrim"], "-3");
        EXPECT_EQ(state.config["app3:FeatureLicenseKey"], kOriginalKey);
    }
    // The burn and the restore lie between the identity's save and its removal: a
    // sweep in which no start announced the headset missed them.
    EXPECT_GT(announced, 3);
}

}  // namespace
}  // namespace station
