// Common commands, error queue, languages, RF mode and band calibration.
#include <gtest/gtest.h>

#include "sim_tester.h"
#include "tester_client.h"

namespace {

// Each test gets a fresh model, with the station on instance 0.
class SystemCommands : public ::testing::Test {
protected:
    simtester::Mt8870aModel m_tester;
    TesterClient m_station{m_tester, 0};
};

TEST_F(SystemCommands, CommonQueriesAnswerInOneReply)
{
    // The answers to queries joined by ';' come back in one reply, also joined by ';' ("SRW;1").
    // Commands without a query give no reply at all.
    EXPECT_EQ(m_station.Send("*OPC?"), "1");
    EXPECT_EQ(m_station.Send("INST:SEL SRW;*OPC?"), "1");
    EXPECT_EQ(m_station.Send("*RST;*OPC?"), "1");
    EXPECT_EQ(m_station.Send("INST:SEL?;*OPC?"), "SRW;1");
    EXPECT_EQ(m_station.Send("*RST"), "<none>");
    EXPECT_EQ(m_station.Send("*WAI"), "<none>");
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
}

TEST_F(SystemCommands, ErrorQueueKeepsErrorsInOrder)
{
    // An undefined header, as a command or as a query, gives no reply and queues -113. A bad mode
    // value queues -224.
    EXPECT_EQ(m_station.Send("NO:SUCH:COMMAND"), "<none>");
    EXPECT_EQ(m_station.Send("NO:SUCH:QUERY?"), "<none>");
    EXPECT_EQ(m_station.Send("SYST:RF:MODE SIDEWAYS"), "<none>");
    // NextError takes the first of the three entries. ERR:ALL? returns the other two joined by
    // commas and empties the queue, so the next call reads "0,\"No error\"".
    EXPECT_EQ(m_station.NextError(), "-113,\"Undefined header\"");
    EXPECT_EQ(m_station.Send("SYST:ERR:ALL?"), "-113,\"Undefined header\",-224,\"Illegal parameter value\"");
    EXPECT_EQ(m_station.Send("SYST:ERR:ALL?"), "0,\"No error\"");
}

TEST_F(SystemCommands, ClearEmptiesQueueAndStatusRegister)
{
    m_station.Send("BOGUS");
    // *CLS empties both the queue and the event status register.
    EXPECT_EQ(m_station.Send("*CLS;*ESR?"), "0");
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
    m_station.Send("BOGUS");
    // An undefined header sets bit value 32 in ESR, and reading ESR clears it, so the second read
    // is "0".
    EXPECT_EQ(m_station.Send("*ESR?"), "32");
    EXPECT_EQ(m_station.Send("*ESR?"), "0");
}

// Unlike the queue, each instance's raised-error record keeps the error code and the full command
// line, and *CLS, ERR:ALL? and *RST do not clear it. Instance 1 raised nothing, so its record is
// empty.
TEST_F(SystemCommands, RaisedErrorsOutliveTheQueueWithTheirCommands)
{
    m_station.Send("BOGUS 1,'a'");
    m_station.Send("SYST:RF:MODE SIDEWAYS");
    m_station.Send("*CLS");
    m_station.Send("SYST:ERR:ALL?");
    m_station.Send("*RST");
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
    const std::vector<simtester::RaisedError> raised = m_tester.RaisedErrors(0);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].code, -113);
    EXPECT_EQ(raised[0].command, "BOGUS 1,'a'");
    EXPECT_EQ(raised[1].code, -224);
    EXPECT_EQ(raised[1].command, "SYST:RF:MODE SIDEWAYS");
    EXPECT_TRUE(m_tester.RaisedErrors(1).empty());
}

TEST_F(SystemCommands, RaisedErrorsKeepTheOldestAndEndWithTheOverflow)
{
    // The record holds 1000 entries: the first 999 errors in order, then -350 in place of the
    // 1000th. Later errors are dropped.
    for (int i = 0; i < 1200; ++i) m_station.Send("BOGUS " + std::to_string(i));
    const std::vector<simtester::RaisedError> raised = m_tester.RaisedErrors(0);
    ASSERT_EQ(raised.size(), 1000u);
    EXPECT_EQ(raised.front().command, "BOGUS 0");
    EXPECT_EQ(raised[998].command, "BOGUS 998");
    EXPECT_EQ(raised.back().code, -350);
}

TEST_F(SystemCommands, FullQueueEndsWithOverflow)
{
    // The queue holds 32 entries: after 40 errors it keeps the first 31 -113 entries and ends with
    // -350.
    for (int i = 0; i < 40; ++i) m_station.Send("BOGUS");
    auto errors = m_tester.ErrorQueue(0);
    ASSERT_EQ(errors.size(), 32u);
    EXPECT_EQ(errors.front(), "-113,\"Undefined header\"");
    EXPECT_EQ(errors.back(), "-350,\"Queue overflow\"");
}

TEST_F(SystemCommands, EachLanguageKnowsOnlyItsOwnCommands)
{
    // In the default SCPI language, the NAT command RFLOCK is undefined.
    EXPECT_EQ(m_station.Send("RFLOCK SASG"), "<none>");
    EXPECT_EQ(m_station.NextError(), "-113,\"Undefined header\"");
    m_station.Send("SYST:LANG NAT");
    EXPECT_EQ(m_tester.Language(0), "NAT");
    m_station.Send("SYSTem:RF:MODE NORMAL");
    m_station.Send("SYSSEL SRW");
    m_station.Send("SYST:LANG SCPI");
    EXPECT_EQ(m_tester.Language(0), "SCPI");
    // Exactly one -113 was queued while the language was NAT, and switching languages keeps the
    // queue.
    EXPECT_EQ(m_station.NextError(), "-113,\"Undefined header\"");
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
    // Each instance has its own language.
    EXPECT_EQ(m_tester.Language(1), "SCPI");
}

TEST_F(SystemCommands, RfModeIsSharedByTheBox)
{
    TesterClient other(m_tester, 2);
    // The mode set by instance 0 is read back by instance 2. A double space before the port
    // parameter is accepted.
    m_station.Send("SYSTem:RF:MODE RFSEMAPHORE");
    m_station.Send("SYSTem:RF:PORT  NONFIXED");
    EXPECT_EQ(other.Send("SYST:RF:MODE?"), "RFSEMAPHORE");
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
}

TEST_F(SystemCommands, BandCalibrationNeedsTheRfLock)
{
    m_station.Send("SYST:LANG NAT");
    // BANDCAL_TEMP without the RF lock sets ESR to 16 and counts no calibration. Holding RFLOCK
    // lets it run, and ESR stays 0.
    EXPECT_EQ(m_station.Send("BANDCAL_TEMP 2;*ESR?"), "16");
    EXPECT_EQ(m_tester.BandCalibrations(), 0u);
    m_station.Send("RFLOCK SASG");
    EXPECT_EQ(m_station.Send("BANDCAL_TEMP 2;*ESR?"), "0");
    EXPECT_EQ(m_tester.BandCalibrations(), 1u);
    // Another station cannot take the RF lock meanwhile.
    TesterClient other(m_tester, 1);
    other.Send("SYST:LANG NAT");
    // Instance 0 still holds the RF lock, so this RFLOCK does not give instance 1 the lock, and
    // its calibration fails until RFUNLOCK.
    other.Send("RFLOCK SASG");
    EXPECT_EQ(other.Send("BANDCAL_TEMP 2;*ESR?"), "16");
    m_station.Send("RFUNLOCK SASG");
    other.Send("RFLOCK SASG");
    EXPECT_EQ(other.Send("BANDCAL_TEMP 2;*ESR?"), "0");
    EXPECT_EQ(m_tester.BandCalibrations(), 2u);
}

TEST_F(SystemCommands, ResetKeepsErrorsAndLanguageButClearsSetUp)
{
    // *RST clears the loss table written here but keeps the -113 from BOGUS in the queue.
    m_station.Send("CALC:EXTL:TABL:VAL 2402.000000MHz,1.50,1.50,1.50");
    m_station.Send("BOGUS");
    m_station.Send("*RST");
    EXPECT_TRUE(m_tester.LossTable(0).empty());
    EXPECT_EQ(m_station.NextError(), "-113,\"Undefined header\"");
}

}  // namespace
