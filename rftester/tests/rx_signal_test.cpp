// Receiver test exports: waveform loading in every state, the generator sequence, the
// band locks of both variants and the two failure texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "heron_fixture.h"

using namespace herontest;

namespace {

// These status queries reply with the waveform's state; the load and generate cases below show
// which states cause a load.
const char* const kZeroStatusQuery = "SOUR:GPRF:GEN:ARB:FILE:LOAD? 'ZERO_200000000Hz_100000p'";
const char* const kUserStatusQuery = "SOUR:GPRF:GEN:ARB:FILE:LOAD? 'BT_DH5'";
// Polled after each load until it stops answering "1", then read once more as the final check.
const char* const kLoadStatus = "SOUR:GPRF:GEN:ARB:FILE:LOAD:STAT?";

// The defaults describe a healthy Bluetooth call. kSequence spells out the commands these defaults
// produce, and each test changes only the fields it checks.
struct RxCall {
    bool wlan = false;
    int ignored2 = 0;
    double frequency = 2402;
    double loss = 2.25;
    const char* waveform = "BT_DH5";
    int repeatCount = 1000;
    double level = -70.5;
};

struct RxResult {
    int result;
    // Starts as "untouched" so a test can tell that a successful call left the failure text alone.
    CString failure = "untouched";
};

RxResult PlaySignal(MT8870A_HANDLE handle, const RxCall& c)
{
    RxResult out;
    // Both exports share one signature, so the variant is picked by choosing the function pointer.
    out.result = (c.wlan ? MT8870A_WLAN_fnRxMeasure : MT8870A_BT_fnRxMeasure)(handle, c.ignored2, c.frequency, c.loss,
                                                                              c.waveform, c.repeatCount, c.level,
                                                                              &out.failure);
    return out;
}

// These are the exact commands for the RxCall defaults. Level -70.5 is sent as "-70.50DBM" and
// frequency 2402 as "2402.000000MHZ" for both segments. Loss 2.25 is sent three times in the table
// row, and the repeat count 1000 goes into IREP 1,2. The list ends with one status query, answered
// "0", then the generator off.
const std::vector<std::string> kSequence = {
    "SOUR:GPRF:GEN:SEQ:REIN 0",
    "SOUR:GPRF:GEN:STAT 1",
    "SOUR:GPRF:GEN:BBM CW",
    "SOUR:GPRF:GEN:RFS:LEV -120",
    "*WAI",
    "SOUR:GPRF:GEN:SEQ:RX:GEN:SST 1,1,2",
    "SOUR:GPRF:GEN:SEQ:RX:GEN:REP 1,SINGLE",
    "SOUR:GPRF:GEN:SEQ:RX:GEN:GOTO 1,1",
    "SOUR:GPRF:GEN:SEQ:RX:ENDC 1,1,TRIGGER",
    "SOUR:GPRF:GEN:SEQ:RX:ENDC 1,2,SNUMBER",
    "SOUR:GPRF:GEN:SEQ:RX:TRIG:SOUR 1,1,WFGEND",
    "SOUR:GPRF:GEN:SEQ:RX:TRIG:SOUR 1,2,WFGEND",
    "SOUR:GPRF:GEN:SEQ:RX:TRIG:DEL 1,1,0.000",
    "SOUR:GPRF:GEN:SEQ:RX:TRIG:DEL 1,2,0.000",
    "SOUR:GPRF:GEN:SEQ:RX:NSLC 1,1,NSEGMENT",
    "SOUR:GPRF:GEN:SEQ:RX:NSLC 1,2,LOOP",
    "SOUR:GPRF:GEN:SEQ:RX:BBM 1,1,ARB",
    "SOUR:GPRF:GEN:SEQ:RX:BBM 1,2,ARB",
    "SOUR:GPRF:GEN:SEQ:RX:WCTR 1,1,OFF",
    "SOUR:GPRF:GEN:SEQ:RX:WCTR 1,2,OFF",
    "SOUR:GPRF:GEN:SEQ:WAV:GEN:DM:POL 1,NORMAL",
    "SOUR:GPRF:GEN:SEQ:RX:LEV 1,2,-120.0DBM",
    "SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL 1,1,'ZERO_200000000Hz_100000p',1",
    "SOUR:GPRF:GEN:SEQ:WAV:ENDC 1,1,REPEAT",
    "SOUR:GPRF:GEN:SEQ:WAV:IREP 1,1,1",
    "SOUR:GPRF:GEN:SEQ:WAV:GETR 1,1,0",
    "SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL 1,2,'BT_DH5',1",
    "SOUR:GPRF:GEN:SEQ:WAV:ENDC 1,2,REPEAT",
    "SOUR:GPRF:GEN:SEQ:WAV:IREP 1,2,1000",
    "SOUR:GPRF:GEN:SEQ:WAV:GETR 1,2,1",
    "SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL 1,3,'ZERO_200000000Hz_100000p',1",
    "SOUR:GPRF:GEN:SEQ:WAV:ENDC 1,3,REPEAT",
    "SOUR:GPRF:GEN:SEQ:WAV:GETR 1,3,0",
    "SOUR:GPRF:GEN:SEQ:WAV:PATT:DEL 1,4",
    "SOUR:GPRF:GEN:SEQ:COMB:PATT 1,1",
    "SOUR:GPRF:GEN:MODE SEQUENCE",
    "SOUR:GPRF:GEN:SEQ:RX:LEV 1,1,-70.50DBM",
    "SOUR:GPRF:GEN:SEQ:RX:FREQ 1,1,2402.000000MHZ",
    "SOUR:GPRF:GEN:SEQ:RX:FREQ 1,2,2402.000000MHZ",
    "EXTL:TABL:SWIT ON",
    "CALC:EXTL:TABL:SETT 1",
    "CALC:EXTL:TABL:DEL",
    "CALC:EXTL:TABL:VAL 2402.000000MHz,2.25,2.25,2.25",
    "SOUR:GPRF:GEN:SEQ:RX:OUTP:STAT 1,1,PORT1",
    "SOUR:GPRF:GEN:SEQ:RX:OUTP:STAT 1,2,PORT1",
    "SOUR:GPRF:GEN:SEQ:EXEC",
    "SOUR:GPRF:GEN:SEQ:STAT?",
    "SOUR:GPRF:GEN:STAT 0",
};

// The commands from the first status query of the user waveform up to (not including)
// the sequence.
std::vector<std::string> LoadingPart(const std::vector<std::string>& commands)
{
    // Collection starts at the user waveform's status query and stops at "SEQ:REIN 0", skipping
    // the lock and mode commands sent before. If the sequence never starts, everything from the
    // query onward is kept.
    std::vector<std::string> part;
    bool inside = false;
    for (const std::string& c : commands) {
        if (c == "SOUR:GPRF:GEN:SEQ:REIN 0") break;
        if (c == kUserStatusQuery) inside = true;
        if (inside) part.push_back(c);
    }
    return part;
}

using RxSignal = HeronFixture;

TEST_F(RxSignal, BluetoothMainPathWithBothWaveformsInMemory)
{
    Connect(true);
    const RxResult out = PlaySignal(m_handle, RxCall());
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.failure, "untouched");
    // The expected order is: take lock 6, set normal mode, query the user waveform then the zero
    // waveform, run the sequence, release lock 6.
    std::vector<std::string> expected = {"SYST:USER:LOCK? 6", "SOUR:GPRF:GEN:MODE NORMAL", kUserStatusQuery,
                                         kZeroStatusQuery};
    expected.insert(expected.end(), kSequence.begin(), kSequence.end());
    expected.push_back("SYST:USER:UNL 6");
    EXPECT_EQ(Commands(), expected);
}

TEST_F(RxSignal, WaveformStatesDecideWhatIsLoaded)
{
    struct StateCase {
        const char* name;
        std::vector<std::string> user;  // replies to the user waveform's status query
        std::vector<std::string> zero;
        std::vector<std::string> expected;
    };
    const std::string loadUser = "SOUR:GPRF:GEN:ARB:FILE:LOAD 'BT_DH5'";
    const std::string loadZero = "SOUR:GPRF:GEN:ARB:FILE:LOAD 'ZERO_200000000Hz_100000p'";
    const std::string makeZero = "SOUR:GPRF:GEN:ARB:WAV:GEN:ZVSP 'ZERO_200000000Hz_100000p',200000000HZ,100000";
    // State "0" means no load. A user state of "1" loads the file and polls twice: the healthy
    // reply "0" ends the polling, then comes the final check. A zero state of "3" first generates
    // the waveform and waits with *WAI before loading. States "1" and "2" only load it.
    const StateCase cases[] = {
        {"both in memory", {"0"}, {"0"}, {kUserStatusQuery, kZeroStatusQuery}},
        {"user on disk", {"1"}, {"0"}, {kUserStatusQuery, loadUser, kLoadStatus, kLoadStatus, kZeroStatusQuery}},
        {"zero missing",
         {"0"},
         {"3"},
         {kUserStatusQuery, kZeroStatusQuery, makeZero, "*WAI", loadZero, kLoadStatus, kLoadStatus}},
        {"zero state 1", {"0"}, {"1"}, {kUserStatusQuery, kZeroStatusQuery, loadZero, kLoadStatus, kLoadStatus}},
        {"zero state 2", {"0"}, {"2"}, {kUserStatusQuery, kZeroStatusQuery, loadZero, kLoadStatus, kLoadStatus}},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(false);
        m_tester->Answer(kUserStatusQuery, c.user);
        m_tester->Answer(kZeroStatusQuery, c.zero);
        EXPECT_EQ(PlaySignal(m_handle, RxCall()).result, 0);
        EXPECT_EQ(LoadingPart(Commands()), c.expected);
        // Each case connects again, so the handle is closed here and cleared. TearDown then does
        // not close it a second time.
        MT8870A_fnDisConnet(m_handle);
        m_handle = nullptr;
        simvisainstruments::UnregisterAllInstruments();
    }
}

TEST_F(RxSignal, LoadWaitsASecondBetweenStatusPollsUntilTheLoadEnds)
{
    Connect(false);
    m_tester->Answer(kUserStatusQuery, "1");
    // The replies are given out in order. "1", "1", "0" means three polls with two one-second
    // sleeps between them, plus the final check, for four queries.
    m_tester->Answer(kLoadStatus, {"1", "1", "0"});
    EXPECT_EQ(PlaySignal(m_handle, RxCall()).result, 0);
    EXPECT_EQ(CountOf(kLoadStatus), 4);  // three polls and the final check
    EXPECT_EQ(std::count(Sleeps().begin(), Sleeps().end(), 1000u), 2);
}

TEST_F(RxSignal, FailedLoadsReleaseTheLockAndGiveTheConfigFailure)
{
    struct LoadFailure {
        const char* name;
        std::vector<std::string> user;
        std::vector<std::string> zero;
        std::vector<std::string> loadStatus;
        int statusQueries;
    };
    // States "2" and "-1" fail before any load, so the load status is never queried. A load that
    // stays busy costs 61 queries. A final check answering "5" fails after the loop ends. Every
    // case ends by releasing lock 6 and never starts the sequence.
    const LoadFailure cases[] = {
        {"user waveform in an unknown state", {"2"}, {"0"}, {"0"}, 0},
        {"user waveform unreadable", {"-1"}, {"0"}, {"0"}, 0},
        {"user load still busy", {"1"}, {"0"}, {"1"}, 61},
        {"user load busy, then failed", {"1"}, {"0"}, {"1", "1", "0", "5"}, 4},
        {"zero load still busy", {"0"}, {"3"}, {"1"}, 61},
    };
    for (const LoadFailure& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(true);
        m_tester->Answer(kUserStatusQuery, c.user);
        m_tester->Answer(kZeroStatusQuery, c.zero);
        m_tester->Answer(kLoadStatus, c.loadStatus);
        const RxResult out = PlaySignal(m_handle, RxCall());
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.failure, "MT8870A VSG Config Fail");
        EXPECT_EQ(CountOf(kLoadStatus), c.statusQueries);
        EXPECT_EQ(Commands().back(), "SYST:USER:UNL 6");
        EXPECT_FALSE(Sent("SOUR:GPRF:GEN:SEQ:REIN 0"));
        MT8870A_fnDisConnet(m_handle);
        m_handle = nullptr;
        simvisainstruments::UnregisterAllInstruments();
    }
}

TEST_F(RxSignal, BusyLoadCostsSixtyOneStatusQueriesASecondApart)
{
    Connect(false);
    m_tester->Answer(kUserStatusQuery, "1");
    m_tester->Answer(kLoadStatus, "1");
    EXPECT_EQ(PlaySignal(m_handle, RxCall()).result, 1);
    // A load that never finishes leaves exactly sixty sleeps of 1000 ms.
    EXPECT_EQ(Sleeps(), std::vector<unsigned>(60, 1000));
}

TEST_F(RxSignal, FailingUserLoadSendGivesTheConfigFailure)
{
    Connect(false);
    m_tester->Answer(kUserStatusQuery, "1");
    // Once this write fails, nothing else is sent, not even the lock release.
    m_tester->FailWriteOf("SOUR:GPRF:GEN:ARB:FILE:LOAD 'BT_DH5'");
    const RxResult out = PlaySignal(m_handle, RxCall());
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.failure, "MT8870A VSG Config Fail");
    EXPECT_EQ(Commands().back(), "SOUR:GPRF:GEN:ARB:FILE:LOAD 'BT_DH5'");
}

TEST_F(RxSignal, LocksFollowTheVariantAndTheBand)
{
    struct BandCase {
        bool wlan;
        double frequency;
        const char* lock;  // nullptr: none
    };
    // Bluetooth always takes lock 6, whatever the frequency. WLAN takes lock 6 from 2412 to 2482
    // and lock 10 from 5180 to 5825. At 2411, 2484, 3000 and 5179.9 it takes no lock and still
    // succeeds.
    const BandCase cases[] = {
        {false, 2402, "6"}, {false, 5180, "6"},    {false, 3000, "6"},    {true, 2412, "6"},
        {true, 2482, "6"},  {true, 2484, nullptr}, {true, 3000, nullptr}, {true, 5179.9, nullptr},
        {true, 5180, "10"}, {true, 5825, "10"},    {true, 2411, nullptr},
    };
    Connect(true);
    for (const BandCase& c : cases) {
        SCOPED_TRACE(std::string(c.wlan ? "WLAN " : "BT ") + std::to_string(c.frequency));
        m_tester->ClearLog();
        RxCall call;
        call.wlan = c.wlan;
        call.frequency = c.frequency;
        ASSERT_EQ(PlaySignal(m_handle, call).result, 0);
        std::vector<std::string> lockCommands;
        for (const std::string& command : Commands())
            if (command.rfind("SYST:USER", 0) == 0) lockCommands.push_back(command);
        if (c.lock)
            EXPECT_EQ(lockCommands, (std::vector<std::string>{std::string("SYST:USER:LOCK? ") + c.lock,
                                                              std::string("SYST:USER:UNL ") + c.lock}));
        else EXPECT_TRUE(lockCommands.empty());
    }
}

TEST_F(RxSignal, RefusedLockSendsNothingElse)
{
    Connect(true);
    // A lock answer of "0" refuses the lock. The call then fails after sending only the lock
    // query.
    m_tester->Answer("SYST:USER:LOCK? 6", "0");
    const RxResult out = PlaySignal(m_handle, RxCall());
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.failure, "MT8870A VSG Config Fail");
    EXPECT_EQ(CountOf("SYST:USER:LOCK? 6"), static_cast<int>(Commands().size()));
}

TEST_F(RxSignal, SequenceStillRunningAfterItsPollsIsSwitchedOffAndSucceeds)
{
    Connect(false);
    // A sequence that keeps answering "1" is polled 100 times, 50 ms apart. The generator is then
    // switched off and the call still returns 0.
    m_tester->Answer("SOUR:GPRF:GEN:SEQ:STAT?", "1");
    EXPECT_EQ(PlaySignal(m_handle, RxCall()).result, 0);
    EXPECT_EQ(CountOf("SOUR:GPRF:GEN:SEQ:STAT?"), 100);
    EXPECT_EQ(Commands().back(), "SOUR:GPRF:GEN:STAT 0");
    EXPECT_EQ(Sleeps(), std::vector<unsigned>(100, 50));
}

TEST_F(RxSignal, SequenceEndsAtTheFirstStateOtherThanRunning)
{
    Connect(false);
    // The third reply, "2", ends the polling.
    m_tester->Answer("SOUR:GPRF:GEN:SEQ:STAT?", {"1", "1", "2"});
    EXPECT_EQ(PlaySignal(m_handle, RxCall()).result, 0);
    EXPECT_EQ(CountOf("SOUR:GPRF:GEN:SEQ:STAT?"), 3);
}

TEST_F(RxSignal, FailuresInTheSequenceGiveTheTestFailureAndKeepTheLock)
{
    // These writes come from the start, middle and end of the sequence. Each failure gives the
    // test failure text and no lock release. The following call fails with the config failure, and
    // the log still ends at the failed command.
    for (const char* command : {"SOUR:GPRF:GEN:SEQ:REIN 0", "SOUR:GPRF:GEN:SEQ:WAV:IREP 1,2,1000", "CALC:EXTL:TABL:DEL",
                                "SOUR:GPRF:GEN:SEQ:EXEC", "SOUR:GPRF:GEN:STAT 0"})
    {
        SCOPED_TRACE(command);
        Connect(true);
        m_tester->FailWriteOf(command);
        const RxResult out = PlaySignal(m_handle, RxCall());
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.failure, "MT8870A VSG Test Fail");
        EXPECT_EQ(Commands().back(), command);
        const RxResult next = PlaySignal(m_handle, RxCall());  // the link is closed now
        EXPECT_EQ(next.result, 1);
        EXPECT_EQ(next.failure, "MT8870A VSG Config Fail");
        EXPECT_EQ(Commands().back(), command);
        MT8870A_fnDisConnet(m_handle);
        m_handle = nullptr;
        simvisainstruments::UnregisterAllInstruments();
    }
}

TEST_F(RxSignal, FailingReleaseGivesTheTestFailure)
{
    Connect(true);
    // Even when only the release fails, the result is the test failure, not the config failure.
    m_tester->FailWriteOf("SYST:USER:UNL 6");
    const RxResult out = PlaySignal(m_handle, RxCall());
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.failure, "MT8870A VSG Test Fail");
}

TEST_F(RxSignal, RepeatCountAndLevelAreSentAsGiven)
{
    Connect(false);
    RxCall call;
    // A repeat count of 0 is sent unchanged, and the level is rounded to two decimals (-85.004
    // becomes "-85.00DBM").
    call.repeatCount = 0;
    call.level = -85.004;
    call.ignored2 = 12345;
    EXPECT_EQ(PlaySignal(m_handle, call).result, 0);
    EXPECT_TRUE(Sent("SOUR:GPRF:GEN:SEQ:WAV:IREP 1,2,0"));
    EXPECT_TRUE(Sent("SOUR:GPRF:GEN:SEQ:RX:LEV 1,1,-85.00DBM"));
}

TEST_F(RxSignal, WaveformNameThatWouldBreakTheQuotedCommandIsRefused)
{
    Connect(true);
    // A name with a single quote, a newline, a double quote or a tab is refused before any
    // command, even the lock query.
    for (const char* name : {"a'b", "wave\nSYST:LANG NAT", "\"q\"", "tab\there"}) {
        SCOPED_TRACE(name);
        m_tester->ClearLog();
        RxCall call;
        call.waveform = name;
        const RxResult out = PlaySignal(m_handle, call);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.failure, "MT8870A VSG Config Fail");
        EXPECT_TRUE(Commands().empty());
    }
}

TEST_F(RxSignal, MissingPointersFailWithoutTouchingMemory)
{
    Connect(false);
    CString failure = "untouched";
    // A null handle, waveform or failure pointer each give 1 and send nothing. When the failure
    // pointer is given, it receives the config failure text.
    EXPECT_EQ(MT8870A_BT_fnRxMeasure(nullptr, 0, 2402, 0, "BT_DH5", 1, -70, &failure), 1);
    EXPECT_EQ(failure, "MT8870A VSG Config Fail");
    EXPECT_EQ(MT8870A_WLAN_fnRxMeasure(m_handle, 0, 2412, 0, nullptr, 1, -70, &failure), 1);
    EXPECT_EQ(MT8870A_WLAN_fnRxMeasure(m_handle, 0, 2412, 0, "BT_DH5", 1, -70, nullptr), 1);
    EXPECT_EQ(MT8870A_BT_fnRxMeasure(nullptr, 0, 2402, 0, nullptr, 1, -70, nullptr), 1);
    EXPECT_TRUE(Commands().empty());
}

}  // namespace
