// The station on the twin, in this process: Plover and Heron loaded by name as the
// program loads them, the simulated headset behind Plover's engine, and the simulated
// tester served in-process by the VISA library with its RF port cabled to the headset.
// Each case arms one fault of the headset, the tester or the link and checks what a line
// relies on: the result and its reason, the trim the headset keeps, and that no engine
// connection or VISA session is left open.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calibration.h"
#include "carrier_model.h"
#include "library_bench.h"
#include "platform.h"
#include "sim_headset_control.h"
#include "sim_tester.h"
#include "sim_visa_control.h"
#include "trim_run_record.h"
#include "visa_library.h"

namespace trimstation {
namespace {

constexpr char kTesterAddress[] = "127.0.0.1";
constexpr char kTesterResource[] = "TCPIP0::127.0.0.1::inst0::INSTR";
constexpr int kStoredTrim = -3;
// A chip of each family that keeps its trim where the station knows it.
const char kQccChip[] = "QCC5141";
const char kBlueCoreChip[] = "BlueCore";

int StoredTrimWord()
{
    simheadset::HeadsetState state;
    if (!simheadset::ReadHeadset(state)) return 9999;
    return simheadset::StoredTrim(state);
}

size_t CountCalls(const std::string& name)
{
    const std::vector<std::string> calls = simheadset::JournalFunctions();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

class StationOnTwin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_libraries = new StationLibraries;
        std::string why;
        ASSERT_TRUE(s_libraries->Load("", why)) << why;
    }
    static void TearDownTestSuite()
    {
        delete s_libraries;
        s_libraries = nullptr;
    }

    void SetUp() override
    {
        static int counter = 0;
        m_dir = platform::TempDirectory() + "/trim-twin-" + std::to_string(platform::ProcessId()) + "-" +
                std::to_string(counter++);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        ASSERT_TRUE(platform::MakeDirectory(m_dir));
        m_statePath = m_dir + "/headset.txt";
        // The configuration database that the engine's cache takes for a QCC chip.
        std::ofstream(m_dir + "/hydracore_config.sdb") << "configuration database\n";
        m_chip.configDatabase = m_dir + "/hydracore_config.sdb:QCC514X_CONFIG";
        m_headset.label = "bay1";
        m_headset.rfPort = 1;
        m_headset.environment = {{"SIM_HEADSET_STATE", m_statePath}};
        platform::SetEnv("SIM_HEADSET_STATE", m_statePath);
    }

    void TearDown() override
    {
        simvisainstruments::UnregisterAllInstruments();
        simheadset::DetachHeadset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // A headset whose crystal is `errorPpm` off, with the stored trim kStoredTrim, cabled
    // to port 1 of a tester with `faults`; its chip's name tells where it keeps the trim.
    void Attach(double errorPpm, const simtester::FaultSettings& faults = {}, const std::string& chip = kQccChip)
    {
        simheadset::Identity identity;
        identity.freqTrim = kStoredTrim;
        identity.crystalErrorPpm = errorPpm;
        identity.chipName = chip;
        ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset(identity)));
        ASSERT_TRUE(simheadset::SetJournal(true));
        ASSERT_EQ(StoredTrimWord(), kStoredTrim);
        simtester::TesterSettings settings;
        settings.faults = faults;
        settings.headsetPorts[1] = m_statePath;
        m_tester = std::make_shared<simtester::Mt8870aModel>(settings);
        simvisainstruments::RegisterInstrument(kTesterResource, m_tester->Instance(0));
    }

    // `onLine` sees each progress line as it comes, so that a case can arm a fault in the
    // middle of the search.
    CalibrationRecord Calibrate(const std::function<void(const std::string&)>& onLine = nullptr)
    {
        TesterSettings tester;
        tester.address = kTesterAddress;
        return Calibrate(onLine, tester);
    }
    CalibrationRecord Calibrate(const std::function<void(const std::string&)>& onLine, const TesterSettings& tester)
    {
        CalibrationSettings settings;
        LibraryBench bench(*s_libraries, m_headset, tester, settings.search.range, m_chip);
        return trimstation::Calibrate(bench, settings, [&](const std::string& line) {
            m_lines.push_back(line);
            if (onLine) onLine(line);
        });
    }

    void ExpectNothingLeftOpen()
    {
        EXPECT_EQ(visa::OpenSessionCount(), 0u);
        EXPECT_EQ(CountCalls("openTestEngine"), CountCalls("closeTestEngine"));
        for (const simtester::LockHold& hold : m_tester->LockHolds()) EXPECT_NE(hold.releasedAt, 0u);
    }

    static StationLibraries* s_libraries;
    std::string m_dir;
    std::string m_statePath;
    HeadsetSpec m_headset;
    ChipSettings m_chip;
    std::shared_ptr<simtester::Mt8870aModel> m_tester;
    std::vector<std::string> m_lines;
};

StationLibraries* StationOnTwin::s_libraries = nullptr;

// Crystal errors across what the trim can cancel: each one passes, the store keeps the
// trim that was verified, and that trim does cancel the crystal.
TEST_F(StationOnTwin, CalibratesEveryCrystalWithinReach)
{
    for (double error : {-8.5, -5.0, -1.2, 0.0, 0.7, 3.3, 6.5}) {
        SCOPED_TRACE("crystal error " + std::to_string(error) + " ppm");
        Attach(error);
        const CalibrationRecord record = Calibrate();
        ASSERT_TRUE(record.pass) << record.reason;
        EXPECT_EQ(record.trimBefore, kStoredTrim);
        EXPECT_EQ(StoredTrimWord(), record.trimAfter);
        EXPECT_LE(std::fabs(record.residualHz), 2000.0);
        EXPECT_LE(static_cast<int>(record.steps.size()), SearchBound(CalibrationSettings().search));
        // The engine was asked once: where to measure second, or for a trim within the
        // limit at once, whether its neighbour is worth a measurement.
        EXPECT_EQ(CountCalls("radiotestCalcXtalOffset"), 1u);
        // The trim leaves at most the limit of the crystal's error uncorrected.
        const double left = 2441.0 * (error + simheadset::TrimPullPpm(record.trimAfter));
        EXPECT_LE(std::fabs(left), 2000.0 + 100.0);
        ExpectNothingLeftOpen();
        m_tester.reset();
        simvisainstruments::UnregisterAllInstruments();
    }
}

TEST_F(StationOnTwin, KeepsTheOldTrimOfACrystalOutOfReach)
{
    Attach(14.0);
    const CalibrationRecord record = Calibrate();
    EXPECT_FALSE(record.pass);
    EXPECT_NE(record.reason.find("out of the trim's reach"), std::string::npos) << record.reason;
    EXPECT_EQ(StoredTrimWord(), kStoredTrim);
    EXPECT_EQ(record.trimAfter, kStoredTrim);
    ExpectNothingLeftOpen();
}

struct TesterFaultCase {
    const char* name;
    const char* faults;   // SIM_VISA_TESTER_FAULTS keys
    bool afterFirstStep;  // armed once the first step was measured, else from the start
    const char* reason;
};

// Faults of the tester and its link, each in the middle of the search: the counted ones
// (the tester counts messages and queries of its instance from the connect on) land in
// the second measurement; the others are armed after the first step.
TEST_F(StationOnTwin, KeepsTheOldTrimWhenTheTesterFails)
{
    const TesterFaultCase cases[] = {
        {"dropped link", "drop_at=80", false, "failed: MT8870A VSA Config Fail"},
        {"stalled reply", "late_query=25,late_reads=never", false, "failed: no answer from the tester at 127.0.0.1"},
        {"locks refused", "refuse_locks", true, "failed: the tester refused the lock"},
        {"measurement never ends", "stuck_meas", true, "failed: the tester caught no carrier (it read 999)"},
    };
    for (const TesterFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        simtester::FaultSettings faults;
        ASSERT_TRUE(simtester::ParseFaultSettings(c.faults, faults));
        Attach(4.0, c.afterFirstStep ? simtester::FaultSettings() : faults);
        m_lines.clear();
        const CalibrationRecord record = Calibrate([&](const std::string& line) {
            if (!c.afterFirstStep || line.rfind("step 1:", 0) != 0) return;
            simtester::TesterSettings settings = m_tester->Settings();
            settings.faults = faults;
            m_tester->SetSettings(settings);
        });
        EXPECT_FALSE(record.pass);
        EXPECT_GE(record.steps.size(), 1u) << "the fault came before the search";
        EXPECT_NE(record.reason.find("measuring at trim"), std::string::npos) << record.reason;
        EXPECT_NE(record.reason.find(c.reason), std::string::npos) << record.reason;
        EXPECT_EQ(StoredTrimWord(), kStoredTrim);
        EXPECT_EQ(record.trimAfter, kStoredTrim);
        ExpectNothingLeftOpen();
        m_tester.reset();
        simvisainstruments::UnregisterAllInstruments();
    }
}

// What a station on `instance` that died between its lock request and its unlock leaves
// on the tester: the lock granted, never given back.
void HoldLockAsDeadStation(simtester::Mt8870aModel& tester, unsigned instance, unsigned value)
{
    std::vector<std::string> replies;
    tester.Instance(instance)->OnWrite("SYST:USER:LOCK? " + std::to_string(value) + "\n", replies);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies.front().substr(0, 1), "1");
    ASSERT_EQ(tester.LockMask(instance) & value, value);
}

struct LockCase {
    const char* name;
    const char* faults;  // SIM_VISA_TESTER_FAULTS keys
    int holderPort;      // 0: no station holds the lock
    double lockWaitSeconds;
    const char* reason;
};

// A lock that stays refused fails the headset with the tester's own reason, once the
// lock wait has run out (at the connect and at the first measurement) and not much
// later, and the headset keeps its old trim. Refused locks fail within 10 s by default.
TEST_F(StationOnTwin, ALockThatStaysRefusedFailsWithItsReasonWithinTheWait)
{
    const double kDefaultWait = TesterSettings().lockWaitSeconds;
    const LockCase cases[] = {
        {"held by a dead station on port 2", "", 2, 0.6, "failed: the tester's RF lock is held by port 2"},
        {"held by a dead station on port 4", "", 4, 0.6, "failed: the tester's RF lock is held by port 4"},
        {"refused by the tester", "refuse_locks", 0, 0.6, "failed: the tester refused the lock"},
        {"refused, default wait", "refuse_locks", 0, kDefaultWait, "failed: the tester refused the lock"},
    };
    EXPECT_LE(2 * kDefaultWait, 8.0) << "two waits and the set-up must stay within 10 s";
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        simtester::FaultSettings faults;
        ASSERT_TRUE(simtester::ParseFaultSettings(c.faults, faults));
        Attach(4.0, faults);
        if (c.holderPort > 0) HoldLockAsDeadStation(*m_tester, static_cast<unsigned>(c.holderPort - 1), 5);
        TesterSettings tester;
        tester.address = kTesterAddress;
        tester.lockWaitSeconds = c.lockWaitSeconds;
        const auto start = std::chrono::steady_clock::now();
        const CalibrationRecord record = Calibrate({}, tester);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(record.pass);
        EXPECT_NE(record.reason.find(c.reason), std::string::npos) << record.reason;
        EXPECT_GE(seconds, 2 * c.lockWaitSeconds) << "the station gave up before the lock wait ran out";
        // Two waits of the default 3 s and the rest of the run stay within 10 s.
        EXPECT_LT(seconds, 2 * c.lockWaitSeconds + 4.0) << "the station waited on past the lock wait";
        EXPECT_EQ(StoredTrimWord(), kStoredTrim);
        EXPECT_EQ(record.trimAfter, kStoredTrim);
        EXPECT_EQ(m_tester->LockMask(0), 0u);
        EXPECT_EQ(visa::OpenSessionCount(), 0u);
        m_tester.reset();
        simvisainstruments::UnregisterAllInstruments();
    }
}

// A lock that another port gives back within the wait is only waited for: the headset
// passes with the trim it was calibrated to.
TEST_F(StationOnTwin, ALockGivenBackWithinTheWaitIsWaitedFor)
{
    Attach(4.0);
    HoldLockAsDeadStation(*m_tester, 1, 5);
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<std::string> replies;
        m_tester->Instance(1)->OnWrite("SYST:USER:UNL 5\n", replies);
    });
    TesterSettings tester;
    tester.address = kTesterAddress;
    tester.lockWaitSeconds = 30.0;  // far beyond the hold: the grant ends the wait, not the bound
    const CalibrationRecord record = Calibrate({}, tester);
    release.join();
    EXPECT_TRUE(record.pass) << record.reason;
    EXPECT_NE(StoredTrimWord(), kStoredTrim);
    ExpectNothingLeftOpen();
}

// A station on port 1 that was killed holding its lock: the next station on port 1
// gives the lock back at its connect, before its first measurement asks for it again,
// so no other port waits for it, and it calibrates as usual.
TEST_F(StationOnTwin, AConnectGivesBackTheLockItsOwnPortLeftHeld)
{
    Attach(4.0);
    HoldLockAsDeadStation(*m_tester, 0, 5);
    const unsigned long long staleGrant = m_tester->LockHolds().back().grantedAt;
    TesterSettings tester;
    tester.address = kTesterAddress;
    const CalibrationRecord record = Calibrate({}, tester);
    EXPECT_TRUE(record.pass) << record.reason;
    unsigned long long staleRelease = 0, firstMeasurementGrant = 0;
    for (const simtester::LockHold& hold : m_tester->LockHolds()) {
        if (hold.instance != 0) continue;
        if (hold.grantedAt == staleGrant) {
            staleRelease = hold.releasedAt;
        } else if (hold.value == 5 && hold.grantedAt > staleGrant && firstMeasurementGrant == 0) {
            firstMeasurementGrant = hold.grantedAt;
        }
        EXPECT_EQ(hold.waitedUs, 0) << "port 1 waited for a lock";
    }
    ASSERT_NE(staleRelease, 0u) << "the lock left held was never given back";
    ASSERT_NE(firstMeasurementGrant, 0u) << "no measurement asked for the lock afresh";
    EXPECT_LT(staleRelease, firstMeasurementGrant) << "the lock was given back by a measurement, not the connect";
    ExpectNothingLeftOpen();
}

struct HeadsetFaultCase {
    const char* name;
    const char* chip;
    const char* function;
    int nth;
    const char* reason;
};

TEST_F(StationOnTwin, KeepsTheOldTrimWhenTheHeadsetFails)
{
    const HeadsetFaultCase cases[] = {
        {"carrier does not start", kQccChip, "radiotestTxstart", 1, "the carrier did not start"},
        {"live trim refused mid-loop", kQccChip, "teMcSetXtalFreqTrim", 2, "setting trim"},
        {"cache commit refused", kQccChip, "teConfigCacheWrite", 1, "storing trim"},
        {"store refused the second item", kQccChip, "teConfigCacheWriteItem", 2, "storing trim"},
        {"reset after the store fails", kQccChip, "bccmdSetWarmReset", 1, "storing trim"},
        {"carrier does not start after the reset", kQccChip, "radiotestTxstart", 2, "the carrier did not start again"},
        {"headset stops answering mid-loop", kBlueCoreChip, "radiotestCfgXtalFtrim", 2, "setting trim"},
        {"store refused", kBlueCoreChip, "psWrite", 1, "storing trim"},
        {"carrier does not start after the reset", kBlueCoreChip, "radiotestTxstart", 2,
         "the carrier did not start again"},
    };
    for (const HeadsetFaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + ": " + c.name);
        Attach(4.0, {}, c.chip);
        ASSERT_TRUE(simheadset::InjectFault(c.function, c.nth, 0));
        const CalibrationRecord record = Calibrate();
        EXPECT_FALSE(record.pass);
        EXPECT_NE(record.reason.find(c.reason), std::string::npos) << record.reason;
        EXPECT_EQ(StoredTrimWord(), kStoredTrim);
        EXPECT_EQ(record.trimAfter, kStoredTrim);
        ExpectNothingLeftOpen();
        m_tester.reset();
        simvisainstruments::UnregisterAllInstruments();
    }
}

// The program itself, one headset after the other in one process, on the tester that the
// simulated instruments serve in the program's own process, loaded by the VISA library as
// a backend library (SIM_VISA_TESTER, cabled by SIM_VISA_TESTER_PORT_HEADSET): a headset
// in reach passes, one out of reach fails with its
// old trim kept, the exit status says that one failed, and both records are written.
TEST_F(StationOnTwin, TheProgramCalibratesHeadsetsOneAfterTheOther)
{
    const std::string second = m_dir + "/headset-2.txt";
    simheadset::Identity identity;
    identity.freqTrim = kStoredTrim;
    identity.crystalErrorPpm = 2.5;
    ASSERT_TRUE(simheadset::WriteHeadset(m_statePath, simheadset::FactoryHeadset(identity)));
    identity.crystalErrorPpm = 14.0;
    identity.address = "A4E3171234AC";
    ASSERT_TRUE(simheadset::WriteHeadset(second, simheadset::FactoryHeadset(identity)));

    platform::SetEnv("VISA_BACKEND_LIBRARIES", SIMVISA_LIBRARY_FILE);
    platform::SetEnv("SIM_VISA_TESTER", kTesterResource);
    platform::SetEnv("SIM_VISA_TESTER_PORT_HEADSET", "1=" + m_statePath + ";2=" + second);
    const std::string records = m_dir + "/records";
    const std::string command = platform::GetEnv("STATION_BIN_DIR") + "/trim-station --tester 127.0.0.1 --records " +
                                records + " --config-db " + m_chip.configDatabase +
                                " --headset name=bay1,rf=1,env=SIM_HEADSET_STATE=" + m_statePath +
                                " --headset name=bay2,rf=2,env=SIM_HEADSET_STATE=" + second + " 2>&1";
    std::FILE* program = popen(command.c_str(), "r");
    ASSERT_NE(program, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, program)) > 0;) out.append(buffer, got);
    const int status = pclose(program);
    platform::SetEnv("VISA_BACKEND_LIBRARIES", "");
    platform::SetEnv("SIM_VISA_TESTER", "");
    platform::SetEnv("SIM_VISA_TESTER_PORT_HEADSET", "");

    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("bay1 A4E3171234AB PASS trim -3 -> "), std::string::npos) << out;
    EXPECT_NE(out.find("bay2 A4E3171234AC FAIL trim -3 -> -3, "), std::string::npos) << out;
    EXPECT_NE(out.find("out of the trim's reach"), std::string::npos) << out;
    EXPECT_NE(out.find("bay1: step 1: trim -3, offset "), std::string::npos) << out;
    simheadset::HeadsetState state;
    std::string text, why;
    {
        std::FILE* file = std::fopen(second.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
        std::fclose(file);
    }
    ASSERT_TRUE(simheadset::Parse(text, state, why)) << why;
    EXPECT_EQ(simheadset::StoredTrim(state), kStoredTrim);
    // Each record names the tester as it answered *IDN?.
    std::vector<std::string> replies;
    simtester::Mt8870aModel(simtester::TesterSettings()).Instance(0)->OnWrite("*IDN?\n", replies);
    ASSERT_EQ(replies.size(), 1u);
    std::string testerIdentity = replies[0];
    while (!testerIdentity.empty() && (testerIdentity.back() == '\n' || testerIdentity.back() == '\r'))
        testerIdentity.pop_back();
    ASSERT_FALSE(testerIdentity.empty());
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(records)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        nlohmann::ordered_json json;
        records::TrimRunRecord run;
        ASSERT_TRUE(records::ParseRunRecordText(line, json, why)) << entry.path() << ": " << why;
        ASSERT_TRUE(records::ReadTrimRun(json, run, why)) << entry.path() << ": " << why;
        EXPECT_EQ(run.testerIdentity, testerIdentity) << entry.path();
    }
    EXPECT_EQ(files, 2u);
}

// A chip of a family whose trim the station does not know, or one that does not give its
// name, is left as it is: nothing is written to either store and the reason says why.
TEST_F(StationOnTwin, LeavesAChipItCannotPlaceAsItIs)
{
    struct Case {
        const char* chip;
        const char* fault;  // the engine call that fails, or nullptr
        const char* reason;
    } cases[] = {
        {"XR2000", nullptr, "the chip could not be placed: chip \"XR2000\" is of no family"},
        {kQccChip, "teGetChipDisplayName", "the chip could not be placed: EX_CSR_teGetChipDisplayName failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Attach(4.0, {}, c.chip);
        if (c.fault) {
            ASSERT_TRUE(simheadset::InjectFault(c.fault, 1, 0));
        }
        const CalibrationRecord record = Calibrate();
        EXPECT_FALSE(record.pass);
        EXPECT_NE(record.reason.find(c.reason), std::string::npos) << record.reason;
        EXPECT_TRUE(record.store.empty());
        EXPECT_TRUE(record.steps.empty());
        EXPECT_EQ(CountCalls("psWrite") + CountCalls("teConfigCacheWrite") + CountCalls("teMcSetXtalFreqTrim") +
                      CountCalls("radiotestCfgXtalFtrim"),
                  0u);
        EXPECT_EQ(StoredTrimWord(), kStoredTrim);
        ExpectNothingLeftOpen();
        m_tester.reset();
        simvisainstruments::UnregisterAllInstruments();
    }
}

// A QCC chip's items are read as the store shows them: decimal (a leading zero no octal
// mark) or hexadecimal after 0x; an item that is no number, or a capacitance beyond its
// range, fails the headset before anything is written.
TEST_F(StationOnTwin, ReadsTheTrimItemsAsTheStoreShowsThem)
{
    struct Case {
        const char* capacitance;
        const char* trim;
        bool pass;
        const char* reason;  // on FAIL
    } cases[] = {
        {"0x1a", "08", true, ""},
        {"0x1a", "abc", false, "curator3:XtalFreqTrim holds \"abc\", not a number"},
        {"0x20", "-3", false, "curator3:XtalLoadCapacitance holds 32, beyond 0 to 31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.capacitance) + ";" + c.trim);
        Attach(4.0);
        ASSERT_TRUE(simheadset::EditHeadset([&](simheadset::HeadsetState& state) {
            state.config["curator3:XtalLoadCapacitance"] = c.capacitance;
            state.config["curator3:XtalFreqTrim"] = c.trim;
        }));
        const CalibrationRecord record = Calibrate();
        EXPECT_EQ(record.pass, c.pass) << record.reason;
        if (c.pass) {
            EXPECT_EQ(record.trimBefore, 8);
        } else {
            EXPECT_NE(record.reason.find(std::string("the stored trim could not be read: ") + c.reason),
                      std::string::npos)
                << record.reason;
            EXPECT_EQ(CountCalls("teConfigCacheWrite") + CountCalls("teMcSetXtalFreqTrim"), 0u);
        }
        ExpectNothingLeftOpen();
        m_tester.reset();
        simvisainstruments::UnregisterAllInstruments();
    }
}

// Calibrated, then updated by the update station (whose burn wipes the configuration
// store and which writes back the identity it read before), a headset keeps its
// calibrated trim: the update record shows it, and the next calibration finds the carrier
// within the limit at its first measurement and writes nothing.
TEST_F(StationOnTwin, ACalibratedTrimSurvivesTheUpdate)
{
    const std::string image = m_dir + "/firmware.xuv";
    {
        std::ofstream out(image, std::ios::binary);
        out << "// image\n";
        for (int i = 0; i < 64; ++i) out << "@" << i << " 0000\n";
    }
    for (const char* chip : {kQccChip, kBlueCoreChip}) {
        SCOPED_TRACE(chip);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir + "/BT_Update_Log", ignored);
        Attach(4.0, {}, chip);
        const CalibrationRecord first = Calibrate();
        ASSERT_TRUE(first.pass) << first.reason;
        ASSERT_NE(first.trimAfter, kStoredTrim) << "a crystal 4 ppm off needs another trim";
        {
            simheadset::HeadsetState state;
            ASSERT_TRUE(simheadset::ReadHeadset(state));
            // Where each family keeps it: the configuration item, or key 502.
            if (std::string(chip) == kQccChip) {
                EXPECT_EQ(state.config["curator3:XtalFreqTrim"], std::to_string(first.trimAfter));
                EXPECT_EQ(state.config["curator3:XtalLoadCapacitance"], "0x1a") << "the capacitance is kept";
                EXPECT_GE(CountCalls("bccmdSetWarmReset"), 1u);
                EXPECT_EQ(CountCalls("radiotestCfgXtalFtrim") + CountCalls("psWrite"), 0u);
            } else {
                const std::vector<uint16_t>& key = state.ps[std::make_pair(uint16_t{1}, uint32_t{502})];
                ASSERT_EQ(key.size(), 1u);
                EXPECT_EQ(static_cast<int16_t>(key[0]), first.trimAfter);
                EXPECT_EQ(CountCalls("teMcSetXtalFreqTrim") + CountCalls("teConfigCacheWrite"), 0u);
            }
        }

        const std::string command = platform::GetEnv("STATION_BIN_DIR") + "/marlin-console --workdir " + m_dir +
                                    " update --image " + image + " 2>&1";
        std::FILE* program = popen(command.c_str(), "r");
        ASSERT_NE(program, nullptr);
        std::string out;
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, program)) > 0;) out.append(buffer, got);
        const int status = pclose(program);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        ASSERT_EQ(WEXITSTATUS(status), 0) << out;
        ASSERT_EQ(CountCalls("nvscmd.burn"), 1u) << "the update burnt the image";

        std::vector<std::filesystem::path> records;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir + "/BT_Update_Log"))
            if (entry.is_regular_file()) records.push_back(entry.path());
        ASSERT_EQ(records.size(), 1u);
        std::ifstream in(records[0], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "A4E3171234AB\r\r\n\r\r\n26;" + std::to_string(first.trimAfter) + "\r\r\n\r\r\nPASS");
        EXPECT_EQ(StoredTrimWord(), first.trimAfter);

        ASSERT_TRUE(simheadset::ClearJournal());
        m_lines.clear();
        const CalibrationRecord second = Calibrate();
        ASSERT_TRUE(second.pass) << second.reason;
        EXPECT_EQ(second.trimBefore, first.trimAfter);
        ASSERT_EQ(second.steps.size(), 1u);
        EXPECT_EQ(second.steps[0].trim, first.trimAfter);
        EXPECT_LE(std::fabs(second.steps[0].offsetHz), CalibrationSettings().search.limitHz);
        EXPECT_EQ(second.trimAfter, first.trimAfter);
        EXPECT_EQ(CountCalls("psWrite") + CountCalls("teConfigCacheWrite"), 0u) << "nothing is written again";
        EXPECT_EQ(StoredTrimWord(), first.trimAfter);
        ExpectNothingLeftOpen();
        m_tester.reset();
        simvisainstruments::UnregisterAllInstruments();
    }
}

TEST_F(StationOnTwin, FailsAHeadsetThatIsNotThere)
{
    Attach(0.0);
    simheadset::DetachHeadset();
    const CalibrationRecord record = Calibrate();
    EXPECT_FALSE(record.pass);
    EXPECT_NE(record.reason.find("the headset did not open"), std::string::npos) << record.reason;
    EXPECT_EQ(visa::OpenSessionCount(), 0u);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(entry.path().string());
    }
    return names;
}

// The program killed (SIGKILL) after each engine call of a run, then started again. Each
// call of the headset's journal is made a pause point in turn, so the kill lands at a
// known instant. After each kill, a trim changed in the store always has a journal
// beside the records; the station started again names that journal, and the headset ends
// calibrated, with no journal left.
TEST_F(StationOnTwin, AKilledRunLeavesAJournalThatTheNextRunFinishes)
{
    constexpr double kErrorPpm = 4.0;
    constexpr unsigned kPauseWithinMs = 20000;
    const std::string records = m_dir + "/records";
    const std::string program = platform::GetEnv("STATION_BIN_DIR") + "/trim-station";
    const std::string output = m_dir + "/output.txt";
    auto start = [&]() {
        const pid_t pid = fork();
        if (pid == 0) {
            std::FILE* out = std::freopen(output.c_str(), "wb", stdout);
            if (!out || dup2(fileno(stdout), 2) < 0) _exit(125);
            setenv("VISA_BACKEND_LIBRARIES", SIMVISA_LIBRARY_FILE, 1);
            setenv("SIM_VISA_TESTER", kTesterResource, 1);
            setenv("SIM_VISA_TESTER_PORT_HEADSET", ("1=" + m_statePath).c_str(), 1);
            const std::string headset = "name=bay1,rf=1,env=SIM_HEADSET_STATE=" + m_statePath;
            execl(program.c_str(), program.c_str(), "--tester", kTesterAddress, "--records", records.c_str(),
                  "--config-db", m_chip.configDatabase.c_str(), "--headset", headset.c_str(),
                  static_cast<char*>(nullptr));
            _exit(126);
        }
        return pid;
    };
    auto fresh = [&]() {
        simheadset::Identity identity;
        identity.freqTrim = kStoredTrim;
        identity.crystalErrorPpm = kErrorPpm;
        std::error_code ignored;
        std::filesystem::remove_all(records, ignored);
        ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset(identity)));
        ASSERT_TRUE(simheadset::SetJournal(true));
    };

    // An uninterrupted run gives the steps.
    fresh();
    pid_t whole = start();
    ASSERT_GT(whole, 0);
    int status = 0;
    ASSERT_EQ(waitpid(whole, &status, 0), whole);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(output);
    const std::vector<std::string> steps = simheadset::Journal();
    ASSERT_GT(steps.size(), 8u);
    EXPECT_TRUE(FilesIn(records, "trim-journal-").empty()) << "the record replaced the journal";

    int journals = 0;
    for (size_t step = 1; step <= steps.size(); ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step) + ": " + steps[step - 1]);
        fresh();
        ASSERT_TRUE(simheadset::PauseAtCall(static_cast<int>(step)));
        const pid_t station = start();
        ASSERT_GT(station, 0);
        std::string paused;
        const bool reached = simheadset::WaitForPause(paused, kPauseWithinMs);
        kill(station, SIGKILL);
        waitpid(station, nullptr, 0);
        ASSERT_TRUE(reached) << "the station did not reach the step: " << ReadFile(output);
        ASSERT_TRUE(simheadset::PauseAtCall(0));

        const std::vector<std::string> left = FilesIn(records, "trim-journal-");
        ASSERT_LE(left.size(), 1u);
        if (StoredTrimWord() != kStoredTrim) {
            EXPECT_EQ(left.size(), 1u) << "a changed trim with no journal";
        }
        journals += static_cast<int>(left.size());

        // Started again: the journal is named, and the headset is calibrated from its old trim.
        const pid_t again = start();
        ASSERT_GT(again, 0);
        ASSERT_EQ(waitpid(again, &status, 0), again);
        const std::string said = ReadFile(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        if (!left.empty()) {
            EXPECT_NE(said.find("trim-station: unfinished run "), std::string::npos) << said;
            EXPECT_NE(said.find("journal " + left[0]), std::string::npos) << said;
            EXPECT_NE(said.find("bay1: unfinished run "), std::string::npos) << said;
        }
        EXPECT_NE(said.find("bay1 A4E3171234AB PASS trim -3 -> "), std::string::npos) << said;
        EXPECT_TRUE(FilesIn(records, "trim-journal-").empty()) << said;
        const int trim = StoredTrimWord();
        EXPECT_LE(std::fabs(2441.0 * (kErrorPpm + simheadset::TrimPullPpm(trim))), 2000.0) << "trim " << trim;
        EXPECT_EQ(FilesIn(records, "trim-2").size(), 1u) << "one record, of the run that ended";
    }
    EXPECT_GT(journals, 0) << "no kill landed between the journal and the record";
}

}  // namespace
}  // namespace trimstation
