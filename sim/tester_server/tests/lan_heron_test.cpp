// Heron's seven exports over the wire: the library links the VISA library, which reaches
// mt8870a-sim over VXI-11 as it would reach an MT8870A on the LAN.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Heron.h"
#include "server_process.h"

namespace {

using stationtest::SimServer;

const char* const kAddress = "127.0.0.1";
// Reads a connect makes: *OPC? twice, SYST:ERR? and the first band calibration status
// (a shared connect adds its lock query).
constexpr int kReadsOfUnsharedConnect = 4;

bool IsFailureText(const CString& text)
{
    const std::string t = text.GetString();
    return t == "MT8870A VSA Config Fail" || t == "MT8870A VSA Measure Fail" || t == "MT8870A VSG Config Fail" ||
           t == "MT8870A VSG Test Fail";
}

// The simulated device under test: DH5 packets of 339 bytes of PRBS9 from 001122334455,
// a CW carrier and 802.11n, all on the channel it is set to (2402 MHz unless told).
int MeasurePower(MT8870A_HANDLE handle, double* results, CString* failure)
{
    return MT8870A_BT_fnTxMeasurePower(handle, 0, 0, 2402.0f, 0, 2, 0, 339, 2, CString("001122334455"), 0.0f,
                                       &results[0], &results[1], &results[2], failure);
}

TEST(LanHeron, ConnectsSharedAndUnsharedOnEveryLanInstance)
{
    SimServer server;
    ASSERT_TRUE(server.Ready());
    struct Case {
        int port;
        bool shared;
    };
    // Unshared, every station talks to inst0, whose device is cabled to RF port 1.
    for (Case c : {Case{1, false}, Case{1, true}, Case{2, true}, Case{3, true}, Case{4, true}}) {
        SCOPED_TRACE("port " + std::to_string(c.port) + (c.shared ? " shared" : " unshared"));
        MT8870A_HANDLE handle = nullptr;
        EXPECT_EQ(MT8870A_fnConnet(kAddress, c.port, c.shared, &handle), 0);
        double results[3] = {};
        CString failure;
        EXPECT_EQ(MeasurePower(handle, results, &failure), 0) << failure.GetString();
        EXPECT_EQ(MT8870A_fnDisConnet(handle), 0);
    }
    EXPECT_EQ(server.Record("open_links"), std::vector<std::string>{"0"});
    // Heron's I/O time-out is what the instrument was told.
    EXPECT_EQ(server.Record("io_timeout"), std::vector<std::string>{"10000"});
}

TEST(LanHeron, EveryMeasurementExportAnswersOverTheWire)
{
    SimServer server;
    ASSERT_TRUE(server.Ready());
    MT8870A_HANDLE handle = nullptr;
    ASSERT_EQ(MT8870A_fnConnet(kAddress, 2, true, &handle), 0);
    CString failure;

    double power[3] = {};
    EXPECT_EQ(MeasurePower(handle, power, &failure), 0) << failure.GetString();
    EXPECT_DOUBLE_EQ(power[0], 4.25);  // the simulated headset's average power

    float offset = 0;
    EXPECT_EQ(MT8870A_BT_fnMeasureOffset(handle, 0, 0, 2402.0f, 0, 2, 0, 339, 2, CString("001122334455"), 0.0f, 0.0f,
                                         2402.0f, &offset, &failure),
              0)
        << failure.GetString();
    EXPECT_FLOAT_EQ(offset, 1250.0f);

    EXPECT_EQ(MT8870A_BT_fnRxMeasure(handle, 0, 2402.0, 0.0, "BT_DH1_PRBS9", 100, -70.0, &failure), 0)
        << failure.GetString();
    EXPECT_EQ(MT8870A_WLAN_fnRxMeasure(handle, 0, 2402.0, 0.0, "WLAN_OFDM_54M", 100, -70.0, &failure), 0)
        << failure.GetString();

    EXPECT_EQ(MT8870A_fnDisConnet(handle), 0);
    EXPECT_EQ(server.Record("open_links"), std::vector<std::string>{"0"});
}

TEST(LanHeron, WlanMeasurementAnswersOverTheWire)
{
    SimServer server({"--device-carrier", "2437"});
    ASSERT_TRUE(server.Ready());
    MT8870A_HANDLE handle = nullptr;
    ASSERT_EQ(MT8870A_fnConnet(kAddress, 1, false, &handle), 0);
    CString failure;
    double wlan[4] = {};
    EXPECT_EQ(MT8870A_WLAN_fnTxMeasureAll(handle, 2, 2437.0, 0.0, true, true, false, true, &wlan[0], &wlan[1], &wlan[2],
                                          &wlan[3], &failure, false, false),
              0)
        << failure.GetString();
    EXPECT_DOUBLE_EQ(wlan[0], 15.5);

    EXPECT_EQ(MT8870A_fnDisConnet(handle), 0);
    EXPECT_EQ(server.Record("open_links"), std::vector<std::string>{"0"});
}

// A fault on the wire in the middle of a measurement: the export fails with its text,
// the handle still disconnects, and the server is left with no link.
void ExpectMeasurementFailsAndHandleDisconnects(SimServer& server)
{
    ASSERT_TRUE(server.Ready());
    MT8870A_HANDLE handle = nullptr;
    ASSERT_EQ(MT8870A_fnConnet(kAddress, 1, false, &handle), 0);
    double results[3] = {-1, -1, -1};
    CString failure;
    EXPECT_EQ(MeasurePower(handle, results, &failure), 1);
    EXPECT_TRUE(IsFailureText(failure)) << failure.GetString();
    EXPECT_EQ(results[0], -1);  // results are left as they were
    // After an I/O failure every call on the handle fails until a new connect.
    EXPECT_EQ(MeasurePower(handle, results, &failure), 1);
    EXPECT_EQ(MT8870A_fnDisConnet(handle), 0);
    EXPECT_EQ(server.Record("open_links"), std::vector<std::string>{"0"});
}

TEST(LanHeron, ConnectionDroppedInAMeasurementFailsIt)
{
    SimServer server({"--drop-at-read", std::to_string(kReadsOfUnsharedConnect + 2)});
    ExpectMeasurementFailsAndHandleDisconnects(server);
}

TEST(LanHeron, ReplyStalledPastTheTimeOutFailsTheMeasurementWithinItsBound)
{
    // Held a second past the 10 s the server was told: the read times out once, the
    // retries find nothing, the link closes.
    SimServer server({"--stall-at-read", std::to_string(kReadsOfUnsharedConnect + 2)});
    auto start = std::chrono::steady_clock::now();
    ExpectMeasurementFailsAndHandleDisconnects(server);
    // The bound of one read: five tries of 10 s with 300 ms between, plus the network margin.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(LanHeron, RefusedLinkNameFailsTheConnect)
{
    SimServer server({"--refuse-link", "inst2"});
    ASSERT_TRUE(server.Ready());
    MT8870A_HANDLE handle = nullptr;
    EXPECT_EQ(MT8870A_fnConnet(kAddress, 3, true, &handle), 1);
    EXPECT_NE(handle, nullptr);  // delivered even on failure
    EXPECT_EQ(MT8870A_fnDisConnet(handle), 0);
    // Another station's instance is not refused.
    EXPECT_EQ(MT8870A_fnConnet(kAddress, 2, true, &handle), 0);
    EXPECT_EQ(MT8870A_fnDisConnet(handle), 0);
}

}  // namespace
