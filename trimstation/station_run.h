// Running the station: each headset in turn in this process, or several at once, each
// in a process of its own (Plover keeps one engine object per process, so one process
// drives one headset at a time).
#pragma once

#include <cstdio>

#include "station_options.h"

namespace trimstation {

// Marks of the lines a headset's process gives its parent, after its progress lines.
constexpr char kSummaryMark[] = "@summary ";
constexpr char kResultMark[] = "@result ";

// Lists the journals of runs that did not end, found in the records folder.
void ReportUnfinishedRuns(const std::string& recordsFolder, std::FILE* stream);

// Calibrates every headset of `options`; the exit status.
int RunStation(const StationOptions& options);

// --parallel: starts this program once per headset, at most options.parallel at a time,
// shows their progress lines as they come and their summaries at the end. The exit
// status.
int RunHeadsetProcesses(const StationOptions& options);

// One progress line, written whole so that lines of several headsets never mix.
void WriteLine(std::FILE* stream, const std::string& line);

}  // namespace trimstation
