// The generator: waveform files and memory, the zero waveform, load status and
// receiver-test sequences.
#include <gtest/gtest.h>

#include <string>

#include "sim_tester.h"
#include "tester_client.h"

namespace {

// The zero-waveform file: tests create it with ZVSP, passing the same rate and sample count that
// appear in its name, and ProgramSequence plays it as patterns 1 and 3 around the user waveform.
const char* kZero = "ZERO_200000000Hz_100000p";

class Generator : public ::testing::Test {
protected:
    // Status codes as the tests read them: "0" in the box's memory, "1" on disk only, "2" while a
    // load is in progress, "3" no such file.
    std::string LoadStatus(const std::string& name)
    {
        return m_station.Send("SOUR:GPRF:GEN:ARB:FILE:LOAD? '" + name + "'");
    }

    // Polls the load status until it reads 0; the number of polls.
    int LoadAndWait(const std::string& name)
    {
        // Polls at most 20 times and returns -1 if "0" never comes, for example when the file is
        // absent and the status stays "2". BT_DH1_PRBS9 reads "0" on the third poll.
        m_station.Send("SOUR:GPRF:GEN:ARB:FILE:LOAD '" + name + "'");
        for (int poll = 1; poll <= 20; ++poll)
            if (m_station.Send("SOUR:GPRF:GEN:ARB:FILE:LOAD:STAT?") == "0") return poll;
        return -1;
    }

    void ProgramSequence(const std::string& user, int repeat)
    {
        // Patterns 1 and 3 play kZero once with GETR 0, and pattern 2 plays `user` `repeat` times
        // with GETR 1. PATT:DEL 1,4 drops any fourth pattern. The later RX LEV, FREQ and OUTP
        // lines give the level, frequency and port that SequenceRuns reports.
        const std::string commands[] = {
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
            std::string("SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL 1,1,'") + kZero + "',1",
            "SOUR:GPRF:GEN:SEQ:WAV:ENDC 1,1,REPEAT",
            "SOUR:GPRF:GEN:SEQ:WAV:IREP 1,1,1",
            "SOUR:GPRF:GEN:SEQ:WAV:GETR 1,1,0",
            "SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL 1,2,'" + user + "',1",
            "SOUR:GPRF:GEN:SEQ:WAV:ENDC 1,2,REPEAT",
            "SOUR:GPRF:GEN:SEQ:WAV:IREP 1,2," + std::to_string(repeat),
            "SOUR:GPRF:GEN:SEQ:WAV:GETR 1,2,1",
            std::string("SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL 1,3,'") + kZero + "',1",
            "SOUR:GPRF:GEN:SEQ:WAV:ENDC 1,3,REPEAT",
            "SOUR:GPRF:GEN:SEQ:WAV:GETR 1,3,0",
            "SOUR:GPRF:GEN:SEQ:WAV:PATT:DEL 1,4",
            "SOUR:GPRF:GEN:SEQ:COMB:PATT 1,1",
            "SOUR:GPRF:GEN:MODE SEQUENCE",
            "SOUR:GPRF:GEN:SEQ:RX:LEV 1,1,-70.50DBM",
            "SOUR:GPRF:GEN:SEQ:RX:FREQ 1,1,2441.000000MHZ",
            "SOUR:GPRF:GEN:SEQ:RX:FREQ 1,2,2441.000000MHZ",
            "SOUR:GPRF:GEN:SEQ:RX:OUTP:STAT 1,1,PORT3",
            "SOUR:GPRF:GEN:SEQ:RX:OUTP:STAT 1,2,PORT3",
        };
        // Reading the error after every command ties any failure to its command text. It also
        // empties the queue, so the test's later NextError calls see only errors raised after
        // programming.
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            m_station.Send(command);
            EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
        }
    }

    // The fixture's station is instance 2, so the tests read its runs with SequenceRuns(2). Other
    // clients built on m_tester share the same box and its waveform memory.
    simtester::Mt8870aModel m_tester;
    TesterClient m_station{m_tester, 2};
};

TEST_F(Generator, WaveformStatusTellsMemoryDiskOrAbsent)
{
    EXPECT_EQ(LoadStatus("BT_DH1_PRBS9"), "1");
    EXPECT_EQ(LoadStatus("NO_SUCH_FILE"), "3");
    // The third poll reads "0".
    EXPECT_EQ(LoadAndWait("BT_DH1_PRBS9"), 3);
    EXPECT_EQ(LoadStatus("BT_DH1_PRBS9"), "0");
    EXPECT_TRUE(m_tester.WaveformLoaded("BT_DH1_PRBS9"));
    // The memory is the box's: another station finds it loaded.
    TesterClient other(m_tester, 0);
    EXPECT_EQ(other.Send("SOUR:GPRF:GEN:ARB:FILE:LOAD? 'BT_DH1_PRBS9'"), "0");
}

// No wait follows the load, so it is still in progress when instance 0 asks.
TEST_F(Generator, FileLoadingShowsStatusTwoToOthers)
{
    m_station.Send("SOUR:GPRF:GEN:ARB:FILE:LOAD 'WLAN_OFDM_54M'");
    TesterClient other(m_tester, 0);
    EXPECT_EQ(other.Send("SOUR:GPRF:GEN:ARB:FILE:LOAD? 'WLAN_OFDM_54M'"), "2");
}

TEST_F(Generator, LoadingAnAbsentFileFails)
{
    m_station.Send("SOUR:GPRF:GEN:ARB:FILE:LOAD 'NO_SUCH_FILE'");
    // For a missing file the status stays "2" and never becomes "0". The reason is queued for this
    // station as -256.
    EXPECT_EQ(m_station.Send("SOUR:GPRF:GEN:ARB:FILE:LOAD:STAT?"), "2");
    EXPECT_EQ(m_station.NextError(), "-256,\"File name not found\"");
}

// ZVSP writes the file to disk, which moves its status from "3" to "1". *WAI makes the status
// query wait for that. Loading then brings it to "0".
TEST_F(Generator, ZeroWaveformIsGeneratedThenLoaded)
{
    EXPECT_EQ(LoadStatus(kZero), "3");
    m_station.Send(std::string("SOUR:GPRF:GEN:ARB:WAV:GEN:ZVSP '") + kZero + "',200000000HZ,100000");
    m_station.Send("*WAI");
    EXPECT_EQ(LoadStatus(kZero), "1");
    EXPECT_GT(LoadAndWait(kZero), 0);
    EXPECT_EQ(LoadStatus(kZero), "0");
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
}

// The sequence reports running ("1") for three polls and then ends. The counter stops at 20, so a
// sequence that never ends fails the check instead of hanging.
TEST_F(Generator, SequencePlaysLoadedWaveformsAndEndsAfterItsPolls)
{
    m_station.Send(std::string("SOUR:GPRF:GEN:ARB:WAV:GEN:ZVSP '") + kZero + "',200000000HZ,100000");
    ASSERT_GT(LoadAndWait(kZero), 0);
    ASSERT_GT(LoadAndWait("BT_DH1_PRBS9"), 0);
    ProgramSequence("BT_DH1_PRBS9", 250);
    m_station.Send("SOUR:GPRF:GEN:SEQ:EXEC");
    EXPECT_EQ(m_station.NextError(), "0,\"No error\"");
    int running = 0;
    while (m_station.Send("SOUR:GPRF:GEN:SEQ:STAT?") == "1" && running < 20) ++running;
    EXPECT_EQ(running, 3);
    m_station.Send("SOUR:GPRF:GEN:STAT 0");
    EXPECT_EQ(m_station.Send("SOUR:GPRF:GEN:STAT?"), "0");
    // The single run records all three patterns. Index 1 holds the user waveform and its repeat
    // count, and the run keeps the RX settings from ProgramSequence.
    auto runs = m_tester.SequenceRuns(2);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].patterns.size(), 3u);
    EXPECT_EQ(runs[0].patterns[1].first, "BT_DH1_PRBS9");
    EXPECT_EQ(runs[0].patterns[1].second, 250);
    EXPECT_EQ(runs[0].output, "PORT3");
    EXPECT_DOUBLE_EQ(runs[0].levelDbm, -70.5);
    EXPECT_DOUBLE_EQ(runs[0].frequencyHz, 2441e6);
    // The station's device is on port 3, but listens on 2402 MHz: it received nothing.
    EXPECT_EQ(runs[0].packetsDelivered, 0);
}

// Neither waveform is loaded. Programming still reports no error on every command, so the check
// for loaded waveforms only happens at EXEC, which fails with -221 and records no run.
TEST_F(Generator, SequenceWithAWaveformNotInMemoryDoesNotRun)
{
    ProgramSequence("BT_DH1_PRBS9", 1);
    m_station.Send("SOUR:GPRF:GEN:SEQ:EXEC");
    EXPECT_EQ(m_station.NextError(), "-221,\"Settings conflict; waveform not loaded\"");
    EXPECT_EQ(m_station.Send("SOUR:GPRF:GEN:SEQ:STAT?"), "0");
    EXPECT_TRUE(m_tester.SequenceRuns(2).empty());
}

TEST_F(Generator, SwitchingTheGeneratorOffStopsTheSequence)
{
    m_station.Send(std::string("SOUR:GPRF:GEN:ARB:WAV:GEN:ZVSP '") + kZero + "',200000000HZ,100000");
    ASSERT_GT(LoadAndWait(kZero), 0);
    ASSERT_GT(LoadAndWait("BT_DH1_PRBS9"), 0);
    // Moving the settings' device carrier to 2441 MHz puts it on the sequence's frequency, so the
    // plays can reach it, unlike in the previous test.
    simtester::TesterSettings settings = m_tester.Settings();
    settings.signal.carrierMHz = 2441;
    m_tester.SetSettings(settings);
    // With 300 plays and one of three status polls gone by, 300 / 3 = 100 plays are delivered.
    ProgramSequence("BT_DH1_PRBS9", 300);
    m_station.Send("SOUR:GPRF:GEN:SEQ:EXEC");
    EXPECT_EQ(m_station.Send("SOUR:GPRF:GEN:SEQ:STAT?"), "1");
    m_station.Send("SOUR:GPRF:GEN:STAT 0");
    EXPECT_EQ(m_station.Send("SOUR:GPRF:GEN:SEQ:STAT?"), "0");
    // One of its three status polls had gone by: a third of the plays reached the device.
    ASSERT_EQ(m_tester.SequenceRuns(2).size(), 1u);
    EXPECT_EQ(m_tester.SequenceRuns(2)[0].packetsDelivered, 100);
}

}  // namespace
