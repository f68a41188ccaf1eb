// The Windows build's VXI-11 client (our XDR client over Winsock) against mt8870a-sim,
// as a station program uses it: linked to visa64.dll and Heron.dll. The tester server is
// the native program, started outside this one by run_winsock_clients.sh in a network
// namespace of its own; its link faults come from a control file, which the server reads
// again for every new link, so each case writes the faults it needs before it opens.
// What only the server sees (the time-outs it was told, the links left open, the lock
// holds) is checked by the script from the server's record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Heron.h"
#include "visa.h"
#include "visa_text.h"

namespace {

using lantest::Read;
using lantest::Write;

const char* const kAddress = "127.0.0.1";
const char* const kInst0 = "TCPIP0::127.0.0.1::inst0::INSTR";
// The time-out a case gives one session; the script finds it in the server's record.
constexpr ViUInt32 kDistinctTimeoutMs = 1234;
// The stalled reply is held far longer than the session waits for it (its time-out plus
// the client's margin of one second), and not so long that the case gets slow.
constexpr ViUInt32 kShortTimeoutMs = 200;
constexpr int kStallMs = 3000;
constexpr auto kGivenUpBefore = std::chrono::milliseconds(2500);

// The control file's name, as the script passed it (relative to the working folder).
std::string ControlFile()
{
    const char* name = std::getenv("STATION_SIM_CONTROL");
    return name ? name : "";
}

// Replaces the server's link faults for the links opened from now on.
bool SetLinkFaults(const std::string& lines)
{
    std::FILE* file = std::fopen(ControlFile().c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(lines.data(), 1, lines.size(), file) == lines.size();
    return std::fclose(file) == 0 && written;
}

class WinsockVxi11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(ControlFile().empty()) << "STATION_SIM_CONTROL names no control file of mt8870a-sim";
        ASSERT_TRUE(SetLinkFaults("")) << ControlFile();
        ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    }
    void TearDown() override
    {
        viClose(m_rm);
        SetLinkFaults("");
    }

    ViSession Open(const char* resource = kInst0)
    {
        ViSession vi = VI_NULL;
        EXPECT_EQ(viOpen(m_rm, resource, 0, 0, &vi), VI_SUCCESS) << resource;
        return vi;
    }

    ViSession m_rm = VI_NULL;
};

TEST_F(WinsockVxi11, IdentifiesOnEveryLanInstance)
{
    for (int instance = 0; instance < 4; ++instance) {
        const std::string resource = "TCPIP0::127.0.0.1::inst" + std::to_string(instance) + "::INSTR";
        SCOPED_TRACE(resource);
        ViSession vi = Open(resource.c_str());
        ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
        std::string reply;
        EXPECT_EQ(Read(vi, reply), VI_SUCCESS);
        EXPECT_EQ(reply, "SIMULATED,MT8870A,000000000,1.00\n");
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
    }
}

TEST_F(WinsockVxi11, ReadEndsAtTheCountAndAtTheTermChar)
{
    ViSession vi = Open();
    ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
    std::string piece, rest;
    EXPECT_EQ(Read(vi, piece, 9), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(piece, "SIMULATED");
    EXPECT_EQ(Read(vi, rest), VI_SUCCESS);
    EXPECT_EQ(piece + rest, "SIMULATED,MT8870A,000000000,1.00\n");

    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ','), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(vi, piece), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(piece, "SIMULATED,");
    EXPECT_EQ(Read(vi, piece), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(piece, "MT8870A,");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(WinsockVxi11, SessionTimeOutGoesToTheInstrument)
{
    ViSession vi = Open();
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kDistinctTimeoutMs), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    std::string reply;
    EXPECT_EQ(Read(vi, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "1\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(WinsockVxi11, RefusedLinkNameFailsTheOpen)
{
    ASSERT_TRUE(SetLinkFaults("refuse_link=inst1\n"));
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(m_rm, "TCPIP0::127.0.0.1::inst1::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, VI_NULL);
    // Another instance of the same box is not refused.
    vi = Open("TCPIP0::127.0.0.1::inst2::INSTR");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(WinsockVxi11, NoTesterOnTheAddressFailsTheOpen)
{
    // The server listens on 127.0.0.1 alone: another loopback address refuses the
    // connection, which a non-blocking connect reports as an error after its wait.
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(m_rm, "TCPIP0::127.0.0.2::inst0::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, VI_NULL);
}

TEST_F(WinsockVxi11, DroppedConnectionIsAnIoErrorForTheRestOfTheSession)
{
    ASSERT_TRUE(SetLinkFaults("drop_at_read=2\n"));
    ViSession vi = Open();
    ASSERT_TRUE(SetLinkFaults(""));
    std::string reply;
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    ASSERT_EQ(Read(vi, reply), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(vi, reply), VI_ERROR_IO);
    EXPECT_EQ(Write(vi, "*OPC?\n"), VI_ERROR_IO);
    EXPECT_EQ(Read(vi, reply), VI_ERROR_IO);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    // A new session gets a new connection.
    vi = Open();
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(vi, reply), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(WinsockVxi11, StalledReplyTimesOutOnTheClientsClockAndTheLinkGoesOn)
{
    ASSERT_TRUE(SetLinkFaults("stall_at_read=1\nstall_ms=" + std::to_string(kStallMs) + "\n"));
    ViSession vi = Open();
    ASSERT_TRUE(SetLinkFaults(""));
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kShortTimeoutMs), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    std::string reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(vi, reply), VI_ERROR_TMO);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGivenUpBefore);
    // The late reply is passed over; the next exchange is in step again.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(vi, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "SIMULATED,MT8870A,000000000,1.00\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(WinsockVxi11, HeronMeasuresBluetoothPowerOverTheLink)
{
    MT8870A_HANDLE handle = nullptr;
    ASSERT_EQ(MT8870A_fnConnet(kAddress, 2, true, &handle), 0);
    double power[3] = {-1, -1, -1};
    CString failure;
    // The simulated device under test: DH5 packets of 339 bytes of PRBS9 from 001122334455
    // on 2402 MHz.
    EXPECT_EQ(MT8870A_BT_fnTxMeasurePower(handle, 0, 0, 2402.0f, 0, 2, 0, 339, 2, CString("001122334455"), 0.0f,
                                          &power[0], &power[1], &power[2], &failure),
              0)
        << failure.GetString();
    EXPECT_DOUBLE_EQ(power[0], 4.25);
    EXPECT_EQ(MT8870A_fnDisConnet(handle), 0);
}

TEST_F(WinsockVxi11, HeronConnectFailsOnARefusedLinkAndStillDisconnects)
{
    ASSERT_TRUE(SetLinkFaults("refuse_link=inst2\n"));
    MT8870A_HANDLE handle = nullptr;
    EXPECT_EQ(MT8870A_fnConnet(kAddress, 3, true, &handle), 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(MT8870A_fnDisConnet(handle), 0);
}

}  // namespace
