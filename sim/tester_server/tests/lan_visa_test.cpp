// The VISA library on a LAN tester: TCPIP::INSTR sessions over VXI-11 against
// mt8870a-sim, with each of the two RPC clients (libtirpc's and our own XDR client, the
// one the Windows build uses).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "server_process.h"
#include "visa.h"
#include "visa_text.h"

namespace {

using stationtest::SimServer;

using lantest::Read;
using lantest::Write;

// Runs each VISA LAN case twice, once per VXI-11 client chosen through VISA_VXI11_CLIENT, against
// a SimServer child process listening on 127.0.0.1. SetUp picks the client and opens the default
// resource manager. Each test then starts the server with the faults it needs, opens a TCPIP INSTR
// session and exchanges text through lantest::Write and Read. It checks VISA statuses, the replies
// and, for what only the server sees, the server's record.
const char* const kInst0 = "TCPIP0::127.0.0.1::inst0::INSTR";

class LanVisa : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // The overwrite flag of 1 lets each parameterized run replace the value left by the
        // previous run in the same process.
        setenv("VISA_VXI11_CLIENT", GetParam(), 1);
        ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    }
    void TearDown() override { viClose(m_rm); }

    // The options go to the server as its fault switches. A test that never calls this has nothing
    // listening on the address.
    void StartServer(std::vector<std::string> options = {})
    {
        m_server = std::make_unique<SimServer>(std::move(options));
        // An ASSERT in a helper leaves only this helper, so the calling test goes on after a
        // server that did not come up.
        ASSERT_TRUE(m_server->Ready()) << m_server->ReadyLine();
        EXPECT_EQ(m_server->ReadyLine(), "listening on 127.0.0.1");
    }

    // The open is an EXPECT, so a failed open returns VI_NULL and the test keeps running.
    ViSession Open(const char* resource = kInst0)
    {
        ViSession vi = VI_NULL;
        EXPECT_EQ(viOpen(m_rm, resource, 0, 0, &vi), VI_SUCCESS) << resource;
        return vi;
    }

    ViSession m_rm = VI_NULL;
    std::unique_ptr<SimServer> m_server;
};

TEST_P(LanVisa, QueryReachesTheTesterAndTheServerStopsCleanly)
{
    StartServer();
    ViSession vi = Open();
    ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
    std::string reply;
    EXPECT_EQ(Read(vi, reply), VI_SUCCESS);
    // rfind with position 0 returns 0 only when the reply starts with the prefix.
    EXPECT_EQ(reply.rfind("SIMULATED,MT8870A,", 0), 0u) << reply;
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    // A single recorded value of "0" means viClose ended the link on the server side.
    EXPECT_EQ(m_server->Record("open_links"), std::vector<std::string>{"0"});
    EXPECT_EQ(m_server->Stop(), 0);
}

TEST_P(LanVisa, ReadEndsAtTheCountTheTermCharOrTheEnd)
{
    StartServer();
    ViSession vi = Open();
    ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
    std::string piece, rest;
    // A count of 9 takes exactly "SIMULATED" and reports MAX_CNT because the message goes on. The
    // default 256-byte read then gets the rest up to END.
    EXPECT_EQ(Read(vi, piece, 9), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(piece, "SIMULATED");
    EXPECT_EQ(Read(vi, rest), VI_SUCCESS);
    EXPECT_EQ(piece + rest, "SIMULATED,MT8870A,000000000,1.00\n");

    // Two replies in one message stream, the termination character ends the first read.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ','), VI_SUCCESS);
    // With ',' as the enabled termination character, the read stops right after the first comma
    // and returns VI_SUCCESS_TERM_CHAR.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(vi, piece), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(piece, "SIMULATED,");
}

TEST_P(LanVisa, ClearDropsTheUnreadReply)
{
    StartServer();
    ViSession vi = Open();
    ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
    std::string piece;
    ASSERT_EQ(Read(vi, piece, 4), VI_SUCCESS_MAX_CNT);
    // Four bytes were read, so the rest of the reply is still pending. After the clear, the 200 ms
    // read times out instead of returning those bytes, and *OPC? shows the link still works.
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    EXPECT_EQ(Read(vi, piece), VI_ERROR_TMO);
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(vi, piece), VI_SUCCESS);
    EXPECT_EQ(piece, "1\n");
}

TEST_P(LanVisa, TheSessionTimeOutGoesToTheInstrument)
{
    StartServer();
    ViSession vi = Open();
    // 1234 is an uncommon value, so finding it as io_timeout in the server's record shows the
    // session time-out was passed on.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1234), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    std::string reply;
    EXPECT_EQ(Read(vi, reply), VI_SUCCESS);
    viClose(vi);
    EXPECT_EQ(m_server->Record("io_timeout"), std::vector<std::string>{"1234"});
}

TEST_P(LanVisa, RefusedLinkNameFailsTheOpen)
{
    StartServer({"--refuse-link", "inst1"});
    ViSession vi = VI_NULL;
    // The refused open leaves vi at VI_NULL.
    EXPECT_EQ(viOpen(m_rm, "TCPIP0::127.0.0.1::inst1::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, VI_NULL);
    // An instance name the tester does not have fails the same way; inst0 still opens.
    EXPECT_EQ(viOpen(m_rm, "TCPIP0::127.0.0.1::inst7::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
    // The open of inst0 expects success, so refusal is limited to the named link.
    viClose(Open());
}

TEST_P(LanVisa, NoTesterOnTheAddressFailsTheOpen)
{
    ViSession vi = VI_NULL;
    // No StartServer here, so the connection to the address fails.
    EXPECT_EQ(viOpen(m_rm, kInst0, 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
}

TEST_P(LanVisa, DroppedConnectionIsAnIoErrorForTheRestOfTheSession)
{
    // With the drop at the second read, the first exchange succeeds, and every later read or write
    // on the session returns VI_ERROR_IO.
    StartServer({"--drop-at-read", "2"});
    ViSession vi = Open();
    std::string reply;
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    ASSERT_EQ(Read(vi, reply), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(vi, reply), VI_ERROR_IO);
    EXPECT_EQ(Write(vi, "*OPC?\n"), VI_ERROR_IO);
    // Closing a broken session still succeeds.
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    // The server ended the link with the connection.
    EXPECT_EQ(m_server->Record("open_links"), std::vector<std::string>{"0"});
}

TEST_P(LanVisa, StalledReplyTimesOutOnTheClientsClockAndTheLinkGoesOn)
{
    // The reply is held far longer than the session waits.
    StartServer({"--stall-at-read", "1", "--stall-ms", "3000"});
    ViSession vi = Open();
    // 200 ms against a 3000 ms stall. The 2500 ms bound checks that the client stopped waiting
    // before the server released the reply.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    std::string reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(vi, reply), VI_ERROR_TMO);
    // Given up before the server let go of the reply: the wait is the client's.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // The late reply is passed over; the next exchange is in step again.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(vi, reply), VI_SUCCESS);
    // Getting the *IDN? prefix rather than the stale "1\n" of the stalled *OPC? shows the late
    // reply was discarded.
    EXPECT_EQ(reply.rfind("SIMULATED,MT8870A,", 0), 0u) << reply;
}

TEST_P(LanVisa, TraceRecordsEveryWriteAndReadWithSessionAndStatus)
{
    const char* path = std::getenv("VISA_IO_TRACE");
    // The environment running the test must name the trace file. The file is read only after the
    // session is closed.
    ASSERT_NE(path, nullptr);
    StartServer();
    ViSession vi = Open();
    ASSERT_EQ(Write(vi, "*OPC?\n"), VI_SUCCESS);
    std::string reply;
    ASSERT_EQ(Read(vi, reply), VI_SUCCESS);
    viClose(vi);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Trace lines have the form session=N, then the call, the escaped data, the byte count in
    // parentheses, and the status in hex and by name. "*OPC?\n" counts as 6 bytes.
    const std::string session = "session=" + std::to_string(vi) + " ";
    EXPECT_NE(text.str().find(session + "viWrite \"*OPC?\\n\" (6 bytes) -> 0x00000000 VI_SUCCESS"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find(session + "viRead \"1\\n\" (2 bytes) -> 0x00000000 VI_SUCCESS"), std::string::npos)
        << text.str();
}

// The lambda turns the parameter into the test-name suffix, giving names ending in tirpc and own.
INSTANTIATE_TEST_SUITE_P(Clients, LanVisa, ::testing::Values("tirpc", "own"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
