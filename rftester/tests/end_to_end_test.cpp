// Heron against the simulated MT8870A: every export on a tester model that keeps real
// state (languages, locks, loss tables, waveform memory, sequences) and its faults. The
// tester holds Heron to account: every error it raised fails the test unless the test
// lists it with its reason, its measurements start only under the station's user lock,
// and each setting Heron sends decides what comes back.
#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <string>
#include <vector>

#include "Heron.h"
#include "sim_tester.h"
#include "sim_visa_control.h"
#include "heron_wait.h"

namespace {

// Installed through heron::SetSleepForTesting so Heron's waits return at once and tests run at
// full speed.
void NoSleep(unsigned) {}

// Waits of the lock loop's length, counted instead of slept.
std::atomic<unsigned> g_lockWaits{0};
void CountLockWaits(unsigned milliseconds)
{
    if (milliseconds == 5) ++g_lockWaits;
}

const char* const kAddress = "127.0.0.1";

// Stands between Heron and one instance of the tester and changes one command on its
// way, so that the tester meets a station that sends that one setting wrong (or not at
// all, when the replacement is empty).
class OneCommandChanged : public siminstrument::Instrument {
public:
    // The terminator "\n" is appended to the command here because writes reach OnWrite with it. A
    // non-empty replacement gets its "\n" when it is forwarded.
    OneCommandChanged(std::shared_ptr<siminstrument::Instrument> tester, std::string command, std::string replacement)
        : m_tester(std::move(tester)), m_command(std::move(command) + "\n"), m_replacement(std::move(replacement))
    {}

    // Only a write equal to the whole command, terminator included, is changed. Everything else
    // passes unchanged. A matching write is counted, then either swallowed with kDone and no
    // reply, or forwarded as the replacement.
    siminstrument::IoResult OnWrite(const std::string& message, std::vector<std::string>& replies) override
    {
        if (message != m_command) return m_tester->OnWrite(message, replies);
        ++changes;
        return m_replacement.empty() ? siminstrument::IoResult::kDone
                                     : m_tester->OnWrite(m_replacement + "\n", replies);
    }
    // Reads with nothing queued go straight to the wrapped tester, so the wrapper alters writes
    // only.
    siminstrument::IoResult OnReadWithNothingPending(std::string& reply) override
    {
        return m_tester->OnReadWithNothingPending(reply);
    }

    // How often the command met the wrapper. Tests expect exactly 1, so a command that is sent
    // twice, or never, is caught as well.
    int changes = 0;

private:
    std::shared_ptr<siminstrument::Instrument> m_tester;
    std::string m_command;
    std::string m_replacement;
};

// An error that a test makes the tester raise on purpose, and why.
struct ExpectedError {
    // The tester instance index, from 0 to kInstances-1. Connect on port p reaches instance p-1.
    unsigned instance;
    int code;
    std::string command;
    // Only printed, when the listed error never came. It plays no part in matching.
    const char* reason;
};

class EndToEnd : public ::testing::Test {
protected:
    // Both sleeps and the instrument registry are reset first, so each test begins with no
    // simulated instruments and no real waits.
    void SetUp() override
    {
        heron::SetSleepForTesting(&NoSleep);
        simvisainstruments::UnregisterAllInstruments();
    }
    // Handles are closed before the error check, so errors the tester raises while disconnecting
    // are judged too. The real sleep is restored last.
    void TearDown() override
    {
        DisconnectAll();
        ExpectNothingRaised();
        simvisainstruments::UnregisterAllInstruments();
        heron::SetSleepForTesting(nullptr);
    }

    // Walks all four slots, null ones included, which relies on a disconnect of nullptr returning
    // 0. Each slot is then cleared so no handle is closed twice.
    void DisconnectAll()
    {
        for (MT8870A_HANDLE& h : handles) {
            EXPECT_EQ(MT8870A_fnDisConnet(h), 0);
            h = nullptr;
        }
    }

    // Every error the tester raised is a mistake of Heron's, unless the test expects it;
    // and an expected one must have come.
    void ExpectNothingRaised()
    {
        // Before the first PowerOn there is no model and nothing to check.
        if (!m_model) return;
        std::vector<bool> seen(m_expected.size(), false);
        // A raised error matches a listed one by instance, code and command; its text is ignored.
        // One entry can cover several raised errors, and `seen` records that it was used.
        for (unsigned n = 0; n < simtester::Mt8870aModel::kInstances; ++n) {
            for (const simtester::RaisedError& e : m_model->RaisedErrors(n)) {
                bool listed = false;
                for (size_t i = 0; i < m_expected.size(); ++i) {
                    if (m_expected[i].instance == n && m_expected[i].code == e.code &&
                        m_expected[i].command == e.command)
                        listed = seen[i] = true;
                }
                if (!listed)
                    ADD_FAILURE() << "inst" << n << " raised " << e.code << " \"" << e.text << "\" at " << e.command;
            }
        }
        // The check also runs the other way: an expected error that never came fails the test,
        // with its reason.
        for (size_t i = 0; i < m_expected.size(); ++i)
            if (!seen[i])
                ADD_FAILURE() << "inst" << m_expected[i].instance << " never raised " << m_expected[i].code << " at "
                              << m_expected[i].command << " (" << m_expected[i].reason << ")";
        // Cleared so that the next PowerOn in a loop starts its case with an empty list.
        m_expected.clear();
    }

    // A tester box with `settings`, its four LAN instances on 127.0.0.1; `m_changed`, when
    // given, sits in front of instance 0 and changes one command.
    void PowerOn(const simtester::TesterSettings& settings = simtester::TesterSettings(),
                 const std::string& command = std::string(), const std::string& replacement = std::string())
    {
        // The previous model's errors are judged here against the previous case's expectations.
        // This is why tests add to m_expected only after calling PowerOn.
        DisconnectAll();
        ExpectNothingRaised();
        // Replacing the model drops the old tester state with it: its locks, loss tables, loaded
        // waveforms and sequence runs.
        m_model = std::make_unique<simtester::Mt8870aModel>(settings);
        // Reset so that a case without a command leaves m_changed null; the tests check it with
        // `if (m_changed)`.
        m_changed.reset();
        for (unsigned n = 0; n < simtester::Mt8870aModel::kInstances; ++n) {
            std::shared_ptr<siminstrument::Instrument> instance = m_model->Instance(n);
            // Only instance 0 can be wrapped, so tests that change a command connect on port 1.
            if (n == 0 && !command.empty())
                instance = m_changed = std::make_shared<OneCommandChanged>(instance, command, replacement);
            // The wrapper, when present, is registered under instance 0's resource name, so Heron
            // talks to it instead of the model directly.
            simvisainstruments::RegisterInstrument("TCPIP0::127.0.0.1::inst" + std::to_string(n) + "::INSTR", instance);
        }
    }

    // The handle is stored in slot port-1 so DisconnectAll closes it. A mismatching result or a
    // null handle is reported without stopping the test.
    MT8870A_HANDLE Connect(int port, bool shared, int expectedResult = 0)
    {
        MT8870A_HANDLE h = nullptr;
        EXPECT_EQ(MT8870A_fnConnet(kAddress, port, shared, &h), expectedResult);
        EXPECT_NE(h, nullptr);
        handles[port - 1] = h;
        return h;
    }

    // Fixed packet analysis of the device's DH5 packets (type 2) of 339 bytes of PRBS9
    // (pattern 2), as the tester's default device sends them.
    int BtPower(MT8870A_HANDLE h, double* r, CString* failure, float loss = 0, int mode = 0, int pattern = 2)
    {
        // The packet is sent at 2402 MHz from address "001122334455". Results land in r[0], r[1]
        // and r[2] in that order; the tests read r[0] as the power.
        return MT8870A_BT_fnTxMeasurePower(h, mode, 0, 2402, 0, 2, 0, 339, pattern, "001122334455", loss, &r[0], &r[1],
                                           &r[2], failure);
    }

    struct WlanResults {
        double power = 0, evmB = 0, evmA = 0, spectrum = 0;
    };
    int WlanAll(MT8870A_HANDLE h, int standard, double frequency, WlanResults& r, CString* failure,
                bool fullPacketEstimation = false)
    {
        // Results come back in the order power, evmB, evmA, spectrum; fullPacketEstimation is
        // passed through. Instance 0 is the one used with port 1.
        return MT8870A_WLAN_fnTxMeasureAll(h, standard, frequency, 0, true, true, false, true, &r.power, &r.evmB,
                                           &r.evmA, &r.spectrum, failure, fullPacketEstimation, false);
    }

    // The simulated tester box; its instances are shared with the VISA registry.
    std::unique_ptr<simtester::Mt8870aModel> m_model;
    // The same wrapper object that was registered for instance 0, kept so tests can read its
    // change count.
    std::shared_ptr<OneCommandChanged> m_changed;
    std::vector<ExpectedError> m_expected;
    // One slot per port, indexed port-1. Each starts null.
    MT8870A_HANDLE handles[4] = {};
};

// Besides the tester state, this checks that opening instance 1 set its VISA timeout once, to
// 10000 ms. A lock mask of 0 shows the connect's own lock was released.
TEST_F(EndToEnd, SharedConnectLeavesTheTesterCalibratedInSemaphoreModeWithoutLocks)
{
    PowerOn();
    Connect(2, true);
    // Every read and write of the station may wait 10 s for the tester.
    EXPECT_EQ(visa::OpenSessionTimeouts("TCPIP0::127.0.0.1::inst1::INSTR"), std::vector<ViUInt32>{10000});
    EXPECT_EQ(m_model->RfMode(), "RFSEMAPHORE");
    EXPECT_GE(m_model->BandCalibrations(), 1u);
    EXPECT_EQ(m_model->LockMask(1), 0u);
    EXPECT_EQ(m_model->Language(1), "SCPI");
}

TEST_F(EndToEnd, UnsharedConnectUsesNormalRfMode)
{
    PowerOn();
    Connect(1, false);
    EXPECT_EQ(m_model->RfMode(), "NORMAL");
}

// A delivered count of 20, equal to the packets asked for, shows the generator reached the device
// on port 3 through instance 0.
TEST_F(EndToEnd, UnsharedStationRoutesAnalyserAndGeneratorToItsPort)
{
    // One station alone on the tester, its device on port 3; it reaches the tester as
    // instance 0 whatever its port.
    simtester::TesterSettings settings;
    settings.devicePorts = {3};
    PowerOn(settings);
    MT8870A_HANDLE h = Connect(3, false);
    double r[3] = {};
    CString failure;
    ASSERT_EQ(BtPower(h, r, &failure), 0) << failure.GetString();
    EXPECT_NEAR(r[0], 4.25, 0.01);
    ASSERT_EQ(MT8870A_BT_fnRxMeasure(h, 0, 2402, 0, "BT_DH1_PRBS9", 20, -70, &failure), 0) << failure.GetString();
    ASSERT_EQ(m_model->SequenceRuns(0).size(), 1u);
    EXPECT_EQ(m_model->SequenceRuns(0)[0].packetsDelivered, 20);
}

// The loss of 1.5 dB given to Heron matches the cable, so the power reads 4.25. On success the
// failure text is left exactly as passed in. One loss-table entry is written at 2402 MHz with
// loss[2] set to the given 1.5. The lock is released after the measurement.
TEST_F(EndToEnd, BluetoothPowerReadsTheTransmittersPowerAndWritesTheLossTable)
{
    simtester::TesterSettings settings;
    settings.signal.cableLossDb = 1.5;
    PowerOn(settings);
    MT8870A_HANDLE h = Connect(1, true);
    double r[3] = {};
    CString failure = "untouched";
    ASSERT_EQ(BtPower(h, r, &failure, 1.5f), 0);
    EXPECT_NEAR(r[0], 4.25, 0.01);
    EXPECT_NEAR(r[1], 5.10, 0.01);
    EXPECT_NEAR(r[2], -0.75, 0.01);
    EXPECT_EQ(failure, "untouched");
    ASSERT_EQ(m_model->LossTable(0).size(), 1u);
    EXPECT_DOUBLE_EQ(m_model->LossTable(0)[0].frequencyHz, 2402e6);
    EXPECT_DOUBLE_EQ(m_model->LossTable(0)[0].loss[2], 1.5);
    EXPECT_EQ(m_model->LockMask(0), 0u);
}

// Port 3 uses instance 2, whose capture must report no fault while the offset reads 1250.
TEST_F(EndToEnd, CwOffsetIsTheCarriersDistanceFromTheSetFrequency)
{
    simtester::TesterSettings settings;
    settings.signal.carrierMHz = 2441;
    PowerOn(settings);
    MT8870A_HANDLE h = Connect(3, true);
    float offset = 0;
    CString failure;
    ASSERT_EQ(MT8870A_BT_fnMeasureOffset(h, 0, 0, 2402, 0, 2, 0, 339, 2, "001122334455", 0, -10, 2441, &offset,
                                         &failure),
              0);
    EXPECT_NEAR(offset, 1250.0, 0.01);
    EXPECT_EQ(m_model->CaptureFault(2), "");
}

TEST_F(EndToEnd, WlanMeasuresEveryStandard)
{
    // DSSS EVM: field 9 in dB, field 7 in percent; OFDM EVM: field 7 in dB, field 13 in
    // percent. Full-packet channel estimation gains 0.5 dB; only 802.11n is judged
    // against the 802.11n mask that Heron sets.
    struct StandardCase {
        int standard;
        double frequency;
        const char* packet;
        bool fullPacketEstimation;
        double evmA, evmB, spectrum;
    };
    // The figures follow the comment above. At 5180 with full-packet estimation, evmA gains 0.5
    // dB, going from -30.20 to -30.70, and evmB drops from 3.09 to 2.92. Only the 802.11n row at
    // 2462, judged against Heron's 802.11n mask, reads -35.40 instead of -40.40 for the spectrum.
    const StandardCase cases[] = {
        {0, 2412, "WLB", false, -30.20, 3.09, -40.40}, {1, 2437, "WLG", false, -30.20, 3.09, -40.40},
        {1, 5200, "WLA", false, -30.20, 3.09, -40.40}, {2, 2462, "WLN", false, -30.20, 3.09, -35.40},
        {2, 5180, "WLN", true, -30.70, 2.92, -40.40},  {3, 5500, "WLAC", false, -30.20, 3.09, -40.40},
    };
    for (const StandardCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.standard) + " at " + std::to_string(c.frequency));
        simtester::TesterSettings settings;
        settings.signal.carrierMHz = c.frequency;
        settings.signal.wlanPacket = c.packet;
        PowerOn(settings);
        MT8870A_HANDLE h = Connect(1, true);
        WlanResults r;
        CString failure;
        ASSERT_EQ(WlanAll(h, c.standard, c.frequency, r, &failure, c.fullPacketEstimation), 0) << failure.GetString();
        EXPECT_NEAR(r.power, 15.5, 0.01);
        EXPECT_NEAR(r.evmA, c.evmA, 0.01);
        EXPECT_NEAR(r.evmB, c.evmB, 0.01);
        EXPECT_NEAR(r.spectrum, c.spectrum, 0.01);
    }
}

// Asking for 802.11b (standard 0) while the device sends a WLG packet fails the measure step.
// Instance 0 records no DSSS packet in the capture.
TEST_F(EndToEnd, WlanPacketOfAnotherStandardFailsTheMeasurement)
{
    simtester::TesterSettings settings;
    settings.signal.carrierMHz = 2412;
    settings.signal.wlanPacket = "WLG";
    PowerOn(settings);
    MT8870A_HANDLE h = Connect(1, false);
    WlanResults r;
    CString failure;
    EXPECT_EQ(WlanAll(h, 0, 2412, r, &failure), 1);
    EXPECT_EQ(failure, "MT8870A VSA Measure Fail");
    EXPECT_EQ(m_model->CaptureFault(0), "no DSSS packet in the capture");
}

TEST_F(EndToEnd, ValuesOutsideTheTablesRaiseOnlyTheErrorsOfTheirEmptyCommands)
{
    simtester::TesterSettings settings;
    PowerOn(settings);
    MT8870A_HANDLE h = Connect(1, true);
    double r[3] = {};
    CString failure;
    // Automatic detection needs none of the pattern's texts to find the packets.
    m_expected.push_back({0, -109, "CONF:SRW:BT:MODE", "pattern 3 has no mode text: the mode command goes out empty"});
    // Mode 1 with pattern 3 still measures 4.25, so the tester's -109 error on the empty mode
    // command does not fail the call.
    ASSERT_EQ(BtPower(h, r, &failure, 0, 1, 3), 0) << failure.GetString();
    EXPECT_NEAR(r[0], 4.25, 0.01);
    // Mode 2 appends no segment, so there is nothing to level or measure.
    m_expected.push_back({0, -221, "INIT:SRW:ALEV", "mode 2 sends no segment-application command"});
    EXPECT_EQ(BtPower(h, r, &failure, 0, 2, 2), 1);
    EXPECT_EQ(failure, "MT8870A VSA Measure Fail");
}

// Port 2 is instance 1, so the runs are read from instance 1 and the generator output is PORT2.
// The device waveform is the second pattern of the sequence, repeated 500 times.
TEST_F(EndToEnd, ReceiverTestLoadsTheWaveformsOnceAndPlaysTheSequenceIntoTheDevice)
{
    simtester::TesterSettings settings;
    settings.signal.cableLossDb = 2.0;
    PowerOn(settings);
    MT8870A_HANDLE h = Connect(2, true);
    CString failure;
    ASSERT_EQ(MT8870A_BT_fnRxMeasure(h, 0, 2402, 2.0, "BT_DH1_PRBS9", 500, -70, &failure), 0) << failure.GetString();
    EXPECT_TRUE(m_model->WaveformLoaded("BT_DH1_PRBS9"));
    EXPECT_TRUE(m_model->WaveformLoaded("ZERO_200000000Hz_100000p"));
    const std::vector<simtester::SequenceRun> runs = m_model->SequenceRuns(1);
    ASSERT_EQ(runs.size(), 1u);
    const simtester::SequenceRun& run = runs[0];
    EXPECT_EQ(run.output, "PORT2");
    EXPECT_DOUBLE_EQ(run.frequencyHz, 2402e6);
    ASSERT_GE(run.patterns.size(), 2u);
    EXPECT_EQ(run.patterns[1], (std::pair<std::string, long>{"BT_DH1_PRBS9", 500}));
    // The zero waveform's gaps carry nothing; the loss table makes up for the cable.
    EXPECT_EQ(run.packetsDelivered, 500);
    EXPECT_DOUBLE_EQ(run.levelAtDeviceDbm, -70);
    EXPECT_EQ(m_model->LockMask(1), 0u);

    // Only the model's settings change; the connection stays open, so the WLAN receiver test adds
    // a second run to instance 1.
    settings.signal.carrierMHz = 5180;
    m_model->SetSettings(settings);
    ASSERT_EQ(MT8870A_WLAN_fnRxMeasure(h, 0, 5180, 2.0, "WLAN_OFDM_54M", 100, -65, &failure), 0);
    ASSERT_EQ(m_model->SequenceRuns(1).size(), 2u);
    EXPECT_EQ(m_model->SequenceRuns(1)[1].packetsDelivered, 100);
}

// Each setting Heron sends matters to the tester: with that one command changed or left
// out, the measurement fails, reads invalid (999) or reads another value.
constexpr double kFails = -1;

TEST_F(EndToEnd, EachSettingOfTheBluetoothPowerMeasurementShapesItsResult)
{
    struct Change {
        const char* command;
        const char* replacement;
        double power;  // result 1, or kFails
        const char* captureFault;
    };
    const char* const kLoss = "CALC:EXTL:TABL:VAL 2402.000000MHz,1.50,1.50,1.50";
    // Each row gives the command to change, its replacement ("" drops it), the expected power or
    // kFails, and instance 0's capture fault ("" for none). The loss row sends 0.50 dB instead of
    // 1.50, so the power reads 1.0 dB lower: 3.25 instead of 4.25. The last row changes nothing,
    // so no wrapper is made and the count check is skipped.
    const Change changes[] = {
        {"ROUT:PORT:CONN:DIR PORT1,PORT2", "ROUT:PORT:CONN:DIR PORT2,PORT3", kFails, "no trigger: no signal at PORT2"},
        {"CONF:SRW:FREQ 2402.000000MHZ", "CONF:SRW:FREQ 2404.000000MHZ", kFails,
         "no trigger: no signal at the tuned frequency"},
        {"CONF:SRW:TLEV -20", "CONF:SRW:TLEV 10", kFails, "no trigger: the signal stays below the trigger level"},
        {"CONF:SRW:TRIG LEVEL", "", 999, "a free-running capture is not aligned to packets"},
        {"CONF:SRW:TDEL -1E-05", "", 999, "the trigger delay misses the start of the packet"},
        {"CONF:SRW:CAPT:MODE PACKET", "", 999, "capture is not in packet mode"},
        {"CONF:SRW:TTIM 1", "", 999, "the capture time is too short for the packets asked for"},
        {"CONF:SRW:BT:ADDR '001122334455'", "CONF:SRW:BT:ADDR '001122334456'", 999, "no packet from the set address"},
        {"CONF:SRW:BT:PACK DH5", "CONF:SRW:BT:PACK DH3", 999, "no packet of the set type"},
        {"CONF:SRW:BT:PLEN 339", "CONF:SRW:BT:PLEN 27", 999, "no packet of the set length"},
        {"CONF:SRW:BT:PAYL PRBS9", "CONF:SRW:BT:PAYL 10101010", 999, "no packet with the set payload"},
        {"SOUR:GPRF:GEN:STAT OFF", "SOUR:GPRF:GEN:STAT ON", 999, "the generator is on at the analysed port"},
        {"CONF:SRW:SEL:BT:POW ON", "", 999, ""},
        {kLoss, "CALC:EXTL:TABL:VAL 2402.000000MHz,0.50,0.50,0.50", 3.25, ""},
        {"SYST:USER:LOCK? 5", "SYST:USER:LOCK? 4", kFails, ""},
        {"", "", 4.25, ""},  // nothing changed
    };
    simtester::TesterSettings settings;
    settings.signal.cableLossDb = 1.5;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.command);
        PowerOn(settings, c.command, c.replacement);
        // A changed lock query makes the tester raise -221 at INIT:SRW:ALEV. That error must be
        // listed, or TearDown or the next PowerOn fails the test.
        if (std::string(c.command).rfind("SYST:USER:LOCK?", 0) == 0)
            m_expected.push_back({0, -221, "INIT:SRW:ALEV", "the lock taken leaves out the analyser"});
        MT8870A_HANDLE h = Connect(1, true);
        double r[3] = {};
        CString failure;
        // The loss of 1.5 matches the cable's 1.5 dB, so an unchanged run reads 4.25.
        const int result = BtPower(h, r, &failure, 1.5f);
        if (c.power == kFails) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(failure, "MT8870A VSA Measure Fail");
        } else {
            EXPECT_EQ(result, 0) << failure.GetString();
            EXPECT_NEAR(r[0], c.power, 0.01);
        }
        // Checked on successful rows too: a 999 reading must come with the reason the tester
        // gives.
        EXPECT_EQ(m_model->CaptureFault(0), c.captureFault);
        if (m_changed) {
            EXPECT_EQ(m_changed->changes, 1);
        }
    }
}

TEST_F(EndToEnd, EachStandardSettingOfTheWlanMeasurementShapesItsResult)
{
    struct Change {
        int standard;
        double frequency;
        const char* packet;
        const char* command;
        const char* replacement;
        double evmA;  // or kFails
        double spectrum;
    };
    const Change changes[] = {
        {0, 2412, "WLB", "CONF:SRW:PACK 2", "CONF:SRW:PACK 10", kFails, 0},
        {0, 2412, "WLB", "CONF:SRW:SEGM:APP AUTODSSS", "CONF:SRW:SEGM:APP AUTOOFDM", kFails, 0},
        {0, 2412, "WLB", "CONF:SRW:WLB:FTYP GAUSSIAN", "", -27.20, -40.40},
        {2, 5180, "WLN", "CONF:SRW:OFDM:CEST FULLPACKET", "CONF:SRW:OFDM:CEST LTSEQUENCE", -30.20, -40.40},
        {2, 2462, "WLN",
         "CONFigure:SRWireless:WLN:SMASk:ULIMit "
         "-45.00,-28.00,-20.00,-20.00,-28.00,-45.00,-45.00,-28.00,-20.00,-20.00,-28.00,-45.00",
         "", -30.20, -40.40},
        {1, 5200, "WLA", "SYST:USER:LOCK? 9", "SYST:USER:LOCK? 1", kFails, 0},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.command);
        simtester::TesterSettings settings;
        settings.signal.carrierMHz = c.frequency;
        settings.signal.wlanPacket = c.packet;
        PowerOn(settings, c.command, c.replacement);
        // As in the Bluetooth table, a changed lock query makes the tester raise -221 at
        // INIT:SRW:ALEV, which must be listed.
        if (std::string(c.command).rfind("SYST:USER:LOCK?", 0) == 0)
            m_expected.push_back({0, -221, "INIT:SRW:ALEV", "the lock taken leaves out the 5 GHz band"});
        MT8870A_HANDLE h = Connect(1, true);
        WlanResults r;
        CString failure;
        const int result = WlanAll(h, c.standard, c.frequency, r, &failure, true);
        if (c.evmA == kFails) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(failure, "MT8870A VSA Measure Fail");
        } else {
            ASSERT_EQ(result, 0) << failure.GetString();
            EXPECT_NEAR(r.evmA, c.evmA, 0.01);
            EXPECT_NEAR(r.spectrum, c.spectrum, 0.01);
        }
        EXPECT_EQ(m_changed->changes, 1);
    }
}

TEST_F(EndToEnd, EachGeneratorSettingOfTheReceiverTestShapesWhatTheDeviceReceives)
{
    constexpr long kNoRun = -1;
    struct Change {
        const char* command;
        const char* replacement;
        long delivered;  // or kNoRun
        double levelAtDevice;
        const char* raised;  // the tester's reason, or null
    };
    // Each row gives the change, the packets delivered (kNoRun when no sequence ran), the level at
    // the device, and the tester's reason for a -221 at SOUR:GPRF:GEN:SEQ:EXEC (null when none is
    // raised). Wrong port or frequency delivers 0 packets at -70. A level of -80 delivers all 500
    // at -80, and 50 repetitions deliver 50.
    const Change changes[] = {
        {"SOUR:GPRF:GEN:SEQ:RX:OUTP:STAT 1,2,PORT1", "SOUR:GPRF:GEN:SEQ:RX:OUTP:STAT 1,2,PORT2", 0, -70, nullptr},
        {"SOUR:GPRF:GEN:SEQ:RX:FREQ 1,2,2402.000000MHZ", "SOUR:GPRF:GEN:SEQ:RX:FREQ 1,2,2410.000000MHZ", 0, -70,
         nullptr},
        {"SOUR:GPRF:GEN:SEQ:RX:LEV 1,1,-70.00DBM", "SOUR:GPRF:GEN:SEQ:RX:LEV 1,1,-80.00DBM", 500, -80, nullptr},
        {"SOUR:GPRF:GEN:SEQ:WAV:IREP 1,2,500", "SOUR:GPRF:GEN:SEQ:WAV:IREP 1,2,50", 50, -70, nullptr},
        {"SOUR:GPRF:GEN:STAT 1", "SOUR:GPRF:GEN:STAT 0", kNoRun, 0, "the generator is off"},
        {"SOUR:GPRF:GEN:MODE SEQUENCE", "", kNoRun, 0, "the generator is not in sequence mode"},
        {"SYST:USER:LOCK? 6", "SYST:USER:LOCK? 4", kNoRun, 0, "the lock taken leaves out the generator"},
        {"", "", 500, -70, nullptr},  // nothing changed
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.command);
        PowerOn(simtester::TesterSettings(), c.command, c.replacement);
        // Heron cannot tell: a sequence that never started reads as one that ended.
        if (c.raised) m_expected.push_back({0, -221, "SOUR:GPRF:GEN:SEQ:EXEC", c.raised});
        MT8870A_HANDLE h = Connect(1, true);
        CString failure;
        ASSERT_EQ(MT8870A_BT_fnRxMeasure(h, 0, 2402, 0, "BT_DH1_PRBS9", 500, -70, &failure), 0) << failure.GetString();
        // Port 1 uses instance 0, whose runs record what the device received.
        const std::vector<simtester::SequenceRun> runs = m_model->SequenceRuns(0);
        if (c.delivered == kNoRun) {
            EXPECT_TRUE(runs.empty());
        } else {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].packetsDelivered, c.delivered);
            EXPECT_DOUBLE_EQ(runs[0].levelAtDeviceDbm, c.levelAtDevice);
        }
        if (m_changed) {
            EXPECT_EQ(m_changed->changes, 1);
        }
    }
}

// An unknown waveform fails the generator set-up with "MT8870A VSG Config Fail", and the lock
// taken for it is released again.
TEST_F(EndToEnd, ReceiverTestWithAWaveformTheTesterLacksFailsItsSetUp)
{
    PowerOn();
    MT8870A_HANDLE h = Connect(1, true);
    CString failure;
    EXPECT_EQ(MT8870A_BT_fnRxMeasure(h, 0, 2402, 0, "NO_SUCH_FILE", 10, -70, &failure), 1);
    EXPECT_EQ(failure, "MT8870A VSG Config Fail");
    EXPECT_EQ(m_model->LockMask(0), 0u);
}

// Stations on ports 1 and 2 take turns on one box; afterwards neither instance holds a lock.
TEST_F(EndToEnd, TwoStationsShareOneTester)
{
    PowerOn();
    MT8870A_HANDLE a = Connect(1, true);
    MT8870A_HANDLE b = Connect(2, true);
    double r[3] = {};
    CString failure;
    EXPECT_EQ(BtPower(a, r, &failure), 0);
    EXPECT_EQ(BtPower(b, r, &failure), 0);
    EXPECT_EQ(MT8870A_BT_fnRxMeasure(a, 0, 2402, 0, "BT_DH1_PRBS9", 5, -70, &failure), 0);
    EXPECT_EQ(m_model->LockMask(0) | m_model->LockMask(1), 0u);
}

TEST_F(EndToEnd, TesterFaultsReachTheCallerAsFailures)
{
    struct FaultCase {
        const char* faults;
        int connect;
        int power;
        const char* text;
    };
    // Each row gives the fault settings, the connect result, the power result and the failure
    // text. An error310 fault fails the connect yet leaves a link that measures. A nan fault still
    // returns 0.
    const FaultCase cases[] = {
        {"error310", 1, 0, ""},  // a failed set-up leaves a usable link
        {"refuse_locks", 0, 1, "MT8870A VSA Measure Fail"},
        {"stuck_alev", 0, 1, "MT8870A VSA Measure Fail"},
        {"stuck_meas", 0, 1, "MT8870A VSA Measure Fail"},
        {"bandcal_failures=5", 0, 0, ""},
        {"nan=FETC:SRW:SUMM:BT:POW:3", 0, 0, ""},
        {"drop_at=40", 0, 1, "MT8870A VSA Config Fail"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.faults);
        simtester::TesterSettings settings;
        ASSERT_TRUE(simtester::ParseFaultSettings(c.faults, settings.faults));
        PowerOn(settings);
        MT8870A_HANDLE h = Connect(1, true, c.connect);
        // Starting at -1 shows that the 999 at r[1] was written by the call.
        double r[3] = {-1, -1, -1};
        CString failure;
        EXPECT_EQ(BtPower(h, r, &failure), c.power);
        EXPECT_EQ(failure, c.text);
        if (std::string(c.faults).rfind("nan=", 0) == 0) {
            EXPECT_DOUBLE_EQ(r[1], 999);
        }
        EXPECT_EQ(MT8870A_fnDisConnet(h), 0);
        // The handle is disconnected on the line above, so its slot is cleared to keep
        // DisconnectAll from closing it again.
        handles[0] = nullptr;
    }
}

// What ended a measurement reaches the caller beside its result: the kind of fault, and
// the tester's error queue that says why, which the call reads and clears.
TEST_F(EndToEnd, TheLastFaultTellsWhatEndedTheMeasurementAndWhy)
{
    struct FaultCase {
        const char* name;
        const char* faults;
        int holderPort;  // a station on this port holds lock 5; 0 none
        int fault;
        const char* testerErrors;
    };
    // holderPort makes another instance hold lock 5, as a station would that died holding it. The
    // error text then names that port.
    const FaultCase cases[] = {
        {"measured", "", 0, MT8870A_FAULT_NONE, ""},
        {"held by port 3", "", 3, MT8870A_FAULT_LOCK_REFUSED, "-221,\"Settings conflict; user lock held by port 3\""},
        {"refused", "refuse_locks", 0, MT8870A_FAULT_LOCK_REFUSED, "-221,\"Settings conflict; user lock refused\""},
        {"never finished", "stuck_meas", 0, MT8870A_FAULT_NOT_FINISHED, "0,\"No error\""},
        {"link dropped", "drop_at=40", 0, MT8870A_FAULT_LINK_CLOSED, ""},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        simtester::TesterSettings settings;
        ASSERT_TRUE(simtester::ParseFaultSettings(c.faults, settings.faults));
        PowerOn(settings);
        MT8870A_HANDLE h = Connect(1, true);
        if (c.holderPort > 0) {
            // A station on that port that died holding its lock.
            std::vector<std::string> replies;
            // Written straight to that instance, bypassing Heron, so no handle owns the lock.
            m_model->Instance(static_cast<unsigned>(c.holderPort - 1))->OnWrite("SYST:USER:LOCK? 5\n", replies);
            ASSERT_EQ(m_model->LockMask(static_cast<unsigned>(c.holderPort - 1)), 5u);
        }
        double r[3] = {};
        CString failure;
        EXPECT_EQ(BtPower(h, r, &failure), c.fault == MT8870A_FAULT_NONE ? 0 : 1);
        // Preset so that both outputs have to be written by the call.
        int fault = -1;
        CString errors = "stale";
        EXPECT_EQ(MT8870A_fnLastFault(h, &fault, &errors), 0);
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(std::string(errors.GetString()), c.testerErrors);
        if (c.fault == MT8870A_FAULT_LOCK_REFUSED) {
            // Read and cleared: the queue tells it once.
            EXPECT_EQ(MT8870A_fnLastFault(h, &fault, &errors), 0);
            EXPECT_EQ(std::string(errors.GetString()), "0,\"No error\"");
            // The next measurement that gets its lock clears the fault.
            settings.faults.refuseLocks = false;
            m_model->SetSettings(settings);
            std::vector<std::string> replies;
            if (c.holderPort > 0)
                m_model->Instance(static_cast<unsigned>(c.holderPort - 1))->OnWrite("SYST:USER:UNL 5\n", replies);
            EXPECT_EQ(BtPower(h, r, &failure), 0);
            EXPECT_EQ(MT8870A_fnLastFault(h, &fault, &errors), 0);
            EXPECT_EQ(fault, MT8870A_FAULT_NONE);
        }
        DisconnectAll();
    }
    int fault = 0;
    CString errors;
    // A null handle returns 1.
    EXPECT_EQ(MT8870A_fnLastFault(nullptr, &fault, &errors), 1);
}

// The identity is the tester's own *IDN? reply, without its terminator, on the port's
// instance; a null argument writes nothing.
TEST_F(EndToEnd, IdentityIsTheTestersIdnReply)
{
    PowerOn();
    MT8870A_HANDLE h = Connect(2, true);
    std::vector<std::string> replies;
    // The expected identity is asked of instance 1 directly, since port 2 uses that instance. Its
    // trailing "\n" and "\r" are stripped.
    m_model->Instance(1)->OnWrite("*IDN?\n", replies);
    ASSERT_EQ(replies.size(), 1u);
    std::string expected = replies[0];
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    ASSERT_FALSE(expected.empty());

    CString identity = "stale";
    EXPECT_EQ(MT8870A_fnIdentity(h, &identity), 0);
    EXPECT_EQ(std::string(identity.GetString()), expected);
    // A null output returns 1; a null handle returns 1 and leaves the output untouched.
    EXPECT_EQ(MT8870A_fnIdentity(h, nullptr), 1);
    CString untouched = "untouched";
    EXPECT_EQ(MT8870A_fnIdentity(nullptr, &untouched), 1);
    EXPECT_EQ(std::string(untouched.GetString()), "untouched");
}

// The lock wait given at the connect bounds every lock request of the handle, the
// connect's own included; without it the request is asked 4999 times.
TEST_F(EndToEnd, TheConnectsLockWaitBoundsEveryLockRequest)
{
    simtester::TesterSettings settings;
    settings.faults.refuseLocks = true;
    struct WaitCase {
        int lockWaitMs;
        bool bounded;
    };
    // A wait of 0 bounds the requests; negative values give no bound.
    const WaitCase cases[] = {{0, true}, {-1, false}, {-7, false}};
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.lockWaitMs);
        PowerOn(settings);
        // The counting sleep is installed only after PowerOn and before the connect, so every 5 ms
        // wait of the connect and the measurement is counted.
        heron::SetSleepForTesting(&CountLockWaits);
        g_lockWaits = 0;
        MT8870A_HANDLE h = nullptr;
        // With locks refused the connect still returns 0, as a refused lock does not stop the
        // set-up. The measurement afterwards fails.
        EXPECT_EQ(MT8870A_fnConnetLockWait(kAddress, 1, true, c.lockWaitMs, &h), 0);
        handles[0] = h;
        const unsigned atConnect = g_lockWaits;
        double r[3] = {};
        CString failure;
        EXPECT_EQ(BtPower(h, r, &failure), 1);
        EXPECT_EQ(failure, "MT8870A VSA Measure Fail");
        // A bound of 0 asks once; without a bound each of the 4999 refusals is waited out.
        EXPECT_EQ(atConnect, c.bounded ? 0u : 4999u);
        EXPECT_EQ(g_lockWaits - atConnect, c.bounded ? 0u : 4999u);
        // NoSleep is restored before disconnecting, so the next case starts its count from a clean
        // state.
        heron::SetSleepForTesting(&NoSleep);
        DisconnectAll();
    }
}

}  // namespace
