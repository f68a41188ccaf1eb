/*
 * Adds the cycle-time, first-pass-yield and shift sections to a report's JSON from the record,
 * update_run, update_run_step and hour_count tables. Each query binds its filter values with Use,
 * in the order its conditions name them, and its result columns with Into. ScanSlices runs the
 * query and calls the callback each time those vectors hold rows. AddCycleTimes counts durations
 * per value and ranks them with NearestRank. AddFirstPassYield and AddShifts both take first runs
 * from FirstRuns, which walks records in station and time order and forgets groups older than the
 * day before.
 */
#include "run_facts.h"

#include <map>
#include <set>
#include <tuple>

#include "column_set.h"
#include "record.h"

namespace linerecords {

namespace {

// The ColumnSet size for the row-by-row queries; the single-count query uses 1.
constexpr size_t kFetchRows = 5000;
// Headsets are the addresses that name one: blank and empty addresses are not headsets.
constexpr int kHeadsetClassLimit = static_cast<int>(AddressClass::kBlank);

// Gives null when `whole` is zero, so an empty range shows a dash instead of dividing by zero; 3
// of 4 gives 0.75.
Json::Value Share(long long part, long long whole)
{
    return whole > 0 ? Json::Value(static_cast<double>(part) / static_cast<double>(whole)) : Json::Value();
}

// runs is the total of all counts. The three figures are nearest-rank percentiles of the same
// counts.
Json::Value Percentiles(const Durations& durations)
{
    long long count = 0;
    for (const auto& [duration, times] : durations) count += times;
    Json::Value row(Json::objectValue);
    row["runs"] = Json::Int64(count);
    row["median_ms"] = Json::Int64(NearestRank(durations, 50));
    row["p90_ms"] = Json::Int64(NearestRank(durations, 90));
    row["p99_ms"] = Json::Int64(NearestRank(durations, 99));
    return row;
}

// The filter's bounds on days and stations, and its hours, in the order of the
// conditions below.
ColumnSet& UseDayBounds(const RunFactsScope& scope, ColumnSet& columns)
{
    // Binds five values in the order DayBounds names them: :lo, :hi, :slo, :shi, then :hours.
    // Returns the set so callers can chain Into.
    return columns.Use(scope.dayLow)
        .Use(scope.dayHigh)
        .Use(scope.stationLow)
        .Use(scope.stationHigh)
        .Use(scope.hourMask);
}

std::string DayBounds(const std::string& timeColumn)
{
    // Filters by the day and station_id columns and by the hour of `timeColumn`, so a table
    // without those columns cannot use it.
    return "day >= :lo AND day <= :hi AND station_id >= :slo AND station_id <= :shi AND " + InHourMask(timeColumn);
}

// FirstRuns fills headsets and firstPass; only AddShifts fills runs and pass.
struct Tally {
    long long headsets = 0, firstPass = 0;
    long long runs = 0, pass = 0;
};

// yield is null when the group has no headsets.
Json::Value FirstPassCells(const Tally& tally)
{
    Json::Value row(Json::objectValue);
    row["headsets"] = Json::Int64(tally.headsets);
    row["first_pass"] = Json::Int64(tally.firstPass);
    row["yield"] = Share(tally.firstPass, tally.headsets);
    return row;
}

// Each headset's first run at a station in a group of its runs: a calendar day, or a
// shift on the day it started. `shiftMap` gives each hour of the day the letter of its
// group ('-' for none), `backMap` a '1' for the hours that count to the day before.
// Calls `visit` with each station, day, letter, headsets and those whose first run passed.
//
// The records come in each station's time order through its (station, time) index, so
// the database sorts nothing: the first record of an address in a group is its first
// run there. Groups of days before the day before the current record are done with and
// let go, so only a day or two of addresses are held.
void FirstRuns(const RunFactsScope& scope, const std::string& shiftMap, const std::string& backMap,
               const std::function<void(long long, const std::string&, char, long long, long long)>& visit)
{
    using GroupKey = std::pair<std::string, char>;  // day, letter
    // Keyed by station id, day and letter. The map's order is the order in which visit receives
    // the groups.
    std::map<std::tuple<long long, std::string, char>, Tally> tallies;
    // For each day and letter group at the current station, the addresses already counted there.
    std::map<GroupKey, std::set<std::string>> seen;
    long long currentStation = -1;
    std::string currentDay, dayBefore;
    std::vector<long long> stations;
    std::vector<std::string> addresses, times;
    std::vector<int> passed;
    ColumnSet columns(kFetchRows);
    columns.Use(scope.timeLow).Use(scope.timeHigh).Use(scope.stationLow).Use(scope.stationHigh);
    columns.Use(kHeadsetClassLimit).Use(scope.hourMask);
    columns.Into(stations).Into(addresses).Into(times).Into(passed);
    ScanSlices(scope.session, scope.postgres,
               "SELECT station_id, address, recorded_at, passed FROM record"
               " WHERE recorded_at >= :lo AND recorded_at <= :hi AND station_id >= :slo AND station_id <= :shi"
               " AND address_class < :cls AND " +
                   InHourMask("recorded_at") + " ORDER BY station_id, recorded_at, seq",
               columns, [&]() {
                   for (size_t i = 0; i < stations.size(); ++i) {
                       const std::string& time = times[i];
                       // First runs are per station, so a new station forgets every group.
                       // Clearing currentDay forces the day step below.
                       if (stations[i] != currentStation) {
                           seen.clear();
                           currentStation = stations[i];
                           currentDay.clear();
                       }
                       // The first ten characters of the time are taken as its day, and the day
                       // step runs only when they change.
                       if (time.compare(0, 10, currentDay) != 0) {
                           currentDay = time.substr(0, 10);
                           dayBefore = DayBefore(currentDay);
                           // Drops the groups whose day sorts before the day before. A group of
                           // the day before can still gain records through backMap, so it stays.
                           // '\0' sorts before every letter and '-', so lower_bound lands on that
                           // day's first group.
                           seen.erase(seen.begin(), seen.lower_bound(GroupKey{dayBefore, '\0'}));
                       }
                       // Characters 11 and 12 are the hour, 0 to 23, used as an index into the
                       // 24-character maps.
                       const size_t hour = static_cast<size_t>(std::stoi(time.substr(11, 2)));
                       // With backMap[2] == '1', a record at hour 02 counts toward the day
                       // before's group of its shift letter.
                       const GroupKey key{backMap[hour] == '1' ? dayBefore : currentDay, shiftMap[hour]};
                       // insert reports false when the address was already in the group, so only
                       // an address's first record there is tallied.
                       if (!seen[key].insert(addresses[i]).second) continue;
                       Tally& tally = tallies[{currentStation, key.first, key.second}];
                       ++tally.headsets;
                       tally.firstPass += passed[i] != 0;
                   }
               });
    // Called once per station, day and letter, ordered by station id, then day, then letter.
    for (const auto& [key, tally] : tallies)
        visit(std::get<0>(key), std::get<1>(key), std::get<2>(key), tally.headsets, tally.firstPass);
}

}  // namespace

std::string InHourMask(const std::string& column)
{
    // :hours holds one character per hour. SQL substr counts from 1, so hour 7 tests the eighth
    // character, and the row is kept when it is '1'.
    return "substr(CAST(:hours AS TEXT), CAST(substr(" + column + ", 12, 2) AS INTEGER) + 1, 1) = '1'";
}

// The rank is percent·n/100 rounded up and at least 1. The counts are summed in key order until
// they reach that rank. For {100:3, 200:1} the median rank is 2 and gives 100, and p90's rank is 4
// and gives 200. An empty set returns 0.
long long NearestRank(const Durations& durations, int percent)
{
    long long n = 0;
    for (const auto& [duration, times] : durations) n += times;
    long long rank = (percent * n + 99) / 100;
    if (rank < 1) rank = 1;
    long long below = 0;
    for (const auto& [duration, times] : durations) {
        below += times;
        if (below >= rank) return duration;
    }
    return durations.empty() ? 0 : durations.rbegin()->first;
}

void AddCycleTimes(const RunFactsScope& scope, Json::Value& report)
{
    Json::Value& section = report["cycle_times"] = Json::Value(Json::objectValue);
    {
        // Only runs whose step_count is null are counted, and the sum covers every batch of
        // counts.
        long long withoutSteps = 0;
        std::vector<long long> counts;
        ColumnSet columns(1);
        UseDayBounds(scope, columns).Into(counts);
        ScanSlices(scope.session, scope.postgres,
                   "SELECT count(*) FROM update_run WHERE " + DayBounds("started_at") + " AND step_count IS NULL",
                   columns, [&]() {
                       for (long long count : counts) withoutSteps += count;
                   });
        // Runs ingested before their durations and steps were kept: not in the figures.
        section["runs_without_steps"] = Json::Int64(withoutSteps);
    }

    // Durations are counted per value as the rows come, in no order: a sort of every
    // step of a long line would cost the database more than the whole count.
    std::map<long long, Durations> perStation;
    {
        std::vector<long long> stations, durations;
        ColumnSet columns(kFetchRows);
        UseDayBounds(scope, columns).Into(stations).Into(durations);
        ScanSlices(scope.session, scope.postgres,
                   "SELECT station_id, duration_ms FROM update_run WHERE " + DayBounds("started_at") +
                       " AND duration_ms IS NOT NULL",
                   columns, [&]() {
                       // Each row adds one to its duration's count at its station, so memory grows
                       // with distinct durations, not with runs.
                       for (size_t i = 0; i < stations.size(); ++i) ++perStation[stations[i]][durations[i]];
                   });
    }
    Json::Value& stationRows = section["stations"] = Json::Value(Json::arrayValue);
    std::map<std::string, const Durations*> byName;
    // Rows are put in station-name order rather than id order.
    for (const auto& [station, durations] : perStation) byName[scope.stationName(station)] = &durations;
    for (const auto& [name, durations] : byName) {
        Json::Value row = Percentiles(*durations);
        row["station"] = name;
        stationRows.append(std::move(row));
    }

    struct StepGroup {
        int firstSeq = 0;
        Durations durations;
    };
    std::map<std::pair<long long, std::string>, StepGroup> perStep;
    {
        std::vector<long long> stations, durations;
        std::vector<std::string> names;
        std::vector<int> seqs;
        ColumnSet columns(kFetchRows);
        UseDayBounds(scope, columns).Into(stations).Into(names).Into(seqs).Into(durations);
        // While consecutive rows share a station and step name, `last` is reused and the map
        // lookup is skipped.
        StepGroup* last = nullptr;
        std::pair<long long, std::string> lastKey;
        ScanSlices(scope.session, scope.postgres,
                   "SELECT station_id, name, seq, duration_ms FROM update_run_step WHERE " + DayBounds("started_at"),
                   columns, [&]() {
                       for (size_t i = 0; i < stations.size(); ++i) {
                           // A run's steps come one after another: most rows are of a step
                           // that is not the last row's.
                           if (!last || lastKey.first != stations[i] || lastKey.second != names[i]) {
                               lastKey = {stations[i], names[i]};
                               auto [at, added] = perStep.try_emplace(lastKey);
                               last = &at->second;
                               // A step's firstSeq starts at its first row's seq and is lowered to
                               // the smallest seq seen at the line below.
                               if (added) last->firstSeq = seqs[i];
                           }
                           if (seqs[i] < last->firstSeq) last->firstSeq = seqs[i];
                           ++last->durations[durations[i]];
                       }
                   });
    }
    // Each station's steps in the order they run (by the first place each takes in a run).
    std::map<std::tuple<std::string, int, std::string>, const StepGroup*> ordered;
    for (const auto& [key, group] : perStep)
        ordered[{scope.stationName(key.first), group.firstSeq, key.second}] = &group;
    Json::Value& stepRows = section["steps"] = Json::Value(Json::arrayValue);
    for (const auto& [key, group] : ordered) {
        Json::Value row = Percentiles(group->durations);
        row["station"] = std::get<0>(key);
        row["step"] = std::get<2>(key);
        stepRows.append(std::move(row));
    }
}

void AddFirstPassYield(const RunFactsScope& scope, Json::Value& report)
{
    std::map<std::string, Tally> perStation, perDay;
    std::map<std::pair<std::string, std::string>, Tally> perDayStation;
    // An all-'-' shift map and an all-'0' backMap put every hour of a day in one group on its own
    // day. The letter is then ignored and the groups are plain days.
    FirstRuns(scope, std::string(24, '-'), std::string(24, '0'),
              [&](long long stationId, const std::string& day, char, long long headsets, long long firstPass) {
                  const std::string& station = scope.stationName(stationId);
                  // Each group's counts go into its station total, its day total and its
                  // day-and-station total.
                  for (Tally* tally : {&perStation[station], &perDay[day], &perDayStation[{day, station}]}) {
                      tally->headsets += headsets;
                      tally->firstPass += firstPass;
                  }
              });
    Json::Value& section = report["first_pass_yield"] = Json::Value(Json::objectValue);
    Json::Value& stations = section["per_station"] = Json::Value(Json::arrayValue);
    for (const auto& [station, tally] : perStation) {
        Json::Value row = FirstPassCells(tally);
        row["station"] = station;
        stations.append(std::move(row));
    }
    Json::Value& days = section["per_day"] = Json::Value(Json::arrayValue);
    for (const auto& [day, tally] : perDay) {
        Json::Value row = FirstPassCells(tally);
        row["day"] = day;
        days.append(std::move(row));
    }
    Json::Value& dayStations = section["per_day_station"] = Json::Value(Json::arrayValue);
    for (const auto& [key, tally] : perDayStation) {
        Json::Value row = FirstPassCells(tally);
        row["day"] = key.first;
        row["station"] = key.second;
        dayStations.append(std::move(row));
    }
}

void AddShifts(const RunFactsScope& scope, Json::Value& report)
{
    // Without shifts the section holds a null shifts member and two empty arrays.
    Json::Value& section = report["shifts"] = Json::Value(Json::objectValue);
    section["shifts"] = scope.shifts.empty() ? Json::Value() : Json::Value(ShiftsText(scope.shifts));
    Json::Value& shiftRows = section["per_shift"] = Json::Value(Json::arrayValue);
    Json::Value& dayShiftRows = section["per_day_shift"] = Json::Value(Json::arrayValue);
    if (scope.shifts.empty()) return;

    // An hour between shifts is the group '-', shown as no shift.
    std::string shiftMap(24, '-'), backMap(24, '0');
    for (int hour = 0; hour < 24; ++hour) {
        const int shift = ShiftOf(scope.shifts, hour);
        if (shift < 0) continue;
        // Shift index 0 maps to 'a', 1 to 'b', and so on. Hours in no shift keep '-'.
        shiftMap[static_cast<size_t>(hour)] = static_cast<char>('a' + shift);
        // An hour is marked '1' when ShiftDay puts it on a different day than the fixed day passed
        // in, that is, when it belongs to a shift begun the day before.
        if (ShiftDay(scope.shifts[static_cast<size_t>(shift)], "2026-01-02", hour) != "2026-01-02")
            backMap[static_cast<size_t>(hour)] = '1';
    }
    std::map<int, Tally> perShift;
    std::map<std::pair<std::string, int>, Tally> perDayShift;
    {
        std::vector<std::string> hours;
        std::vector<long long> runs, passes;
        ColumnSet columns(kFetchRows);
        columns.Use(scope.hourLow).Use(scope.hourHigh).Use(scope.stationLow).Use(scope.stationHigh);
        columns.Use(scope.hourMask).Into(hours).Into(runs).Into(passes);
        // Runs and passes are summed over stations for each hour of hour_count, so this part needs
        // no record scan.
        ScanSlices(scope.session, scope.postgres,
                   "SELECT hour, sum(runs), sum(passes) FROM hour_count"
                   " WHERE hour >= :lo AND hour <= :hi"
                   " AND station_id >= :slo AND station_id <= :shi AND " +
                       InHourMask("hour") + " GROUP BY hour",
                   columns, [&]() {
                       for (size_t i = 0; i < hours.size(); ++i) {
                           const int hour = std::stoi(hours[i].substr(11, 2));
                           const int shift = ShiftOf(scope.shifts, hour);
                           // Hours between shifts keep their own day. Hours in a shift take the
                           // day ShiftDay gives them.
                           const std::string day = shift < 0 ? hours[i].substr(0, 10)
                                                             : ShiftDay(scope.shifts[static_cast<size_t>(shift)],
                                                                        hours[i].substr(0, 10), hour);
                           for (Tally* tally : {&perShift[shift], &perDayShift[{day, shift}]}) {
                               tally->runs += runs[i];
                               tally->pass += passes[i];
                           }
                       }
                   });
    }
    FirstRuns(scope, shiftMap, backMap,
              [&](long long, const std::string& day, char letter, long long headsets, long long firstPass) {
                  // '-' becomes shift -1, the same key the hour counts above use for hours between
                  // shifts.
                  const int shift = letter == '-' ? -1 : letter - 'a';
                  for (Tally* tally : {&perShift[shift], &perDayShift[{day, shift}]}) {
                      tally->headsets += headsets;
                      tally->firstPass += firstPass;
                  }
              });
    auto row = [&](int shift, const Tally& tally) {
        Json::Value value(Json::objectValue);
        value["shift"] = shift < 0 ? Json::Value() : Json::Value(scope.shifts[static_cast<size_t>(shift)].Name());
        value["runs"] = Json::Int64(tally.runs);
        value["pass"] = Json::Int64(tally.pass);
        value["fail"] = Json::Int64(tally.runs - tally.pass);
        value["yield"] = Share(tally.pass, tally.runs);
        value["headsets"] = Json::Int64(tally.headsets);
        value["first_pass"] = Json::Int64(tally.firstPass);
        value["first_pass_yield"] = Share(tally.firstPass, tally.headsets);
        return value;
    };
    // The shifts in the order they were given, the hours between them last.
    for (int shift = 0; shift < static_cast<int>(scope.shifts.size()); ++shift)
        shiftRows.append(row(shift, perShift[shift]));
    if (perShift.count(-1)) shiftRows.append(row(-1, perShift[-1]));
    // Ordered by day, then shift index, so within a day the between-shift row (-1) comes first.
    for (const auto& [key, tally] : perDayShift) {
        Json::Value value = row(key.second, tally);
        value["day"] = key.first;
        dayShiftRows.append(std::move(value));
    }
}

}  // namespace linerecords
