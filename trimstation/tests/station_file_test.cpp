/*
 * Tests reading a TOML station file into StationOptions and trim-station's command line over it.
 * ReadStationText parses text under a given name, fills the options only when every value is good,
 * and reports each fault as name:line:column. ParseStationOptions reads --config first, and each
 * option given then overrides just the setting it names. Combinations no headset could measure
 * under are refused with the usage status. The command-line fixture writes the file to a per-test
 * temporary path and passes a real argv, reading the status and message back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "station_file.h"
#include "station_options.h"

namespace trimstation {
namespace {

// Every section is set. The bay named golden becomes the golden unit, not a headset to calibrate.
// The second bay has no name and its own tester.
const char kGoodFile[] = R"(station = "RF-3"
records = "/line/records"
library_dir = "/opt/station"
parallel = 2

[tester]
address = "192.168.0.10"
shared = true
frequency_mhz = 2441
cw_level_dbm = -5.5
lock_wait_s = 1.5
loss_db = [1.25, 1.5, 1.75, 2]

[calibration]
limit_hz = 1500
trim_min = 0
trim_max = 63
probe_steps = 6
repeatability_hz = 80
guard_band_hz = 200
repeats = 5
centring = false

[chip]
config_db = "/line/config.sdb:QCC514X_CONFIG"
steps_by_reset = true

[golden]
reference_hz = -310
drift_limit_hz = 400
every_hours = 4

[[bay]]
name = "left"
device = "usb:256"
rf_port = 1
env = { SIM_HEADSET_STATE = "/line/left.txt" }

[[bay]]
device = "usbspi:3"
rf_port = 3
tester = "192.168.0.11"

[[bay]]
name = "golden"
device = "usb:257"
rf_port = 4
)";

TEST(StationFile, GoodFileSetsEverySetting)
{
    StationOptions options;
    std::vector<std::string> errors;
    // The name given here only prefixes error positions and each bay's origin.
    ASSERT_TRUE(ReadStationText(kGoodFile, "station.toml", options, errors)) << ::testing::PrintToString(errors);
    EXPECT_EQ(options.station, "RF-3");
    EXPECT_EQ(options.recordsFolder, "/line/records");
    EXPECT_EQ(options.libraryFolder, "/opt/station");
    EXPECT_EQ(options.parallel, 2);
    EXPECT_EQ(options.tester.address, "192.168.0.10");
    EXPECT_TRUE(options.tester.shared);
    // Exact float comparison holds because each of these values is exactly representable.
    EXPECT_EQ(options.tester.carrierMHz, 2441.0f);
    EXPECT_EQ(options.tester.cwLevelDbm, -5.5f);
    EXPECT_EQ(options.tester.lockWaitSeconds, 1.5);
    // A list gives one loss per RF port, for four ports.
    EXPECT_EQ(options.portLossDb, (std::array<float, 4>{1.25f, 1.5f, 1.75f, 2.0f}));
    const SearchSettings& search = options.calibration.search;
    EXPECT_EQ(search.limitHz, 1500.0);
    EXPECT_EQ(search.range.min, 0);
    EXPECT_EQ(search.range.max, 63);
    EXPECT_EQ(search.probeSteps, 6);
    EXPECT_TRUE(options.goldenReferenceGiven);
    EXPECT_EQ(options.goldenSettings.referenceHz, -310.0);
    EXPECT_EQ(options.goldenSettings.driftLimitHz, 400.0);
    EXPECT_EQ(options.goldenSettings.everyHours, 4.0);

    // Three bays in the file but two headsets: the golden bay goes to options.golden instead.
    ASSERT_EQ(options.headsets.size(), 2u);
    const HeadsetSpec& left = options.headsets[0];
    EXPECT_EQ(left.label, "left");
    EXPECT_EQ(left.device.kind, DeviceKind::kUsb);
    EXPECT_EQ(left.device.transport, 256);
    EXPECT_EQ(left.rfPort, 1);
    EXPECT_EQ(left.tester, "");
    ASSERT_EQ(left.environment.size(), 1u);
    EXPECT_EQ(left.environment[0], (std::pair<std::string, std::string>{"SIM_HEADSET_STATE", "/line/left.txt"}));
    EXPECT_EQ(left.origin, "station.toml:33:1");
    EXPECT_EQ(options.calibration.repeatabilityHz, 80.0);
    EXPECT_EQ(options.calibration.guardBandHz, 200.0);
    EXPECT_EQ(options.calibration.repeats, 5);
    EXPECT_FALSE(search.centre);
    EXPECT_EQ(options.chip.configDatabase, "/line/config.sdb:QCC514X_CONFIG");
    EXPECT_TRUE(options.chip.stepsByReset);
    const HeadsetSpec& second = options.headsets[1];
    // An unnamed bay takes "bay" plus its one-based place, here 2.
    EXPECT_EQ(second.label, "bay2") << "an unnamed bay is named for its place";
    EXPECT_EQ(second.device.kind, DeviceKind::kUsbSpi);
    EXPECT_EQ(second.device.port, 3);
    EXPECT_EQ(second.tester, "192.168.0.11");
    EXPECT_EQ(second.rfPort, 3);
    ASSERT_TRUE(options.haveGolden);
    EXPECT_EQ(options.golden.deviceText, "usb:257");
    EXPECT_EQ(options.golden.rfPort, 4);
    std::string why;
    EXPECT_TRUE(CheckStationOptions(options, why)) << why;

    // One loss for every port; what the file leaves out keeps its default.
    StationOptions small;
    // A single number for loss_db is copied to all four ports.
    ASSERT_TRUE(
        ReadStationText("[tester]\nloss_db = 3\n[[bay]]\ndevice = \"spi\"\nrf_port = 2\n", "s.toml", small, errors));
    EXPECT_EQ(small.portLossDb, (std::array<float, 4>{3, 3, 3, 3}));
    // Settings the file leaves out keep the StationOptions defaults.
    EXPECT_EQ(small.calibration.search.limitHz, StationOptions().calibration.search.limitHz);
    EXPECT_EQ(small.station, StationOptions().station);
    EXPECT_FALSE(small.haveGolden);
}

// Each fault is reported with the line and column of the value at fault, all of a
// file's faults at once, in the file's order; a file with faults changes nothing.
TEST(StationFile, BadFilesNameEachFaultsLineAndColumn)
{
    struct Case {
        const char* text;
        std::vector<std::string> errors;  // each the start of a message
    } cases[] = {
        {"station = \"RF-3\nparallel = 2\n", {"f.toml:1:11: "}},
        {"a = 1\nb =\n", {"f.toml:2:4: missing value after key-value separator '='"}},
        {"[tester]\naddress = \"x\"\naddress = \"y\"\n", {"f.toml:3:11: value (\"address\") already exists."}},
        {"parallel = 5\nstation = 3\n",
         {"f.toml:1:12: 5 is not within 1 to 4", "f.toml:2:11: a text in double quotes"}},
        {"[tester]\nfrequency_mhz = 2402\nloss_db = [1, 2]\nshared = \"yes\"\n",
         {"f.toml:2:17: the headsets' radio test transmits at 2441 MHz only", "f.toml:3:11: loss_db is one number",
          "f.toml:4:10: true or false"}},
        {"[tester]\nloss_db = [1, 2, \"3\", 4]\n", {"f.toml:2:18: a number is needed here"}},
        {"[calibration]\nlimit_hz = \"2000\"\ntrim_mix = 3\n",
         {"f.toml:2:12: a number is needed here",
          "f.toml:3:12: unknown key 'trim_mix' in [calibration] (centring, guard_band_hz, limit_hz, probe_steps, repeatability_hz, "
          "repeats, trim_max, trim_min)"}},
        {"[calibration]\nrepeats = 0\ncentring = 1\n",
         {"f.toml:2:11: 0 is not within 1 to 15", "f.toml:3:12: true or false"}},
        {"[calibration]\ntrim_min = 10\ntrim_max = 2\n", {"f.toml:1:1: trim_max is below trim_min"}},
        {"[golden]\nevery_hours = 0\n", {"f.toml:2:15: 0 is not within 0.01 to 8784"}},
        {"[[bay]]\nname = \"left\"\nrf_port = 2\n\n[[bay]]\ndevice = \"usb:x\"\nrf_port = 9\n",
         {"f.toml:1:1: the bay left has no device", "f.toml:6:10: device 'usb:x' is none of",
          "f.toml:7:11: 9 is not within 1 to 4"}},
        {"[[bay]]\nname = \"a b\"\ndevice = \"spi\"\nrf_port = 1\ntester = \"1,2\"\nenv = { A = \"x,y\" }\n",
         {"f.toml:2:8: a bay's name is", "f.toml:5:10: a tester address", "f.toml:6:13: an environment variable's"}},
        {"bay = 3\n", {"f.toml:1:7: bays are given as [[bay]] tables"}},
        {"[chip]\nconfig_db = \"a.sdb\"\nsteps_by_reset = 1\n",
         {"f.toml:2:13: config_db is FILE:SET", "f.toml:3:18: true or false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StationOptions options;
        options.station = "unchanged";
        std::vector<std::string> errors;
        // A bad value does not stop the reading: parallel = 5 and station = 3 each give an error,
        // in the file's order.
        EXPECT_FALSE(ReadStationText(c.text, "f.toml", options, errors));
        ASSERT_EQ(errors.size(), c.errors.size()) << ::testing::PrintToString(errors);
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].compare(0, c.errors[i].size(), c.errors[i]), 0) << errors[i];
        // With any fault the options keep what they held before, so station stays as set above.
        EXPECT_EQ(options.station, "unchanged");
    }
}

// trim-station's command line over a station file in a temporary folder.
class StationCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep concurrent runs and tests from sharing a file.
        m_path = platform::TempDirectory() + platform::kPathSeparator + "station-file-test-" +
                 std::to_string(platform::ProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".toml";
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    void WriteFile(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }

    // The program name goes first as argv[0]. argv points into the strings in arguments, which
    // outlive the call.
    bool Parse(std::vector<std::string> arguments, StationOptions& options)
    {
        arguments.insert(arguments.begin(), "trim-station");
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(&argument[0]);
        m_message.clear();
        // A status of -1 shows any call that does not set one.
        m_status = -1;
        return ParseStationOptions(static_cast<int>(argv.size()), argv.data(), options, m_message, m_status);
    }

    std::string m_path;
    std::string m_message;
    int m_status = -1;
};

TEST_F(StationCommandLine, OptionsOverrideTheFile)
{
    WriteFile(kGoodFile);
    StationOptions options;
    // With only --config, the file's values stand.
    ASSERT_TRUE(Parse({"--config", m_path}, options)) << m_message;
    EXPECT_EQ(options.calibration.search.limitHz, 1500.0);
    EXPECT_EQ(options.headsets.size(), 2u);

    // The file is read first and each option overrides only its own setting; the file's other
    // settings remain, as the checks below show.
    ASSERT_TRUE(Parse({"--config",
                       m_path,
                       "--limit",
                       "900",
                       "--tester",
                       "10.0.0.5",
                       "--loss",
                       "0.5",
                       "--station",
                       "RF-9",
                       "--parallel",
                       "1",
                       "--trim-max",
                       "40",
                       "--golden-reference",
                       "120",
                       "--config-db",
                       "b.sdb:SET",
                       "--repeats",
                       "2",
                       "--guard-band",
                       "50",
                       "--lock-wait",
                       "7",
                       "--headset",
                       "name=solo,device=spi,rf=2"},
                      options))
        << m_message;
    EXPECT_EQ(options.calibration.search.limitHz, 900.0);
    EXPECT_EQ(options.tester.address, "10.0.0.5");
    EXPECT_EQ(options.portLossDb, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(options.station, "RF-9");
    EXPECT_EQ(options.parallel, 1);
    EXPECT_EQ(options.calibration.search.range.min, 0) << "the file's, not overridden";
    EXPECT_EQ(options.calibration.search.range.max, 40);
    EXPECT_EQ(options.recordsFolder, "/line/records");
    EXPECT_EQ(options.goldenSettings.referenceHz, 120.0);
    EXPECT_EQ(options.goldenSettings.driftLimitHz, 400.0);
    EXPECT_EQ(options.chip.configDatabase, "b.sdb:SET");
    EXPECT_EQ(options.calibration.repeats, 2);
    EXPECT_EQ(options.calibration.guardBandHz, 50.0);
    EXPECT_EQ(options.tester.lockWaitSeconds, 7.0);
    EXPECT_EQ(options.calibration.repeatabilityHz, 80.0) << "the file's, not overridden";
    EXPECT_FALSE(options.calibration.search.centre) << "the file's, not overridden";
    EXPECT_TRUE(options.chip.stepsByReset) << "the file's, not overridden";
    // --headset replaces the bays; the file's golden unit stays.
    ASSERT_EQ(options.headsets.size(), 1u);
    EXPECT_EQ(options.headsets[0].label, "solo");
    EXPECT_TRUE(options.haveGolden);
    EXPECT_EQ(options.golden.deviceText, "usb:257");

    // --exclusive with the file's two headsets at once is refused; with one at a time not.
    EXPECT_FALSE(Parse({"--config", m_path, "--exclusive"}, options));
    EXPECT_EQ(m_status, kExitUsage);
    EXPECT_NE(m_message.find("measures one headset at a time"), std::string::npos) << m_message;
    ASSERT_TRUE(Parse({"--config", m_path, "--exclusive", "--parallel", "1"}, options)) << m_message;
    EXPECT_FALSE(options.tester.shared);
}

TEST_F(StationCommandLine, CheckConfigReportsAndStops)
{
    WriteFile(kGoodFile);
    StationOptions options;
    // --check-config returns false so nothing runs; a good file gets kExitAllPassed and a count of
    // headsets and the golden unit.
    EXPECT_FALSE(Parse({"--config", m_path, "--check-config"}, options));
    EXPECT_EQ(m_status, kExitAllPassed);
    EXPECT_EQ(m_message, m_path + ": good, 2 headsets and the golden unit");

    // rf_port 7 is out of range at its value, 5:11. The second bay lacks rf_port, placed at its
    // header, 6:1. Both messages are joined by a newline.
    WriteFile(
        "[tester]\naddress = \"192.168.0.10\"\n[[bay]]\ndevice = \"spi\"\nrf_port = 7\n[[bay]]\ndevice = \"usb:1\"\n");
    EXPECT_FALSE(Parse({"--config", m_path, "--check-config"}, options));
    EXPECT_EQ(m_status, kExitUsage);
    EXPECT_EQ(m_message, m_path + ":5:11: 7 is not within 1 to 4\n" + m_path + ":6:1: the bay bay2 has no rf_port");

    // A file that cannot be read is a usage fault too.
    EXPECT_FALSE(Parse({"--config", m_path + ".missing", "--check-config"}, options));
    EXPECT_EQ(m_status, kExitUsage);
    EXPECT_EQ(m_message, m_path + ".missing: the station file cannot be read");
}

// Settings that each file or command line may hold alone but not together.
TEST_F(StationCommandLine, RefusesStationsThatCannotMeasureApart)
{
    struct Case {
        const char* file;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"[tester]\naddress = \"192.168.0.10\"\n[[bay]]\ndevice = \"spi\"\nrf_port = 2\n[[bay]]\ndevice = \"usb:1\"\nrf_port = 2\n",
         {},
         ":6:1: headsets bay1 and bay2 are both on RF port 2 of tester 192.168.0.10"},
        {"",
         {"--tester", "1.2.3.4", "--headset", "device=spi,rf=3", "--headset", "name=b,device=usb:9,rf=3"},
         "--headset 2: headsets bay1 and b are both on RF port 3 of tester 1.2.3.4"},
        {"",
         {"--tester", "1.2.3.4", "--headset", "device=spi,rf=3", "--headset",
          "name=b,device=usb:9,rf=3,tester=1.2.3.5"},
         nullptr},
        {"[tester]\nshared = false\n",
         {"--tester", "1.2.3.4", "--parallel", "2", "--headset", "device=spi,rf=1", "--headset", "device=usb:9,rf=2"},
         "an unshared tester (--exclusive, or shared = false) measures one headset at a time"},
        {"[tester]\nshared = false\n",
         {"--tester", "1.2.3.4", "--parallel", "2", "--headset", "device=spi,rf=1"},
         nullptr},
        {"[golden]\nreference_hz = 5\n",
         {"--tester", "1.2.3.4", "--headset", "name=Golden,device=spi,rf=1"},
         "a golden reference reading is set, but no headset is named golden"},
        {"",
         {"--tester", "1.2.3.4", "--headset", "device=spi,rf=1", "--headset", "name=golden,device=usb:3,rf=2"},
         "--headset 2: the golden unit has no reference reading"},
        {"", {"--headset", "device=spi,rf=1"}, "--headset 1: headset bay1 has no tester"},
        {"", {"--tester", "1.2.3.4"}, "no headset to calibrate"},
        {"[calibration]\nlimit_hz = 300\n",
         {"--tester", "1.2.3.4", "--headset", "device=spi,rf=1"},
         "the guard band (300 Hz) leaves nothing of the limit (300 Hz)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + ::testing::PrintToString(c.arguments));
        WriteFile(c.file);
        std::vector<std::string> arguments = c.arguments;
        // --config goes first; an empty file leaves everything to the command line.
        arguments.insert(arguments.begin(), {"--config", m_path});
        StationOptions options;
        const bool accepted = Parse(arguments, options);
        if (!c.message) {
            EXPECT_TRUE(accepted) << m_message;
            continue;
        }
        EXPECT_FALSE(accepted);
        EXPECT_EQ(m_status, kExitUsage);
        EXPECT_NE(m_message.find(c.message), std::string::npos) << m_message;
    }
}

}  // namespace
}  // namespace trimstation
