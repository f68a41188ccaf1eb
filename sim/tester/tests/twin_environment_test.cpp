// The in-process tester cabled from the environment: SIM_VISA_TESTER serves the tester
// and SIM_VISA_TESTER_PORT_HEADSET (both set for this program by its test registration)
// cables its RF port 2 to the headset state file named there, in the program's folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "carrier_model.h"
#include "Heron.h"
#include "heron_wait.h"

namespace {

const char kCabledHeadset[] = "twin-environment-headset.txt";

void NoSleep(unsigned) {}

float MeasureOffset(MT8870A_HANDLE heron, float tunedMHz)
{
    float offset = -1;
    CString failure;
    EXPECT_EQ(MT8870A_BT_fnMeasureOffset(heron, 0, 0, tunedMHz, 0, 2, 0, 339, 2, CString("001122334455"), 0.0f, 0.0f,
                                         tunedMHz, &offset, &failure),
              0)
        << failure.GetString();
    return offset;
}

class CabledFromEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        heron::SetSleepForTesting(&NoSleep);
        simheadset::HeadsetState headset = simheadset::FactoryHeadset();
        headset.crystalErrorPpm = 2.0;
        headset.carrierNoiseHz = 0;
        headset.SetProp("radio.mode", "txstart");
        headset.SetPropNumber("radio.frequency", 2441);
        ASSERT_TRUE(simheadset::WriteHeadset(kCabledHeadset, headset));
    }
    void TearDown() override
    {
        std::remove(kCabledHeadset);
        std::remove((std::string(kCabledHeadset) + ".lock").c_str());
        heron::SetSleepForTesting(nullptr);
    }
};

TEST_F(CabledFromEnvironment, PortTwoMeasuresTheHeadsetAndPortOneTheTestersOwnDevice)
{
    MT8870A_HANDLE cabled = nullptr, uncabled = nullptr;
    ASSERT_EQ(MT8870A_fnConnet("127.0.0.1", 2, true, &cabled), 0);
    ASSERT_EQ(MT8870A_fnConnet("127.0.0.1", 1, true, &uncabled), 0);
    const int factoryTrim = -3;
    EXPECT_NEAR(MeasureOffset(cabled, 2441.0f), 2441.0 * (2.0 + simheadset::TrimPullPpm(factoryTrim)), 0.01);
    // The device of the tester's own settings: 1250 Hz off its channel, 2402 MHz.
    EXPECT_FLOAT_EQ(MeasureOffset(uncabled, 2402.0f), 1250.0f);
    EXPECT_EQ(MeasureOffset(uncabled, 2441.0f), 999.0f);
    EXPECT_EQ(MT8870A_fnDisConnet(cabled), 0);
    EXPECT_EQ(MT8870A_fnDisConnet(uncabled), 0);
}

}  // namespace
