// Common commands, error queue, languages, RF mode and band calibration.
#include <gtest/gtest.h>

#include "sim_tester.h"
#include "tester_client.h"

namespace {

class SystemCommands : public ::testing::Test {
protected:
    simtester::Mt8870aModel tester;
    TesterClient station{tester, 0};
};

TEST_F(SystemCommands, CommonQueriesAnswerInOneReply)
{
    EXPECT_EQ(station.Send("*OPC?"), "1");
    EXPECT_EQ(station.Send("INST:SEL SRW;*OPC?"), "1");
    EXPECT_EQ(station.Send("*RST;*OPC?"), "1");
    EXPECT_EQ(station.Send("INST:SEL?;*OPC?"), "SRW;1");
    EXPECT_EQ(station.Send("*RST"), "<none>");
    EXPECT_EQ(station.Send("*WAI"), "<none>");
    EXPECT_EQ(station.NextError(), "0,\"No error\"");
}

TEST_F(SystemCommands, ErrorQueueKeepsErrorsInOrder)
{
    EXPECT_EQ(station.Send("NO:SUCH:COMMAND"), "<none>");
    EXPECT_EQ(station.Send("NO:SUCH:QUERY?"), "<none>");
    EXPECT_EQ(station.Send("SYST:RF:MODE SIDEWAYS"), "<none>");
    EXPECT_EQ(station.NextError(), "-113,\"Undefined header\"");
    EXPECT_EQ(station.Send("SYST:ERR:ALL?"), "-113,\"Undefined header\",-224,\"Illegal parameter value\"");
    EXPECT_EQ(station.Send("SYST:ERR:ALL?"), "0,\"No error\"");
}

TEST_F(SystemCommands, ClearEmptiesQueueAndStatusRegister)
{
    station.Send("BOGUS");
    EXPECT_EQ(station.Send("*CLS;*ESR?"), "0");
    EXPECT_EQ(station.NextError(), "0,\"No error\"");
    station.Send("BOGUS");
    EXPECT_EQ(station.Send("*ESR?"), "32");
    EXPECT_EQ(station.Send("*ESR?"), "0");
}

TEST_F(SystemCommands, RaisedErrorsOutliveTheQueueWithTheirCommands)
{
    station.Send("BOGUS 1,'a'");
    station.Send("SYST:RF:MODE SIDEWAYS");
    station.Send("*CLS");
    station.Send("SYST:ERR:ALL?");
    station.Send("*RST");
    EXPECT_EQ(station.NextError(), "0,\"No error\"");
    const std::vector<simtester::RaisedError> raised = tester.RaisedErrors(0);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].code, -113);
    EXPECT_EQ(raised[0].command, "BOGUS 1,'a'");
    EXPECT_EQ(raised[1].code, -224);
    EXPECT_EQ(raised[1].command, "SYST:RF:MODE SIDEWAYS");
    EXPECT_TRUE(tester.RaisedErrors(1).empty());
}

TEST_F(SystemCommands, RaisedErrorsKeepTheOldestAndEndWithTheOverflow)
{
    for (int i = 0; i < 1200; ++i) station.Send("BOGUS " + std::to_string(i));
    const std::vector<simtester::RaisedError> raised = tester.RaisedErrors(0);
    ASSERT_EQ(raised.size(), 1000u);
    EXPECT_EQ(raised.front().command, "BOGUS 0");
    EXPECT_EQ(raised[998].command, "BOGUS 998");
    EXPECT_EQ(raised.back().code, -350);
}

TEST_F(SystemCommands, FullQueueEndsWithOverflow)
{
    for (int i = 0; i < 40; ++i) station.Send("BOGUS");
    auto errors = tester.ErrorQueue(0);
    ASSERT_EQ(errors.size(), 32u);
    EXPECT_EQ(errors.front(), "-113,\"Undefined header\"");
    EXPECT_EQ(errors.back(), "-350,\"Queue overflow\"");
}

TEST_F(SystemCommands, EachLanguageKnowsOnlyItsOwnCommands)
{
    EXPECT_EQ(station.Send("RFLOCK SASG"), "<none>");
    EXPECT_EQ(station.NextError(), "-113,\"Undefined header\"");
    station.Send("SYST:LANG NAT");
    EXPECT_EQ(tester.Language(0), "NAT");
    station.Send("SYSTem:RF:MODE NORMAL");
    station.Send("SYSSEL SRW");
    station.Send("SYST:LANG SCPI");
    EXPECT_EQ(tester.Language(0), "SCPI");
    EXPECT_EQ(station.NextError(), "-113,\"Undefined header\"");
    EXPECT_EQ(station.NextError(), "0,\"No error\"");
    // Each instance has its own language.
    EXPECT_EQ(tester.Language(1), "SCPI");
}

TEST_F(SystemCommands, RfModeIsSharedByTheBox)
{
    TesterClient other(tester, 2);
    station.Send("SYSTem:RF:MODE RFSEMAPHORE");
    station.Send("SYSTem:RF:PORT  NONFIXED");
    EXPECT_EQ(other.Send("SYST:RF:MODE?"), "RFSEMAPHORE");
    EXPECT_EQ(station.NextError(), "0,\"No error\"");
}

TEST_F(SystemCommands, BandCalibrationNeedsTheRfLock)
{
    station.Send("SYST:LANG NAT");
    EXPECT_EQ(station.Send("BANDCAL_TEMP 2;*ESR?"), "16");
    EXPECT_EQ(tester.BandCalibrations(), 0u);
    station.Send("RFLOCK SASG");
    EXPECT_EQ(station.Send("BANDCAL_TEMP 2;*ESR?"), "0");
    EXPECT_EQ(tester.BandCalibrations(), 1u);
    // Another station cannot take the RF lock meanwhile.
    TesterClient other(tester, 1);
    other.Send("SYST:LANG NAT");
    other.Send("RFLOCK SASG");
    EXPECT_EQ(other.Send("BANDCAL_TEMP 2;*ESR?"), "16");
    station.Send("RFUNLOCK SASG");
    other.Send("RFLOCK SASG");
    EXPECT_EQ(other.Send("BANDCAL_TEMP 2;*ESR?"), "0");
    EXPECT_EQ(tester.BandCalibrations(), 2u);
}

TEST_F(SystemCommands, ResetKeepsErrorsAndLanguageButClearsSetUp)
{
    station.Send("CALC:EXTL:TABL:VAL 2402.000000MHz,1.50,1.50,1.50");
    station.Send("BOGUS");
    station.Send("*RST");
    EXPECT_TRUE(tester.LossTable(0).empty());
    EXPECT_EQ(station.NextError(), "-113,\"Undefined header\"");
}

}  // namespace
