// The Windows build on the twin: Plover.dll and Heron.dll loaded by name as
// trim-station.exe loads them, the simulated headset's TestEngine.dll behind Plover, and
// visa64.dll speaking VXI-11 over Winsock to the native mt8870a-sim whose RF port 1 is
// cabled to the same headset file. run_trim_station_wine.sh starts that server in a
// network namespace of its own and names the headset file in STATION_TRIM_HEADSET (the
// Windows form of the path the server reads).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "calibration.h"
#include "carrier_model.h"
#include "library_bench.h"
#include "platform.h"
#include "sim_headset_control.h"
#include "visa_library.h"

namespace trimstation {
namespace {

constexpr int kStoredTrim = -3;
constexpr double kCrystalErrorPpm = 3.7;

TEST(StationUnderWine, CalibratesOneHeadsetOnTheNativeTester)
{
    const std::string headset = platform::GetEnv("STATION_TRIM_HEADSET");
    ASSERT_FALSE(headset.empty()) << "run by run_trim_station_wine.sh, which names the headset file";
    platform::SetEnv("SIM_HEADSET_STATE", headset);
    simheadset::Identity identity;
    identity.freqTrim = kStoredTrim;
    identity.crystalErrorPpm = kCrystalErrorPpm;
    ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset(identity)));
    // The configuration database beside the headset, for the QCC chip's trim items.
    ChipSettings chip;
    const std::string database = headset.substr(0, headset.find_last_of("/\\") + 1) + "hydracore_config.sdb";
    std::ofstream(database) << "configuration database\n";
    chip.configDatabase = database + ":QCC514X_CONFIG";

    StationLibraries libraries;
    std::string why;
    ASSERT_TRUE(libraries.Load("", why)) << why;
    HeadsetSpec spec;
    ASSERT_TRUE(ParseHeadsetSpec("name=bay1,rf=1", 1, spec, why)) << why;
    TesterSettings tester;
    tester.address = "127.0.0.1";
    CalibrationSettings settings;
    CalibrationRecord record;
    {
        LibraryBench bench(libraries, spec, tester, settings.search.range, chip);
        record = Calibrate(bench, settings, [](const std::string& line) { std::printf("bay1: %s\n", line.c_str()); });
    }
    ASSERT_TRUE(record.pass) << record.reason;
    EXPECT_EQ(record.trimBefore, kStoredTrim);
    simheadset::HeadsetState state;
    ASSERT_TRUE(simheadset::ReadHeadset(state));
    EXPECT_EQ(simheadset::StoredTrim(state), record.trimAfter);
    EXPECT_LE(std::fabs(2441.0 * (kCrystalErrorPpm + simheadset::TrimPullPpm(record.trimAfter))), 2100.0);
    EXPECT_EQ(visa::OpenSessionCount(), 0u);
    simheadset::DetachHeadset();
}

}  // namespace
}  // namespace trimstation
