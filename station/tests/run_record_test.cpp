// The update's run record, end to end on the simulated headset and flash tool: one file
// in BT_Update_Runs per press of update, whatever the run's ending.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "digest.h"
#include "sim_flash_tool.h"
#include "station_fixture.h"
#include "update_run_record.h"

namespace station {
namespace {

// Identity the simulated headset is expected to report; the pass test checks both the identity
// read and the identity written against these, the licence only through its fingerprint.
const char kAddress[] = "A4E3171234AB";
const char kTrim[] = "26;-3";
const char kLicense[] = "3F2A-91C4-77B0-E5D8";
// Follows from FixedClock and kAddress: one folder per day, then the address joined to the
// unpadded date and time, so {2021,4,30,8,12,42} gives 2021-4-30 and
// A4E3171234AB2021-4-30-8-12-42.txt.
const char kLegacyRecord[] = "BT_Update_Log/2021-4-30/A4E3171234AB2021-4-30-8-12-42.txt";

// Replaces the dialog's clock so the older record's name is known in advance.
platform::LocalTime FixedClock() { return {2021, 4, 30, 8, 12, 42}; }
// Replaces the dialog's sleep so the run's fixed waits cost no time.
void NoWait(unsigned) {}

// Binary mode keeps every carriage return, which the older record's "\r\r\n" checks depend on; a
// file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The image's digest as a tool apart from the station computes it.
std::string DigestApart(const std::string& path)
{
#ifdef _WIN32
    // On Windows the digest is taken with the platform's own hash over the whole file content at
    // once.
    const std::string content = ReadFile(path);
    platform::Sha256 hash;
    hash.Update(content.data(), content.size());
    return hash.FinalHex();
#else
    // Elsewhere the system's sha256sum computes it; the path is single-quoted for the shell.
    std::FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
    if (!pipe) return "";
    char digest[65] = {};
    // The output starts with the 64 hex digits, so reading exactly 64 bytes leaves out the file
    // name; a failed command gives fewer bytes and so a digest that does not match.
    const size_t got = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    return std::string(digest, got);
#endif
}

// The step names a passing run records, in order; each failure case expects this list cut off just
// after its failing step.
const std::vector<std::string> kAllSteps = {
    "hold burn lock",        "open engine",  "init cache",     "load cache",
    "read address",          "read trim",    "read license",   "remember identity",
    "keep identity on disk", "size image",   "burn",           "reconnect",
    "restore address",       "restore trim", "restore license"};

// Adds an image file, replaces the sleep and the clock, and names the station, so every run's
// record is predictable.
class RunRecord : public StationFixture {
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        // The image is a header line plus 4096 address lines; its size is checked against the file
        // system, not a fixed number.
        m_image = m_dir + platform::kPathSeparator + "firmware.xuv";
        std::ofstream image(m_image, std::ios::binary);
        image << "// image\n";
        for (int i = 0; i < 4096; ++i) image << "@" << i << " 0000\n";
        image.close();
        m_model.SetControlText(kIdImagePath, m_image);
        m_dlg.SetSleepForTest(NoWait);
        m_dlg.SetClockForTest(FixedClock);
        // This name must reappear as envelope.station.
        m_dlg.SetStationName("LINE2-UPD1");
    }

    std::string RunFolder() { return m_dir + platform::kPathSeparator + "BT_Update_Runs"; }

    // The names of the folder's files.
    std::vector<std::string> RunFiles()
    {
        std::vector<std::string> names;
        // The error code turns a missing folder into an empty list instead of an exception.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(RunFolder(), ignored))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so names are sorted to compare and to index them
        // deterministically.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The one run record the folder holds, read through the definition.
    records::UpdateRunRecord OnlyRecord(std::string* text = nullptr)
    {
        records::UpdateRunRecord record;
        const std::vector<std::string> names = RunFiles();
        // Checked with EXPECT, not ASSERT; on the wrong count an empty record comes back and the
        // caller's own checks report the rest.
        EXPECT_EQ(names.size(), 1u);
        if (names.size() != 1) return record;
        EXPECT_TRUE(records::IsRunRecordFileName(names[0], records::kUpdateKind)) << names[0];
        // The file goes through the full round trip: a valid name for the update kind, text that
        // parses, fields that read, and a name rebuilt from the envelope that equals the actual
        // one.
        const std::string content = ReadFile(RunFolder() + platform::kPathSeparator + names[0]);
        if (text) *text = content;
        nlohmann::ordered_json json;
        std::string why;
        EXPECT_TRUE(records::ParseRunRecordText(content, json, why)) << why;
        EXPECT_TRUE(records::ReadUpdateRun(json, record, why)) << why << "\n" << content;
        EXPECT_EQ(names[0], records::RunRecordFileName(record.envelope));
        return record;
    }

    std::vector<std::string> StepNames(const records::UpdateRunRecord& record)
    {
        std::vector<std::string> names;
        for (const records::StepRecord& step : record.steps) names.push_back(step.name);
        return names;
    }

    std::string m_image;
};

TEST_F(RunRecord, PassRecordsTheWholeRun)
{
    // Wall-clock bounds taken around the run; the record's start and end must lie between them.
    const platform::UtcTime before = platform::UtcNow();
    ASSERT_TRUE(m_dlg.RunUpdate());
    const platform::UtcTime after = platform::UtcNow();
    std::string text;
    const records::UpdateRunRecord record = OnlyRecord(&text);

    const records::RunEnvelope& envelope = record.envelope;
    EXPECT_EQ(envelope.kind, "update");
    EXPECT_EQ(envelope.station, "LINE2-UPD1");
    EXPECT_EQ(envelope.programVersion, records::ProgramVersion());
    EXPECT_GE(envelope.start.unixMs, before.unixMs);
    EXPECT_LE(envelope.start.unixMs, envelope.end.unixMs);
    EXPECT_LE(envelope.end.unixMs, after.unixMs);
    EXPECT_EQ(envelope.start.utcOffsetMinutes, before.utcOffsetMinutes);

    EXPECT_EQ(record.transport, "SPITRANS=DBG SPIPORT=1");
    ASSERT_TRUE(record.image);
    EXPECT_EQ(record.image->name, "firmware.xuv");
    EXPECT_EQ(record.image->size, std::filesystem::file_size(m_image));
    // The record's digest must agree with one computed without the station's code.
    EXPECT_EQ(record.image->sha256, DigestApart(m_image));
    ASSERT_TRUE(record.identityRead && record.identityWritten);
    // The headset was not blank, so the identity read and the identity written back are both the
    // headset's own.
    for (const records::IdentityFacts* identity : {&*record.identityRead, &*record.identityWritten}) {
        EXPECT_EQ(identity->address, kAddress);
        EXPECT_EQ(identity->trim, kTrim);
        EXPECT_EQ(identity->licenseFingerprint, records::LicenseFingerprint(kLicense));
    }
    // Only the fingerprint may appear; the raw key must be nowhere in the file text.
    EXPECT_EQ(text.find(kLicense), std::string::npos) << "the licence key itself is never written";

    EXPECT_EQ(StepNames(record), kAllSteps);
    // Each step starts no earlier than the one before, beginning from the envelope's start, and
    // ends no later than the envelope's end.
    int64_t previousStart = envelope.start.unixMs;
    for (const records::StepRecord& step : record.steps) {
        SCOPED_TRACE(step.name);
        EXPECT_TRUE(step.passed);
        EXPECT_GE(step.startMs, previousStart);
        EXPECT_GE(step.durationMs, 0);
        EXPECT_LE(step.startMs + step.durationMs, envelope.end.unixMs);
        previousStart = step.startMs;
    }
    EXPECT_TRUE(record.passed);
    EXPECT_EQ(record.failedStep, "");
    EXPECT_EQ(record.message, "");
    EXPECT_EQ(record.legacyRecord, kLegacyRecord);
    // Older record format: address, empty line, trim, empty line, status, each line ended by
    // "\r\r\n".
    EXPECT_EQ(ReadFile(m_dir + "/" + kLegacyRecord), "A4E3171234AB\r\r\n\r\r\n26;-3\r\r\n\r\r\nPASS");
}

// Every way a run can end short: the step it failed at, exactly what the operator saw of
// it, and the older record that goes with it.
struct FailCase {
    const char* name;
    // Sets up the failure before the run: edits the dialog, holds a file in the folder, or injects
    // a fault.
    std::function<void(DialogModel&, const std::string& dir, platform::HeldFile& held)> arrange;
    const char* failedStep;
    const char* message;  // nullptr: checked apart (the flash tool's own text)
    // Whether an older record is expected on disk and named in the run record.
    bool legacyRecord;
    // Whether the record holds an identity written back, which only the cases from reconnect
    // onward do.
    bool identityWritten;
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// The ASSERT only ends this helper, but a refused injection is still recorded as a test failure.
void Fault(const char* function, int nth, long long status)
{
    ASSERT_TRUE(simheadset::InjectFault(function, nth, status));
}

// Ordered like kAllSteps; nth is which call of that engine function fails, so the three
// teConfigCacheReadItem cases fail the address, trim or licence read.
const FailCase kFailCases[] = {
    {"earlier tool holds the burn",
     [](DialogModel&, const std::string& dir, platform::HeldFile& held) {
         std::string error;
         // A lock held by another holder makes the run stop at its first step.
         ASSERT_EQ(held.Hold(dir + "/BT_Update_Burn.lock", error), platform::HeldFile::kHeld) << error;
     },
     "hold burn lock",
     "flash tool of an earlier run still works, update not started: wait until it has ended, then press update again",
     false, false},
    {"no engine on TRB",
     [](DialogModel& model, const std::string&, platform::HeldFile&) {
         model.SetComboSelection(kIdTransportSelector, 1);
     },
     "open engine", " open TRB debug fail,Try again", true, false},
    {"init", [](DialogModel&, const std::string&, platform::HeldFile&) { Fault("teConfigCacheInit", 1, 0); },
     "init cache", "read init fail\r\n", false, false},
    {"cache", [](DialogModel&, const std::string&, platform::HeldFile&) { Fault("teConfigCacheRead", 1, 0); },
     "load cache", "read cache fail\r\n", false, false},
    {"address", [](DialogModel&, const std::string&, platform::HeldFile&) { Fault("teConfigCacheReadItem", 1, 0); },
     "read address", "\r\nNot Norvale addr fail,should be 6b2d90 or a4e317", false, false},
    {"trim", [](DialogModel&, const std::string&, platform::HeldFile&) { Fault("teConfigCacheReadItem", 2, 0); },
     "read trim", "read device trim fail", false, false},
    {"license", [](DialogModel&, const std::string&, platform::HeldFile&) { Fault("teConfigCacheReadItem", 4, 0); },
     "read license", "read license fail", false, false},
    {"no image",
     [](DialogModel& model, const std::string&, platform::HeldFile&) { model.SetControlText(kIdImagePath, ""); },
     "size image", "Get Fireware size fail!", false, false},
    {"burn",
     [](DialogModel&, const std::string&, platform::HeldFile&) { Fault("nvscmd.burn", 1, simnvscmd::kFaultFail); },
     "burn", nullptr, true, false},
    {"reopen", [](DialogModel&, const std::string&, platform::HeldFile&) { Fault("teConfigCacheInit", 2, 0); },
     "reconnect", "restore address fail,Try again!", true, true},
    {"restore address",
     [](DialogModel&, const std::string&, platform::HeldFile&) { Fault("teConfigCacheWrite", 1, 0); },
     "restore address", "restore address fail, Try again!", true, true},
    {"restore trim", [](DialogModel&, const std::string&, platform::HeldFile&) { Fault("teConfigCacheWrite", 2, 0); },
     "restore trim", "restore trim fail!Try again", true, true},
    {"restore license",
     [](DialogModel&, const std::string&, platform::HeldFile&) { Fault("teConfigCacheWrite", 4, 0); },
     "restore license", "restore license fail!Try again", true, true},
};

class RunRecordOfAFailure : public RunRecord, public ::testing::WithParamInterface<FailCase> {};

TEST_P(RunRecordOfAFailure, NamesTheFailingStepAndWhatTheOperatorSaw)
{
    const FailCase& c = GetParam();
    platform::HeldFile held;
    c.arrange(m_model, m_dir, held);
    EXPECT_FALSE(m_dlg.RunUpdate());
    EXPECT_EQ(m_model.GetControlText(kIdStatusBox), "FAIL");
    const records::UpdateRunRecord record = OnlyRecord();

    EXPECT_FALSE(record.passed);
    EXPECT_EQ(record.failedStep, c.failedStep);
    // Steps up to and including the failing one: "read trim" gives the first six names.
    std::vector<std::string> expectedSteps(kAllSteps.begin(),
                                           std::find(kAllSteps.begin(), kAllSteps.end(), c.failedStep) + 1);
    EXPECT_EQ(StepNames(record), expectedSteps);
    // Every step passed except the last one, the failing step.
    for (size_t i = 0; i < record.steps.size(); ++i) EXPECT_EQ(record.steps[i].passed, i + 1 < record.steps.size());
    if (c.message) {
        EXPECT_EQ(record.message, c.message);
    } else {
        // The burn's lines: its own, the tool's text as the view shows it, the failure line.
        EXPECT_EQ(record.message.rfind("Burn firmware.......\r\n", 0), 0u) << record.message;
        EXPECT_NE(record.message.find("Failed"), std::string::npos) << record.message;
        const std::string last = "\r\nBurn firmware fail!Try again";
        EXPECT_EQ(record.message.compare(record.message.size() - last.size(), last.size(), last), 0) << record.message;
    }

    // The older record is looked for under either form of its name: with the address or without
    // it.
    const bool legacyWritten = platform::PathExists(m_dir + "/" + kLegacyRecord) ||
                               platform::PathExists(m_dir + "/BT_Update_Log/2021-4-30/2021-4-30-8-12-42.txt");
    EXPECT_EQ(legacyWritten, c.legacyRecord);
    EXPECT_EQ(!record.legacyRecord.empty(), c.legacyRecord) << record.legacyRecord;
    if (c.legacyRecord) {
        EXPECT_TRUE(platform::PathExists(m_dir + "/" + record.legacyRecord));
    }
    EXPECT_EQ(record.legacyRecordError, "");
    EXPECT_EQ(record.identityWritten.has_value(), c.identityWritten);
    const bool sized = std::find(expectedSteps.begin(), expectedSteps.end(), "size image") != expectedSteps.end();
    // Image facts exist only once the size step has passed: the "burn" case has them, the "size
    // image" and "read license" cases do not.
    EXPECT_EQ(record.image.has_value(), sized && std::string(c.failedStep) != "size image");
    const bool addressRead = std::find(expectedSteps.begin(), expectedSteps.end(), "read address") !=
                             expectedSteps.end();
    // The identity read is present once the address read was attempted, even when that very step
    // failed.
    EXPECT_EQ(record.identityRead.has_value(), addressRead);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, RunRecordOfAFailure, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase>& info) {
                             std::string name = info.param.name;
                             // Spaces are replaced because gtest names may not contain them.
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(RunRecord, IdentityWrittenIsTheRememberedOneWhenTheHeadsetCameBlank)
{
    // The first restore write fails, so the headset keeps the image's address after this first
    // run.
    Fault("teConfigCacheWrite", 1, 0);  // the first run leaves the headset blank
    EXPECT_FALSE(m_dlg.RunUpdate());
    // Only the second run's record is left, so OnlyRecord finds exactly one.
    std::filesystem::remove_all(RunFolder());
    ASSERT_TRUE(m_dlg.RunUpdate());
    const records::UpdateRunRecord record = OnlyRecord();
    ASSERT_TRUE(record.identityRead && record.identityWritten);
    EXPECT_NE(record.identityRead->address, kAddress) << "the headset showed the image's blank address";
    EXPECT_EQ(record.identityWritten->address, kAddress);
    EXPECT_EQ(record.identityWritten->trim, kTrim);
}

// A run record that cannot be written is said, and nothing else of the run changes.
TEST_F(RunRecord, RecordThatCannotBeWrittenChangesNothingElseAndIsSaid)
{
    struct Case {
        const char* name;
        bool folderIsAFile;  // else: the disk is full
        bool burnFails;
        const char* status;
        const char* said;
    } cases[] = {
        {"folder cannot be made, PASS", true, false, "PASS", "cannot be made"},
        {"folder cannot be made, FAIL", true, true, "FAIL", "cannot be made"},
        {"disk full, PASS", false, false, "PASS", "No space left on device"},
        {"disk full, FAIL", false, true, "FAIL", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(RunFolder());
        std::filesystem::remove_all(m_dir + "/BT_Update_Log");
        // A plain file where the folder should be means the folder cannot be created.
        if (c.folderIsAFile) std::ofstream(RunFolder()) << "not a folder";
        // A fresh dialog for each case, so no state of one case carries into the next.
        DialogModel model;
        CMarlinDlg dlg(model);
        dlg.OnInitDialog();
        dlg.SetSleepForTest(NoWait);
        dlg.SetClockForTest(FixedClock);
        model.SetControlText(kIdImagePath, m_image);
        if (!c.folderIsAFile)
            dlg.SetRunRecordWriterForTest([](const std::string&, const std::string&, std::string& why) {
                why = "write: No space left on device";
                return platform::NewName::kFailed;
            });
        if (c.burnFails) Fault("nvscmd.burn", 1, simnvscmd::kFaultFail);
        // The update's result depends on the burn only, never on the record.
        EXPECT_EQ(dlg.RunUpdate(), !c.burnFails);
        EXPECT_EQ(model.GetControlText(kIdStatusBox), c.status);
        // The older record is still written, ending in the run's status.
        EXPECT_EQ(ReadFile(m_dir + "/" + kLegacyRecord),
                  std::string("A4E3171234AB\r\r\n\r\r\n26;-3\r\r\n\r\r\n") + c.status);
        // Starts searching three characters before the end to skip the history's final "\r\n": for
        // "a\r\nb\r\n" the search from index 3 finds index 1, and the line kept is "b\r\n".
        const std::string last =
            dlg.m_messageHistory.substr(dlg.m_messageHistory.rfind("\r\n", dlg.m_messageHistory.size() - 3) + 2);
        EXPECT_EQ(last.rfind("write run record fail: ", 0), 0u) << last;
        EXPECT_NE(last.find(c.said), std::string::npos) << last;
        if (!c.folderIsAFile) {
            EXPECT_TRUE(RunFiles().empty());
        }
        // Lets the dialog's workers finish before the headset's state is checked.
        model.JoinWorkers();
        // The headset was restored whatever became of the record.
        if (!c.burnFails) {
            // After a passing run the saved address is empty again.
            EXPECT_EQ(dlg.m_savedAddress[0], '\0');
        }
    }
}

TEST_F(RunRecord, RecordsOfRunsSortByTimeAndStayApartFromTheOlderRecords)
{
    m_dlg.SetRunRecords(true);
    // The clock is fixed, so start times come from the envelope's wall clock; sorted names must
    // therefore give non-decreasing starts.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_dlg.RunUpdate());
    const std::vector<std::string> names = RunFiles();
    ASSERT_EQ(names.size(), 3u);
    std::vector<int64_t> starts;
    for (const std::string& name : names) {
        nlohmann::ordered_json json;
        records::UpdateRunRecord record;
        std::string why;
        ASSERT_TRUE(records::ParseRunRecordText(ReadFile(RunFolder() + "/" + name), json, why));
        ASSERT_TRUE(records::ReadUpdateRun(json, record, why)) << why;
        starts.push_back(record.envelope.start.unixMs);
    }
    EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
    // The older record folder holds its records only: one folder per day, .txt files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir + "/BT_Update_Log"))
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().extension(), ".txt") << entry.path();
        }

    // Run records off: the station writes what it always wrote and nothing more.
    std::filesystem::remove_all(RunFolder());
    // With run records off, no run folder is created at all.
    m_dlg.SetRunRecords(false);
    ASSERT_TRUE(m_dlg.RunUpdate());
    EXPECT_FALSE(platform::PathExists(RunFolder()));
}

}  // namespace
}  // namespace station
