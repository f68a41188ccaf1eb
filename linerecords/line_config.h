// The line server's configuration file, also read by `ingest --config`:
//
//   database = "/var/lib/line-records/line.sqlite"   # or "postgresql://server/line"
//   listen = "127.0.0.1:8090"                          # loopback unless told otherwise
//   shifts = "06-14,14-22,22-06"                       # the report per shift (shifts.h)
//
//   [[station]]
//   name = "st1"
//   folders = ["/srv/line/st1"]        # start-up folders or BT_Update_Log folders
//   trim_folders = ["/srv/line/rf1"]   # trim-station's records folders (--records)
//   poll = false                       # true: look every poll_seconds, for shares
//
//   [alerts]
//   command = ["/usr/local/bin/line-alert", "--to", "quality"]   # run without a shell
//   fail_streak = 5                    # FAILs in a row on one station; 0: off
//   silent_minutes = 20                # no record within the shift for this long; 0: off
//   shift = ["06:00", "22:00"]         # local time, the start and the end
//   cpk_below = 1.33                   # the trim residual's Cpk against its limit; 0: off
//   cpk_records = 50                   # over this many latest trim records per RF port
//
// Errors name the file, line and column.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "shifts.h"

namespace linerecords {

constexpr int kDefaultCpkRecords = 50;

struct StationConfig {
    std::string name;
    std::vector<std::string> folders;
    // Read whole at each look; their records go under the station each names.
    std::vector<std::string> trimFolders;
    bool poll = false;
};

struct AlertConfig {
    std::vector<std::string> command;  // empty: alerts are shown, handed to no one
    int failStreak = 0;
    int silentMinutes = 0;
    int shiftStartMinute = 0;  // minutes after local midnight
    int shiftEndMinute = 24 * 60;
    double cpkBelow = 0.0;  // 0: off
    int cpkRecords = kDefaultCpkRecords;
};

struct LineConfig {
    std::string database;
    std::string listenHost = "127.0.0.1";
    int listenPort = 8090;
    int pollSeconds = 2;
    std::vector<StationConfig> stations;
    std::vector<Shift> shifts;
    AlertConfig alerts;
};

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

LineConfig ReadLineConfig(const std::string& path);

}  // namespace linerecords
