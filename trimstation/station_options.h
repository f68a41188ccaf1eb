// The command line of trim-station and what it runs.
#pragma once

#include <string>
#include <vector>

#include "calibration.h"
#include "headset_spec.h"
#include "library_bench.h"

namespace trimstation {

struct StationOptions {
    std::vector<HeadsetSpec> headsets;
    TesterSettings tester;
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
};

// Exit statuses.
constexpr int kExitAllPassed = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

// Reads the command line; false with the message (or help text) in `message` and the
// exit status in `status` when the program should stop there.
bool ParseStationOptions(int argc, char** argv, StationOptions& options, std::string& message, int& status);

// The arguments that make a process of this program calibrate headset `index` alone,
// with the station's other settings.
std::vector<std::string> ChildArguments(const StationOptions& options, size_t index);

}  // namespace trimstation
