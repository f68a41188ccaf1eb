// Bluetooth transmitter exports: the analyser set-up, the measurement cycle and its
// time-outs, the power and CW fetches, and every failure the caller can see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heron_fixture.h"

using namespace herontest;

namespace {

// The arguments of one Bluetooth transmitter call; the defaults are a DH5 packet with a
// PRBS9 payload on channel 0.
struct BtCall {
    // 0 analyses a known transmitter under the BT segment; 1 uses the AUTOBT segment and leaves
    // out the address, packet, length and payload commands; any other value appends no segment.
    int mode = 0;
    // ignored3, ignored5 and ignored7 leave the command log unchanged, as
    // IgnoredArgumentsHaveNoEffect checks with extreme values.
    int ignored3 = 0;
    // Sent as CONF:SRW:FREQ 2402.000000MHZ and as the frequency of the single loss-table entry.
    float frequency = 2402;
    float ignored5 = 0;
    // Index into the table DH1 to 3DH5: 2 gives DH5, and an index outside 0 to 8 sends an empty
    // name.
    int packetType = 2;
    int ignored7 = 0;
    int payloadLength = 339;
    // 2 sets HDREXCLUDE mode with a PRBS9 payload; 0 gives STANDARD with 10101010 and 1 gives
    // SPEED with 11110000.
    int pattern = 2;
    // Sent quoted, and only for mode 0, so in that mode it must hold no quote or control
    // character.
    const char* address = "001122334455";
    // Written to all three loss-table columns as 1.50.
    float loss = 1.5f;
    // Reference level of the CW step, sent as CONF:SRW:POW -10.000000; cwFrequency sets
    // CONF:SRW:FREQ 2441.000000MHZ for that step.
    float cwLevel = -10;
    float cwFrequency = 2441;
};

// The outputs start at -1 and "untouched" so a test can see whether the export wrote them; result
// has no default because MeasurePower sets it.
struct PowerResult {
    int result;
    double r1 = -1, r2 = -1, r3 = -1;
    CString failure = "untouched";
};

// Passes the BtCall fields in the export's argument order, with the three result pointers and the
// failure pointer aimed into the returned value.
PowerResult MeasurePower(MT8870A_HANDLE handle, const BtCall& c)
{
    PowerResult out;
    out.result = MT8870A_BT_fnTxMeasurePower(handle, c.mode, c.ignored3, c.frequency, c.ignored5, c.packetType,
                                             c.ignored7, c.payloadLength, c.pattern, c.address, c.loss, &out.r1,
                                             &out.r2, &out.r3, &out.failure);
    return out;
}

struct OffsetResult {
    int result;
    float offset = -1;
    CString failure = "untouched";
};

// Like MeasurePower, with the CW level and frequency added and one float result.
OffsetResult MeasureOffset(MT8870A_HANDLE handle, const BtCall& c)
{
    OffsetResult out;
    out.result = MT8870A_BT_fnMeasureOffset(handle, c.mode, c.ignored3, c.frequency, c.ignored5, c.packetType,
                                            c.ignored7, c.payloadLength, c.pattern, c.address, c.loss, c.cwLevel,
                                            c.cwFrequency, &out.offset, &out.failure);
    return out;
}

// What a default call sends before anything else, for the power and the offset export alike. That
// is error clearing, the BT packet analyser set-up from the BtCall defaults, routing from port 1
// to its partner port 2, the loss table, and a closing *OPC?, which is the call's second *OPC?.
const std::vector<std::string> kPacketAnalyzerSetUp = {
    "*CLS",
    "SYST:ERR:ALL?",
    "*OPC?",
    "CONF:SRW:SEGM:CLE",
    "CONF:SRW:SEGM:APP BT",
    "CONF:SRW:TRIG LEVEL",
    "CONF:SRW:TDEL -1E-05",
    "CONF:SRW:TLEV -20",
    "CONF:SRW:CAPT:MODE PACKET",
    "CONF:SRW:TTIM 1",
    "CONF:SRW:PACK 10",
    "CONF:SRW:BT:MODE HDREXCLUDE",
    "CONF:SRW:BT:ADDR '001122334455'",
    "CONF:SRW:BT:MODE STANDARD",
    "CONF:SRW:BT:PACK DH5",
    "CONF:SRW:BT:PLEN 339",
    "CONF:SRW:BT:PAYL PRBS9",
    "CONF:SRW:FREQ 2402.000000MHZ",
    "SOUR:GPRF:GEN:STAT OFF",
    "CONF:SRW:ALEV:TIME 0.01",
    "ROUT:PORT:CONN:DIR PORT1,PORT2",
    "CONF:SRW:ALEV:TIME 0.01",
    "EXTL:TABL:SWIT ON",
    "CALC:EXTL:TABL:SETT 1",
    "CALC:EXTL:TABL:DEL",
    "CALC:EXTL:TABL:VAL 2402.000000MHz,1.50,1.50,1.50",
    "*OPC?",
};

// a is taken by value, so the caller's list is left as it was.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using BtTx = HeronFixture;

TEST_F(BtTx, PowerMainPathInSharedMode)
{
    Connect(true);
    const PowerResult out = MeasurePower(m_handle, BtCall());
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.failure, "untouched");
    // Lock 5 (analyser plus 2.4 GHz band) is taken only after the power selection and given back
    // before the fetches, so it covers just auto-level and the measurement; the packet identity is
    // fetched before the summary.
    EXPECT_EQ(Commands(), Joined(kPacketAnalyzerSetUp,
                                 {"CONF:SRW:SEL:BT:POW ON", "SYST:USER:LOCK? 5", "INIT:SRW:ALEV", "STAT:SRW:MEAS?",
                                  "CONF:SRW:POW?", "INIT:SRW", "STAT:SRW:MEAS?", "SYST:USER:UNL 5",
                                  "FETC:SRW:PACK:IDEN? 1,1,0", "FETC:SRW:SUMM:BT:POW? 1"}));
    // The three results come from fields 2, 3 and 7 of the simulated fetch reply, the same fields
    // FieldsThatHoldNoValueReadAsInvalid traces.
    EXPECT_DOUBLE_EQ(out.r1, -3.25);
    EXPECT_DOUBLE_EQ(out.r2, 2.5);
    EXPECT_DOUBLE_EQ(out.r3, -1.75);
}

TEST_F(BtTx, OffsetMainPathInSharedMode)
{
    Connect(true);
    const OffsetResult out = MeasureOffset(m_handle, BtCall());
    EXPECT_EQ(out.result, 0);
    // After the packet set-up, the offset export switches to a CW segment, routes port 1 back to
    // itself, sets the CW frequency and level, and runs a single locked cycle before it fetches
    // the CW frequency.
    EXPECT_EQ(Commands(), Joined(kPacketAnalyzerSetUp,
                                 {"SYSSEL SRW", "*OPC?", "CONF:SRW:SEGM:CLE", "CONF:SRW:SEGM:APP CW",
                                  "ROUT:PORT:CONN:DIR PORT1,PORT1", "CONF:SRW:FREQ 2441.000000MHZ",
                                  "CONF:SRW:SEL:CW:POW 1", "CONF:SRW:SEL:CW:FREQ 1", "CONF:SRW:POW -10.000000",
                                  "SYST:USER:LOCK? 5", "INIT:SRW:ALEV", "STAT:SRW:MEAS?", "CONF:SRW:POW?", "INIT:SRW",
                                  "STAT:SRW:MEAS?", "SYST:USER:UNL 5", "FETC:SRW:SUMM:CW:FREQ? 1, 1"}));
    EXPECT_FLOAT_EQ(out.offset, 12.5f);
    EXPECT_EQ(out.failure, "untouched");
}

TEST_F(BtTx, UnsharedModeSendsNoUserLockCommands)
{
    Connect(false);
    EXPECT_EQ(MeasurePower(m_handle, BtCall()).result, 0);
    EXPECT_EQ(MeasureOffset(m_handle, BtCall()).result, 0);
    // In unshared mode neither export sends any SYST:USER command, neither lock nor unlock.
    EXPECT_FALSE(SentStartingWith("SYST:USER"));
}

TEST_F(BtTx, AnalyzerModeChoosesTheSegmentAndTheKnownTransmitterCommands)
{
    struct ModeCase {
        int mode;
        const char* segment;  // nullptr: none
        bool knownTransmitter;
    };
    // Only mode 0 counts as a known transmitter; 2 and -1 both fall through with no segment and no
    // failure.
    const ModeCase cases[] = {{0, "CONF:SRW:SEGM:APP BT", true},
                              {1, "CONF:SRW:SEGM:APP AUTOBT", false},
                              {2, nullptr, false},
                              {-1, nullptr, false}};
    Connect(false);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // The log is cleared so the indexes below count from this call's first command.
        m_tester->ClearLog();
        BtCall call;
        call.mode = c.mode;
        // Pattern 1 makes the pattern's mode SPEED, which tells it apart from the STANDARD that
        // only a known transmitter sends.
        call.pattern = 1;
        ASSERT_EQ(MeasurePower(m_handle, call).result, 0);
        EXPECT_EQ(SentStartingWith("CONF:SRW:SEGM:APP"), c.segment != nullptr);
        if (c.segment) {
            EXPECT_TRUE(Sent(c.segment));
        }
        // the segment (if any) comes between the clear and the trigger
        const std::vector<std::string>& sent = Commands();
        EXPECT_EQ(sent[3], "CONF:SRW:SEGM:CLE");
        // Without a segment command, every later command moves one index earlier.
        EXPECT_EQ(sent[c.segment ? 5 : 4], "CONF:SRW:TRIG LEVEL");
        EXPECT_TRUE(Sent("CONF:SRW:BT:MODE SPEED"));
        EXPECT_EQ(Sent("CONF:SRW:BT:MODE STANDARD"), c.knownTransmitter);
        for (const char* command : {"CONF:SRW:BT:ADDR", "CONF:SRW:BT:PACK", "CONF:SRW:BT:PLEN", "CONF:SRW:BT:PAYL"})
            EXPECT_EQ(SentStartingWith(command), c.knownTransmitter) << command;
    }
}

TEST_F(BtTx, PacketTypeTableIncludingAnIndexOutsideIt)
{
    // The last two entries belong to 9 and -1: an index outside the table still sends the command,
    // with nothing after the space.
    const char* const texts[] = {"DH1", "DH3", "DH5", "2DH1", "2DH3", "2DH5", "3DH1", "3DH3", "3DH5", "", ""};
    const int indexes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1};
    Connect(false);
    for (size_t i = 0; i < sizeof indexes / sizeof indexes[0]; ++i) {
        SCOPED_TRACE(indexes[i]);
        m_tester->ClearLog();
        BtCall call;
        call.packetType = indexes[i];
        ASSERT_EQ(MeasurePower(m_handle, call).result, 0);
        EXPECT_TRUE(Sent(std::string("CONF:SRW:BT:PACK ") + texts[i]));
    }
}

TEST_F(BtTx, PatternTableChoosesModeAndPayload)
{
    struct PatternCase {
        int pattern;
        const char* mode;
        const char* payload;
    };
    // 3 and -2 still send both commands, with empty texts, and the call still succeeds.
    const PatternCase cases[] = {{0, "STANDARD", "10101010"},
                                 {1, "SPEED", "11110000"},
                                 {2, "HDREXCLUDE", "PRBS9"},
                                 {3, "", ""},
                                 {-2, "", ""}};
    Connect(false);
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        m_tester->ClearLog();
        BtCall call;
        call.pattern = c.pattern;
        ASSERT_EQ(MeasurePower(m_handle, call).result, 0);
        // Indexes 11 and 13 match kPacketAnalyzerSetUp: the pattern's mode comes before the
        // address and STANDARD comes after it.
        EXPECT_EQ(Commands()[11], std::string("CONF:SRW:BT:MODE ") + c.mode);
        EXPECT_EQ(Commands()[13], "CONF:SRW:BT:MODE STANDARD");
        EXPECT_TRUE(Sent(std::string("CONF:SRW:BT:PAYL ") + c.payload));
    }
}

TEST_F(BtTx, PortRoutingDiffersBetweenPacketAndCwAnalysis)
{
    struct PortCase {
        int port;
        const char* packetRoute;
        const char* cwRoute;
    };
    // The packet route always goes to the next port, with 4 wrapping to 1. The CW route keeps
    // ports 1 and 2 on themselves and pairs 3 with 4 in both directions.
    const PortCase cases[] = {
        {1, "ROUT:PORT:CONN:DIR PORT1,PORT2", "ROUT:PORT:CONN:DIR PORT1,PORT1"},
        {2, "ROUT:PORT:CONN:DIR PORT2,PORT3", "ROUT:PORT:CONN:DIR PORT2,PORT2"},
        {3, "ROUT:PORT:CONN:DIR PORT3,PORT4", "ROUT:PORT:CONN:DIR PORT3,PORT4"},
        {4, "ROUT:PORT:CONN:DIR PORT4,PORT1", "ROUT:PORT:CONN:DIR PORT4,PORT3"},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.port);
        // A fresh connection per port; the disconnect and unregistration at the end of the loop
        // leave the simulator empty for the next one.
        Connect(false, c.port);
        ASSERT_EQ(MeasureOffset(m_handle, BtCall()).result, 0);
        std::vector<std::string> routes;
        for (const std::string& command : Commands())
            if (command.rfind("ROUT:PORT", 0) == 0) routes.push_back(command);
        EXPECT_EQ(routes, (std::vector<std::string>{c.packetRoute, c.cwRoute}));
        MT8870A_fnDisConnet(m_handle);
        m_handle = nullptr;
        simvisainstruments::UnregisterAllInstruments();
    }
}

TEST_F(BtTx, ReferenceLevelIsRaisedToTheFloorOfEachMeasurement)
{
    struct LevelCase {
        const char* levels;  // replies to CONF:SRW:POW?, comma separated
        bool cw;
        std::vector<std::string> expected;  // commands between the first auto-level and INIT:SRW
    };
    // The floor is 10 for the power measurement and 2 for the CW one. A lower level is raised by a
    // CONF:SRW:POW write and an equal or higher one is kept. A negative level such as -3 starts
    // auto-level again, and the next level, 12, is kept.
    const LevelCase cases[] = {
        {"5", false, {"STAT:SRW:MEAS?", "CONF:SRW:POW?", "CONF:SRW:POW 10"}},
        {"10", false, {"STAT:SRW:MEAS?", "CONF:SRW:POW?"}},
        {"0", false, {"STAT:SRW:MEAS?", "CONF:SRW:POW?", "CONF:SRW:POW 10"}},
        {"5", true, {"STAT:SRW:MEAS?", "CONF:SRW:POW?"}},
        {"1", true, {"STAT:SRW:MEAS?", "CONF:SRW:POW?", "CONF:SRW:POW 2"}},
        {"-3;12",
         false,
         {"STAT:SRW:MEAS?", "CONF:SRW:POW?", "INIT:SRW:ALEV", "STAT:SRW:MEAS?", "STAT:SRW:MEAS?", "CONF:SRW:POW?"}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(std::string(c.levels) + (c.cw ? " cw" : " power"));
        Connect(false);
        std::vector<std::string> levels;
        std::string text = c.levels;
        // Splits the case's levels at ';' into successive replies for the simulated tester.
        for (size_t start = 0;;) {
            size_t end = text.find(';', start);
            levels.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        m_tester->Answer("CONF:SRW:POW?", levels);
        ASSERT_EQ(c.cw ? MeasureOffset(m_handle, BtCall()).result : MeasurePower(m_handle, BtCall()).result, 0);
        std::vector<std::string> between;
        bool inside = false;
        // Collects what follows the first INIT:SRW:ALEV up to the first INIT:SRW; later auto-level
        // starts are collected too, because only the first one switches inside on.
        for (const std::string& command : Commands()) {
            if (command == "INIT:SRW") break;
            if (inside) between.push_back(command);
            if (command == "INIT:SRW:ALEV" && !inside) inside = true;
        }
        EXPECT_EQ(between, c.expected);
        MT8870A_fnDisConnet(m_handle);
        m_handle = nullptr;
        simvisainstruments::UnregisterAllInstruments();
    }
}

struct TimeOutCase {
    const char* name;
    std::vector<std::string> states;  // replies to STAT:SRW:MEAS?, the last repeats
    // Status reads in all, counted across the auto-level wait and the measurement wait.
    int statusPolls;
    // Whether :ABOR:SRW was sent; the cases show it only when the last status read 0.
    bool aborted;
    // Whether INIT:SRW was sent, that is, whether the auto-level wait finished.
    bool measurementStarted;
};

class BtTimeOut : public HeronFixture, public ::testing::WithParamInterface<TimeOutCase> {};

// Each case keeps one wait from ending. 0 or 2 forever stalls auto-level for 50 polls; 1 followed
// by 0 or 2 lets auto-level finish on its first poll and stalls the measurement, 51 polls in all.
TEST_P(BtTimeOut, WaitThatRunsOutReleasesTheLockAndFailsTheMeasurement)
{
    const TimeOutCase& c = GetParam();
    Connect(true);
    m_tester->Answer("STAT:SRW:MEAS?", c.states);
    const PowerResult out = MeasurePower(m_handle, BtCall());
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.failure, "MT8870A VSA Measure Fail");
    EXPECT_DOUBLE_EQ(out.r1, -1);  // results untouched
    EXPECT_EQ(CountOf("STAT:SRW:MEAS?"), c.statusPolls);
    EXPECT_EQ(Sent(":ABOR:SRW"), c.aborted);
    EXPECT_EQ(Sent("INIT:SRW"), c.measurementStarted);
    // The lock is given back even after a time-out, and the unlock is the last command.
    EXPECT_EQ(Commands().back(), "SYST:USER:UNL 5");
    EXPECT_FALSE(SentStartingWith("FETC"));
    // 50 pauses of 50 ms: only the wait that runs out pauses, and the poll that ended auto-level
    // is followed by none.
    EXPECT_EQ(Sleeps(), std::vector<unsigned>(50, 50));

    // the handle stays usable
    m_tester->Answer("STAT:SRW:MEAS?", "1");
    EXPECT_EQ(MeasurePower(m_handle, BtCall()).result, 0);
}

INSTANTIATE_TEST_SUITE_P(Waits, BtTimeOut,
                         ::testing::Values(TimeOutCase{"AutoLevelStillRunning", {"0"}, 50, true, false},
                                           TimeOutCase{"AutoLevelInAnotherState", {"2"}, 50, false, false},
                                           TimeOutCase{"MeasurementStillRunning", {"1", "0"}, 51, true, true},
                                           TimeOutCase{"MeasurementInAnotherState", {"1", "2"}, 51, false, true}),
                         [](const ::testing::TestParamInfo<TimeOutCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(BtTx, AutoLevelThatNeverFindsALevelRestartsOnEveryPoll)
{
    Connect(false);
    m_tester->Answer("CONF:SRW:POW?", "-5");
    EXPECT_EQ(MeasurePower(m_handle, BtCall()).result, 1);
    // One auto-level start plus a restart on each of the 50 polls, because a level of -5 is never
    // accepted; the call fails.
    EXPECT_EQ(CountOf("INIT:SRW:ALEV"), 51);
    EXPECT_EQ(CountOf("STAT:SRW:MEAS?"), 100);
    EXPECT_FALSE(Sent(":ABOR:SRW"));  // the last status read 1
}

TEST_F(BtTx, RefusedLockSendsNothingMore)
{
    Connect(true);
    // Every lock query answers 0, so the count of tries alone ends the wait.
    m_tester->Answer("SYST:USER:LOCK? 5", "0");
    const PowerResult out = MeasurePower(m_handle, BtCall());
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.failure, "MT8870A VSA Measure Fail");
    EXPECT_EQ(CountOf("SYST:USER:LOCK? 5"), 4999);
    // Nothing follows the last refusal: neither a measurement nor an unlock, since no lock was
    // held.
    EXPECT_EQ(Commands().back(), "SYST:USER:LOCK? 5");
    // A 5 ms pause follows every refusal, the last one included.
    EXPECT_EQ(Sleeps(), std::vector<unsigned>(4999, 5));
}

TEST_F(BtTx, LockGrantedAfterSomeRefusals)
{
    Connect(true);
    // Only the exact answer 1 grants; 0 and 2 are both refusals, so the fourth query wins.
    m_tester->Answer("SYST:USER:LOCK? 5", {"0", "0", "2", "1"});
    EXPECT_EQ(MeasurePower(m_handle, BtCall()).result, 0);
    EXPECT_EQ(CountOf("SYST:USER:LOCK? 5"), 4);
}

TEST_F(BtTx, FailedReleaseAfterTheMeasurementFetchesNothing)
{
    Connect(true);
    // The measurement runs, but the failing unlock fails the call before any fetch.
    m_tester->FailWriteOf("SYST:USER:UNL 5");
    const PowerResult out = MeasurePower(m_handle, BtCall());
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.failure, "MT8870A VSA Measure Fail");
    EXPECT_FALSE(SentStartingWith("FETC"));
}

TEST_F(BtTx, FieldsThatHoldNoValueReadAsInvalid)
{
    struct FieldCase {
        const char* reply;
        double r1, r2, r3;
    };
    // r1, r2 and r3 are read from fields 2, 3 and 7. nan reads 999, even with a space and a
    // carriage return around it, and so does a field past the end of the reply. An empty field, or
    // one with no leading number, reads 0, and 1e3 reads 1000.
    const FieldCase cases[] = {
        {"0,1,nan,2.5,4,5,6,nan", 999, 2.5, 999},  // nan as the last field, terminator and all
        {"0,1,-3.25,2.5", -3.25, 2.5, 999},        // field 7 missing
        {"0,1,,nanx,4,5,6,7", 0, 0, 7},            // empty is 0; "nanx" is no marker and no number
        {"0,1, nan\r,1e3,4,5,6,7", 999, 1000, 7},
    };
    Connect(false);
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.reply);
        m_tester->Answer("FETC:SRW:SUMM:BT:POW? 1", c.reply);
        const PowerResult out = MeasurePower(m_handle, BtCall());
        ASSERT_EQ(out.result, 0);
        EXPECT_DOUBLE_EQ(out.r1, c.r1);
        EXPECT_DOUBLE_EQ(out.r2, c.r2);
        EXPECT_DOUBLE_EQ(out.r3, c.r3);
    }
}

TEST_F(BtTx, FailingSetUpCommandGivesTheConfigFailureAndClosesTheLink)
{
    // Commands spread over the whole set-up, from the first one to the loss-table entry.
    const char* const commands[] = {"*CLS",
                                    "SYST:ERR:ALL?",
                                    "CONF:SRW:SEGM:APP BT",
                                    "CONF:SRW:BT:ADDR '001122334455'",
                                    "CONF:SRW:FREQ 2402.000000MHZ",
                                    "ROUT:PORT:CONN:DIR PORT1,PORT2",
                                    "CALC:EXTL:TABL:VAL 2402.000000MHz,1.50,1.50,1.50"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        Connect(false);
        m_tester->FailWriteOf(command);
        const PowerResult out = MeasurePower(m_handle, BtCall());
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.failure, "MT8870A VSA Config Fail");
        EXPECT_DOUBLE_EQ(out.r2, -1);
        // The failing command is the last one sent, so the set-up stops right there.
        EXPECT_EQ(Commands().back(), command);
        // every later call on the handle fails at its set-up, without reaching the tester
        const OffsetResult next = MeasureOffset(m_handle, BtCall());
        EXPECT_EQ(next.result, 1);
        EXPECT_EQ(next.failure, "MT8870A VSA Config Fail");
        EXPECT_FLOAT_EQ(next.offset, -1);
        EXPECT_EQ(Commands().back(), command);
        MT8870A_fnDisConnet(m_handle);
        m_handle = nullptr;
        simvisainstruments::UnregisterAllInstruments();
    }
}

TEST_F(BtTx, OperationCompleteQueryThatFailsFailsTheSetUp)
{
    Connect(false);
    m_tester->FailReadOf("*OPC?", 2);  // the last step of the set-up
    const PowerResult out = MeasurePower(m_handle, BtCall());
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.failure, "MT8870A VSA Config Fail");
    EXPECT_EQ(Commands().back(), "*OPC?");
}

TEST_F(BtTx, IoFailureDuringTheMeasurementFailsItAndTheNextCallAtSetUp)
{
    // One command from each stage after the set-up: the power selection, auto-level, the
    // measurement start and the fetch.
    const char* const commands[] = {"CONF:SRW:SEL:BT:POW ON", "INIT:SRW:ALEV", "INIT:SRW", "FETC:SRW:SUMM:BT:POW? 1"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        Connect(false);
        m_tester->FailWriteOf(command);
        const PowerResult out = MeasurePower(m_handle, BtCall());
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.failure, "MT8870A VSA Measure Fail");
        EXPECT_DOUBLE_EQ(out.r1, -1);
        // After an I/O failure inside the measurement, the handle fails its next set-up with the
        // Config failure, unlike after a time-out.
        const PowerResult next = MeasurePower(m_handle, BtCall());
        EXPECT_EQ(next.result, 1);
        EXPECT_EQ(next.failure, "MT8870A VSA Config Fail");
        MT8870A_fnDisConnet(m_handle);
        m_handle = nullptr;
        simvisainstruments::UnregisterAllInstruments();
    }
}

TEST_F(BtTx, StatusReadThatFailsIsNotTakenForTheStoredReply)
{
    // After auto-level the stored reply is the level read back, here 1; a status read
    // that fails must not let that stale 1 pass for a finished measurement.
    Connect(false);
    m_tester->Answer("CONF:SRW:POW?", "1");
    // The second status read is the first poll of the measurement wait, made just after the level
    // query stored 1.
    m_tester->FailReadOf("STAT:SRW:MEAS?", 2);
    const PowerResult out = MeasurePower(m_handle, BtCall());
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.failure, "MT8870A VSA Measure Fail");
    EXPECT_DOUBLE_EQ(out.r1, -1);
    EXPECT_FALSE(SentStartingWith("FETC"));
}

TEST_F(BtTx, LockQueryThatFailsEndsTheLockWaitAtOnce)
{
    Connect(true);
    m_tester->FailReadOf("SYST:USER:LOCK? 5");
    EXPECT_EQ(MeasurePower(m_handle, BtCall()).result, 1);
    // LockUser returns at the first failing query, with no retry and no pause.
    EXPECT_EQ(CountOf("SYST:USER:LOCK? 5"), 1);
    EXPECT_TRUE(Sleeps().empty());
}

TEST_F(BtTx, OffsetWhoseCwMeasurementTimesOutSucceedsWithTheInvalidValue)
{
    Connect(false);
    // Every status read gives 0, so the CW measurement times out.
    m_tester->Answer("STAT:SRW:MEAS?", "0");
    const OffsetResult out = MeasureOffset(m_handle, BtCall());
    // Unlike the power export, the offset export reports success with the invalid value 999
    // instead of a failure.
    EXPECT_EQ(out.result, 0);
    EXPECT_FLOAT_EQ(out.offset, 999.0f);
    EXPECT_EQ(out.failure, "untouched");
}

TEST_F(BtTx, OffsetSetUpFailureGivesTheConfigFailure)
{
    Connect(false);
    // A command of the shared packet set-up also fails the offset export with the Config failure.
    m_tester->FailWriteOf("CONF:SRW:TTIM 1");
    const OffsetResult out = MeasureOffset(m_handle, BtCall());
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.failure, "MT8870A VSA Config Fail");
    EXPECT_FLOAT_EQ(out.offset, -1);
}

TEST_F(BtTx, IgnoredArgumentsHaveNoEffect)
{
    Connect(false);
    ASSERT_EQ(MeasurePower(m_handle, BtCall()).result, 0);
    const std::vector<std::string> plain = Commands();
    m_tester->ClearLog();
    BtCall odd;
    odd.ignored3 = -77;
    odd.ignored5 = 1e9f;
    odd.ignored7 = 123456;
    ASSERT_EQ(MeasurePower(m_handle, odd).result, 0);
    EXPECT_EQ(Commands(), plain);
}

TEST_F(BtTx, AddressThatWouldBreakTheQuotedCommandIsRefused)
{
    Connect(false);
    // A single quote, a line feed and a double quote; each would end the quoted address or the
    // command early.
    for (const char* address : {"0011'; *RST", "0011\nSYST:LANG NAT", "\"x\""}) {
        SCOPED_TRACE(address);
        m_tester->ClearLog();
        BtCall call;
        call.address = address;
        const PowerResult out = MeasurePower(m_handle, call);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.failure, "MT8870A VSA Config Fail");
        // The address is checked before the first command, so nothing reaches the tester.
        EXPECT_TRUE(Commands().empty());
    }
    BtCall automatic;  // automatic detection never sends the address
    automatic.mode = 1;
    automatic.address = "it's";
    // Mode 1 never sends the address, so a quote in it is no reason to refuse the call.
    EXPECT_EQ(MeasurePower(m_handle, automatic).result, 0);
}

TEST_F(BtTx, MissingPointersFailWithoutTouchingMemory)
{
    Connect(false);
    double r = -1;
    float f = -1;
    CString failure = "untouched";
    const BtCall c;
    // A null handle fails, and the Config failure text is still written through the failure
    // pointer.
    EXPECT_EQ(MT8870A_BT_fnTxMeasurePower(nullptr, 0, 0, 2402, 0, 2, 0, 339, 2, c.address, 0, &r, &r, &r, &failure), 1);
    EXPECT_EQ(failure, "MT8870A VSA Config Fail");
    // A null result pointer or a null failure pointer fails the call as well.
    EXPECT_EQ(MT8870A_BT_fnTxMeasurePower(m_handle, 0, 0, 2402, 0, 2, 0, 339, 2, c.address, 0, &r, nullptr, &r,
                                          &failure),
              1);
    EXPECT_EQ(MT8870A_BT_fnTxMeasurePower(m_handle, 0, 0, 2402, 0, 2, 0, 339, 2, c.address, 0, &r, &r, &r, nullptr), 1);
    EXPECT_EQ(MT8870A_BT_fnMeasureOffset(nullptr, 0, 0, 2402, 0, 2, 0, 339, 2, c.address, 0, -10, 2441, &f, nullptr),
              1);
    EXPECT_EQ(MT8870A_BT_fnMeasureOffset(m_handle, 0, 0, 2402, 0, 2, 0, 339, 2, c.address, 0, -10, 2441, nullptr,
                                         &failure),
              1);
    EXPECT_EQ(MT8870A_BT_fnMeasureOffset(m_handle, 0, 0, 2402, 0, 2, 0, 339, 2, c.address, 0, -10, 2441, &f, nullptr),
              1);
    // None of the calls wrote a result or sent a command.
    EXPECT_DOUBLE_EQ(r, -1);
    EXPECT_FLOAT_EQ(f, -1);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(BtTx, FailureTextReplacesTheWholeString)
{
    Connect(false);
    m_tester->FailWriteOf("*CLS");
    double r = 0;
    CString failure = "a much longer text that was there before the call";
    EXPECT_EQ(MT8870A_BT_fnTxMeasurePower(m_handle, 0, 0, 2402, 0, 2, 0, 339, 2, "00", 0, &r, &r, &r, &failure), 1);
    EXPECT_EQ(failure, "MT8870A VSA Config Fail");
    // 23 is the length of "MT8870A VSA Config Fail", so nothing of the longer earlier text
    // remains.
    EXPECT_EQ(failure.GetLength(), 23);
}

}  // namespace
