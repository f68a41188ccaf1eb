// The analyser: auto-level and measurement status, reference level, and fetch replies
// with their results at the positions a station reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim_tester.h"
#include "tester_client.h"

namespace {

double Value(const std::string& field) { return std::strtod(field.c_str(), nullptr); }

// Each test gets its own model and one station talking to instance 0; a second station needs
// another client built with another instance index.
class Analyzer : public ::testing::Test {
protected:
    // Polls the measurement status until it reads 1; the number of polls it took.
    int PollUntilComplete(int limit = 20)
    {
        // Counts polls from 1, so a measurement finished at the first poll returns 1, and -1 means
        // it was still busy after `limit` polls; a reply of "0" means busy and "2" means nothing
        // started, so both keep the loop going.
        for (int poll = 1; poll <= limit; ++poll)
            if (m_station.Send("STAT:SRW:MEAS?") == "1") return poll;
        return -1;
    }

    // The device on `mhz` (sending `wlanPacket` packets when given), and the analyser set
    // up to catch it the way a station does.
    void Measure(const char* segment, double mhz, const char* wlanPacket = nullptr)
    {
        // The settings are read, changed and written back, so earlier changes survive; without a
        // packet the device keeps the one set before.
        simtester::TesterSettings settings = m_tester.Settings();
        settings.signal.carrierMHz = mhz;
        if (wlanPacket) settings.signal.wlanPacket = wlanPacket;
        m_tester.SetSettings(settings);
        // Clearing first leaves `segment` as the only segment, whatever an earlier call appended.
        m_station.Send("CONF:SRW:SEGM:CLE");
        m_station.Send(std::string("CONF:SRW:SEGM:APP ") + segment);
        for (const char* command : {"CONF:SRW:TRIG LEVEL", "CONF:SRW:TDEL -1E-05", "CONF:SRW:TLEV -20",
                                    "CONF:SRW:CAPT:MODE PACKET", "CONF:SRW:TTIM 1", "CONF:SRW:BT:ADDR '001122334455'",
                                    "CONF:SRW:BT:PACK DH5", "CONF:SRW:BT:PLEN 339", "CONF:SRW:BT:PAYL PRBS9"})
            m_station.Send(command);
        // std::to_string prints six decimals, so 2402 becomes "CONF:SRW:FREQ 2402.000000MHZ", the
        // form a station sends.
        m_station.Send("CONF:SRW:FREQ " + std::to_string(mhz) + "MHZ");
        // Auto-level runs and completes before the measurement starts, as a station does it.
        m_station.Send("INIT:SRW:ALEV");
        // An ASSERT inside this helper leaves only the helper; the calling test carries on and
        // reads whatever the fetch gives.
        ASSERT_GT(PollUntilComplete(), 0);
        m_station.Send("INIT:SRW");
        ASSERT_GT(PollUntilComplete(), 0);
    }

    simtester::Mt8870aModel m_tester;
    TesterClient m_station{m_tester, 0};
};

TEST_F(Analyzer, AutoLevelFinishesAfterItsPollsWithTheReferenceLevel)
{
    // Before any start the status reads "2".
    EXPECT_EQ(m_station.Send("STAT:SRW:MEAS?"), "2");  // nothing started
    m_station.Send("CONF:SRW:SEGM:APP BT");
    m_station.Send("INIT:SRW:ALEV");
    EXPECT_EQ(PollUntilComplete(), 3);  // two busy answers, then complete
    // The reference level comes back with two decimals; a set value reads back the same way.
    EXPECT_EQ(m_station.Send("CONF:SRW:POW?"), "12.00");
    m_station.Send("CONF:SRW:POW 10");
    EXPECT_EQ(m_station.Send("CONF:SRW:POW?"), "10.00");
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
}

TEST_F(Analyzer, SuccessiveAutoLevelsTakeTheConfiguredReferences)
{
    simtester::TesterSettings settings = m_tester.Settings();
    settings.autoLevelReferences = {-3, 5};
    m_tester.SetSettings(settings);
    m_station.Send("CONF:SRW:SEGM:APP CW");
    // Three runs against a list of two: each run takes the next reference, and once the list is
    // used up the last one is taken again.
    for (const char* expected : {"-3.00", "5.00", "5.00"}) {
        m_station.Send("INIT:SRW:ALEV");
        ASSERT_GT(PollUntilComplete(), 0);
        EXPECT_EQ(m_station.Send("CONF:SRW:POW?"), expected);
    }
}

TEST_F(Analyzer, StartWithoutSegmentIsASettingsConflict)
{
    m_station.Send("INIT:SRW:ALEV");
    EXPECT_EQ(m_station.Send("STAT:SRW:MEAS?"), "2");
    // Neither start nor status moves without a segment; the refusal shows only in the queue.
    EXPECT_EQ(m_station.NextError(), "-221,\"Settings conflict; no segment\"");
}

TEST_F(Analyzer, ClearingTheSegmentsDropsTheOldResult)
{
    m_station.Send("CONF:SRW:SEL:BT:POW ON");
    Measure("BT", 2402);
    m_station.Send("CONF:SRW:SEGM:CLE");
    EXPECT_EQ(m_station.Send("STAT:SRW:MEAS?"), "2");
    // After the clear, the selected BT power reads "nan" in field 2, and an auto-level started
    // without segments stays at "2".
    EXPECT_EQ(m_station.Fields("FETC:SRW:SUMM:BT:POW? 1")[2], "nan");
    m_station.Send("INIT:SRW:ALEV");
    EXPECT_EQ(m_station.Send("STAT:SRW:MEAS?"), "2");
}

TEST_F(Analyzer, AbortEndsTheMeasurementWithoutResult)
{
    m_station.Send("CONF:SRW:SEGM:APP BT");
    // Started without an auto-level and without polling to the end, so the first poll sees "0"
    // (busy).
    m_station.Send("INIT:SRW");
    EXPECT_EQ(m_station.Send("STAT:SRW:MEAS?"), "0");
    m_station.Send(":ABOR:SRW");
    EXPECT_EQ(m_station.Send("STAT:SRW:MEAS?"), "2");
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
}

TEST_F(Analyzer, BluetoothPowerFieldsTwoThreeAndSeven)
{
    m_station.Send("CONF:SRW:SEL:BT:POW ON");
    Measure("BT", 2402);
    auto fields = m_station.Fields("FETC:SRW:SUMM:BT:POW? 1");
    ASSERT_GE(fields.size(), 9u);
    // Field 0 is "0" when a result is there; it reads "1" in the fetch at the end of
    // FetchWithoutResultReadsNan and when the identity is NONE.
    EXPECT_EQ(fields[0], "0");
    EXPECT_EQ(fields[2], "4.25");
    EXPECT_EQ(fields[3], "5.10");
    EXPECT_EQ(fields[7], "-0.75");
}

TEST_F(Analyzer, LossTableCompensatesTheCable)
{
    simtester::TesterSettings settings = m_tester.Settings();
    // A cable loss of 1.5 dB lowers the reading: 4.25 - 1.5 = 2.75 without compensation, and the
    // loss table row back to 4.25.
    settings.signal.cableLossDb = 1.5;
    m_tester.SetSettings(settings);
    m_station.Send("CONF:SRW:SEL:BT:POW ON");
    Measure("AUTOBT", 2441);
    EXPECT_EQ(m_station.Fields("FETC:SRW:SUMM:BT:POW? 1")[2], "2.75");

    // Switch the table on, choose table 1, empty it, then give one row at 2441 MHz with three loss
    // values; the row's frequency has to match the carrier for it to compensate.
    m_station.Send("EXTL:TABL:SWIT ON");
    m_station.Send("CALC:EXTL:TABL:SETT 1");
    m_station.Send("CALC:EXTL:TABL:DEL");
    m_station.Send("CALC:EXTL:TABL:VAL 2441.000000MHz,1.50,1.50,1.50");
    Measure("AUTOBT", 2441);
    EXPECT_EQ(m_station.Fields("FETC:SRW:SUMM:BT:POW? 1")[2], "4.25");
    auto table = m_tester.LossTable(0);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_DOUBLE_EQ(table[0].frequencyHz, 2441e6);
    // loss[2] holds the third value of the row.
    EXPECT_DOUBLE_EQ(table[0].loss[2], 1.5);
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
}

TEST_F(Analyzer, CwFrequencyOffsetInFieldThree)
{
    m_station.Send("CONF:SRW:SEL:CW:POW 1");
    m_station.Send("CONF:SRW:SEL:CW:FREQ 1");
    Measure("CW", 2402);
    auto fields = m_station.Fields("FETC:SRW:SUMM:CW:FREQ? 1, 1");
    ASSERT_GE(fields.size(), 5u);
    // Field 3 holds the offset in Hz and field 2 the absolute frequency, carrier plus offset;
    // field 2 is compared as a number, not as text.
    EXPECT_EQ(fields[3], "1250.00");
    EXPECT_DOUBLE_EQ(Value(fields[2]), 2402e6 + 1250.0);
}

TEST_F(Analyzer, FetchWithoutResultReadsNan)
{
    // Not selected, then not measured, then measured as something else.
    Measure("BT", 2402);
    // BT power was not selected for this measurement.
    EXPECT_EQ(m_station.Fields("FETC:SRW:SUMM:BT:POW? 1")[2], "nan");
    m_station.Send("CONF:SRW:SEL:BT:POW ON");
    // Started but not polled, so no result yet.
    m_station.Send("INIT:SRW");
    EXPECT_EQ(m_station.Fields("FETC:SRW:SUMM:BT:POW? 1")[2], "nan");
    Measure("CW", 2402);
    // The last result is a CW one, so the BT fetch sets field 0 to "1".
    EXPECT_EQ(m_station.Fields("FETC:SRW:SUMM:BT:POW? 1")[0], "1");
}

TEST_F(Analyzer, WlanResultsAtTheirFields)
{
    m_station.Send("CONF:SRW:SEL:WLAN:POW ON");
    m_station.Send("CONF:SRW:SEL:WLAN:EVM ON");
    m_station.Send("CONF:SRW:SEL:WLAN:SPEC:NUM ON");
    m_station.Send("CONF:SRW:WLB:FTYP GAUSSIAN");
    Measure("AUTODSSS", 2412, "WLB");
    // WLAN power sits in field 6, not field 2 as in the BT fetch.
    EXPECT_EQ(m_station.Fields("FETC:SRW:SUMM:WLAN:POW? 1,1")[6], "15.50");
    auto dsss = m_station.Fields("FETC:SRW:SUMM:WLAN:DSSS:EVM? 1,1");
    ASSERT_GE(dsss.size(), 11u);
    // The DSSS and OFDM fetches give the same two values at different positions: DSSS 9 and 7,
    // OFDM 7 and 13.
    EXPECT_EQ(dsss[9], "-30.20");
    EXPECT_EQ(dsss[7], "3.09");
    // Judged against the tester's own mask: the margin is the emission less its limit.
    auto spectrum = m_station.Fields("FETC:SRW:PACK:WLAN:SPEC:NUM? 1,1,7");
    ASSERT_GE(spectrum.size(), 35u);
    EXPECT_EQ(spectrum[33], "-40.40");
    // An OFDM result is not a DSSS one.
    EXPECT_EQ(m_station.Fields("FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1")[7], "nan");

    // A 5 GHz carrier with an OFDM packet, measured through the same helper that clears the
    // segments first.
    Measure("AUTOOFDM", 5180, "WLA");
    auto ofdm = m_station.Fields("FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1");
    ASSERT_GE(ofdm.size(), 15u);
    EXPECT_EQ(ofdm[7], "-30.20");
    EXPECT_EQ(ofdm[13], "3.09");
}

TEST_F(Analyzer, PacketIdentificationIsTheDevicesStandardWhenTheSegmentCatchesIt)
{
    struct Case {
        const char* segment;
        const char* packet;
        const char* identity;
    };
    // The identity is the device's packet when the segment's family catches it and NONE when it
    // does not; a BT segment reports BT whatever the packet.
    const Case cases[] = {
        {"AUTODSSS", "WLB", "WLB"},  {"AUTOOFDM", "WLG", "WLG"},  {"AUTOOFDM", "WLAC", "WLAC"},
        {"AUTOOFDM", "WLB", "NONE"}, {"AUTODSSS", "WLN", "NONE"}, {"BT", "WLN", "BT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.segment) + " " + c.packet);
        Measure(c.segment, 2437, c.packet);
        auto fields = m_station.Fields("FETC:SRW:PACK:IDEN? 1,1,0");
        ASSERT_GE(fields.size(), 6u);
        EXPECT_EQ(fields[4], c.identity);
        EXPECT_EQ(fields[0], std::string(c.identity) == "NONE" ? "1" : "0");
    }
    // Checked once after the loop, so this covers the last case only: an empty capture fault means
    // the device's signal was caught.
    EXPECT_EQ(m_tester.CaptureFault(0), "");
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
}

TEST_F(Analyzer, SetUpCommandsOfAStationAreAccepted)
{
    const char* const kSetUp[] = {
        "CONF:SRW:SEGM:CLE",
        "CONF:SRW:SEGM:APP BT",
        "CONF:SRW:TRIG LEVEL",
        "CONF:SRW:TDEL -1E-05",
        "CONF:SRW:TLEV -20",
        "CONF:SRW:CAPT:MODE PACKET",
        "CONF:SRW:TTIM 1",
        "CONF:SRW:PACK 10",
        "CONF:SRW:BT:MODE SPEED",
        "CONF:SRW:BT:ADDR '0002EEA1B2C3'",
        "CONF:SRW:BT:MODE STANDARD",
        "CONF:SRW:BT:PACK 2DH5",
        "CONF:SRW:BT:PLEN 339",
        "CONF:SRW:BT:PAYL PRBS9",
        "CONF:SRW:FREQ 2402.000000MHZ",
        "SOUR:GPRF:GEN:STAT OFF",
        "CONF:SRW:ALEV:TIME 0.01",
        "ROUT:PORT:CONN:DIR PORT4,PORT1",
        "CONF:SRW:WLB:FTYP GAUSSIAN",
        "CONF:SRW:OFDM:CEST FULLPACKET",
        "CONF:SRW:OFDM:CEST LTSEQUENCE",
        "CONF:SRW:POW 2.000000",
        "SYSSEL SRW",
        "CONF:SRW:SEL:WLAN:SPEC:NUM OFF",
    };
    // Each command's error is read right after it, so one bad command cannot make a later check
    // fail; SCOPED_TRACE names the command.
    for (const char* command : kSetUp) {
        SCOPED_TRACE(command);
        m_station.Send(command);
        EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
    }
}

TEST_F(Analyzer, EmptyOrWrongValuesAreRefused)
{
    const char* const kBad[] = {"CONF:SRW:BT:MODE ",    "CONF:SRW:BT:PACK ",
                                "CONF:SRW:BT:PACK DH7", "ROUT:PORT:CONN:DIR PORT4,PORT5",
                                "CONF:SRW:FREQ 12GHZ",  "CONF:SRW:BT:ADDR 0002EE"};
    // Any error passes; the test does not pin which code each command raises.
    for (const char* command : kBad) {
        SCOPED_TRACE(command);
        m_station.Send(command);
        EXPECT_NE(m_station.NextError(), "0,\"No error\"");
    }
}

}  // namespace
