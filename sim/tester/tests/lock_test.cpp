// User locks between stations: each lock bit names a resource of the box (1 analyser,
// 2 generator, 4 the 2.4 GHz band, 8 the 5 GHz band); holders that need a common one
// exclude each other.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim_tester.h"
#include "tester_client.h"

namespace {

class UserLocks : public ::testing::Test {
protected:
    void SetUp() override { m_first.Send("SYSTem:RF:MODE RFSEMAPHORE"); }

    simtester::Mt8870aModel m_tester;
    TesterClient m_first{m_tester, 0};
    TesterClient m_second{m_tester, 1};
};

TEST_F(UserLocks, ConflictingRequestsAreRefusedUntilReleased)
{
    struct Step {
        TesterClient* station;
        const char* command;
        const char* reply;
    };
    const Step steps[] = {
        {&m_first, "SYST:USER:LOCK? 5", "1"},    // analyser, 2.4 GHz
        {&m_second, "SYST:USER:LOCK? 6", "0"},   // generator, 2.4 GHz: the band is taken
        {&m_second, "SYST:USER:LOCK? 9", "0"},   // analyser, 5 GHz: the analyser is taken
        {&m_second, "SYST:USER:LOCK? 10", "1"},  // generator, 5 GHz: nothing in common
        {&m_first, "SYST:USER:LOCK? 5", "1"},    // a holder may ask again
        {&m_first, "SYST:USER:LOCK? 15", "0"},   // everything: the other holds part of it
        {&m_first, "SYST:USER:UNL 5", "<none>"},
        {&m_second, "SYST:USER:LOCK? 6", "1"},  // its own generator bit is no conflict
        {&m_first, "SYST:USER:LOCK? 1", "1"},
        {&m_second, "SYST:USER:LOCK? 15", "0"},
        {&m_first, "SYST:USER:UNL 1", "<none>"},
        {&m_second, "SYST:USER:LOCK? 15", "1"},
        {&m_first, "SYST:USER:LOCK? 8", "0"},
        {&m_second, "SYST:USER:UNL 15", "<none>"},
        {&m_first, "SYST:USER:LOCK? 15", "1"},
    };
    int i = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(i++) + ": " + step.command);
        EXPECT_EQ(step.station->Send(step.command), step.reply);
    }
    EXPECT_EQ(m_tester.LockMask(0), 15u);
    EXPECT_EQ(m_tester.LockMask(1), 0u);
    // A refusal is no mistake of the station's (its reason is queued: see below).
    EXPECT_TRUE(m_tester.RaisedErrors(0).empty());
    EXPECT_TRUE(m_tester.RaisedErrors(1).empty());
    EXPECT_EQ(m_first.Send("*ESR?"), "0");
    EXPECT_EQ(m_second.Send("*ESR?"), "0");
}

TEST_F(UserLocks, ReleasingAPartKeepsTheRest)
{
    EXPECT_EQ(m_first.Send("SYST:USER:LOCK? 15"), "1");
    m_first.Send("SYST:USER:UNL 10");
    EXPECT_EQ(m_tester.LockMask(0), 5u);
    EXPECT_EQ(m_second.Send("SYST:USER:LOCK? 10"), "1");
    EXPECT_EQ(m_second.Send("SYST:USER:LOCK? 4"), "0");
}

TEST_F(UserLocks, ValuesOutsideOneToFifteenAreRefusedWithAnError)
{
    for (const char* value : {"0", "16", "-5", "x", "5.5"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(m_first.Send(std::string("SYST:USER:LOCK? ") + value), "0");
        EXPECT_EQ(m_first.NextError(), "-224,\"Illegal parameter value\"");
    }
    EXPECT_EQ(m_first.Send("SYST:USER:LOCK?"), "0");
    EXPECT_EQ(m_first.NextError(), "-109,\"Missing parameter\"");
    EXPECT_EQ(m_tester.LockMask(0), 0u);
}

TEST_F(UserLocks, RefuseFaultRefusesEveryRequest)
{
    simtester::TesterSettings settings = m_tester.Settings();
    settings.faults.refuseLocks = true;
    m_tester.SetSettings(settings);
    EXPECT_EQ(m_first.Send("SYST:USER:LOCK? 5"), "0");
    EXPECT_EQ(m_tester.LockMask(0), 0u);
    settings.faults.refuseLocks = false;
    m_tester.SetSettings(settings);
    EXPECT_EQ(m_first.Send("SYST:USER:LOCK? 5"), "1");
}

// A refused request leaves its reason in the refused station's error queue: the port
// whose station holds the lock, or that the tester refuses every lock. Asking again
// queues no copy, and none of it counts as a mistake of the station or sets its event
// status.
TEST_F(UserLocks, ARefusalTellsTheRefusedStationWhy)
{
    TesterClient third{m_tester, 2};
    EXPECT_EQ(third.Send("SYST:USER:LOCK? 4"), "1");
    for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(m_first.Send("SYST:USER:LOCK? 5"), "0");
    EXPECT_EQ(m_tester.ErrorQueue(0), std::vector<std::string>{"-221,\"Settings conflict; user lock held by port 3\""});
    EXPECT_TRUE(m_tester.ErrorQueue(2).empty()) << "the holder is told nothing";
    EXPECT_TRUE(m_tester.RaisedErrors(0).empty());
    EXPECT_EQ(m_first.Send("*ESR?"), "0");
    EXPECT_EQ(m_first.Send("SYST:ERR?"), "-221,\"Settings conflict; user lock held by port 3\"");
    EXPECT_EQ(m_first.Send("SYST:ERR?"), "0,\"No error\"");

    simtester::TesterSettings settings = m_tester.Settings();
    settings.faults.refuseLocks = true;
    m_tester.SetSettings(settings);
    EXPECT_EQ(m_second.Send("SYST:USER:LOCK? 10"), "0");
    EXPECT_EQ(m_second.Send("SYST:ERR:ALL?"), "-221,\"Settings conflict; user lock refused\"");
}

TEST_F(UserLocks, InSemaphoreModeRfWorkStartsOnlyUnderTheLockOfItsUnitAndBand)
{
    struct Case {
        const char* lock;  // granted before the start, or null
        const char* frequency;
        bool starts;
    };
    const Case cases[] = {
        {"5", "2402MHZ", true},  {"15", "5180MHZ", true}, {"9", "5180MHZ", true},  {nullptr, "2402MHZ", false},
        {"4", "2402MHZ", false}, {"1", "2402MHZ", false}, {"9", "2402MHZ", false}, {"6", "2402MHZ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lock ? c.lock : "no lock") + " at " + c.frequency);
        if (c.lock) {
            ASSERT_EQ(m_first.Send(std::string("SYST:USER:LOCK? ") + c.lock), "1");
        }
        m_first.Send("CONF:SRW:SEGM:APP CW");
        m_first.Send(std::string("CONF:SRW:FREQ ") + c.frequency);
        m_first.Send("INIT:SRW:ALEV");
        EXPECT_EQ(m_first.Send("STAT:SRW:MEAS?"), c.starts ? "0" : "2");
        EXPECT_EQ(m_first.NextError(), c.starts ? "0,\"No error\"" : "-221,\"Settings conflict; user lock not held\"");
        m_first.Send("SYST:USER:UNL 15");
    }
    // A tester in normal mode serves one station, which needs no lock.
    m_first.Send("SYSTem:RF:MODE NORMAL");
    m_first.Send("INIT:SRW");
    EXPECT_EQ(m_first.Send("STAT:SRW:MEAS?"), "0");
}

TEST_F(UserLocks, InstancesOfAnotherTesterDoNotContend)
{
    simtester::Mt8870aModel otherBox;
    TesterClient elsewhere(otherBox, 1);
    EXPECT_EQ(m_first.Send("SYST:USER:LOCK? 15"), "1");
    EXPECT_EQ(elsewhere.Send("SYST:USER:LOCK? 15"), "1");
}

// The record of holds grows with what was gained, not with how often a station asked:
// a station that confirms its lock at every step leaves one hold per lock it took.
TEST_F(UserLocks, AskingAgainForHeldBitsStartsNoNewHold)
{
    for (int i = 0; i < 100; ++i) ASSERT_EQ(m_first.Send("SYST:USER:LOCK? 5"), "1");
    ASSERT_EQ(m_first.Send("SYST:USER:LOCK? 7"), "1");  // gains the generator bit only
    m_first.Send("SYST:USER:UNL 2");
    m_first.Send("SYST:USER:UNL 5");
    const std::vector<simtester::LockHold> holds = m_tester.LockHolds();
    ASSERT_EQ(holds.size(), 2u);
    EXPECT_EQ(holds[0].value, 5u);
    EXPECT_EQ(holds[1].value, 2u);
    // The generator's hold ended first, with its own release; the first hold with the last.
    EXPECT_LT(holds[1].releasedAt, holds[0].releasedAt);
    EXPECT_GT(holds[1].releasedAt, holds[1].grantedAt);
}

}  // namespace

// The record's times make a timeline of the box: a hold lasts from its grant to its
// release, and its wait runs from the first refusal its station met, not the last.
TEST_F(UserLocks, HoldsAreTimedOnTheBoxClockWithTheWaitBeforeThem)
{
    constexpr long long kPauseUs = 20000;
    const auto pause = [=] { std::this_thread::sleep_for(std::chrono::microseconds(kPauseUs)); };
    ASSERT_EQ(m_first.Send("SYST:USER:LOCK? 5"), "1");
    ASSERT_EQ(m_second.Send("SYST:USER:LOCK? 5"), "0");
    pause();
    ASSERT_EQ(m_second.Send("SYST:USER:LOCK? 5"), "0");
    pause();
    m_first.Send("SYST:USER:UNL 5");
    ASSERT_EQ(m_second.Send("SYST:USER:LOCK? 5"), "1");
    pause();
    m_second.Send("SYST:USER:UNL 5");
    // Granted at once after the previous grant: the earlier wait is not carried over.
    ASSERT_EQ(m_second.Send("SYST:USER:LOCK? 5"), "1");
    const long long now = m_tester.ClockUs();

    const std::vector<simtester::LockHold> holds = m_tester.LockHolds();
    ASSERT_EQ(holds.size(), 3u);
    EXPECT_EQ(holds[0].waitedUs, 0);
    EXPECT_GE(holds[0].releasedUs - holds[0].grantedUs, 2 * kPauseUs);
    EXPECT_GE(holds[1].waitedUs, 2 * kPauseUs) << "the wait runs from the first refusal";
    EXPECT_GE(holds[1].grantedUs, holds[0].releasedUs);
    EXPECT_GE(holds[1].releasedUs - holds[1].grantedUs, kPauseUs);
    EXPECT_EQ(holds[2].waitedUs, 0);
    EXPECT_EQ(holds[2].releasedUs, 0) << "still held";
    EXPECT_GE(holds[2].grantedUs, holds[1].releasedUs);
    EXPECT_LE(holds[2].grantedUs, now);
}
