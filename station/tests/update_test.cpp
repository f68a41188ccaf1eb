// The firmware update end to end: the station, the simulated headset and the simulated
// flash tool (nvscmd.exe beside the test program).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "sim_flash_tool.h"
#include "station_fixture.h"

namespace station {
namespace {

using simheadset::JournalFunctions;

// Address of the headset as every test starts with it, as the station shows it; a successful run
// must leave it on the headset, and it starts the name of each record of that headset.
const char kOriginalAddress[] = "A4E3171234AB";

// Every record folder and record name in these tests comes from this fixed time, so two records of
// one headset in one test share a name and the second gets the "_2" suffix.
platform::LocalTime FixedClock() { return {2021, 4, 30, 8, 12, 42}; }
// Stands in for the dialog's sleep, so each wait the station makes returns at once.
void NoWait(unsigned) {}
// Used only at sweep points that hang the tool, so those runs end quickly instead of waiting out
// the station's default bound.
constexpr std::chrono::milliseconds kHungToolLimit{1000};

// Splits the message history at each "\r\n"; text after the last terminator is dropped, and an
// empty history gives no lines. "a\r\n\r\n" gives {"a", ""}, which is why some expected tails end
// in an empty line.
std::vector<std::string> Lines(const std::string& history)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Each search starts just past the previous terminator, so adjacent terminators yield empty
    // lines rather than being merged.
    for (size_t end = history.find("\r\n"); end != std::string::npos; end = history.find("\r\n", start)) {
        lines.push_back(history.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Reads the whole file as bytes, keeping "\r" characters; a file that cannot be opened gives an
// empty string, which then fails the content comparisons.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Fixture for the update tests: the base fixture's station and simulated headset, plus an image
// file named in the dialog and a dialog whose waits and clock are fixed.
class Update : public StationFixture {
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        m_image = m_dir + platform::kPathSeparator + "firmware.xuv";
        // 4096 data lines keep the size line at "Fw size =0 M", since 4096 >> 16 is 0.
        WriteImage(m_image, 4096);
        m_model.SetControlText(kIdImagePath, m_image);
        // Both overrides must be in place before any run, since record names are taken from the
        // clock.
        m_dlg.SetSleepForTest(NoWait);
        m_dlg.SetClockForTest(FixedClock);
    }

    // Writes one header line and then `lines` lines "@<i> 0000"; the default open mode truncates,
    // so rewriting with fewer lines shrinks the image.
    static void WriteImage(const std::string& path, int lines)
    {
        std::ofstream image(path, std::ios::binary);
        image << "// image\n";
        for (int i = 0; i < lines; ++i) image << "@" << i << " 0000\n";
    }

    std::string Status() { return m_model.GetControlText(kIdStatusBox); }
    // Joined with "/" rather than platform::kPathSeparator; the day folder's name follows the
    // fixed clock.
    std::string RecordFolder() { return m_dir + "/BT_Update_Log/2021-4-30"; }
    std::string Record(const std::string& name) { return ReadFile(RecordFolder() + "/" + name); }
    bool RecordExists(const std::string& name) { return platform::PathExists(RecordFolder() + "/" + name); }
    // True if the day folder exists at all, which a run only creates when it writes a record.
    bool AnyRecord() { return platform::IsDirectory(RecordFolder()); }

    // The headset's identity items, as the station shows them.
    struct Shown {
        std::string address, trim, license;
    };
    // Reads the headset's address, trim and licence through the dialog's own readers, on a
    // separate engine connection, so the result is formatted exactly as a run shows it.
    Shown Identity()
    {
        Shown shown;
        // Opens on transport "1" whatever the dialog has selected; if no headset answers, the
        // address field carries "<no headset>" so comparisons fail visibly.
        TeHandle h = openTestEngine(kTeTransportUsbDebug, "1", 0, 1000, 5000);
        if (!h) return {"<no headset>", "", ""};
        // The readers use m_dlg.m_hEngine, so it is pointed at this connection for the reads and
        // given back afterwards.
        uint32_t saved = m_dlg.m_hEngine;
        m_dlg.m_hEngine = h;
        // The cache must be set up and read before items can be read from it.
        teConfigCacheInit(h, ConfigPath().c_str());
        teConfigCacheRead(h, nullptr, 0);
        char address[64] = {}, trim[16] = {}, license[1024] = {};
        m_dlg.ReadBdAddress(address);
        m_dlg.ReadTrim(trim, sizeof trim);
        m_dlg.ReadLicenseKey(license, sizeof license);
        // Closed before the handle is given back, so the journal's open and close calls stay
        // paired.
        closeTestEngine(h);
        m_dlg.m_hEngine = saved;
        return {address, trim, license};
    }

    // Every engine connection the run opened is closed again.
    bool EngineLeftClosed()
    {
        // Counts opens minus closes over the whole journal, including the balanced pairs from
        // Identity(); it checks only the net count, not the order of the calls.
        int open = 0;
        for (const std::string& f : JournalFunctions())
            open += f == "openTestEngine" ? 1 : f == "closeTestEngine" ? -1 : 0;
        return open == 0;
    }

    std::string m_image;
};

// A run with no faults: the history shows the three identity items read first, then the size, the
// burn and the three restores, each on its own line.
TEST_F(Update, PassRestoresTheIdentityAndWritesTheRecord)
{
    ASSERT_TRUE(m_dlg.RunUpdate());
    std::vector<std::string> expected = {kOriginalAddress,       "26;-3",
                                         "3F2A-91C4-77B0-E5D8",  "Fw size =0 M",
                                         "Burn firmware.......", "Burn firmware ok!",
                                         "restore address ok!",  "restore trim ok!",
                                         "restore license ok!",  "update firmware success!"};
    EXPECT_EQ(Lines(m_dlg.m_messageHistory), expected);
    EXPECT_EQ(Status(), "PASS");
    // A finished run, pass or fail, must leave the update timer stopped.
    EXPECT_FALSE(m_model.TimerRunning(kUpdateTimerId));

    Shown after = Identity();
    EXPECT_EQ(after.address, kOriginalAddress);
    EXPECT_EQ(after.trim, "26;-3");
    EXPECT_EQ(after.license, "3F2A-91C4-77B0-E5D8");

    // The record holds the address, an empty line, the trim, an empty line and the result,
    // separated by "\r\r\n"; the licence key is never written into it.
    EXPECT_EQ(Record("A4E3171234AB2021-4-30-8-12-42.txt"), "A4E3171234AB\r\r\n\r\r\n26;-3\r\r\n\r\r\nPASS");
    // A PASS forgets the remembered identity, so the next headset is not given this one's.
    EXPECT_EQ(m_dlg.m_savedAddress[0], '\0');
    EXPECT_EQ(m_dlg.m_savedTrim[0], '\0');
    EXPECT_EQ(m_dlg.m_savedLicense[0], '\0');
    EXPECT_TRUE(EngineLeftClosed());
}

TEST_F(Update, UpdateButtonRunsOnAWorkerWithTheCommandsLockedAndTheRecordsNumbered)
{
    // OnUpdate hands the run to a worker; JoinWorkers waits for it, so the status is final when it
    // is checked.
    m_dlg.OnUpdate();
    m_model.JoinWorkers();
    EXPECT_EQ(Status(), "PASS");
    // The three command buttons are locked while a run works and must all be enabled again once it
    // ends.
    for (int id : {kIdLoadFileButton, kIdUpdateButton, kIdReadButton}) EXPECT_TRUE(m_model.Control(id).enabled);
    EXPECT_FALSE(m_dlg.UpdateRunning());

    // A second record of the same headset in the same second keeps the first.
    m_dlg.OnUpdate();
    m_model.JoinWorkers();
    EXPECT_TRUE(RecordExists("A4E3171234AB2021-4-30-8-12-42.txt"));
    EXPECT_TRUE(RecordExists("A4E3171234AB2021-4-30-8-12-42_2.txt"));
}

TEST_F(Update, LoadFilePutsThePathOrEmptiesTheBox)
{
    // A cancelled file choice empties the path box instead of keeping the earlier path.
    m_model.SetNextChosenFile(true, "/images/fw.xuv");
    m_dlg.OnLoadFile();
    EXPECT_EQ(m_model.GetControlText(kIdImagePath), "/images/fw.xuv");
    m_model.SetNextChosenFile(false, "");
    m_dlg.OnLoadFile();
    EXPECT_EQ(m_model.GetControlText(kIdImagePath), "");
}

// One way a run can end: which call to fail, which call of that name within the run (nth), the
// status the fault carries, the history's expected last lines and whether a record is written.
struct EndingCase {
    const char* name;
    const char* fault;  // engine function or flash-tool fault to arm
    int nth;
    long long status;
    std::vector<std::string> lastLines;
    bool record;
    bool timerStarted;
};

class UpdateEndings : public Update, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(UpdateEndings, EachEndingShowsItsTextsAndKeepsItsRecordAndConnectionRules)
{
    const EndingCase& c = GetParam();
    // The fault is armed before the run; InjectFault returns false for a name the simulation does
    // not know, which would make the case meaningless.
    ASSERT_TRUE(simheadset::InjectFault(c.fault, c.nth, c.status));
    EXPECT_FALSE(m_dlg.RunUpdate());
    EXPECT_EQ(Status(), "FAIL");
    std::vector<std::string> lines = Lines(m_dlg.m_messageHistory);
    ASSERT_GE(lines.size(), c.lastLines.size());
    // Only the tail is compared, because the lines before the failure are the same as in a passing
    // run.
    std::vector<std::string> tail(lines.end() - static_cast<long>(c.lastLines.size()), lines.end());
    EXPECT_EQ(tail, c.lastLines);
    // For the burn failure the tool's output must reach the history between the station's burn
    // line and its failure line.
    if (std::string(c.name) == "E4_burn") {
        // The tool's own text, line ends as the tool wrote them, comes before the station's line.
        const std::string& history = m_dlg.m_messageHistory;
        const size_t burnStart = history.find("Burn firmware.......");
        ASSERT_NE(burnStart, std::string::npos);
        const size_t failed = history.find("Failed", burnStart);
        ASSERT_NE(failed, std::string::npos);
        // rfind takes the last failure line, so the tool's "Failed" must come before the station's
        // own verdict.
        EXPECT_LT(failed, history.rfind("Burn firmware fail!Try again"));
    }
    // Failures before the burn (E2, E3) write no record; from the burn on (E4 to E6) a FAIL record
    // with the identity is written.
    EXPECT_EQ(AnyRecord(), c.record);
    if (c.record) {
        EXPECT_EQ(Record("A4E3171234AB2021-4-30-8-12-42.txt"), "A4E3171234AB\r\r\n\r\r\n26;-3\r\r\n\r\r\nFAIL");
    }
    EXPECT_FALSE(m_model.TimerRunning(kUpdateTimerId));
    EXPECT_TRUE(EngineLeftClosed());
}

// nth counts calls of the same function within one run: E3_license fails the fourth item read, and
// E5_reopen fails the second cache set-up, the one after the burn.
INSTANTIATE_TEST_SUITE_P(
    Endings, UpdateEndings,
    ::testing::Values(
        EndingCase{"E2_init", "teConfigCacheInit", 1, 0, {"read init fail", ""}, false, false},
        EndingCase{"E2_cache", "teConfigCacheRead", 1, 0, {"read cache fail", ""}, false, false},
        EndingCase{"E3_address",
                   "teConfigCacheReadItem",
                   1,
                   0,
                   {"", "Not Norvale addr fail,should be 6b2d90 or a4e317"},
                   false,
                   false},
        EndingCase{"E3_trim", "teConfigCacheReadItem", 2, 0, {"read device trim fail"}, false, false},
        EndingCase{"E3_license", "teConfigCacheReadItem", 4, 0, {"read license fail"}, false, false},
        EndingCase{"E4_burn", "nvscmd.burn", 1, simnvscmd::kFaultFail, {"Burn firmware fail!Try again"}, true, true},
        EndingCase{"E5_reopen",
                   "teConfigCacheInit",
                   2,
                   0,
                   {"Burn firmware ok!", "restore address fail,Try again!"},
                   true,
                   true},
        EndingCase{"E6_address", "teConfigCacheWrite", 1, 0, {"restore address fail, Try again!"}, true, true},
        EndingCase{"E6_trim", "teConfigCacheWrite", 2, 0, {"restore trim fail!Try again"}, true, true},
        EndingCase{"E6_license", "teConfigCacheWrite", 4, 0, {"restore license fail!Try again"}, true, true}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST_F(Update, EngineThatCannotBeOpenedEndsWithABoxAndARecordOfWhatIsRemembered)
{
    // With transport 1 selected, the engine open fails; the station reports it in a message box
    // instead of the message view.
    SelectTransport(1);
    EXPECT_FALSE(m_dlg.RunUpdate());
    EXPECT_EQ(m_model.MessageBoxes(), std::vector<std::string>{" open TRB debug fail,Try again"});
    EXPECT_EQ(Status(), "FAIL");
    // Nothing remembered yet: the record's name is the date and time alone.
    EXPECT_EQ(Record("2021-4-30-8-12-42.txt"), "\r\r\n\r\r\n\r\r\n\r\r\nFAIL");
}

// The first address's prefix is accepted and the run passes; the second differs only in its
// leading byte and is refused with the address and the refusal line as the whole history.
TEST_F(Update, AddressOutsideThePermittedPrefixesIsRefused)
{
    struct Case {
        const char* store;
        const char* text;
        bool permitted;
    } cases[] = {{"[ 01 00 00 8B 0C 5D ]", "5D0C8B000001", true}, {"[ 01 00 00 8B 0C 5E ]", "5E0C8B000001", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetItem("bt2:BD_ADDRESS", c.store);
        // History is cleared so each case's lines start at the address line.
        m_dlg.m_messageHistory.clear();
        EXPECT_EQ(m_dlg.RunUpdate(), c.permitted);
        std::vector<std::string> lines = Lines(m_dlg.m_messageHistory);
        if (!c.permitted) {
            EXPECT_EQ(lines, (std::vector<std::string>{c.text, "Not Norvale addr fail,should be 6b2d90 or a4e317"}));
        }
    }
}

// The size line shows the image's line count shifted right by 16: 131072 data lines give 131072 >>
// 16 = 2, and 65535 lines give 0, so the header line does not push the count to 65536.
TEST_F(Update, SizeLineShowsBitsSixteenOnOfTheCount)
{
    struct Case {
        int lines;
        const char* shown;
    } cases[] = {{131072, "Fw size =2 M"}, {65535, "Fw size =0 M"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // The burn is made to fail so each case stops soon after the size line; index 3 is that
        // line, after the address, trim and licence lines.
        WriteImage(m_image, c.lines);
        simheadset::InjectFault("nvscmd.burn", 1, simnvscmd::kFaultFail);
        m_dlg.m_messageHistory.clear();
        m_dlg.RunUpdate();
        EXPECT_EQ(Lines(m_dlg.m_messageHistory)[3], c.shown);
    }
}

TEST_F(Update, NoImageEndsAfterTheIdentityLinesWithoutARecord)
{
    // With no image path the run stops before anything is written to the headset, and no record is
    // made.
    m_model.SetControlText(kIdImagePath, "");
    EXPECT_FALSE(m_dlg.RunUpdate());
    EXPECT_EQ(Lines(m_dlg.m_messageHistory),
              (std::vector<std::string>{kOriginalAddress, "26;-3", "3F2A-91C4-77B0-E5D8", "Get Fireware size fail!"}));
    EXPECT_FALSE(AnyRecord());
    EXPECT_FALSE(m_model.TimerRunning(kUpdateTimerId));
}

TEST_F(Update, FirstRunOnABlankHeadsetTakesItsBlankIdentity)
{
    // A headset whose address is already an image blank, with nothing remembered, keeps that blank
    // address after a PASS.
    SetItem("bt2:BD_ADDRESS", simheadset::StoreAddressForm("6B2D90000000"));
    ASSERT_TRUE(m_dlg.RunUpdate());
    EXPECT_EQ(Identity().address, "6B2D90000000");
    EXPECT_EQ(Identity().trim, "26;-3");
}

// The identity read in run 1 stays in the dialog after the failure; run 2 sees a blank address and
// writes X's address, trim and licence back.
TEST_F(Update, RunAfterAFailedRestoreWritesTheRememberedIdentity)
{
    // Run 1 on headset X fails while restoring the address: X is left blank.
    simheadset::InjectFault("teConfigCacheWrite", 1, 0);
    ASSERT_FALSE(m_dlg.RunUpdate());
    EXPECT_EQ(Identity().address, "6B2D90000000");
    // The headset now shows another blank address of the image, with its default trim and key.
    SetItem("bt2:BD_ADDRESS", simheadset::StoreAddressForm("A4E317000001"));

    ASSERT_TRUE(m_dlg.RunUpdate());
    Shown after = Identity();
    EXPECT_EQ(after.address, kOriginalAddress);
    EXPECT_EQ(after.trim, "26;-3");
    EXPECT_EQ(after.license, "3F2A-91C4-77B0-E5D8") << "the licence key of X, not the blank image's";
    // Both runs use the fixed clock and the same address, so run 2's record takes the "_2" name.
    EXPECT_TRUE(RecordExists("A4E3171234AB2021-4-30-8-12-42_2.txt")) << "run 2's record carries X's address";
}

// Write #2 is the trim restore, so run 1 leaves X's own address but not its trim; run 2 recognises
// X by the address and writes the remembered trim and key.
TEST_F(Update, RunAfterARestoredAddressKeepsTheRememberedTrimAndKey)
{
    // Run 1 restores the address, then fails on the trim: X shows its own address with the
    // image's default trim and key.
    simheadset::InjectFault("teConfigCacheWrite", 2, 0);
    ASSERT_FALSE(m_dlg.RunUpdate());
    EXPECT_EQ(Identity().address, kOriginalAddress);
    EXPECT_NE(Identity().trim, "26;-3");

    ASSERT_TRUE(m_dlg.RunUpdate());
    EXPECT_EQ(Identity().trim, "26;-3");
    EXPECT_EQ(Identity().license, "3F2A-91C4-77B0-E5D8");
}

TEST_F(Update, AnotherHeadsetReplacesTheRememberedIdentityAndAPassEmptiesIt)
{
    simheadset::InjectFault("nvscmd.burn", 1, simnvscmd::kFaultFail);
    ASSERT_FALSE(m_dlg.RunUpdate());
    // A failure after the identity was read keeps that identity remembered.
    EXPECT_STREQ(m_dlg.m_savedAddress, kOriginalAddress);

    // A headset with another non-blank address is its own: the run keeps its address, and the PASS
    // forgets the one remembered.
    SetItem("bt2:BD_ADDRESS", simheadset::StoreAddressForm("C27A45ABCDEF"));
    ASSERT_TRUE(m_dlg.RunUpdate());
    EXPECT_EQ(Identity().address, "C27A45ABCDEF");

    simheadset::DetachHeadset();
    EXPECT_FALSE(m_dlg.RunUpdate());
    // After that PASS nothing is remembered, so a run with no headset writes a record named by the
    // time alone, with every field empty.
    EXPECT_EQ(Record("2021-4-30-8-12-42.txt"), "\r\r\n\r\r\n\r\r\n\r\r\nFAIL");
}

// Changes the transport selector, and moves the headset, once the burn has ended.
class SwitchingDialog : public DialogModel {
protected:
    // The message view's text accumulates, so every later change still contains "Burn firmware
    // ok!"; m_switched makes the switch happen only once.
    void ControlTextChanged(int id, const std::string& text) override
    {
        if (id == kIdMessageView && !m_switched && text.find("Burn firmware ok!") != std::string::npos) {
            m_switched = true;
            // The selector and the simulated headset move together, so reconnecting succeeds only
            // if the station reads the selector again after the burn.
            SetComboSelection(kIdTransportSelector, 1);
            simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.transport = "128"; });
        }
    }
    bool m_switched = false;
};

TEST_F(Update, ReconnectionUsesTheTransportSelectedNow)
{
    SwitchingDialog dialog;
    // A separate dialog is built on the switching model, so the fixture's own m_dlg is not used in
    // this test.
    CMarlinDlg dlg(dialog);
    dlg.OnInitDialog();
    dlg.SetSleepForTest(NoWait);
    dlg.SetClockForTest(FixedClock);
    dialog.SetControlText(kIdImagePath, m_image);
    EXPECT_TRUE(dlg.RunUpdate());
    EXPECT_EQ(dialog.GetControlText(kIdStatusBox), "PASS");
}

TEST_F(Update, HungFlashToolIsEndedByTheTimeLimit)
{
    // The limit is set before the hang is armed; the run must end by the limit and report a burn
    // failure instead of waiting for the tool.
    m_dlg.SetFlashTimeLimit(std::chrono::milliseconds(1500));
    simheadset::InjectFault("nvscmd.burn", 1, simnvscmd::kFaultHang);
    EXPECT_FALSE(m_dlg.RunUpdate());
    EXPECT_EQ(Lines(m_dlg.m_messageHistory).back(), "Burn firmware fail!Try again");
    EXPECT_EQ(Status(), "FAIL");
}

// --- The remembered identity across a start of the station ----------------------------

const char kOriginalKey[] = "3F2A-91C4-77B0-E5D8";
// The single line a new station shows when it finds a remembered identity on disk.
const char kLoadedLine[] = "remembered identity loaded: A4E3171234AB, connect that headset and press update";

// Advances one character past each match, so overlapping occurrences are counted too.
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Tests where the remembered identity must survive closing the station: it is kept in the pending
// file in the start-up directory.
class UpdateAcrossStarts : public Update {
protected:
    std::string PendingPath() { return m_dir + platform::kPathSeparator + "BT_Update_Pending"; }

    // A station as a new process has it: a fresh dialog and model, started in the
    // start-up directory.
    struct Station {
        // model is declared before dlg so it is built first; dlg keeps a reference to it.
        DialogModel model;
        CMarlinDlg dlg{model};
        explicit Station(const std::string& image)
        {
            dlg.OnInitDialog();
            dlg.SetSleepForTest(NoWait);
            dlg.SetClockForTest(FixedClock);
            model.SetControlText(kIdImagePath, image);
        }
        // Waits for any worker run before the model and dialog are destroyed.
        ~Station() { model.JoinWorkers(); }
        std::vector<std::string> Shown() { return Lines(dlg.m_messageHistory); }
    };

    // Every record file written so far, as one text.
    std::string AllRecords()
    {
        std::string all;
        std::error_code ignored;
        // With the error code, a missing log folder gives an empty text instead of an exception.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir + "/BT_Update_Log", ignored))
            if (entry.is_regular_file()) all += ReadFile(entry.path().string());
        return all;
    }
};

TEST_F(UpdateAcrossStarts, StationStartedAfterAFailedRestoreSaysWhoseIdentityItHoldsAndRestoresIt)
{
    simheadset::InjectFault("teConfigCacheWrite", 1, 0);  // restoring the address fails: X is left blank
    {
        Station first(m_image);
        // The failed restore leaves X's identity in the pending file, which the next station reads
        // at start-up.
        ASSERT_FALSE(first.dlg.RunUpdate());
        EXPECT_EQ(Identity().address, "6B2D90000000");
        EXPECT_TRUE(platform::PathExists(PendingPath()));
    }  // the station is closed

    Station second(m_image);
    EXPECT_EQ(second.Shown(), std::vector<std::string>{kLoadedLine});
    // The licence key is loaded from the file, not read from the headset, which is blank by now.
    EXPECT_STREQ(second.dlg.m_savedLicense, kOriginalKey);
    ASSERT_TRUE(second.dlg.RunUpdate());
    Shown after = Identity();
    EXPECT_EQ(after.address, kOriginalAddress);
    EXPECT_EQ(after.trim, "26;-3");
    EXPECT_EQ(after.license, kOriginalKey);
    EXPECT_FALSE(platform::PathExists(PendingPath())) << "a PASS removes the file";
    EXPECT_TRUE(RecordExists("A4E3171234AB2021-4-30-8-12-42_2.txt")) << "the second run's record carries X's address";

    // The key is shown once per run where the dialog shows it, and goes nowhere else.
    EXPECT_EQ(Occurrences(second.dlg.m_messageHistory, kOriginalKey), 1u);
    std::vector<std::string> shown = second.Shown();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), kOriginalKey), 1);
    EXPECT_EQ(Occurrences(AllRecords(), kOriginalKey), 0u);
    // Each of the two records (run 1's FAIL, run 2's PASS) holds X's address exactly once.
    EXPECT_EQ(Occurrences(AllRecords(), "A4E3171234AB"), 2u) << "both records were read";

    Station third(m_image);
    // The PASS removed the pending file, so a station started afterwards finds nothing to
    // announce.
    EXPECT_TRUE(third.Shown().empty()) << "after a PASS a new station remembers nothing";
}

TEST_F(UpdateAcrossStarts, LoadedIdentityIsKeptForItsHeadsetAndReplacedByAnother)
{
    struct Case {
        const char* why;
        // Changes the simulated headset between the two stations, while neither is running.
        std::function<void()> headsetAtSecondStart;
        Shown expected;
    } cases[] = {
        {"blank address: the remembered identity is written",
         [&] { SetItem("bt2:BD_ADDRESS", simheadset::StoreAddressForm("A4E317000001")); },
         {kOriginalAddress, "26;-3", kOriginalKey}},
        {"the same address with the image's trim and key: trim and key are written",
         [&] {
             SetItem("curator3:XtalFreqTrim", "0");
             SetItem("app3:FeatureLicenseKey", "IMAGE-DEFAULT");
         },
         {kOriginalAddress, "26;-3", kOriginalKey}},
        {"another real address: that headset keeps its own identity",
         [&] {
             SetItem("bt2:BD_ADDRESS", simheadset::StoreAddressForm("C27A45ABCDEF"));
             SetItem("curator3:XtalFreqTrim", "7");
             SetItem("app3:FeatureLicenseKey", "OTHER-KEY");
         },
         {"C27A45ABCDEF", "26;7", "OTHER-KEY"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from a fresh factory headset, so an earlier case's writes do not carry
        // over.
        ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset(m_identity)));
        simheadset::InjectFault("nvscmd.burn", 1, simnvscmd::kFaultFail);
        {
            // The temporary Station is destroyed at the end of this statement, joining its workers
            // before the second station reads the file.
            Station(m_image).dlg.RunUpdate();
        }
        c.headsetAtSecondStart();
        Station second(m_image);
        EXPECT_EQ(second.Shown(), std::vector<std::string>{kLoadedLine});
        EXPECT_TRUE(second.dlg.RunUpdate()) << second.dlg.m_messageHistory;
        Shown after = Identity();
        EXPECT_EQ(after.address, c.expected.address);
        EXPECT_EQ(after.trim, c.expected.trim);
        EXPECT_EQ(after.license, c.expected.license);
        EXPECT_FALSE(platform::PathExists(PendingPath()));
    }
}

TEST_F(UpdateAcrossStarts, DamagedFileIsReportedAndNeverWrittenIntoAHeadset)
{
    simheadset::InjectFault("teConfigCacheWrite", 1, 0);
    {
        Station(m_image).dlg.RunUpdate();
    }
    // One byte of the address changed: the check no longer matches.
    std::string file = ReadFile(PendingPath());
    // Changes the first character of the address in the file, so its content no longer matches the
    // check value stored with it.
    file[file.find("A4E3171234AB")] = 'B';
    std::ofstream(PendingPath(), std::ios::binary | std::ios::trunc) << file;

    Station second(m_image);
    std::vector<std::string> shown = second.Shown();
    ASSERT_EQ(shown.size(), 1u);
    // The damaged file is renamed with ".damaged" and nothing is loaded from it.
    EXPECT_EQ(shown[0], "remembered identity file damaged, not used: check value does not match its content; kept as " +
                            PendingPath() + ".damaged");
    EXPECT_EQ(second.dlg.m_savedAddress[0], '\0');
    EXPECT_EQ(second.dlg.m_savedLicense[0], '\0');
    // The headset shows the image's blank identity; with nothing remembered that is what it keeps.
    EXPECT_TRUE(second.dlg.RunUpdate());
    EXPECT_EQ(Identity().address, "6B2D90000000");
    EXPECT_NE(Identity().license, kOriginalKey);
    EXPECT_TRUE(platform::PathExists(PendingPath() + ".damaged")) << "left for recovery by hand";
}

TEST_F(UpdateAcrossStarts, IdentityThatCannotBeKeptOnDiskStopsTheRunBeforeTheBurn)
{
    // A folder at the pending file's path makes it both unreadable at start-up and impossible to
    // write before the burn.
    ASSERT_TRUE(platform::MakeDirectory(PendingPath()));  // nothing can be written there
    Station station(m_image);
    std::vector<std::string> shown = station.Shown();
    ASSERT_EQ(shown.size(), 1u);
    // rfind(x, 0) == 0 is a starts-with test; the rest of the line carries the system's error
    // text, which varies.
    EXPECT_EQ(shown[0].rfind("remembered identity file unreadable, not used: " + PendingPath(), 0), 0u) << shown[0];

    // The run must stop if it cannot keep the identity on disk, since a later failure would
    // otherwise lose it.
    EXPECT_FALSE(station.dlg.RunUpdate());
    shown = station.Shown();
    EXPECT_EQ(shown.back().rfind("save identity fail, burn not started: ", 0), 0u) << shown.back();
    EXPECT_EQ(station.model.GetControlText(kIdStatusBox), "FAIL");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Burn firmware......."), 0);
    EXPECT_EQ(Identity().address, kOriginalAddress) << "the headset was not touched";
    EXPECT_FALSE(AnyRecord());
    EXPECT_TRUE(EngineLeftClosed());
}

// Puts a folder where the remembered identity's file lies once the burn has ended, so
// that the PASS cannot remove it.
class FileStuckDialog : public DialogModel {
public:
    // Test model that, once the burn has succeeded, swaps the pending file for a folder so the
    // PASS cannot remove it.
    explicit FileStuckDialog(std::string path) : m_path(std::move(path)) {}

protected:
    void ControlTextChanged(int id, const std::string& text) override
    {
        if (id != kIdMessageView || m_done || text.find("Burn firmware ok!") == std::string::npos) return;
        m_done = true;
        std::error_code ignored;
        // Removes the file first, then creates a folder with a subfolder in its place; the folder
        // has an entry, so removing the single path fails.
        std::filesystem::remove(m_path, ignored);
        std::filesystem::create_directories(m_path + "/inside", ignored);
    }
    std::string m_path;
    bool m_done = false;
};

TEST_F(UpdateAcrossStarts, PassWhoseFileCannotBeRemovedTellsTheOperator)
{
    FileStuckDialog dialog(PendingPath());
    CMarlinDlg dlg(dialog);
    dlg.OnInitDialog();
    dlg.SetSleepForTest(NoWait);
    dlg.SetClockForTest(FixedClock);
    dialog.SetControlText(kIdImagePath, m_image);
    EXPECT_TRUE(dlg.RunUpdate());
    std::vector<std::string> shown = Lines(dlg.m_messageHistory);
    // The PASS still stands, but the operator is told to delete the file by hand, or the next
    // headset could be given this identity.
    EXPECT_EQ(shown.back().rfind("remove remembered identity fail: ", 0), 0u) << shown.back();
    EXPECT_NE(shown.back().find("delete " + PendingPath() + " before the next headset"), std::string::npos);
    EXPECT_EQ(dialog.GetControlText(kIdStatusBox), "PASS") << "the headset itself was updated";
}

// A record that cannot be written is no secret: the operator reads so in the view, and
// the status box still shows how the headset fared.
TEST_F(UpdateAcrossStarts, RecordThatCannotBeWrittenIsSaidAndTheStatusKeepsTheResult)
{
    // A file where the record folder should be: no folder, no record can be made.
    std::ofstream(m_dir + "/BT_Update_Log") << "not a folder";
    struct Case {
        const char* why;
        bool burnFails;
        const char* status;
    } cases[] = {{"a PASS", false, "PASS"}, {"a failed burn", true, "FAIL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset(m_identity)));
        if (c.burnFails) simheadset::InjectFault("nvscmd.burn", 1, simnvscmd::kFaultFail);
        Station station(m_image);
        station.dlg.RunUpdate();
        std::vector<std::string> shown = station.Shown();
        ASSERT_FALSE(shown.empty());
        const std::string sep(1, platform::kPathSeparator);
        // This message is built with platform::kPathSeparator, unlike RecordFolder(), because it
        // repeats the station's own path text.
        const std::string expected = "write log record fail: " + m_dir + sep + "BT_Update_Log" + sep + "2021-4-30" +
                                     sep + "A4E3171234AB2021-4-30-8-12-42.txt: ";
        EXPECT_EQ(shown.back().rfind(expected, 0), 0u) << shown.back();
        EXPECT_EQ(station.model.GetControlText(kIdStatusBox), c.status);
    }
}

// The clock of the record is read as the record is written: it notes whether the
// remembered identity's file is still on disk at that moment.
bool g_pendingFileAtRecord = false;
std::string g_pendingPath;
// Records, at the moment the station reads its clock, whether the pending file still exists, then
// returns the fixed time.
platform::LocalTime ClockThatLooksForThePendingFile()
{
    g_pendingFileAtRecord = platform::PathExists(g_pendingPath);
    return FixedClock();
}

// A station that dies between the two leaves no record of the PASS rather than an
// announcement of a headset that passed as one still to be restored.
TEST_F(UpdateAcrossStarts, PassRemovesTheRememberedIdentityBeforeItsRecordIsWritten)
{
    g_pendingPath = PendingPath();
    // Preset to true so the check below fails unless the station actually read this clock.
    g_pendingFileAtRecord = true;
    Station station(m_image);
    // Replaces the clock set in the Station constructor, before the run.
    station.dlg.SetClockForTest(ClockThatLooksForThePendingFile);
    ASSERT_TRUE(station.dlg.RunUpdate());
    EXPECT_FALSE(g_pendingFileAtRecord);
    EXPECT_EQ(Record("A4E3171234AB2021-4-30-8-12-42.txt"), "A4E3171234AB\r\r\n\r\r\n26;-3\r\r\n\r\r\nPASS")
        << "the record still carries the identity that was forgotten";
}

// A flash tool of an earlier station run (one that died, or another station on the same
// start-up directory) still holds the burn's file: this run touches nothing.
TEST_F(UpdateAcrossStarts, EarlierRunsToolStillAtWorkStopsTheRunBeforeItTouchesTheHeadset)
{
    simheadset::InjectFault("teConfigCacheWrite", 1, 0);
    {
        Station(m_image).dlg.RunUpdate();
    }  // leaves X's identity on disk
    const std::string pendingBefore = ReadFile(PendingPath());
    // The journal is cleared so the empty-journal check below sees only this station's calls.
    simheadset::ClearJournal();

    platform::HeldFile earlierTool;
    std::string error;
    // Holding the burn lock file plays the part of an earlier run's tool still at work.
    ASSERT_EQ(earlierTool.Hold(m_dir + "/BT_Update_Burn.lock", error), platform::HeldFile::kHeld) << error;
    Station station(m_image);
    EXPECT_FALSE(station.dlg.RunUpdate());
    std::vector<std::string> shown = station.Shown();
    EXPECT_EQ(shown.back(),
              "flash tool of an earlier run still works, update not started: "
              "wait until it has ended, then press update again");
    EXPECT_EQ(station.model.GetControlText(kIdStatusBox), "FAIL");
    // Start-up and the refused run make no engine call and start no tool, so the headset is
    // untouched.
    EXPECT_TRUE(JournalFunctions().empty()) << "no engine call, no tool run";
    EXPECT_FALSE(RecordExists("A4E3171234AB2021-4-30-8-12-42_2.txt"));
    // The pending file must stay byte for byte as it was, so the identity can still be restored
    // later.
    EXPECT_EQ(ReadFile(PendingPath()), pendingBefore) << "the remembered identity is kept for the next run";

    earlierTool.Release();
    // Once the lock is released, the same station restores X's identity from the remembered copy.
    EXPECT_TRUE(station.dlg.RunUpdate()) << "once the earlier tool has ended";
    EXPECT_EQ(Identity().address, kOriginalAddress);
}

// How the operator comes back after a failed run: presses update again in the same
// station, or closes the station (or it crashed, or the power went) and starts a new
// one from the same start-up directory.
enum class SecondRun { kSameStation, kNewStation };

// Fails one engine call or tool fault per point and checks that a second run, in the same station
// or a new one, restores the headset.
class UpdateFaultSweep : public UpdateAcrossStarts, public ::testing::WithParamInterface<SecondRun> {
protected:
    struct Point {
        std::string function;
        int nth;
        long long status;
    };

    // Every engine call of a passing run, and every way the flash tool can fail.
    std::vector<Point> SweepPoints()
    {
        // A passing run on the fixture's dialog lists the engine calls in order; each point gets
        // that call's occurrence number, so every call of the run is failed once.
        std::vector<Point> points;
        EXPECT_TRUE(m_dlg.RunUpdate());
        std::map<std::string, int> seen;
        for (const std::string& call : JournalFunctions()) points.push_back({call, ++seen[call], 0});
        // Tool faults are added by hand, since the engine journal does not list the tool's failure
        // modes.
        points.push_back({"nvscmd.burn", 1, simnvscmd::kFaultFail});
        points.push_back({"nvscmd.burn", 1, simnvscmd::kFaultPartial});
        points.push_back({"nvscmd.burn", 1, simnvscmd::kFaultHang});
        points.push_back({"nvscmd", 1, simnvscmd::kFaultFail});
        return points;
    }
};

// Fail at one point, then run again with no fault: the headset must end with its own
// identity at every point, whichever way the operator comes back.
TEST_P(UpdateFaultSweep, EveryPointEndsWithTheHeadsetsOwnIdentity)
{
    std::vector<Point> points = SweepPoints();
    int failedRuns = 0;
    for (const Point& point : points) {
        SCOPED_TRACE(point.function + " #" + std::to_string(point.nth) + " -> " + std::to_string(point.status));
        // Each point starts from a fresh factory headset, so a point's result does not depend on
        // the one before it.
        ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset(m_identity)));
        ASSERT_TRUE(simheadset::InjectFault(point.function, point.nth, point.status));
        auto station = std::make_unique<Station>(m_image);
        // A hung tool is ended soon; every other run has the station's own bound, which
        // a tool slow to start (under wine) stays well inside.
        if (point.status == simnvscmd::kFaultHang) station->dlg.SetFlashTimeLimit(kHungToolLimit);
        // Points whose fault the run tolerates pass at once and go straight to the identity
        // checks.
        if (!station->dlg.RunUpdate()) {
            ++failedRuns;
            simheadset::ClearFaults();
            // Restoring the default limit lets the second run's tool finish normally after a hang
            // point.
            station->dlg.SetFlashTimeLimit(flashtool::kDefaultRunTimeLimit);
            if (GetParam() == SecondRun::kNewStation) {
                // Checked before the reset, so the new station is expected to announce only an
                // identity the old one left on disk.
                bool kept = platform::PathExists(PendingPath());
                // The old station is destroyed, joining its workers, before the new one reads the
                // pending file.
                station.reset();
                station = std::make_unique<Station>(m_image);
                if (kept) {
                    EXPECT_EQ(station->Shown(), std::vector<std::string>{kLoadedLine});
                }
            }
            EXPECT_TRUE(station->dlg.RunUpdate()) << station->dlg.m_messageHistory;
        }
        Shown after = Identity();
        EXPECT_EQ(after.address, kOriginalAddress);
        EXPECT_EQ(after.trim, "26;-3");
        EXPECT_EQ(after.license, "3F2A-91C4-77B0-E5D8");
        EXPECT_FALSE(platform::PathExists(PendingPath())) << "the PASS that ends each point removes the file";
    }
    // Most points fail the first run; a sweep that fails none proves nothing.
    EXPECT_GT(failedRuns, 15);
    // Shows how many points the sweep ran and how many failed the first run.
    std::printf("fault sweep: %zu points, %d of them failed the first run\n", points.size(), failedRuns);
}

INSTANTIATE_TEST_SUITE_P(SecondRuns, UpdateFaultSweep,
                         ::testing::Values(SecondRun::kSameStation, SecondRun::kNewStation),
                         [](const ::testing::TestParamInfo<SecondRun>& info) {
                             // Names the two instantiations after the way the operator comes back.
                             return info.param == SecondRun::kSameStation ? "UpdatePressedAgain"
                                                                          : "StationStartedAgain";
                         });

}  // namespace
}  // namespace station
