// WLAN transmitter export: the set-up per standard and band, the packet check, the
// fetches each flag asks for, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heron_fixture.h"

using namespace herontest;

namespace {

// Mask limit line sent for 802.11n at 5 GHz; it differs from the 2.4 GHz line only in its outer
// limits, -40.00 in place of -45.00.
const char* const kMask5GHz =
    "CONFigure:SRWireless:WLN:SMASk:ULIMit "
    "-40.00,-28.00,-20.00,-20.00,-28.00,-40.00,-40.00,-28.00,-20.00,-20.00,-28.00,-40.00";
const char* const kMask24GHz =
    "CONFigure:SRWireless:WLN:SMASk:ULIMit "
    "-45.00,-28.00,-20.00,-20.00,-28.00,-45.00,-45.00,-28.00,-20.00,-20.00,-28.00,-45.00";

// Arguments for one call of the export. The defaults, standard 2 at 5180 with loss 0.5 and the
// power, EVM and spectrum flags set, are the main-path call. ignored15 fills the last parameter,
// which IgnoredArgumentHasNoEffect shows changes nothing.
struct WlanCall {
    int standard = 2;
    double frequency = 5180;
    double loss = 0.5;
    bool power = true;
    bool evm = true;
    bool evmToo = false;
    bool spectrum = true;
    bool fullPacket = true;
    bool ignored15 = false;
};

// Every output starts at -1 and the failure text at "untouched", so a test can tell which outputs
// the export actually wrote.
struct WlanResult {
    int result;
    double power = -1, evmB = -1, evmA = -1, spectrum = -1;
    CString failure = "untouched";
};

// The export takes its outputs in the order power, evmB, evmA, spectrum, then the failure text;
// this order has to be kept when the call changes.
WlanResult Measure(MT8870A_HANDLE handle, const WlanCall& c)
{
    WlanResult out;
    out.result = MT8870A_WLAN_fnTxMeasureAll(handle, c.standard, c.frequency, c.loss, c.power, c.evm, c.evmToo,
                                             c.spectrum, &out.power, &out.evmB, &out.evmA, &out.spectrum, &out.failure,
                                             c.fullPacket, c.ignored15);
    return out;
}

using WlanTx = HeronFixture;

// The full command order for a passing 802.11n measurement: clear errors, set up the analyzer, and
// load the loss as a table row holding 0.50 three times. It then selects the result groups, takes
// lock 9 around the auto-level and the measurement, and releases it before the fetches. Last, it
// switches the groups off again. The values checked come from the fixture's default answers.
TEST_F(WlanTx, MainPathOf80211nAt5GHzInSharedMode)
{
    Connect(true);
    const WlanResult out = Measure(m_handle, WlanCall());
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.failure, "untouched");
    const std::vector<std::string> expected = {
        "*CLS",
        "SYST:ERR:ALL?",
        "*OPC?",
        "CONF:SRW:SEGM:CLE",
        "CONF:SRW:SEGM:APP AUTOOFDM",
        "CONF:SRW:CAPT:MODE PACKET",
        "CONF:SRW:PACK 10",
        "CONF:SRW:OFDM:CEST FULLPACKET",
        kMask5GHz,
        "CONF:SRW:TRIG LEVEL",
        "CONF:SRW:TDEL -1E-05",
        "CONF:SRW:TLEV -20",
        "CONF:SRW:FREQ 5180.000000MHZ",
        "ROUT:PORT:CONN:DIR PORT1,PORT2",
        "CONF:SRW:ALEV:TIME 0.01",
        "EXTL:TABL:SWIT ON",
        "CALC:EXTL:TABL:SETT 1",
        "CALC:EXTL:TABL:DEL",
        "CALC:EXTL:TABL:VAL 5180.000000MHz,0.50,0.50,0.50",
        "*OPC?",
        "CONF:SRW:SEL:WLAN:POW ON",
        "CONF:SRW:SEL:WLAN:EVM ON",
        "CONF:SRW:SEL:WLAN:SPEC:NUM ON",
        "SYST:USER:LOCK? 9",
        "INIT:SRW:ALEV",
        "STAT:SRW:MEAS?",
        "CONF:SRW:POW?",
        "INIT:SRW",
        "STAT:SRW:MEAS?",
        "SYST:USER:UNL 9",
        "FETC:SRW:PACK:IDEN? 1,1,0",
        "FETC:SRW:SUMM:WLAN:POW? 1,1",
        "FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1",
        "FETC:SRW:PACK:WLAN:SPEC:NUM? 1,1,7",
        "CONF:SRW:SEL:WLAN:POW OFF",
        "CONF:SRW:SEL:WLAN:EVM OFF",
        "CONF:SRW:SEL:WLAN:SPEC:NUM OFF",
    };
    EXPECT_EQ(Commands(), expected);
    EXPECT_DOUBLE_EQ(out.power, 15.5);
    EXPECT_DOUBLE_EQ(out.evmA, -30.25);
    EXPECT_DOUBLE_EQ(out.evmB, -31.5);
    EXPECT_DOUBLE_EQ(out.spectrum, -42.75);
    // The only sleep is a wait of 10 taken just before the spectrum fetch.
    EXPECT_EQ(Sleeps(), std::vector<unsigned>{10});  // the spectrum settles before its fetch
}

TEST_F(WlanTx, Dsss80211bSetUpAndEvmFields)
{
    Connect(false);
    WlanCall call;
    call.standard = 0;
    call.frequency = 2437;
    m_tester->Answer("FETC:SRW:PACK:IDEN? 1,1,0", "0,1,2,3,WLB,5");
    const WlanResult out = Measure(m_handle, call);
    ASSERT_EQ(out.result, 0);
    // Skips the three opening commands (*CLS, SYST:ERR:ALL?, *OPC?) and compares the next eight.
    // For 802.11b the packet count is 2, a Gaussian filter type is set, and neither channel
    // estimation nor a mask is sent.
    const std::vector<std::string> head(Commands().begin() + 3, Commands().begin() + 11);
    EXPECT_EQ(head,
              (std::vector<std::string>{"CONF:SRW:SEGM:CLE", "CONF:SRW:SEGM:APP AUTODSSS", "CONF:SRW:CAPT:MODE PACKET",
                                        "CONF:SRW:PACK 2", "CONF:SRW:WLB:FTYP GAUSSIAN", "CONF:SRW:TRIG LEVEL",
                                        "CONF:SRW:TDEL -1E-05", "CONF:SRW:TLEV -20"}));
    EXPECT_TRUE(Sent("FETC:SRW:SUMM:WLAN:DSSS:EVM? 1,1"));
    EXPECT_FALSE(Sent("FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1"));
    // With the DSSS fetch, evmA and evmB take -22.5 and -21.5 from the default answer.
    EXPECT_DOUBLE_EQ(out.evmA, -22.5);
    EXPECT_DOUBLE_EQ(out.evmB, -21.5);
}

// Channel estimation is sent for standards 1 to 3 only from 2489.5 up, as FULLPACKET or LTSEQUENCE
// according to fullPacket. Only standard 2 sends a mask: the 2.4 GHz one up to 2489 and the 5 GHz
// one from 2489.5. Standard 0 gets neither.
TEST_F(WlanTx, BandDecidesChannelEstimationAndMask)
{
    struct BandCase {
        int standard;
        double frequency;
        bool fullPacket;
        const char* estimation;  // nullptr: none sent
        const char* mask;
    };
    const BandCase cases[] = {
        {2, 2437, true, nullptr, kMask24GHz},
        {2, 2489, true, nullptr, kMask24GHz},
        {2, 2489.5, false, "CONF:SRW:OFDM:CEST LTSEQUENCE", kMask5GHz},
        {2, 5180, false, "CONF:SRW:OFDM:CEST LTSEQUENCE", kMask5GHz},
        {2, 5180, true, "CONF:SRW:OFDM:CEST FULLPACKET", kMask5GHz},
        {1, 5500, true, "CONF:SRW:OFDM:CEST FULLPACKET", nullptr},
        {3, 5500, false, "CONF:SRW:OFDM:CEST LTSEQUENCE", nullptr},
        {1, 2412, true, nullptr, nullptr},
        {0, 5180, true, nullptr, nullptr},
    };
    Connect(false);
    // This identification matches none of the standards used here. These cases check only the
    // set-up commands, which are all sent before the packet check, so the call's result is
    // ignored.
    m_tester->Answer("FETC:SRW:PACK:IDEN? 1,1,0", "0,1,2,3,XX,5");
    for (const BandCase& c : cases) {
        SCOPED_TRACE("standard " + std::to_string(c.standard) + " at " + std::to_string(c.frequency));
        m_tester->ClearLog();
        WlanCall call;
        call.standard = c.standard;
        call.frequency = c.frequency;
        call.fullPacket = c.fullPacket;
        Measure(m_handle, call);
        EXPECT_EQ(SentStartingWith("CONF:SRW:OFDM:CEST"), c.estimation != nullptr);
        if (c.estimation) {
            EXPECT_TRUE(Sent(c.estimation));
        }
        EXPECT_EQ(SentStartingWith("CONFigure:SRWireless:WLN:SMASk"), c.mask != nullptr);
        if (c.mask) {
            EXPECT_TRUE(Sent(c.mask));
        }
        // Each case also checks two commands that must never be sent, and that the auto-level time
        // is set exactly once.
        EXPECT_FALSE(Sent("SOUR:GPRF:GEN:STAT OFF"));
        EXPECT_FALSE(Sent("CONF:SRW:TTIM 1"));
        EXPECT_EQ(CountOf("CONF:SRW:ALEV:TIME 0.01"), 1);
    }
}

// In these cases standard 0 accepts WLB, 1 accepts WLG or WLA, 2 accepts WLN and 3 accepts WLAC.
// The match is exact, so "wln" and " WLN" are rejected. Standards 4 and -1 accept whatever comes
// back.
TEST_F(WlanTx, PacketCheckAcceptsOnlyTheStandardsIdentification)
{
    struct PacketCase {
        int standard;
        const char* identification;
        bool accepted;
    };
    const PacketCase cases[] = {
        {0, "WLB", true}, {0, "WLG", false},      {1, "WLG", true},   {1, "WLA", true},  {1, "WLN", false},
        {2, "WLN", true}, {2, "WLAC", false},     {3, "WLAC", true},  {3, "WLA", false}, {2, "wln", false},
        {4, "WLB", true}, {-1, "anything", true}, {2, " WLN", false},
    };
    Connect(false);
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.standard) + " " + c.identification);
        m_tester->ClearLog();
        // The identification sits in the fifth comma-separated field of the reply.
        m_tester->Answer("FETC:SRW:PACK:IDEN? 1,1,0", std::string("0,1,2,3,") + c.identification + ",5");
        WlanCall call;
        call.standard = c.standard;
        const WlanResult out = Measure(m_handle, call);
        EXPECT_EQ(out.result, c.accepted ? 0 : 1);
        EXPECT_EQ(out.failure, c.accepted ? "untouched" : "MT8870A VSA Measure Fail");
        // a rejected packet fetches nothing and leaves the result groups on
        EXPECT_EQ(SentStartingWith("FETC:SRW:SUMM"), c.accepted);
        EXPECT_EQ(Sent("CONF:SRW:SEL:WLAN:POW OFF"), c.accepted);
        if (!c.accepted) {
            EXPECT_DOUBLE_EQ(out.power, -1);
        }
    }
}

// The identification is still found when no field follows it.
TEST_F(WlanTx, IdentificationAsTheReplysLastFieldIsAccepted)
{
    Connect(false);
    m_tester->Answer("FETC:SRW:PACK:IDEN? 1,1,0", "0,1,2,3,WLN");
    EXPECT_EQ(Measure(m_handle, WlanCall()).result, 0);
}

// Lock 5 covers 2412 to 2489 and lock 9 covers 5180 and up. 2411, 2490 and 5179 take no lock at
// all, and each lock taken is released with UNL and the same number.
TEST_F(WlanTx, AnalyzerLockFollowsTheBand)
{
    struct LockCase {
        double frequency;
        const char* lock;
    };
    const LockCase cases[] = {{2412, "5"},     {2489, "5"}, {2411, nullptr}, {2490, nullptr},
                              {5179, nullptr}, {5180, "9"}, {5825, "9"}};
    Connect(true);
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.frequency);
        m_tester->ClearLog();
        WlanCall call;
        call.frequency = c.frequency;
        ASSERT_EQ(Measure(m_handle, call).result, 0);
        std::vector<std::string> lockCommands;
        for (const std::string& command : Commands())
            if (command.rfind("SYST:USER", 0) == 0) lockCommands.push_back(command);
        if (c.lock) {
            EXPECT_EQ(lockCommands, (std::vector<std::string>{std::string("SYST:USER:LOCK? ") + c.lock,
                                                              std::string("SYST:USER:UNL ") + c.lock}));
        } else {
            EXPECT_TRUE(lockCommands.empty());
        }
    }
}

// Each flag adds only its own fetch. evmToo, alone or together with evm, causes the same single
// OFDM EVM fetch. The identification fetch and the final group switch-off happen in every case.
TEST_F(WlanTx, FlagsChooseTheFetches)
{
    struct FlagCase {
        bool power, evm, evmToo, spectrum;
        std::vector<std::string> fetches;
    };
    const FlagCase cases[] = {
        {false, false, false, false, {}},
        {true, false, false, false, {"FETC:SRW:SUMM:WLAN:POW? 1,1"}},
        {false, true, false, false, {"FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1"}},
        {false, false, true, false, {"FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1"}},
        {false, true, true, false, {"FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1"}},
        {false, false, false, true, {"FETC:SRW:PACK:WLAN:SPEC:NUM? 1,1,7"}},
    };
    Connect(false);
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.power) + std::to_string(c.evm) + std::to_string(c.evmToo) +
                     std::to_string(c.spectrum));
        m_tester->ClearLog();
        WlanCall call;
        call.power = c.power;
        call.evm = c.evm;
        call.evmToo = c.evmToo;
        call.spectrum = c.spectrum;
        const WlanResult out = Measure(m_handle, call);
        ASSERT_EQ(out.result, 0);
        std::vector<std::string> fetches;
        for (const std::string& command : Commands())
            if (command.rfind("FETC", 0) == 0 && command != "FETC:SRW:PACK:IDEN? 1,1,0") fetches.push_back(command);
        EXPECT_EQ(fetches, c.fetches);
        EXPECT_TRUE(Sent("FETC:SRW:PACK:IDEN? 1,1,0"));
        EXPECT_EQ(Commands().back(), "CONF:SRW:SEL:WLAN:SPEC:NUM OFF");
        // a result not asked for reads as invalid
        EXPECT_DOUBLE_EQ(out.power, c.power ? 15.5 : 999);
        EXPECT_DOUBLE_EQ(out.evmA, c.evm || c.evmToo ? -30.25 : 999);
        EXPECT_DOUBLE_EQ(out.spectrum, c.spectrum ? -42.75 : 999);
    }
}

// A field that does not parse as a number, or that is missing from the reply, becomes 999. The
// other fields of the same reply are still used, so evmA keeps -30.25 while evmB is 999.
TEST_F(WlanTx, FetchedFieldsThatHoldNoValueReadAsInvalid)
{
    Connect(false);
    m_tester->Answer("FETC:SRW:SUMM:WLAN:POW? 1,1", "0,1,2,3,4,5,nan");
    m_tester->Answer("FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1", "0,1,2,3,4,5,6,-30.25");  // field 13 missing
    m_tester->Answer("FETC:SRW:PACK:WLAN:SPEC:NUM? 1,1,7", "1,2,3");
    const WlanResult out = Measure(m_handle, WlanCall());
    ASSERT_EQ(out.result, 0);
    EXPECT_DOUBLE_EQ(out.power, 999);
    EXPECT_DOUBLE_EQ(out.evmA, -30.25);
    EXPECT_DOUBLE_EQ(out.evmB, 999);
    EXPECT_DOUBLE_EQ(out.spectrum, 999);
}

// Each case fails one write or one read. Failures during set-up give Config Fail, and failures
// from group selection onward give Measure Fail, with power and spectrum left at -1. The next call
// on the same handle then fails at once with Config Fail. Each case disconnects and unregisters
// the instruments so that the next Connect starts fresh.
TEST_F(WlanTx, FailuresGiveTheirTexts)
{
    struct FailureCase {
        const char* command;
        bool readFails;
        const char* text;
    };
    const FailureCase cases[] = {
        {"CONF:SRW:SEGM:APP AUTOOFDM", false, "MT8870A VSA Config Fail"},
        {kMask5GHz, false, "MT8870A VSA Config Fail"},
        {"CALC:EXTL:TABL:SETT 1", false, "MT8870A VSA Config Fail"},
        {"CONF:SRW:SEL:WLAN:EVM ON", false, "MT8870A VSA Measure Fail"},
        {"INIT:SRW", false, "MT8870A VSA Measure Fail"},
        {"FETC:SRW:PACK:IDEN? 1,1,0", true, "MT8870A VSA Measure Fail"},
        {"FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1", true, "MT8870A VSA Measure Fail"},
        {"CONF:SRW:SEL:WLAN:SPEC:NUM OFF", false, "MT8870A VSA Measure Fail"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.command);
        Connect(false);
        if (c.readFails) m_tester->FailReadOf(c.command);
        else m_tester->FailWriteOf(c.command);
        const WlanResult out = Measure(m_handle, WlanCall());
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.failure, c.text);
        EXPECT_DOUBLE_EQ(out.power, -1);
        EXPECT_DOUBLE_EQ(out.spectrum, -1);
        const WlanResult next = Measure(m_handle, WlanCall());
        EXPECT_EQ(next.result, 1);
        EXPECT_EQ(next.failure, "MT8870A VSA Config Fail");
        MT8870A_fnDisConnet(m_handle);
        m_handle = nullptr;
        simvisainstruments::UnregisterAllInstruments();
    }
}

// STAT:SRW:MEAS? answers 1 once and then 0 every time after. The auto-level wait ends on the 1,
// and the measurement wait sees only 0 until it gives up. The export then sends :ABOR:SRW and
// releases lock 9 last, and the same handle measures again once the status answers 1.
TEST_F(WlanTx, MeasurementTimeOutGivesTheMeasureFailureAndKeepsTheHandleUsable)
{
    Connect(true);
    m_tester->Answer("STAT:SRW:MEAS?", std::vector<std::string>{"1", "0"});
    const WlanResult out = Measure(m_handle, WlanCall());
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.failure, "MT8870A VSA Measure Fail");
    EXPECT_TRUE(Sent(":ABOR:SRW"));
    EXPECT_EQ(Commands().back(), "SYST:USER:UNL 9");
    m_tester->Answer("STAT:SRW:MEAS?", "1");
    EXPECT_EQ(Measure(m_handle, WlanCall()).result, 0);
}

// Setting ignored15 to true produces exactly the same commands as the plain call.
TEST_F(WlanTx, IgnoredArgumentHasNoEffect)
{
    Connect(false);
    ASSERT_EQ(Measure(m_handle, WlanCall()).result, 0);
    const std::vector<std::string> plain = Commands();
    m_tester->ClearLog();
    WlanCall odd;
    odd.ignored15 = true;
    ASSERT_EQ(Measure(m_handle, odd).result, 0);
    EXPECT_EQ(Commands(), plain);
}

// A null handle, or a null evmA, spectrum or failure pointer, each makes the call return 1 without
// writing r or sending any command. The failure text is checked only for the null-handle call.
TEST_F(WlanTx, MissingPointersFailWithoutTouchingMemory)
{
    Connect(false);
    double r = -1;
    CString failure = "untouched";
    EXPECT_EQ(MT8870A_WLAN_fnTxMeasureAll(nullptr, 2, 5180, 0, true, true, true, true, &r, &r, &r, &r, &failure, false,
                                          false),
              1);
    EXPECT_EQ(failure, "MT8870A VSA Config Fail");
    EXPECT_EQ(MT8870A_WLAN_fnTxMeasureAll(m_handle, 2, 5180, 0, true, true, true, true, &r, &r, nullptr, &r, &failure,
                                          false, false),
              1);
    EXPECT_EQ(MT8870A_WLAN_fnTxMeasureAll(m_handle, 2, 5180, 0, true, true, true, true, &r, &r, &r, nullptr, &failure,
                                          false, false),
              1);
    EXPECT_EQ(MT8870A_WLAN_fnTxMeasureAll(m_handle, 2, 5180, 0, true, true, true, true, &r, &r, &r, &r, nullptr, false,
                                          false),
              1);
    EXPECT_DOUBLE_EQ(r, -1);
    EXPECT_TRUE(Commands().empty());
}

}  // namespace
