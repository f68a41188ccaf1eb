// Heron against the simulated MT8870A: every export on a tester model that keeps real
// state (languages, locks, loss tables, waveform memory, sequences) and its faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Heron.h"
#include "sim_tester.h"
#include "sim_visa_control.h"
#include "heron_wait.h"

namespace {

void NoSleep(unsigned) {}

const char* const kAddress = "127.0.0.1";

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        heron::SetSleepForTesting(&NoSleep);
        simvisa::UnregisterAllInstruments();
    }
    void TearDown() override
    {
        for (MT8870A_HANDLE& h : handles) {
            EXPECT_EQ(MT8870A_fnDisConnet(h), 0);
            h = nullptr;
        }
        simvisa::UnregisterAllInstruments();
        heron::SetSleepForTesting(nullptr);
    }

    // A tester box with `settings`, its four LAN instances on 127.0.0.1.
    void PowerOn(const simtester::TesterSettings& settings = simtester::TesterSettings())
    {
        model = std::make_unique<simtester::Mt8870aModel>(settings);
        for (unsigned n = 0; n < simtester::Mt8870aModel::kInstances; ++n)
            simvisa::RegisterInstrument("TCPIP0::127.0.0.1::inst" + std::to_string(n) + "::INSTR", model->Instance(n));
    }

    MT8870A_HANDLE Connect(int port, bool shared, int expected = 0)
    {
        MT8870A_HANDLE h = nullptr;
        EXPECT_EQ(MT8870A_fnConnet(kAddress, port, shared, &h), expected);
        EXPECT_NE(h, nullptr);
        handles[port - 1] = h;
        return h;
    }

    int BtPower(MT8870A_HANDLE h, double* r, CString* failure, float loss = 0)
    {
        return MT8870A_BT_fnTxMeasurePower(h, 0, 0, 2402, 0, 2, 0, 339, 2, "001122334455", loss, &r[0], &r[1], &r[2],
                                           failure);
    }

    std::unique_ptr<simtester::Mt8870aModel> model;
    MT8870A_HANDLE handles[4] = {};
};

TEST_F(EndToEndTest, SharedConnectLeavesTheTesterCalibratedInSemaphoreModeWithoutLocks)
{
    PowerOn();
    Connect(2, true);
    EXPECT_EQ(model->RfMode(), "RFSEMAPHORE");
    EXPECT_GE(model->BandCalibrations(), 1u);
    EXPECT_EQ(model->LockMask(1), 0u);
    EXPECT_EQ(model->Language(1), "SCPI");
}

TEST_F(EndToEndTest, UnsharedConnectUsesNormalRfMode)
{
    PowerOn();
    Connect(1, false);
    EXPECT_EQ(model->RfMode(), "NORMAL");
}

TEST_F(EndToEndTest, BluetoothPowerReadsTheTransmittersPowerAndWritesTheLossTable)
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
    ASSERT_EQ(model->LossTable(0).size(), 1u);
    EXPECT_DOUBLE_EQ(model->LossTable(0)[0].frequencyHz, 2402e6);
    EXPECT_DOUBLE_EQ(model->LossTable(0)[0].loss[2], 1.5);
    EXPECT_EQ(model->LockMask(0), 0u);
}

TEST_F(EndToEndTest, CwOffsetIsTheCarriersDistanceFromTheSetFrequency)
{
    PowerOn();
    MT8870A_HANDLE h = Connect(3, true);
    float offset = 0;
    CString failure;
    ASSERT_EQ(MT8870A_BT_fnMeasureOffset(h, 0, 0, 2402, 0, 2, 0, 339, 2, "001122334455", 0, -10, 2441, &offset,
                                         &failure),
              0);
    EXPECT_NEAR(offset, 1250.0, 0.01);
}

TEST_F(EndToEndTest, WlanMeasuresEveryStandard)
{
    struct StandardCase {
        int standard;
        double frequency;
        double evmA, evmB;
    };
    const StandardCase cases[] = {
        {0, 2412, -30.20, 3.09}, {1, 2437, -30.20, 3.09}, {1, 5200, -30.20, 3.09},
        {2, 2462, -30.20, 3.09}, {2, 5180, -30.20, 3.09},
    };
    PowerOn();
    MT8870A_HANDLE h = Connect(1, true);
    for (const StandardCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.standard) + " at " + std::to_string(c.frequency));
        double power = 0, evmB = 0, evmA = 0, spectrum = 0;
        CString failure;
        ASSERT_EQ(MT8870A_WLAN_fnTxMeasureAll(h, c.standard, c.frequency, 0, true, true, false, true, &power, &evmB,
                                              &evmA, &spectrum, &failure, false, false),
                  0)
            << failure.GetString();
        EXPECT_NEAR(power, 15.5, 0.01);
        EXPECT_NEAR(evmA, c.evmA, 0.01);
        EXPECT_NEAR(evmB, c.evmB, 0.01);
        EXPECT_NEAR(spectrum, -35.4, 0.01);
    }
}

TEST_F(EndToEndTest, WlanPacketOfAnotherStandardFailsTheMeasurement)
{
    simtester::TesterSettings settings;
    settings.signal.packetIdentity = "WLG";
    PowerOn(settings);
    MT8870A_HANDLE h = Connect(1, false);
    double power = 0, evmB = 0, evmA = 0, spectrum = 0;
    CString failure;
    EXPECT_EQ(MT8870A_WLAN_fnTxMeasureAll(h, 0, 2412, 0, true, true, false, true, &power, &evmB, &evmA, &spectrum,
                                          &failure, false, false),
              1);
    EXPECT_EQ(failure, "MT8870A VSA Measure Fail");
}

TEST_F(EndToEndTest, ReceiverTestLoadsTheWaveformsOnceAndPlaysTheSequence)
{
    PowerOn();
    MT8870A_HANDLE h = Connect(2, true);
    CString failure;
    ASSERT_EQ(MT8870A_BT_fnRxMeasure(h, 0, 2402, 0, "BT_DH1_PRBS9", 500, -70, &failure), 0) << failure.GetString();
    EXPECT_TRUE(model->WaveformLoaded("BT_DH1_PRBS9"));
    EXPECT_TRUE(model->WaveformLoaded("ZERO_200000000Hz_100000p"));
    const std::vector<simtester::SequenceRun> runs = model->SequenceRuns(1);
    ASSERT_EQ(runs.size(), 1u);
    const simtester::SequenceRun& run = runs[0];
    EXPECT_EQ(run.output, "PORT2");
    EXPECT_DOUBLE_EQ(run.frequencyHz, 2402e6);
    EXPECT_DOUBLE_EQ(run.levelDbm, -70);
    ASSERT_GE(run.patterns.size(), 2u);
    EXPECT_EQ(run.patterns[1], (std::pair<std::string, long>{"BT_DH1_PRBS9", 500}));
    EXPECT_EQ(model->LockMask(1), 0u);

    ASSERT_EQ(MT8870A_WLAN_fnRxMeasure(h, 0, 5180, 0, "WLAN_OFDM_54M", 100, -65, &failure), 0);
    EXPECT_EQ(model->SequenceRuns(1).size(), 2u);
}

TEST_F(EndToEndTest, ReceiverTestWithAWaveformTheTesterLacksFailsItsSetUp)
{
    PowerOn();
    MT8870A_HANDLE h = Connect(1, true);
    CString failure;
    EXPECT_EQ(MT8870A_BT_fnRxMeasure(h, 0, 2402, 0, "NO_SUCH_FILE", 10, -70, &failure), 1);
    EXPECT_EQ(failure, "MT8870A VSG Config Fail");
    EXPECT_EQ(model->LockMask(0), 0u);
}

TEST_F(EndToEndTest, TwoStationsShareOneTester)
{
    PowerOn();
    MT8870A_HANDLE a = Connect(1, true);
    MT8870A_HANDLE b = Connect(2, true);
    double r[3] = {};
    CString failure;
    EXPECT_EQ(BtPower(a, r, &failure), 0);
    EXPECT_EQ(BtPower(b, r, &failure), 0);
    EXPECT_EQ(MT8870A_BT_fnRxMeasure(a, 0, 2402, 0, "BT_DH1_PRBS9", 5, -70, &failure), 0);
    EXPECT_EQ(model->LockMask(0) | model->LockMask(1), 0u);
}

TEST_F(EndToEndTest, TesterFaultsReachTheCallerAsFailures)
{
    struct FaultCase {
        const char* faults;
        int connect;
        int power;
        const char* text;
    };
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
        double r[3] = {-1, -1, -1};
        CString failure;
        EXPECT_EQ(BtPower(h, r, &failure), c.power);
        EXPECT_EQ(failure, c.text);
        if (std::string(c.faults).rfind("nan=", 0) == 0) {
            EXPECT_DOUBLE_EQ(r[1], 999);
        }
        EXPECT_EQ(MT8870A_fnDisConnet(h), 0);
        handles[0] = nullptr;
    }
}

}  // namespace
