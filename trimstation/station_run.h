// Running the station: each headset in turn in this process, or several at once, each
// in a process of its own (Plover keeps one engine object per process, so one process
// drives one headset at a time).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "golden_unit.h"
#include "library_bench.h"
#include "station_options.h"

namespace trimstation {

// Marks of the lines a headset's process gives its parent, after its progress lines.
constexpr char kSummaryMark[] = "@summary ";
constexpr char kResultMark[] = "@result ";

// The golden unit of a station's run, measured in the station's own process before the
// first headset and before any headset once its hours have passed again. Threads that
// start headsets share it.
class GoldenWatch {
public:
    // `libraries` null: the station has no golden unit to measure.
    GoldenWatch(const StationOptions& options, const StationLibraries* libraries);
    // Measures the golden unit when it is due and writes its record; false once it has
    // stopped the station, with the stop's reason.
    bool CheckIfDue(std::string& reason);

private:
    const StationOptions& m_options;
    const StationLibraries* m_libraries;
    GoldenSchedule m_schedule;
    std::mutex m_lock;
    bool m_stopped = false;
    std::string m_reason;
};

// Lists the journals of runs that did not end, found in the records folder.
void ReportUnfinishedRuns(const std::string& recordsFolder, std::FILE* stream);

// Calibrates every headset of `options`; the exit status.
int RunStation(const StationOptions& options);

// --parallel: starts this program once per headset, at most options.parallel at a time,
// shows their progress lines as they come and their summaries at the end; `golden`
// (null: none) is checked before each headset starts. The exit status.
int RunHeadsetProcesses(const StationOptions& options, GoldenWatch* golden);

// The message of a station the golden unit stopped, and the headsets it left.
void ReportStop(const std::string& reason, const std::vector<std::string>& notCalibrated);

// One progress line, written whole so that lines of several headsets never mix.
void WriteLine(std::FILE* stream, const std::string& line);

}  // namespace trimstation
