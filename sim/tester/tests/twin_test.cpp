// The twin: a port of the simulated tester cabled to a simulated headset. Plover, loaded
// by name as a station program loads it, drives the headset's radio test and trims;
// Heron measures the carrier on the cabled port of the in-process tester. What Heron
// reads follows the headset's crystal and trim by the carrier model, and nothing
// reaches the analyser when the headset is silent or elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "carrier_model.h"
#include "Heron.h"
#include "heron_wait.h"
#include "plover_by_name.h"
#include "sim_headset_fixture.h"
#include "sim_tester.h"
#include "sim_visa_control.h"

namespace {

const char* const kTesterAddress = "127.0.0.1";
constexpr int kChannelMHz = 2441;
// What Heron reads when the CW measurement catches nothing.
constexpr float kNoResult = 999.0f;
constexpr double kCrystalErrorPpm = 3.0;
// The factory headset's stored trim.
constexpr int kFactoryTrim = -3;

void NoSleep(unsigned) {}

// The carrier offset the model gives, and how far a reading may be from it: the
// reading spread's bound and the reply's two decimals.
double ModelOffsetHz(double errorPpm, int trim) { return kChannelMHz * (errorPpm + simheadset::TrimPullPpm(trim)); }
double ToleranceHz(const simheadset::HeadsetState& state) { return 3 * state.carrierNoiseHz + 0.01; }

using NoArguments = int (*)();
using OneInt = int (*)(int);
using OpenUsb = int (*)(long, char*);

class Twin : public simheadset::SimHeadsetFixture {
protected:
    void SetUp() override
    {
        simheadset::SimHeadsetFixture::SetUp();
        ASSERT_TRUE(simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.crystalErrorPpm = kCrystalErrorPpm; }));
        std::string why;
        ASSERT_TRUE(m_plover.Load(why)) << why;
        m_txStart = Export<NoArguments>("EX_CSR_SetRadioTxstart");
        m_radioTestTrim = Export<OneInt>("EX_CSR_SetradiotestCfgxtalFtrim");
        m_storeTrim = Export<OneInt>("EX_CSR_SetCrystalTrim");
        m_addFrequency = Export<NoArguments>("EX_CSR_AddFrequency");
        m_warmReset = Export<NoArguments>("EX_CSR_SetWarmReset");
        char device[] = "1";
        ASSERT_EQ(Export<OpenUsb>("EX_CSR_OpenUSBDevice")(256, device), 1);

        heron::SetSleepForTesting(&NoSleep);
        simvisainstruments::UnregisterAllInstruments();
        m_tester = std::make_unique<simtester::Mt8870aModel>();
        for (unsigned n = 0; n < simtester::Mt8870aModel::kInstances; ++n)
            simvisainstruments::RegisterInstrument("TCPIP0::127.0.0.1::inst" + std::to_string(n) + "::INSTR",
                                                   m_tester->Instance(n));
        ASSERT_TRUE(m_tester->CableHeadset(1, m_statePath));
        ASSERT_EQ(MT8870A_fnConnet(kTesterAddress, 1, true, &m_heron), 0);
    }

    void TearDown() override
    {
        if (m_heron) {
            EXPECT_EQ(MT8870A_fnDisConnet(m_heron), 0);
        }
        simvisainstruments::UnregisterAllInstruments();
        heron::SetSleepForTesting(nullptr);
        simheadset::SimHeadsetFixture::TearDown();
    }

    template <typename Function>
    Function Export(const char* name)
    {
        Function function = m_plover.Export<Function>(name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    // Heron's CW carrier offset with the analyser tuned to `tunedMHz`.
    float MeasureOffset(MT8870A_HANDLE heron, float tunedMHz = kChannelMHz)
    {
        float offset = -1;
        CString failure;
        EXPECT_EQ(MT8870A_BT_fnMeasureOffset(heron, 0, 0, tunedMHz, 0, 2, 0, 339, 2, CString("001122334455"), 0.0f,
                                             0.0f, tunedMHz, &offset, &failure),
                  0)
            << failure.GetString();
        return offset;
    }
    float MeasureOffset() { return MeasureOffset(m_heron); }

    void ExpectModelOffset(float measured, double errorPpm, int trim)
    {
        simheadset::HeadsetState state;
        ASSERT_TRUE(simheadset::ReadHeadset(state));
        EXPECT_NEAR(measured, ModelOffsetHz(errorPpm, trim), ToleranceHz(state)) << "trim " << trim;
    }

    stationtest::PloverByName m_plover;
    NoArguments m_txStart = nullptr, m_addFrequency = nullptr, m_warmReset = nullptr;
    OneInt m_radioTestTrim = nullptr, m_storeTrim = nullptr;
    std::unique_ptr<simtester::Mt8870aModel> m_tester;
    MT8870A_HANDLE m_heron = nullptr;
};

TEST_F(Twin, RadioTestTrimMovesTheMeasuredCarrierByThePull)
{
    ASSERT_EQ(m_txStart(), 1);
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, kFactoryTrim);
    float previous = MeasureOffset();
    for (int trim : {-16, -9, -1, 0, 1, 6, 15}) {
        ASSERT_EQ(m_radioTestTrim(trim), 1);
        const float offset = MeasureOffset();
        ExpectModelOffset(offset, kCrystalErrorPpm, trim);
        if (trim != -16) {
            EXPECT_LT(offset, previous) << "a higher trim lowers the carrier";
        }
        previous = offset;
    }
    // Beyond its range the trim pulls no further.
    ASSERT_EQ(m_radioTestTrim(40), 1);
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, simheadset::kMaxFreqTrim);
    EXPECT_EQ(m_tester->CaptureFault(0), "");
}

// A BlueCore chip keeps its trim in key 502.
TEST_F(Twin, StoredTrimTakesEffectAtTheResetThatEndsTheCarrier)
{
    ASSERT_TRUE(simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.SetProp("chip.name", "BlueCore"); }));
    ASSERT_EQ(m_txStart(), 1);
    ASSERT_EQ(m_radioTestTrim(5), 1);
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, 5);

    // Storing warm-resets the chip: the carrier stops, the radio-test trim is gone.
    ASSERT_EQ(m_storeTrim(9), 1);
    EXPECT_EQ(MeasureOffset(), kNoResult);
    ASSERT_EQ(m_txStart(), 1);
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, 9);

    // A trim step is stored without a reset: the running crystal keeps its trim.
    ASSERT_EQ(m_addFrequency(), 1);
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, 9);
    ASSERT_EQ(m_warmReset(), 1);
    ASSERT_EQ(m_txStart(), 1);
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, 10);
}

// A QCC chip (the factory headset's) takes its live trim at once, on the running carrier,
// and the trim items committed to its configuration store at its next reset; key 502
// means nothing to its crystal.
TEST_F(Twin, QccChipTakesTheLiveTrimAtOnceAndItsStoredItemAtTheReset)
{
    const auto liveTrim = Export<int (*)(unsigned short, short*)>("EX_CSR_SetXtalFreqTrim");
    ASSERT_EQ(m_txStart(), 1);
    short applied = 0;
    ASSERT_EQ(liveTrim(static_cast<unsigned short>(-8), &applied), 1);
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, -8);
    ASSERT_EQ(m_radioTestTrim(2), 1);
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, 2);
    ASSERT_EQ(liveTrim(4, &applied), 1);
    // The live trim set last rules.
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, 4);

    ASSERT_EQ(Export<int (*)(const char*)>("EX_CSR_teConfigCacheInit")(ConfigPath().c_str()), 1);
    ASSERT_EQ(Export<int (*)(const char*, unsigned short)>("EX_CSR_teConfigCacheRead")(nullptr, 0), 1);
    ASSERT_EQ(Export<int (*)(const char*, const char*)>("EX_CSR_teConfigCacheWriteItem")("curator3:XtalFreqTrim", "11"),
              1);
    ASSERT_EQ(Export<int (*)(const char*, unsigned short)>("EX_CSR_teConfigCacheWrite")(nullptr, 0), 1);
    // The committed item waits for the reset.
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, 4);
    ASSERT_EQ(m_storeTrim(-12), 1) << "key 502, and a warm reset";
    ASSERT_EQ(m_txStart(), 1);
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, 11);
}

// Each measurement of the port draws the noise afresh: two readings of one trim differ,
// both within the noise of the model's offset.
TEST_F(Twin, EachReadingDrawsItsOwnNoiseAndAnotherCrystalReadsApart)
{
    ASSERT_EQ(m_txStart(), 1);
    const float first = MeasureOffset();
    const float second = MeasureOffset();
    EXPECT_NE(second, first);
    ExpectModelOffset(first, kCrystalErrorPpm, kFactoryTrim);
    ExpectModelOffset(second, kCrystalErrorPpm, kFactoryTrim);
    ASSERT_TRUE(simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.crystalErrorPpm = -6.5; }));
    ExpectModelOffset(MeasureOffset(), -6.5, kFactoryTrim);
}

TEST_F(Twin, OnlyTheCabledPortCarriesTheHeadset)
{
    // The settings' own device transmits on the same channel, on every port's station.
    simtester::TesterSettings settings = m_tester->Settings();
    settings.signal.carrierMHz = kChannelMHz;
    m_tester->SetSettings(settings);
    ASSERT_EQ(m_txStart(), 1);
    MT8870A_HANDLE second = nullptr;
    ASSERT_EQ(MT8870A_fnConnet(kTesterAddress, 2, true, &second), 0);
    EXPECT_FLOAT_EQ(MeasureOffset(second), static_cast<float>(settings.signal.cwOffsetHz));
    ExpectModelOffset(MeasureOffset(), kCrystalErrorPpm, kFactoryTrim);
    EXPECT_EQ(MT8870A_fnDisConnet(second), 0);
}

TEST_F(Twin, NothingTransmittingOnTheTunedChannelReadsAsNoSignal)
{
    struct Case {
        const char* what;
        bool transmit;
        float tunedMHz;
        bool headsetThere;
    } cases[] = {
        {"a headset that never started its carrier", false, kChannelMHz, true},
        {"the analyser tuned to another channel", true, 2402.0f, true},
        {"a cable to a headset that is gone", true, kChannelMHz, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset()));
        if (c.transmit) {
            ASSERT_EQ(m_txStart(), 1);
        }
        if (!c.headsetThere) simheadset::DetachHeadset();
        EXPECT_EQ(MeasureOffset(m_heron, c.tunedMHz), kNoResult);
        EXPECT_EQ(m_tester->CaptureFault(0).rfind("no trigger: no signal", 0), 0u) << m_tester->CaptureFault(0);
    }
    // Every lock the cycles took was released, measured or not.
    for (const simtester::LockHold& hold : m_tester->LockHolds())
        EXPECT_NE(hold.releasedAt, 0u) << "inst" << hold.instance;
}

TEST_F(Twin, CablingIsReadAsText)
{
    std::map<int, std::string> ports;
    EXPECT_TRUE(simtester::ParsePortHeadsets("1=a.txt;4=/line/b=c.txt;", ports));
    EXPECT_EQ(ports, (std::map<int, std::string>{{1, "a.txt"}, {4, "/line/b=c.txt"}}));
    for (const char* bad : {"0=a.txt", "5=a.txt", "1=", "=a.txt", "a.txt", "x1=a.txt"}) {
        SCOPED_TRACE(bad);
        std::map<int, std::string> none;
        EXPECT_FALSE(simtester::ParsePortHeadsets(bad, none));
    }
    EXPECT_FALSE(m_tester->CableHeadset(0, m_statePath));
    EXPECT_FALSE(m_tester->CableHeadset(5, m_statePath));
    EXPECT_TRUE(m_tester->CableHeadset(1, ""));
    EXPECT_EQ(m_tester->Settings().headsetPorts.count(1), 0u);
}

}  // namespace
