// The fault switches, and reading them from a text.
#include <gtest/gtest.h>

#include "sim_tester.h"
#include "tester_client.h"

namespace {

using siminstrument::IoResult;

class Faults : public ::testing::Test {
protected:
    // Takes a plain function pointer, so only captureless lambdas fit; just the fault switches
    // change, the other settings stay.
    void Set(void (*change)(simtester::FaultSettings&))
    {
        simtester::TesterSettings settings = m_tester.Settings();
        change(settings.faults);
        m_tester.SetSettings(settings);
    }
    simtester::Mt8870aModel m_tester;
    TesterClient m_station{m_tester, 0};
};

TEST_F(Faults, LinkDropsAtTheNthMessage)
{
    // Messages are counted per instance from 1: the first two are answered, and the third gets no
    // reply and a lost connection.
    Set([](simtester::FaultSettings& f) { f.dropLinkAtMessage = 3; });
    m_station.Send("*CLS");
    EXPECT_EQ(m_station.lastStatus, IoResult::kDone);
    EXPECT_EQ(m_station.Send("*OPC?"), "1");
    EXPECT_EQ(m_station.Send("*OPC?"), "<none>");
    EXPECT_EQ(m_station.lastStatus, IoResult::kConnectionLost);
    // Another instance counts its own messages.
    TesterClient other(m_tester, 1);
    // Instance 1's count is its own and has not reached 3.
    EXPECT_EQ(other.Send("*OPC?"), "1");
}

TEST_F(Faults, LateReplyTimesOutTheGivenNumberOfReads)
{
    Set([](simtester::FaultSettings& f) {
        // Queries are counted, not messages: the second query's reply is held back for four reads,
        // then delivered.
        f.lateReplyAtQuery = 2;
        f.lateReplyReads = 4;
    });
    EXPECT_EQ(m_station.Send("*OPC?"), "1");
    EXPECT_EQ(m_station.Send("SYST:ERR?"), "<none>");
    std::string reply;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m_station.instrument()->OnReadWithNothingPending(reply), IoResult::kTimedOut);
    EXPECT_EQ(m_station.instrument()->OnReadWithNothingPending(reply), IoResult::kDone);
    // The held reply ends in a newline; once delivered nothing is pending, so the next read times
    // out again.
    EXPECT_EQ(reply, "0,\"No error\"\n");
    EXPECT_EQ(m_station.instrument()->OnReadWithNothingPending(reply), IoResult::kTimedOut);
}

TEST_F(Faults, ReplyThatNeverComes)
{
    // With lateReplyReads as constructed, the held reply does not arrive within ten reads.
    Set([](simtester::FaultSettings& f) { f.lateReplyAtQuery = 1; });
    EXPECT_EQ(m_station.Send("*OPC?"), "<none>");
    std::string reply;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m_station.instrument()->OnReadWithNothingPending(reply), IoResult::kTimedOut);
}

TEST_F(Faults, NanInTheChosenFieldOfTheChosenFetch)
{
    Set([](simtester::FaultSettings& f) {
        // The query is named without its "?", and the field index counts from 0, as in Fields().
        f.nanQuery = "FETC:SRW:SUMM:BT:POW";
        f.nanField = 3;
    });
    for (const char* command : {"CONF:SRW:SEL:BT:POW ON", "CONF:SRW:SEGM:APP AUTOBT", "CONF:SRW:TRIG LEVEL",
                                "CONF:SRW:TDEL -1E-05", "CONF:SRW:CAPT:MODE PACKET", "CONF:SRW:TTIM 1"})
        m_station.Send(command);
    m_station.Send("INIT:SRW");
    while (m_station.Send("STAT:SRW:MEAS?") != "1") {
    }
    auto fields = m_station.Fields("FETC:SRW:SUMM:BT:POW? 1");
    EXPECT_EQ(fields[2], "4.25");
    EXPECT_EQ(fields[3], "nan");
    // The fault hits only the named fetch.
    EXPECT_NE(m_station.Fields("FETC:SRW:PACK:IDEN? 1,1,0")[3], "nan");
}

TEST_F(Faults, Error310UntilSwitchedOff)
{
    Set([](simtester::FaultSettings& f) { f.reportError310 = true; });
    // The -310 reply repeats on every read and takes nothing from the queue, so once the switch is
    // off the queue's own state shows.
    EXPECT_EQ(m_station.Send("SYST:ERR?"), "-310,\"System error\"");
    EXPECT_EQ(m_station.Send("SYST:ERR?"), "-310,\"System error\"");
    Set([](simtester::FaultSettings& f) { f.reportError310 = false; });
    EXPECT_EQ(m_station.Send("SYST:ERR?"), "0,\"No error\"");
}

TEST_F(Faults, AutoLevelAndMeasurementThatNeverFinish)
{
    Set([](simtester::FaultSettings& f) {
        f.neverFinishAutoLevel = true;
        f.neverFinishMeasurement = true;
    });
    m_station.Send("CONF:SRW:SEGM:APP BT");
    for (const char* start : {"INIT:SRW:ALEV", "INIT:SRW"}) {
        SCOPED_TRACE(start);
        // The measurement is started while the auto-level is still busy; the status stays "0"
        // throughout.
        m_station.Send(start);
        for (int poll = 0; poll < 100; ++poll) ASSERT_EQ(m_station.Send("STAT:SRW:MEAS?"), "0");
    }
}

TEST_F(Faults, BandCalibrationFailsTheGivenNumberOfTimes)
{
    Set([](simtester::FaultSettings& f) { f.bandCalibrationFailures = 3; });
    // The band calibration needs this station's RF lock; without it every call fails whatever the
    // fault count.
    m_station.Send("SYST:LANG NAT");
    m_station.Send("RFLOCK SASG");
    // *ESR? reads and then clears the register, so each round shows only its own calibration: 16
    // is the execution-error bit 0x10.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_station.Send("BANDCAL_TEMP 2;*ESR?"), "16");
    EXPECT_EQ(m_station.Send("BANDCAL_TEMP 2;*ESR?"), "0");
    // Only successful calibrations are counted: three failures, then one.
    EXPECT_EQ(m_tester.BandCalibrations(), 1u);
}

TEST(FaultText, KeysAndValues)
{
    simtester::FaultSettings faults;
    // Keys take "=value" or stand bare as flags; in nan= the text after the last colon is the
    // field, so "FETC:SRW:SUMM:BT:POW:7" gives that query and field 7.
    ASSERT_TRUE(simtester::ParseFaultSettings(
        "drop_at=12,late_query=3,late_reads=never,nan=FETC:SRW:SUMM:BT:POW:7,refuse_locks,error310,stuck_alev,"
        "stuck_meas,bandcal_failures=5",
        faults));
    EXPECT_EQ(faults.dropLinkAtMessage, 12u);
    EXPECT_EQ(faults.lateReplyAtQuery, 3u);
    EXPECT_EQ(faults.lateReplyReads, simtester::FaultSettings::kNever);
    EXPECT_EQ(faults.nanQuery, "FETC:SRW:SUMM:BT:POW");
    EXPECT_EQ(faults.nanField, 7);
    EXPECT_TRUE(faults.refuseLocks);
    EXPECT_TRUE(faults.reportError310);
    EXPECT_TRUE(faults.neverFinishAutoLevel);
    EXPECT_TRUE(faults.neverFinishMeasurement);
    EXPECT_EQ(faults.bandCalibrationFailures, 5u);

    simtester::FaultSettings plain;
    // Empty text is accepted, and "nan=2" sets a field with no query.
    EXPECT_TRUE(simtester::ParseFaultSettings("", plain));
    EXPECT_TRUE(simtester::ParseFaultSettings("nan=2", plain));
    EXPECT_EQ(plain.nanQuery, "");
    EXPECT_EQ(plain.nanField, 2);
    // Refused: an empty, negative or non-numeric count, a value on a flag, an unknown key, a
    // non-numeric field, and a count too large.
    for (const char* bad :
         {"drop_at=", "drop_at=-1", "drop_at=x", "refuse_locks=1", "unknown", "nan=FETC:x", "late_reads=99999999999"})
    {
        SCOPED_TRACE(bad);
        // A fresh object for each case, so one case's partial parse cannot reach the next.
        simtester::FaultSettings faults2;
        EXPECT_FALSE(simtester::ParseFaultSettings(bad, faults2));
    }
}

}  // namespace
