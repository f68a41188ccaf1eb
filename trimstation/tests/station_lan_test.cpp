// Four headsets on the four RF ports of one mt8870a-sim, over VXI-11 in this program's
// private network namespace, calibrated at once by trim-station --parallel 4: every one
// converges, and the tester's own record shows that the user locks kept the RF work of
// the four stations apart (no two holds overlap) and that every hold was released. And a
// station set up by its station file, whose golden unit lets it run or stops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "carrier_model.h"
#include "golden_run_record.h"
#include "headset_state.h"
#include "server_process.h"
#include "sim_headset_control.h"

namespace {

using stationtest::BinDir;
using stationtest::ChildProcess;
using stationtest::SimServer;
using stationtest::TestFolder;

// Four headsets, one per RF port. Index n is cabled to port n+1, and the tester's lock record
// numbers that port's instance n.
constexpr int kHeadsets = 4;
// The whole run: four calibrations of a few seconds each, side by side.
constexpr int kStationRunMs = 120000;
// Every factory headset starts at this trim. The golden case expects the golden unit, and any bay
// a stop kept from running, to still hold it afterwards.
constexpr int kStoredTrim = -3;
// Crystal errors across the trim's reach, one per headset.
constexpr double kCrystalErrorsPpm[kHeadsets] = {-7.5, -2.0, 2.5, 6.0};

// One line of the simulated tester's "lock_hold" record. A released of 0 marks a hold that was
// never given back.
struct LockHold {
    unsigned instance, value;
    unsigned long long granted, released;
};

// Each line must yield four unsigned numbers in order. A line with a missing or non-numeric field
// leaves the stream failed and is skipped, not reported, and any extra trailing fields are
// ignored.
std::vector<LockHold> ReadHolds(const std::vector<std::string>& lines)
{
    std::vector<LockHold> holds;
    for (const std::string& line : lines) {
        LockHold hold{};
        std::istringstream in(line);
        in >> hold.instance >> hold.value >> hold.granted >> hold.released;
        if (in) holds.push_back(hold);
    }
    return holds;
}

// Reads the whole state file in 4 KiB chunks and asks the headset model for its stored trim. An
// unopenable or unparsable file gives 9999, which no expected trim in these tests matches.
int StoredTrim(const std::string& path)
{
    std::string text, error;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return 9999;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    simheadset::HeadsetState state;
    if (!simheadset::Parse(text, state, error)) return 9999;
    return simheadset::StoredTrim(state);
}

class StationOnLan : public ::testing::Test {
protected:
    // Runs again between the golden cases, so each case starts from four untrimmed headsets and an
    // empty records folder.
    void SetUp() override
    {
        m_folder = TestFolder();
        m_states.clear();
        for (int n = 0; n < kHeadsets; ++n) {
            simheadset::Identity identity;
            identity.freqTrim = kStoredTrim;
            identity.crystalErrorPpm = kCrystalErrorsPpm[n];
            // The suffix n keeps the four addresses distinct, from A4E317123400 to A4E317123403.
            identity.address = "A4E31712340" + std::to_string(n);
            // Both families on one tester: two keep the trim in the configuration items,
            // two in key 502.
            identity.chipName = n % 2 ? "BlueCore" : "QCC5141";
            m_states.push_back(m_folder + "/headset-" + std::to_string(n + 1) + ".txt");
            // A failed ASSERT here only returns from SetUp. The golden test re-calls SetUp under
            // ASSERT_NO_FATAL_FAILURE so such a failure stops that test.
            ASSERT_TRUE(simheadset::WriteHeadset(m_states.back(), simheadset::FactoryHeadset(identity)));
        }
        // A placeholder database. Each run names it with the ":QCC514X_CONFIG" suffix.
        std::ofstream(m_folder + "/hydracore_config.sdb") << "configuration database\n";
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps TearDown from throwing when the folder is already gone.
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string m_folder;
    std::vector<std::string> m_states;
};

TEST_F(StationOnLan, FourHeadsetsOnFourPortsConvergeAtOnceUnderTheTestersLocks)
{
    std::vector<std::string> options;
    for (int n = 0; n < kHeadsets; ++n)
        options.push_back("--port-headset=" + std::to_string(n + 1) + "=" + m_states[n]);
    SimServer server(options);
    ASSERT_TRUE(server.Ready()) << server.ReadyLine();

    const std::string records = m_folder + "/records";
    std::vector<std::string> argv{BinDir() + "/trim-station",
                                  "--tester",
                                  "127.0.0.1",
                                  "--parallel",
                                  "4",
                                  "--station",
                                  "RF-LAN",
                                  "--records",
                                  records,
                                  "--json",
                                  "--config-db",
                                  m_folder + "/hydracore_config.sdb:QCC514X_CONFIG"};
    for (int n = 0; n < kHeadsets; ++n) {
        argv.push_back("--headset");
        // rf=n+1 puts each bay on the port its state file is cabled to.
        argv.push_back("name=bay" + std::to_string(n + 1) + ",rf=" + std::to_string(n + 1) +
                       ",env=SIM_HEADSET_STATE=" + m_states[n]);
    }
    ChildProcess station(argv);
    ASSERT_TRUE(station.Started());
    // Waits up to two minutes for all output, then expects exit status 0 within 5 s.
    const std::string out = station.ReadAll(kStationRunMs);
    EXPECT_EQ(station.Stop(0, 5000), 0) << out;

    // One summary per headset, in the order they were named, each a PASS.
    std::vector<std::string> summaries;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("{\"headset\":", 0) == 0) summaries.push_back(line);
    ASSERT_EQ(summaries.size(), static_cast<size_t>(kHeadsets)) << out;
    for (int n = 0; n < kHeadsets; ++n) {
        SCOPED_TRACE("bay" + std::to_string(n + 1));
        // Index n must be bay n+1. Though the four run in parallel, summaries must come out in the
        // order the headsets were named.
        EXPECT_NE(summaries[n].find("\"headset\":\"bay" + std::to_string(n + 1) + "\""), std::string::npos);
        EXPECT_NE(summaries[n].find("\"result\":\"PASS\""), std::string::npos) << summaries[n];
        const int trim = StoredTrim(m_states[n]);
        // The trailing comma stops a prefix match: a stored trim of -1 would otherwise also match
        // "trim_after":-10.
        EXPECT_NE(summaries[n].find("\"trim_after\":" + std::to_string(trim) + ","), std::string::npos)
            << summaries[n] << " stored " << trim;
        // ppm times 2441 gives hertz at a 2441 MHz carrier, so the 2100 Hz bound is about 0.86 ppm
        // left uncancelled.
        const double left = 2441.0 * (kCrystalErrorsPpm[n] + simheadset::TrimPullPpm(trim));
        EXPECT_LE(std::abs(left), 2100.0);
    }
    size_t recordFiles = 0;
    // is_regular_file adds 1 or 0, so directories are not counted.
    for (const auto& entry : std::filesystem::directory_iterator(records)) recordFiles += entry.is_regular_file();
    EXPECT_EQ(recordFiles, static_cast<size_t>(kHeadsets));

    std::vector<LockHold> holds = ReadHolds(server.Record("lock_hold"));
    ASSERT_FALSE(holds.empty());
    // Sorted by grant, and each grant must come after the previous release. Chained pairwise, this
    // rules out any overlap between any two holds, as long as each is released after it was
    // granted.
    std::sort(holds.begin(), holds.end(), [](const LockHold& a, const LockHold& b) { return a.granted < b.granted; });
    std::vector<bool> instanceSeen(kHeadsets, false);
    for (size_t i = 0; i < holds.size(); ++i) {
        SCOPED_TRACE("hold " + std::to_string(i) + " of instance " + std::to_string(holds[i].instance));
        EXPECT_NE(holds[i].released, 0u) << "released";
        // The bound check keeps an unexpected instance number from indexing past the vector.
        if (holds[i].instance < static_cast<unsigned>(kHeadsets)) instanceSeen[holds[i].instance] = true;
        if (i > 0) {
            EXPECT_GT(holds[i].granted, holds[i - 1].released) << "overlaps the hold before it";
        }
    }
    for (int n = 0; n < kHeadsets; ++n) EXPECT_TRUE(instanceSeen[n]) << "instance " << n << " held no lock";
    // Exactly one line, "0": no VXI-11 link remains open on the tester.
    EXPECT_EQ(server.Record("open_links"), std::vector<std::string>{"0"});
}

// An unopenable file yields an empty string, which then fails the later finds.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The golden unit of a station file, at its start: a reading near its reference lets
// the station calibrate its headsets and leaves a PASS record; one that has drifted stops
// the station before any headset, with the message and a FAIL record, and nothing trimmed.
TEST_F(StationOnLan, GoldenUnitFromTheStationFileLetsTheStationRunOrStopsIt)
{
    // Port 4 carries headset index 3, whose crystal is 6.0 ppm off. Port 3 stays cabled but no bay
    // uses it.
    constexpr int kGoldenPort = 4;
    // What the tester reads for the golden unit, noise aside; references in whole hertz,
    // as the message shows them.
    const double goldenHz = 2441.0 * (kCrystalErrorsPpm[kGoldenPort - 1] + simheadset::TrimPullPpm(kStoredTrim));
    // References are whole hertz, matching how the stop message prints them.
    const double goldenWholeHz = std::round(goldenHz);
    struct Case {
        const char* what;
        double referenceHz;
        int parallel;
        int exitStatus;
    } cases[] = {
        {"within the limit, two at once", goldenWholeHz + 150, 2, 0},
        {"drifted, one after the other", goldenWholeHz + 3000, 1, 3},
        {"drifted, two at once", goldenWholeHz - 3000, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Later cases rebuild folder and headsets. Without this, bays trimmed by the passing case
        // would start the next case away from -3, and old records would be counted again.
        if (&c != &cases[0]) {
            TearDown();
            ASSERT_NO_FATAL_FAILURE(SetUp());
        }
        const std::string golden = m_states[kGoldenPort - 1];
        std::vector<std::string> options;
        for (int n = 0; n < kHeadsets; ++n)
            options.push_back("--port-headset=" + std::to_string(n + 1) + "=" + m_states[n]);
        SimServer server(options);
        ASSERT_TRUE(server.Ready()) << server.ReadyLine();

        const std::string records = m_folder + "/records";
        const std::string file = m_folder + "/station.toml";
        // The station file sets drift_limit_hz to 500. So the +150 Hz reference passes, while
        // ±3000 Hz stops the station with exit status 3, both with one bay at a time and with two.
        std::ofstream(file)
            << "station = \"RF-GOLD\"\nrecords = \"" << records << "\"\nparallel = " << c.parallel
            << "\n[tester]\naddress = \"127.0.0.1\"\n[golden]\nreference_hz = " << c.referenceHz
            << "\ndrift_limit_hz = 500\n[chip]\nconfig_db = \"" << m_folder
            << "/hydracore_config.sdb:QCC514X_CONFIG\"\n"
            << "[[bay]]\nname = \"bay1\"\ndevice = \"usb:256\"\nrf_port = 1\nenv = { SIM_HEADSET_STATE = \""
            << m_states[0]
            << "\" }\n[[bay]]\nname = \"bay2\"\ndevice = \"usb:256\"\nrf_port = 2\nenv = { SIM_HEADSET_STATE = \""
            << m_states[1] << "\" }\n[[bay]]\nname = \"golden\"\ndevice = \"usb:256\"\nrf_port = " << kGoldenPort
            << "\nenv = { SIM_HEADSET_STATE = \"" << golden << "\" }\n";
        ChildProcess station({BinDir() + "/trim-station", "--config", file});
        ASSERT_TRUE(station.Started());
        const std::string out = station.ReadAll(kStationRunMs);
        EXPECT_EQ(station.Stop(0, 5000), c.exitStatus) << out;

        std::vector<std::string> goldenRecords, trimRecords;
        for (const auto& entry : std::filesystem::directory_iterator(records)) {
            const std::string name = entry.path().filename().string();
            // Every file in the records folder must be a golden or a trim record. Anything else is
            // flagged by name.
            const bool isGolden = records::IsRunRecordFileName(name, records::kGoldenKind);
            EXPECT_TRUE(isGolden || records::IsRunRecordFileName(name, records::kTrimKind)) << name;
            (isGolden ? goldenRecords : trimRecords).push_back(ReadText(entry.path().string()));
        }
        ASSERT_EQ(goldenRecords.size(), 1u) << out;
        const std::string& record = goldenRecords[0];
        const size_t offsetAt = record.find("\"offset_hz\":");
        ASSERT_NE(offsetAt, std::string::npos) << record;
        // 12 is the length of "offset_hz": with its quotes and colon, so strtod starts at the
        // number.
        const double readHz = std::strtod(record.c_str() + offsetAt + 12, nullptr);
        // 200 Hz allows for the tester's measurement noise around the noiseless prediction.
        EXPECT_LT(std::fabs(readHz - goldenHz), 200.0) << record;
        // The golden unit is only measured, never trimmed, in every case.
        EXPECT_EQ(StoredTrim(golden), kStoredTrim) << "the golden unit keeps its trim";
        if (c.exitStatus == 0) {
            EXPECT_NE(record.find("\"result\":\"PASS\""), std::string::npos) << record;
            EXPECT_EQ(trimRecords.size(), 2u) << out;
            for (const std::string& trim : trimRecords)
                EXPECT_NE(trim.find("\"result\":\"PASS\""), std::string::npos) << trim;
        } else {
            // The record keeps a tenth of a hertz, the message whole hertz.
            const std::string lead = "trim-station: stopped: tester or cable drift: the golden unit reads ";
            const size_t messageAt = out.find(lead);
            ASSERT_NE(messageAt, std::string::npos) << out;
            char* end = nullptr;
            const double shownHz = std::strtod(out.c_str() + messageAt + lead.size(), &end);
            // The message always signs the reading, even a positive one, so the character after
            // the lead must be '+' or '-'.
            EXPECT_EQ(out[messageAt + lead.size()], readHz < 0 ? '-' : '+') << out;
            // The record holds tenths and the message whole hertz, so rounding differs by at most
            // 0.5 Hz; for example, 1234.5 is shown as +1235.
            EXPECT_LE(std::fabs(shownHz - readHz), 0.51) << out;
            char rest[96];
            // The reference is whole, so %+.0f prints it exactly. The bays not calibrated follow
            // in file order, without the golden unit.
            std::snprintf(rest, sizeof rest, " Hz against %+.0f Hz\ntrim-station: not calibrated: bay1, bay2\n",
                          c.referenceHz);
            EXPECT_EQ(std::string(end).compare(0, std::strlen(rest), rest), 0) << out;
            EXPECT_NE(record.find("\"result\":\"FAIL\""), std::string::npos) << record;
            EXPECT_TRUE(trimRecords.empty()) << out;
            // A stop before any headset leaves both bays at their factory trim.
            EXPECT_EQ(StoredTrim(m_states[0]), kStoredTrim);
            EXPECT_EQ(StoredTrim(m_states[1]), kStoredTrim);
        }
        // Checked per case, before the server goes out of scope at the end of the iteration.
        EXPECT_EQ(server.Record("open_links"), std::vector<std::string>{"0"});
    }
}

}  // namespace
