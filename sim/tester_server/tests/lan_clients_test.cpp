// Clients that are not ours talk to mt8870a-sim (Debian's pyvisa-py and lxi-tools), and
// four stations in processes of their own share one tester through its user locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server_process.h"

namespace {

using stationtest::BinDir;
using stationtest::ChildProcess;
using stationtest::SimServer;

// Each client starts, asks and ends within a few seconds; this bounds a hang.
constexpr int kClientMs = 60000;

std::string RunToEnd(const std::vector<std::string>& argv, int& exitStatus)
{
    ChildProcess child(argv);
    if (!child.Started()) {
        exitStatus = -1;
        return "";
    }
    std::string output = child.ReadAll(kClientMs);
    exitStatus = child.Stop(0, kClientMs);
    return output;
}

TEST(LanClients, PyvisaPyQueriesIdentityErrorAndLock)
{
    SimServer server;
    ASSERT_TRUE(server.Ready());
    const std::string script =
        "import pyvisa\n"
        "rm = pyvisa.ResourceManager('@py')\n"
        "t = rm.open_resource('TCPIP0::127.0.0.1::inst1::INSTR')\n"
        "t.timeout = 5000\n"
        "print('idn=' + t.query('*IDN?').strip())\n"
        "print('err=' + t.query('SYST:ERR?').strip())\n"
        "print('lock=' + t.query('SYST:USER:LOCK? 5').strip())\n"
        "t.write('SYST:USER:UNL 5')\n"
        "t.close()\n";
    int status = -1;
    std::string output = RunToEnd({"/usr/bin/python3", "-c", script}, status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("idn=SIMULATED,MT8870A,"), std::string::npos) << output;
    EXPECT_NE(output.find("err=0,\"No error\""), std::string::npos) << output;
    EXPECT_NE(output.find("lock=1"), std::string::npos) << output;
    // The lock pyvisa took on inst1 was held and released.
    EXPECT_EQ(server.Record("lock_hold").size(), 1u);
    EXPECT_EQ(server.Record("lock_hold").front().rfind("1 5 ", 0), 0u);
}

TEST(LanClients, LxiScpiQueriesIdentity)
{
    SimServer server;
    ASSERT_TRUE(server.Ready());
    int status = -1;
    std::string output = RunToEnd({"lxi", "scpi", "--address", "127.0.0.1", "*IDN?"}, status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("SIMULATED,MT8870A,"), std::string::npos) << output;
}

struct Hold {
    unsigned instance, value;
    unsigned long long granted, released;
};

TEST(LanClients, FourStationsMeasureAtOnceAndTheirLockHoldsNeverOverlap)
{
    constexpr int kStations = 4;
    constexpr int kMeasurements = 50;
    // Measurements finish at the first status query: the stations then spend their time
    // contending for the locks, not waiting out the tester's busy polls.
    SimServer server({"--busy-polls", "0"});
    ASSERT_TRUE(server.Ready());
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (int port = 1; port <= kStations; ++port)
        stations.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{BinDir() + "/heron-cli", "--address", "127.0.0.1", "--port", std::to_string(port),
                                     "--shared", "--json", "--repeat", std::to_string(kMeasurements), "bt-power"}));
    for (int i = 0; i < kStations; ++i) {
        SCOPED_TRACE("station " + std::to_string(i + 1));
        ASSERT_TRUE(stations[i]->Started());
        std::string output = stations[i]->ReadAll(kClientMs);
        EXPECT_EQ(stations[i]->Stop(0, kClientMs), 0) << output;
        size_t measured = 0;
        for (size_t at = output.find("\"call\":\"MT8870A_BT_fnTxMeasurePower\""); at != std::string::npos;
             at = output.find("\"call\":\"MT8870A_BT_fnTxMeasurePower\"", at + 1))
        {
            EXPECT_EQ(output.compare(output.find("\"status\":", at), 10, "\"status\":0"), 0) << output;
            ++measured;
        }
        EXPECT_EQ(measured, static_cast<size_t>(kMeasurements));
    }

    std::vector<Hold> holds;
    for (const std::string& line : server.Record("lock_hold")) {
        std::istringstream in(line);
        Hold h{};
        in >> h.instance >> h.value >> h.granted >> h.released;
        holds.push_back(h);
    }
    // Each station held its lock once at connect and once per measurement, and let go.
    for (unsigned instance = 0; instance < kStations; ++instance) {
        auto count = std::count_if(holds.begin(), holds.end(), [&](const Hold& h) { return h.instance == instance; });
        EXPECT_EQ(count, kMeasurements + 1) << "instance " << instance;
    }
    for (const Hold& a : holds) {
        EXPECT_NE(a.released, 0u) << "a lock of instance " << a.instance << " was never released";
        for (const Hold& b : holds) {
            if (&a == &b || (a.value & b.value) == 0) continue;
            bool overlap = a.granted < b.released && b.granted < a.released;
            EXPECT_FALSE(overlap) << "instance " << a.instance << " [" << a.granted << "," << a.released
                                  << ") and instance " << b.instance << " [" << b.granted << "," << b.released << ")";
        }
    }
    // The same holds on the box's clock, in the same order: each released after its grant,
    // and no conflicting pair overlapping in time either.
    const std::vector<std::string> timings = server.Record("lock_timing");
    ASSERT_EQ(timings.size(), holds.size());
    std::vector<std::pair<long long, long long>> spans;
    for (size_t i = 0; i < timings.size(); ++i) {
        std::istringstream in(timings[i]);
        unsigned instance = 0, value = 0;
        long long granted = 0, released = 0, waited = -1;
        in >> instance >> value >> granted >> released >> waited;
        SCOPED_TRACE(timings[i]);
        EXPECT_EQ(instance, holds[i].instance);
        EXPECT_EQ(value, holds[i].value);
        EXPECT_LE(granted, released);
        EXPECT_GE(waited, 0);
        spans.emplace_back(granted, released);
    }
    for (size_t i = 0; i < spans.size(); ++i) {
        for (size_t j = 0; j < spans.size(); ++j) {
            if (i == j || (holds[i].value & holds[j].value) == 0) continue;
            EXPECT_FALSE(spans[i].first < spans[j].second && spans[j].first < spans[i].second)
                << timings[i] << " / " << timings[j];
        }
    }
    EXPECT_EQ(server.Record("clock").size(), 1u);
    EXPECT_EQ(server.Record("open_links"), std::vector<std::string>{"0"});
}

}  // namespace
