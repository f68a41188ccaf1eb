// The report's sections on how the line runs, beside report.cpp's: cycle times per
// station and step (from the update station's run records), first-pass yield per
// station and day, and runs, yield and first-pass yield per shift.
//
//   RunFactsScope scope{session, postgres, ...};   // the report's filter, as bound values
//   AddCycleTimes(scope, report);  AddFirstPassYield(scope, report);  AddShifts(scope, report);
//
// Percentiles are by nearest rank: the p-th percentile of n sorted values is the one at
// rank ceil(p n / 100), counted from 1 (so the median of an even count is the lower of
// the two middle values); every figure is one of the durations recorded.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>
#include <soci/soci.h>

#include "shifts.h"

namespace linerecords {

struct RunFactsScope {
    soci::session& session;
    bool postgres = false;
    std::string dayLow, dayHigh, timeLow, timeHigh, hourLow, hourHigh;
    long long stationLow = 0, stationHigh = 0;
    // 24 characters, '1' at each hour of the day that the filter's shift holds.
    std::string hourMask;
    std::vector<Shift> shifts;  // the grouping; empty: none
    std::function<const std::string&(long long)> stationName;
};

// The condition that a column of the form "YYYY-MM-DD HH..." lies in an hour of
// `hourMask`, bound as one value.
std::string InHourMask(const std::string& column);

// Durations in milliseconds, each with how many times it was recorded.
using Durations = std::map<long long, long long>;

// The value at nearest rank `percent` of `durations` (0 when there are none).
long long NearestRank(const Durations& durations, int percent);

void AddCycleTimes(const RunFactsScope& scope, Json::Value& report);
void AddFirstPassYield(const RunFactsScope& scope, Json::Value& report);
void AddShifts(const RunFactsScope& scope, Json::Value& report);

}  // namespace linerecords

namespace linerecords {

// The sections above, and the runs per hour, as the text report shows them.
void WriteRunFactsText(const Json::Value& report, std::ostream& out);

}  // namespace linerecords
