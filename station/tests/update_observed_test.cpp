// What happens during an update, seen while it happens: when the timer starts, where the
// fixed wait lies among the engine calls, which connection is open during the burn, which
// controls are disabled while the run is under way, and which directory the run works in.
// A dialog that records every change in order, each with how far the engine's journal
// had got, is the observer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "sim_flash_tool.h"
#include "station_fixture.h"

namespace station {
namespace {

struct Event {
    std::string what;
    size_t journalAt;  // engine calls recorded when it happened
};

class RecordingDialog;
RecordingDialog* g_recorder = nullptr;  // for the wait, which is a plain function

class RecordingDialog : public DialogModel {
public:
    RecordingDialog() { g_recorder = this; }
    ~RecordingDialog() override { g_recorder = nullptr; }

    void Record(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_eventsMutex);
        m_events.push_back({what, simheadset::Journal().size()});
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_eventsMutex);
        return m_events;
    }
    // Position of the first event that is `what`, or -1.
    int Find(const std::string& what)
    {
        std::vector<Event> events = Events();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].what == what) return static_cast<int>(i);
        return -1;
    }
    int Count(const std::string& prefix)
    {
        int count = 0;
        for (const Event& event : Events()) count += event.what.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    void StartTimer(int timerId, unsigned intervalMs) override
    {
        DialogModel::StartTimer(timerId, intervalMs);
        Record("timer start " + std::to_string(timerId) + " " + std::to_string(intervalMs));
    }
    void StopTimer(int timerId) override
    {
        DialogModel::StopTimer(timerId);
        Record("timer stop " + std::to_string(timerId));
    }
    void EnableControl(int id, bool enable) override
    {
        DialogModel::EnableControl(id, enable);
        Record("enable " + std::to_string(id) + (enable ? " on" : " off"));
    }
    void ShowMessageBox(const std::string& text) override
    {
        DialogModel::ShowMessageBox(text);
        Record("box " + text);
    }

    // The burn's line, seen while the run is under way: which controls are enabled then.
    std::map<int, bool> enabledDuringBurn;

protected:
    void ControlTextChanged(int id, const std::string& text) override
    {
        if (id == kIdStatusBox) Record("status " + text);
        if (id != kIdMessageView) return;
        // The view holds the history: record its newest line.
        if (text.size() < 2) return;
        size_t end = text.size() - 2;
        size_t start = text.rfind("\r\n", end == 0 ? 0 : end - 1);
        start = (start == std::string::npos || start >= end) ? 0 : start + 2;
        std::string line = text.substr(start, end - start);
        Record("line " + line);
        if (line == "Burn firmware.......") {
            for (int control :
                 {kIdLoadFileButton, kIdUpdateButton, kIdReadButton, kIdItemSelector, kIdTransportSelector})
                enabledDuringBurn[control] = Control(control).enabled;
        }
    }

private:
    std::mutex m_eventsMutex;
    std::vector<Event> m_events;
};

void RecordedWait(unsigned ms)
{
    if (g_recorder) g_recorder->Record("wait " + std::to_string(ms));
}

platform::LocalTime FixedClock() { return {2021, 4, 30, 8, 12, 42}; }

// The function name and first argument of a journal line "name(first, ...) = result".
std::string FunctionOf(const std::string& call) { return call.substr(0, call.find('(')); }
std::string FirstArgument(const std::string& call)
{
    size_t open = call.find('(');
    size_t end = call.find_first_of(",)", open);
    return call.substr(open + 1, end - open - 1);
}
std::string ResultOf(const std::string& call) { return call.substr(call.rfind("= ") + 2); }

class UpdateObserved : public StationFixture {
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        m_image = m_dir + platform::kPathSeparator + "firmware.xuv";
        std::ofstream image(m_image, std::ios::binary);
        image << "// image\n";
        for (int i = 0; i < 256; ++i) image << "@" << i << " 0000\n";
        image.close();
        m_station.OnInitDialog();
        m_station.SetSleepForTest(RecordedWait);
        m_station.SetClockForTest(FixedClock);
        m_dialog.SetControlText(kIdImagePath, m_image);
        simheadset::ClearJournal();
    }
    void TearDown() override
    {
        m_dialog.JoinWorkers();
        StationFixture::TearDown();
    }

    RecordingDialog m_dialog;
    CMarlinDlg m_station{m_dialog};
    std::string m_image;
};

struct TimerCase {
    const char* name;
    const char* fault;  // null: no fault
    int nth;
    long long status;
    bool transportTrb;  // the headset is on USB debug: E1
    bool noImage;
    bool timerStarts;
};

class UpdateTimer : public UpdateObserved, public ::testing::WithParamInterface<TimerCase> {};

// The timer starts at step 13 as id 1 with 1000 ms, the status box shows 0 at once, and
// both come before the burn; runs that end before the burn never start it.
TEST_P(UpdateTimer, StartsAtTheBurnOnlyAsIdOneEverySecond)
{
    const TimerCase& c = GetParam();
    if (c.transportTrb) m_dialog.SetComboSelection(kIdTransportSelector, 1);
    if (c.noImage) m_dialog.SetControlText(kIdImagePath, "");
    if (c.fault) {
        ASSERT_TRUE(simheadset::InjectFault(c.fault, c.nth, c.status));
    }
    m_station.RunUpdate();

    if (!c.timerStarts) {
        EXPECT_EQ(m_dialog.Count("timer start"), 0);
        EXPECT_EQ(m_dialog.Find("status 0"), -1);
        return;
    }
    ASSERT_EQ(m_dialog.Count("timer start"), 1);
    int start = m_dialog.Find("timer start 1 1000");
    ASSERT_GE(start, 0) << "id 1 at 1000 ms";
    EXPECT_EQ(m_dialog.Find("line Fw size =0 M") + 1, start) << "step 13 follows the size line";
    EXPECT_EQ(m_dialog.Find("status 0"), start + 1) << "0 is shown as the timer starts";
    EXPECT_EQ(m_dialog.Find("line Burn firmware......."), start + 2);
    EXPECT_EQ(m_dialog.Count("timer stop 1"), 1);
    EXPECT_GT(m_dialog.Find("timer stop 1"), start);

    // The tool runs after the timer has started.
    std::vector<std::string> calls = simheadset::Journal();
    auto burn = std::find_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return FunctionOf(call) == "nvscmd.burn"; });
    ASSERT_NE(burn, calls.end());
    EXPECT_GT(static_cast<size_t>(burn - calls.begin()), m_dialog.Events()[start].journalAt - 1);
}

INSTANTIATE_TEST_SUITE_P(Endings, UpdateTimer,
                         ::testing::Values(TimerCase{"E1_open", nullptr, 0, 0, true, false, false},
                                           TimerCase{"E2_init", "teConfigCacheInit", 1, 0, false, false, false},
                                           TimerCase{"E2_cache", "teConfigCacheRead", 1, 0, false, false, false},
                                           TimerCase{"E3_address", "teConfigCacheReadItem", 1, 0, false, false, false},
                                           TimerCase{"E3_license", "teConfigCacheReadItem", 4, 0, false, false, false},
                                           TimerCase{"E3_no_image", nullptr, 0, 0, false, true, false},
                                           TimerCase{"E4_burn", "nvscmd.burn", 1, simnvscmd::kFaultFail, false, false,
                                                     true},
                                           TimerCase{"E5_reopen", "teConfigCacheInit", 2, 0, false, false, true},
                                           TimerCase{"E6_trim", "teConfigCacheWrite", 2, 0, false, false, true},
                                           TimerCase{"Pass", nullptr, 0, 0, false, false, true}),
                         [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

// The connection of step 1 is open during the burn and closed after it; the 3000 ms wait
// lies between that close and the new connection.
TEST_F(UpdateObserved, BurnRunsOnTheFirstConnectionAndTheWaitSeparatesTheTwo)
{
    ASSERT_TRUE(m_station.RunUpdate());
    std::vector<std::string> calls = simheadset::Journal();
    std::vector<size_t> opens, closes, burns;
    for (size_t i = 0; i < calls.size(); ++i) {
        std::string function = FunctionOf(calls[i]);
        if (function == "openTestEngine") opens.push_back(i);
        if (function == "closeTestEngine") closes.push_back(i);
        if (function == "nvscmd.burn") burns.push_back(i);
    }
    ASSERT_EQ(opens.size(), 2u);
    ASSERT_EQ(burns.size(), 1u);
    ASSERT_EQ(closes.size(), 2u);
    const std::string first = ResultOf(calls[opens[0]]);
    const std::string second = ResultOf(calls[opens[1]]);
    EXPECT_LT(opens[0], burns[0]);
    EXPECT_EQ(FirstArgument(calls[closes[0]]), first);
    EXPECT_EQ(closes[0], burns[0] + 1) << "the first connection is closed right after the burn, not before";
    EXPECT_GT(opens[1], closes[0]);
    EXPECT_EQ(FirstArgument(calls[closes[1]]), second);
    for (size_t i = opens[1] + 1; i < closes[1]; ++i)
        EXPECT_EQ(FirstArgument(calls[i]), second) << "the restore works on the new connection: " << calls[i];

    ASSERT_EQ(m_dialog.Count("wait"), 1);
    int wait = m_dialog.Find("wait 3000");
    ASSERT_GE(wait, 0) << "the wait is 3000 ms";
    size_t before = m_dialog.Events()[wait].journalAt;
    EXPECT_EQ(before, closes[0] + 1) << "the wait comes right after the close";
    EXPECT_EQ(opens[1], before) << "and right before the reconnection";
    EXPECT_LT(m_dialog.Find("line Burn firmware ok!"), wait);
}

TEST_F(UpdateObserved, FailedBurnNeitherWaitsNorReconnects)
{
    ASSERT_TRUE(simheadset::InjectFault("nvscmd.burn", 1, simnvscmd::kFaultFail));
    EXPECT_FALSE(m_station.RunUpdate());
    EXPECT_EQ(m_dialog.Count("wait"), 0);
    std::vector<std::string> functions = simheadset::JournalFunctions();
    EXPECT_EQ(std::count(functions.begin(), functions.end(), "openTestEngine"), 1);
}

// Seen while the burn runs, not afterwards: Load file, update and Read are disabled, the
// selectors stay enabled; all are enabled again when the run has ended.
TEST_F(UpdateObserved, ControlsAreDisabledWhileTheRunIsUnderWay)
{
    m_station.OnUpdate();
    m_dialog.JoinWorkers();
    ASSERT_EQ(m_dialog.GetControlText(kIdStatusBox), "PASS");
    ASSERT_EQ(m_dialog.enabledDuringBurn.size(), 5u) << "the burn's line was seen";
    EXPECT_FALSE(m_dialog.enabledDuringBurn[kIdLoadFileButton]);
    EXPECT_FALSE(m_dialog.enabledDuringBurn[kIdUpdateButton]);
    EXPECT_FALSE(m_dialog.enabledDuringBurn[kIdReadButton]);
    EXPECT_TRUE(m_dialog.enabledDuringBurn[kIdItemSelector]);
    EXPECT_TRUE(m_dialog.enabledDuringBurn[kIdTransportSelector]);
    for (int id : {kIdLoadFileButton, kIdUpdateButton, kIdReadButton}) EXPECT_TRUE(m_dialog.Control(id).enabled) << id;
    // Disabled before the run's first engine call, enabled after its last.
    int disabled = m_dialog.Find("enable 1016 off");
    int enabled = m_dialog.Find("enable 1016 on");
    ASSERT_GE(disabled, 0);
    ASSERT_GT(enabled, disabled);
    EXPECT_EQ(m_dialog.Events()[disabled].journalAt, 0u);
    EXPECT_EQ(m_dialog.Events()[enabled].journalAt, simheadset::Journal().size());
}

// The open-file dialog changes the process's current directory, as the platform's does;
// the run still finds the database in, and writes the record to, the start-up directory.
class DirectoryChangingDialog : public DialogModel {
public:
    explicit DirectoryChangingDialog(std::string elsewhere) : m_elsewhere(std::move(elsewhere)) {}
    bool ChooseFile(const char* filter, std::string& path) override
    {
        bool chosen = DialogModel::ChooseFile(filter, path);
        platform::ChangeDirectory(m_elsewhere);
        return chosen;
    }

private:
    std::string m_elsewhere;
};

TEST_F(UpdateObserved, StartUpDirectoryIsTheOneOfTheDialogsStart)
{
    const std::string elsewhere = m_dir + platform::kPathSeparator + "images";
    ASSERT_TRUE(platform::MakeDirectory(elsewhere));
    std::ofstream(elsewhere + platform::kPathSeparator + "hydracore_config.sdb") << "another database\n";
    DirectoryChangingDialog dialog(elsewhere);
    CMarlinDlg station(dialog);
    station.OnInitDialog();
    station.SetSleepForTest([](unsigned) {});
    station.SetClockForTest(FixedClock);
    dialog.SetNextChosenFile(true, m_image);
    station.OnLoadFile();
    ASSERT_EQ(platform::CurrentDirectory(), elsewhere);
    simheadset::ClearJournal();

    ASSERT_TRUE(station.RunUpdate());
    int inits = 0;
    for (const std::string& call : simheadset::Journal()) {
        if (FunctionOf(call) != "teConfigCacheInit") continue;
        ++inits;
        EXPECT_NE(call.find("\"" + ConfigPath() + "\""), std::string::npos) << call;
    }
    EXPECT_EQ(inits, 2) << "before the burn and at the reconnection";
    EXPECT_TRUE(platform::PathExists(m_dir + "/BT_Update_Log/2021-4-30/A4E3171234AB2021-4-30-8-12-42.txt"));
    EXPECT_FALSE(platform::PathExists(elsewhere + "/BT_Update_Log"));
}

}  // namespace
}  // namespace station
