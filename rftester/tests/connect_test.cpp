// Connecting and disconnecting: the set-up sequence in both modes, its failures, and
// handles in every state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heron_fixture.h"

using namespace herontest;

namespace {

const std::vector<std::string> kUnsharedConnect = {
    "*RST",
    "*CLS",
    "SYST:LANG SCPI",
    "INST:SEL SRW;*OPC?",
    "*RST;*OPC?",
    "SYST:ERR?",
    "SYSTem:RF:MODE NORMAL",
    "SYST:LANG NAT",
    "RFLOCK SASG",
    "BANDCAL_TEMP 2;*ESR?",
    "RFUNLOCK SASG",
    "SYST:LANG SCPI",
};

// The shared connect starts like the unshared one and then diverges. It sets RF mode RFSEMAPHORE
// instead of NORMAL and adds the port command. The language switch, calibration and switch back
// sit between SYST:USER:LOCK? 15 and SYST:USER:UNL 15. Strings are compared literally, so the two
// spaces in the port command must be sent exactly as written.
const std::vector<std::string> kSharedConnect = {
    "*RST",
    "*CLS",
    "SYST:LANG SCPI",
    "INST:SEL SRW;*OPC?",
    "*RST;*OPC?",
    "SYST:ERR?",
    "SYSTem:RF:MODE RFSEMAPHORE",
    "SYSTem:RF:PORT  NONFIXED",
    "SYST:USER:LOCK? 15",
    "SYST:LANG NAT",
    "RFLOCK SASG",
    "BANDCAL_TEMP 2;*ESR?",
    "RFUNLOCK SASG",
    "SYST:LANG SCPI",
    "SYST:USER:UNL 15",
};

using Connection = HeronFixture;

// A GPIB link gets the unshared sequence, and the only wait during the connect is a single 200 ms
// sleep.
TEST_F(Connection, UnsharedTesterOnGpibIsSetUpWithoutUserLocks)
{
    Serve(kGpibResource);
    EXPECT_EQ(MT8870A_fnConnet(kGpibAddress, 2, false, &m_handle), 0);
    ASSERT_NE(m_handle, nullptr);
    EXPECT_EQ(Commands(), kUnsharedConnect);
    EXPECT_EQ(Sleeps(), std::vector<unsigned>{200});
}

// Port 3 is served as LanResource(2), so the shared connect is expected to open the LAN instance
// one below its port number.
TEST_F(Connection, SharedTesterOnLanOpensThePortsInstanceAndLocksAroundCalibration)
{
    Serve(LanResource(2));
    EXPECT_EQ(MT8870A_fnConnet(kLanAddress, 3, true, &m_handle), 0);
    EXPECT_EQ(Commands(), kSharedConnect);
}

// The SYST:ERR? reply alone decides the result. Per these cases, "310" anywhere in the reply fails
// the connect, even inside the message text as in "Undefined header 0310". Another code such as
// -113 with other text passes, as does "0,\"No error\"".
TEST_F(Connection, ErrorQueueAnswerDecidesTheConnect)
{
    struct ErrorCase {
        const char* reply;
        int result;
    };
    const ErrorCase cases[] = {
        {"0,\"No error\"", 0},
        {"-310,\"System error\"", 1},
        {"310", 1},
        {"-113,\"Undefined header 0310\"", 1},
        {"-113,\"Undefined header\"", 0},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.reply);
        // A fresh tester per case keeps the previous case's scripted answers and command log from
        // leaking in.
        m_tester = std::make_shared<ScriptedTester>();
        AnswerLikeHealthyTester(*m_tester);
        m_tester->Answer("SYST:ERR?", c.reply);
        Serve(kGpibResource);
        MT8870A_HANDLE h = nullptr;
        EXPECT_EQ(MT8870A_fnConnet(kGpibAddress, 1, false, &h), c.result);
        EXPECT_NE(h, nullptr);
        // The RF mode command goes out only when the error check passed. A failing reply stops the
        // set-up right after SYST:ERR?.
        EXPECT_EQ(Sent("SYSTem:RF:MODE NORMAL"), c.result == 0);
        // The handle is delivered even when the connect fails, and disconnecting it still returns
        // 0.
        EXPECT_EQ(MT8870A_fnDisConnet(h), 0);
    }
}

// An ESR answer that is never "0" is asked exactly 1000 times. After that the set-up goes on,
// RFUNLOCK SASG still follows, and the connect returns 0.
TEST_F(Connection, CalibrationThatNeverReportsDoneCostsAThousandTriesAndStillConnects)
{
    m_tester->Answer("BANDCAL_TEMP 2;*ESR?", "1");
    Serve(kGpibResource);
    EXPECT_EQ(MT8870A_fnConnet(kGpibAddress, 1, false, &m_handle), 0);
    EXPECT_EQ(CountOf("BANDCAL_TEMP 2;*ESR?"), 1000);
    EXPECT_TRUE(Sent("RFUNLOCK SASG"));
}

// The calibration query repeats until the first "0" reply. With replies 32, 1, 0 that takes three
// queries.
TEST_F(Connection, CalibrationStopsAtTheFirstZeroStatus)
{
    m_tester->Answer("BANDCAL_TEMP 2;*ESR?", {"32", "1", "0"});
    Serve(kGpibResource);
    EXPECT_EQ(MT8870A_fnConnet(kGpibAddress, 1, false, &m_handle), 0);
    EXPECT_EQ(CountOf("BANDCAL_TEMP 2;*ESR?"), 3);
}

// A lock query answered "0" is retried until 4999 queries have gone out. The set-up then continues
// anyway, calibrating and releasing the lock. LanResource(0) is the instance for port 1.
TEST_F(Connection, RefusedConnectLockDoesNotStopTheSetUp)
{
    m_tester->Answer("SYST:USER:LOCK? 15", "0");
    Serve(LanResource(0));
    EXPECT_EQ(MT8870A_fnConnet(kLanAddress, 1, true, &m_handle), 0);
    EXPECT_EQ(CountOf("SYST:USER:LOCK? 15"), 4999);
    EXPECT_TRUE(Sent("BANDCAL_TEMP 2;*ESR?"));
    EXPECT_TRUE(Sent("SYST:USER:UNL 15"));
}

// Each row makes one set-up write fail. Occurrence 2 of "SYST:LANG SCPI" is the final one of the
// sequence, since its first occurrence is the third command.
TEST_F(Connection, FailingSetUpStepFailsTheConnectAndClosesTheLink)
{
    struct StepCase {
        const char* command;
        int occurrence;
    };
    const StepCase cases[] = {
        {"SYST:LANG SCPI", 1},        {"INST:SEL SRW;*OPC?", 1}, {"*RST;*OPC?", 1},  {"SYST:ERR?", 1},
        {"SYSTem:RF:MODE NORMAL", 1}, {"SYST:LANG NAT", 1},      {"RFLOCK SASG", 1}, {"BANDCAL_TEMP 2;*ESR?", 1},
        {"RFUNLOCK SASG", 1},         {"SYST:LANG SCPI", 2},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " #" + std::to_string(c.occurrence));
        m_tester = std::make_shared<ScriptedTester>();
        AnswerLikeHealthyTester(*m_tester);
        m_tester->FailWriteOf(c.command, c.occurrence);
        Serve(kGpibResource);
        MT8870A_HANDLE h = nullptr;
        EXPECT_EQ(MT8870A_fnConnet(kGpibAddress, 1, false, &h), 1);
        ASSERT_NE(h, nullptr);
        // A failed write must end the set-up at once: the failing command is the last one logged.
        EXPECT_EQ(Commands().back(), c.command);  // nothing more after the failing write
        CString failure;
        double a = 0, b = 0, d = 0;
        // The handle's link is closed after the failed write. A measurement on it fails with
        // "MT8870A VSA Config Fail" and adds no command to the log.
        EXPECT_EQ(MT8870A_BT_fnTxMeasurePower(h, 0, 0, 2402, 0, 0, 0, 27, 0, "001122334455", 0, &a, &b, &d, &failure),
                  1);
        EXPECT_EQ(failure, "MT8870A VSA Config Fail");
        EXPECT_EQ(Commands().back(), c.command);
        EXPECT_EQ(MT8870A_fnDisConnet(h), 0);
    }
}

// Both an empty and a null address fail with 1 yet still write a non-null handle. Neither reaches
// the tester, so the log stays empty across both cases.
TEST_F(Connection, EmptyOrMissingAddressFailsButDeliversAHandle)
{
    Serve(kGpibResource);
    for (const char* address : {"", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(address ? "empty" : "null");
        MT8870A_HANDLE h = nullptr;
        EXPECT_EQ(MT8870A_fnConnet(address, 1, false, &h), 1);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(MT8870A_fnDisConnet(h), 0);
    }
    EXPECT_TRUE(Commands().empty());
}

// Only ports 1 to 4 are accepted. Out-of-range ports are rejected before any command is sent, but
// a handle is still delivered.
TEST_F(Connection, PortOutsideOneToFourFailsBeforeTheTesterIsContacted)
{
    Serve(kGpibResource);
    for (int port : {0, 5, -1}) {
        SCOPED_TRACE(port);
        MT8870A_HANDLE h = nullptr;
        EXPECT_EQ(MT8870A_fnConnet(kGpibAddress, port, false, &h), 1);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(MT8870A_fnDisConnet(h), 0);
    }
    EXPECT_TRUE(Commands().empty());
}

// With no place to put a handle, the connect returns 1 and nothing is sent.
TEST_F(Connection, NoHandlePointerFailsWithoutContactingTheTester)
{
    Serve(kGpibResource);
    EXPECT_EQ(MT8870A_fnConnet(kGpibAddress, 1, false, nullptr), 1);
    EXPECT_TRUE(Commands().empty());
}

// Serve is never called here, so the connect cannot reach a tester. It returns 1 but still hands
// back a handle.
TEST_F(Connection, UnreachableTesterFailsWithAHandle)
{
    MT8870A_HANDLE h = nullptr;
    EXPECT_EQ(MT8870A_fnConnet(kGpibAddress, 1, false, &h), 1);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(MT8870A_fnDisConnet(h), 0);
}

// Disconnect returns 0 for a null handle and for handles in each state the connect can leave them
// in.
TEST_F(Connection, DisconnectSucceedsInEveryState)
{
    EXPECT_EQ(MT8870A_fnDisConnet(nullptr), 0);

    Serve(kGpibResource);
    MT8870A_HANDLE open = nullptr;
    ASSERT_EQ(MT8870A_fnConnet(kGpibAddress, 1, false, &open), 0);
    EXPECT_EQ(MT8870A_fnDisConnet(open), 0);

    MT8870A_HANDLE neverOpened = nullptr;
    MT8870A_fnConnet("", 1, false, &neverOpened);
    EXPECT_EQ(MT8870A_fnDisConnet(neverOpened), 0);

    // The same scripted tester is reused, so its failing RFLOCK SASG write stays in place for the
    // connect that follows.
    m_tester->FailWriteOf("RFLOCK SASG");
    MT8870A_HANDLE closedByFailure = nullptr;
    ASSERT_EQ(MT8870A_fnConnet(kGpibAddress, 1, false, &closedByFailure), 1);
    EXPECT_EQ(MT8870A_fnDisConnet(closedByFailure), 0);

    // The error reply fails the connect at SYST:ERR?, before RFLOCK SASG is reached. This handle
    // therefore stays open rather than closed by a failed write.
    m_tester->Answer("SYST:ERR?", "-310,\"x\"");
    MT8870A_HANDLE openAfterFailedSetUp = nullptr;
    ASSERT_EQ(MT8870A_fnConnet(kGpibAddress, 1, false, &openAfterFailedSetUp), 1);
    EXPECT_EQ(MT8870A_fnDisConnet(openAfterFailedSetUp), 0);
}

// Unlike a failed write, an error reply fails the connect but keeps the link.
TEST_F(Connection, ErrorReplyLeavesTheLinkOpen)
{
    m_tester->Answer("SYST:ERR?", "-310,\"x\"");
    Serve(kGpibResource);
    EXPECT_EQ(MT8870A_fnConnet(kGpibAddress, 1, false, &m_handle), 1);
    m_tester->ClearLog();
    CString failure;
    float offset = 0;
    MT8870A_BT_fnMeasureOffset(m_handle, 1, 0, 2402, 0, 0, 0, 0, 0, "", 0, -10, 2402, &offset, &failure);
    EXPECT_TRUE(Sent("*CLS"));  // the handle still reaches the tester
}

}  // namespace
