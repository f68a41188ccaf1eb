// The command line of trim-station and what it runs.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "calibration.h"
#include "golden_unit.h"
#include "headset_spec.h"
#include "library_bench.h"

namespace trimstation {

constexpr int kRfPorts = 4;

struct StationOptions {
    std::vector<HeadsetSpec> headsets;         // the golden unit is not among them
    TesterSettings tester;                     // tester.lossDb is unused: see portLossDb
    std::array<float, kRfPorts> portLossDb{};  // external loss to RF ports 1 to 4, dB
    bool haveGolden = false;                   // a headset named golden was given
    HeadsetSpec golden;
    GoldenSettings goldenSettings;
    bool goldenReferenceGiven = false;
    ChipSettings chip;
    CalibrationSettings calibration;
    std::string station = "trim-station";
    std::string recordsFolder;  // empty: no records
    std::string libraryFolder;  // empty: the program's folder, then the system's path
    bool json = false;
    int parallel = 1;
    // Set in the processes the station starts for its headsets: one headset, and the
    // result lines marked for the parent.
    bool child = false;
    std::string stationFile;  // empty: none
    bool checkOnly = false;   // --check-config: check the settings, calibrate nothing
};

// Exit statuses.
constexpr int kExitAllPassed = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;  // the golden unit stopped the station

// The checks of a station's settings wherever they came from: every headset reaches a
// tester, no two share a name or an RF port of one tester, and a tester without user
// locks measures one headset at a time. False with the reason, led by where the headset
// at fault was given.
bool CheckStationOptions(const StationOptions& options, std::string& why);

// Reads the command line, and the station file it names (--config) beneath it: an option
// given on the command line overrides the file's setting, and --headset options replace
// the file's bays; false with the message (or help text) in `message` and the
// exit status in `status` when the program should stop there.
bool ParseStationOptions(int argc, char** argv, StationOptions& options, std::string& message, int& status);

// The arguments that make a process of this program calibrate headset `index` alone,
// with the station's other settings.
std::vector<std::string> ChildArguments(const StationOptions& options, size_t index);

}  // namespace trimstation
