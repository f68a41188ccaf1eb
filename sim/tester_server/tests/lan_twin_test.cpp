// The twin over the wire: mt8870a-sim with RF ports cabled to simulated headsets
// (--port-headset), Heron on the LAN, and Plover loaded by name driving one headset's
// radio test and trims from this process while the server, another process, reads the
// headset's state at every measurement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carrier_model.h"
#include "Heron.h"
#include "plover_by_name.h"
#include "server_process.h"
#include "sim_headset_fixture.h"

namespace {

using stationtest::SimServer;

const char* const kAddress = "127.0.0.1";
constexpr int kChannelMHz = 2441;
constexpr int kFactoryTrim = -3;
constexpr double kFirstErrorPpm = 2.5;
constexpr double kSecondErrorPpm = -4.0;

double ModelOffsetHz(double errorPpm, int trim) { return kChannelMHz * (errorPpm + simheadset::TrimPullPpm(trim)); }
// The reading spread's bound at the default spread, and the reply's two decimals.
constexpr double kToleranceHz = 3 * 25.0 + 0.01;

float MeasureOffset(MT8870A_HANDLE heron)
{
    float offset = -1;
    CString failure;
    EXPECT_EQ(MT8870A_BT_fnMeasureOffset(heron, 0, 0, kChannelMHz, 0, 2, 0, 339, 2, CString("001122334455"), 0.0f, 0.0f,
                                         kChannelMHz, &offset, &failure),
              0)
        << failure.GetString();
    return offset;
}

class LanTwin : public simheadset::SimHeadsetFixture {
protected:
    void SetUp() override
    {
        m_identity.crystalErrorPpm = kFirstErrorPpm;
        simheadset::SimHeadsetFixture::SetUp();
        // The second headset is already transmitting; nothing in this process drives it.
        m_second = m_dir + "/headset-2.txt";
        simheadset::Identity second;
        second.address = "A4E317000002";
        second.crystalErrorPpm = kSecondErrorPpm;
        simheadset::HeadsetState state = simheadset::FactoryHeadset(second);
        state.SetProp("radio.mode", "cw");
        state.SetPropNumber("radio.frequency", kChannelMHz);
        ASSERT_TRUE(simheadset::WriteHeadset(m_second, state));
        std::string why;
        ASSERT_TRUE(m_plover.Load(why)) << why;
    }

    template <typename Function>
    Function Export(const char* name)
    {
        Function function = m_plover.Export<Function>(name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    std::string m_second;
    stationtest::PloverByName m_plover;
};

TEST_F(LanTwin, PloverTrimsChangeWhatTheServerMeasuresOnTheCabledPortOnly)
{
    SimServer server({"--port-headset", "1=" + m_statePath, "--port-headset", "3=" + m_second});
    ASSERT_TRUE(server.Ready());
    char device[] = "1";
    ASSERT_EQ(Export<int (*)(long, char*)>("EX_CSR_OpenUSBDevice")(256, device), 1);
    ASSERT_EQ(Export<int (*)()>("EX_CSR_SetRadioTxstart")(), 1);

    MT8870A_HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(MT8870A_fnConnet(kAddress, 1, true, &first), 0);
    ASSERT_EQ(MT8870A_fnConnet(kAddress, 3, true, &second), 0);
    EXPECT_NEAR(MeasureOffset(first), ModelOffsetHz(kFirstErrorPpm, kFactoryTrim), kToleranceHz);
    const float secondBefore = MeasureOffset(second);
    EXPECT_NEAR(secondBefore, ModelOffsetHz(kSecondErrorPpm, kFactoryTrim), kToleranceHz);

    ASSERT_EQ(Export<int (*)(int)>("EX_CSR_SetradiotestCfgxtalFtrim")(10), 1);
    EXPECT_NEAR(MeasureOffset(first), ModelOffsetHz(kFirstErrorPpm, 10), kToleranceHz);
    // The other port's headset is untouched: its carrier stays at its own trim (each
    // reading draws its own noise).
    EXPECT_NEAR(MeasureOffset(second), ModelOffsetHz(kSecondErrorPpm, kFactoryTrim), kToleranceHz);

    // The live trim of the headset's QCC chip moves the running carrier at once.
    short applied = 0;
    ASSERT_EQ(Export<int (*)(unsigned short, short*)>("EX_CSR_SetXtalFreqTrim")(6, &applied), 1);
    EXPECT_NEAR(MeasureOffset(first), ModelOffsetHz(kFirstErrorPpm, 6), kToleranceHz);
    EXPECT_NEAR(MeasureOffset(second), ModelOffsetHz(kSecondErrorPpm, kFactoryTrim), kToleranceHz);

    EXPECT_EQ(MT8870A_fnDisConnet(first), 0);
    EXPECT_EQ(MT8870A_fnDisConnet(second), 0);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Record("open_links"), std::vector<std::string>{"0"});
    // "instance value granted released": every hold was released.
    const std::vector<std::string> holds = server.Record("lock_hold");
    EXPECT_FALSE(holds.empty());
    for (const std::string& hold : holds) EXPECT_NE(hold.substr(hold.rfind(' ') + 1), "0") << hold;
}

TEST_F(LanTwin, CablingOutsideTheFourPortsStopsTheServer)
{
    for (const std::string& cable : std::vector<std::string>{"5=" + m_second, "0=" + m_second, "1=", m_second}) {
        SCOPED_TRACE(cable);
        SimServer server({"--port-headset", cable});
        EXPECT_FALSE(server.Ready());
        EXPECT_NE(server.ReadyLine().find("--port-headset wants PORT=STATE_FILE"), std::string::npos)
            << server.ReadyLine();
    }
}

}  // namespace
