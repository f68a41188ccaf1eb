// The page's sections on how the line runs, from the report's cycle_times,
// first_pass_yield and shifts: sortable tables, long lists by their first rows.
#include <string>

#include "html_cells.h"

namespace linerecords {

namespace {

using namespace html;

// Four cells, runs then median, p90 and p99, in the order of the timing headers that follow the
// label columns; each carries a data-field attribute naming its figure.
std::string TimeCells(const Json::Value& row)
{
    return CountCell(row["runs"], " data-field=\"runs\"") + CountCell(row["median_ms"], " data-field=\"median\"") +
           CountCell(row["p90_ms"], " data-field=\"p90\"") + CountCell(row["p99_ms"], " data-field=\"p99\"");
}

// share names the row's key for the first-pass yield: station and day rows keep it in "yield",
// while shift rows use "first_pass_yield" because their "yield" is the yield of all runs.
std::string FirstPassCells(const Json::Value& row, const char* share)
{
    return CountCell(row["headsets"], " data-field=\"headsets\"") +
           CountCell(row["first_pass"], " data-field=\"first-pass\"") +
           YieldCell(row[share], " data-field=\"first-pass-yield\"");
}

// A null shift value is shown as the words "no shift" rather than as an empty cell.
std::string ShiftText(const Json::Value& shift) { return shift.isNull() ? "no shift" : Text(shift); }

void WriteCycleTimes(std::ostream& out, const Json::Value& cycle)
{
    out << "<h2>How long each station takes</h2>\n<p>Durations of the update station's runs (start to end, PASS "
           "and FAIL) and of each step, in milliseconds; percentiles by nearest rank.";
    // The note on runs without durations appears only when their count is above zero, and its
    // data-value attribute holds the same number as its visible text.
    const long long without = Count(cycle["runs_without_steps"]);
    if (without > 0)
        out << " <span id=\"runs-without-steps\" data-value=\"" << without << "\">" << without
            << "</span> runs were ingested before their durations were kept and are not in these figures.";
    out << "</p>\n<table id=\"cycle-times\" class=\"sortable\">\n<tr><th>station</th><th>runs</th><th>median ms</th>"
           "<th>p90 ms</th><th>p99 ms</th></tr>\n";
    for (const Json::Value& row : cycle["stations"])
        out << "<tr>" << TextCell(Text(row["station"])) << TimeCells(row) << "</tr>\n";
    // An empty station list still gets one row from WriteNone, spanning the five columns of the
    // header above; the number must change whenever the header does.
    if (cycle["stations"].empty()) WriteNone(out, 5);
    out << "</table>\n";
    const Json::Value& steps = cycle["steps"];
    // The slowest steps first.
    const std::vector<const Json::Value*> rows = TopRows(steps, [](const Json::Value* a, const Json::Value* b) {
        // Ranks by p90 alone, higher first: a step with a p90 of 900 ms comes before one with 400
        // ms, whatever their medians.
        return Count((*a)["p90_ms"]) > Count((*b)["p90_ms"]);
    });
    out << "<h3>Per step</h3>\n";
    // Passes both the full count of step rows and the count of rows kept for the table.
    WriteListed(out, "step-times-count", steps.size(), rows.size(), "stations and steps, the slowest p90 first");
    out << "<table id=\"step-times\" class=\"sortable\">\n<tr><th>station</th><th>step</th><th>runs</th>"
           "<th>median ms</th><th>p90 ms</th><th>p99 ms</th></tr>\n";
    for (const Json::Value* row : rows)
        out << "<tr>" << TextCell(Text((*row)["station"])) << TextCell(Text((*row)["step"])) << TimeCells(*row)
            << "</tr>\n";
    // Six here, because the step table has a step column besides the five of the station table.
    if (steps.empty()) WriteNone(out, 6);
    out << "</table>\n";
}

void WriteFirstPassYield(std::ostream& out, const Json::Value& firstPass)
{
    out << "<h2>First-pass yield per station and day</h2>\n<p>Of the headsets run at a station on a day, those "
           "whose first run there that day passed.</p>\n<table id=\"first-pass-stations\" class=\"sortable\">\n"
           "<tr><th>station</th><th>headsets</th><th>passed at once</th><th>first-pass yield</th></tr>\n";
    // Station rows go out in the report's own order, without TopRows.
    for (const Json::Value& row : firstPass["per_station"])
        out << "<tr>" << TextCell(Text(row["station"])) << FirstPassCells(row, "yield") << "</tr>\n";
    if (firstPass["per_station"].empty()) WriteNone(out, 4);
    out << "</table>\n";

    const Json::Value& days = firstPass["per_day"];
    // The comparator returns false for every pair, so no day ranks ahead of another by value;
    // TopRows is used here only for its cut to the first rows.
    const std::vector<const Json::Value*> dayRows =
        TopRows(days, [](const Json::Value*, const Json::Value*) { return false; });
    out << "<details>\n<summary>First-pass yield per day</summary>\n";
    WriteListed(out, "first-pass-days-count", days.size(), dayRows.size(), "days");
    out << "<table id=\"first-pass-days\" class=\"sortable\">\n<tr><th>day</th><th>headsets</th><th>passed at "
           "once</th><th>first-pass yield</th></tr>\n";
    for (const Json::Value* row : dayRows)
        out << "<tr>" << TextCell(Text((*row)["day"])) << FirstPassCells(*row, "yield") << "</tr>\n";
    if (days.empty()) WriteNone(out, 4);
    out << "</table>\n</details>\n";

    // The lowest first: the days and stations a line looks at.
    const Json::Value& dayStations = firstPass["per_day_station"];
    const std::vector<const Json::Value*> rows = TopRows(dayStations, [](const Json::Value* a, const Json::Value* b) {
        // Compared as fractions of the yield value, ascending: a day and station at 0.82 are
        // listed before one at 0.97.
        return Fraction((*a)["yield"]) < Fraction((*b)["yield"]);
    });
    out << "<details>\n<summary>First-pass yield per day and station, lowest first</summary>\n";
    WriteListed(out, "first-pass-day-stations-count", dayStations.size(), rows.size(), "days and stations");
    out << "<table id=\"first-pass-day-stations\" class=\"sortable\">\n<tr><th>day</th><th>station</th>"
           "<th>headsets</th><th>passed at once</th><th>first-pass yield</th></tr>\n";
    for (const Json::Value* row : rows)
        out << "<tr>" << TextCell(Text((*row)["day"])) << TextCell(Text((*row)["station"]))
            << FirstPassCells(*row, "yield") << "</tr>\n";
    if (dayStations.empty()) WriteNone(out, 5);
    out << "</table>\n</details>\n";
}

void WriteShifts(std::ostream& out, const Json::Value& shifts)
{
    // The whole section, heading included, is left out unless the report carries its shifts as a
    // string.
    if (!shifts["shifts"].isString()) return;
    out << "<h2>Per shift</h2>\n<p>Shifts <span id=\"shifts\">" << Html(Text(shifts["shifts"]))
        << "</span>, local station time; a shift that crosses midnight belongs to the day it starts.</p>\n"
           "<table id=\"per-shift\" class=\"sortable\">\n<tr><th>shift</th><th>runs</th><th>PASS</th><th>FAIL</th>"
           "<th>yield</th><th>headsets</th><th>passed at once</th><th>first-pass yield</th></tr>\n";
    // Unlike the other tables, this one gets no WriteNone row when per_shift is empty.
    for (const Json::Value& row : shifts["per_shift"])
        out << "<tr>" << TextCell(ShiftText(row["shift"])) << RunCells(row) << FirstPassCells(row, "first_pass_yield")
            << "</tr>\n";
    out << "</table>\n";
    const Json::Value& dayShifts = shifts["per_day_shift"];
    // This is the same never-true comparator as for the days, so the rows keep no ranking by
    // value.
    const std::vector<const Json::Value*> rows =
        TopRows(dayShifts, [](const Json::Value*, const Json::Value*) { return false; });
    out << "<details>\n<summary>Per day and shift</summary>\n";
    WriteListed(out, "day-shifts-count", dayShifts.size(), rows.size(), "days and shifts");
    out << "<table id=\"day-shifts\" class=\"sortable\">\n<tr><th>day</th><th>shift</th><th>runs</th><th>PASS</th>"
           "<th>FAIL</th><th>yield</th><th>headsets</th><th>passed at once</th><th>first-pass yield</th></tr>\n";
    for (const Json::Value* row : rows)
        out << "<tr>" << TextCell(Text((*row)["day"])) << TextCell(ShiftText((*row)["shift"])) << RunCells(*row)
            << FirstPassCells(*row, "first_pass_yield") << "</tr>\n";
    // Nine columns: day and shift, the four run figures, and the three first-pass figures.
    if (dayShifts.empty()) WriteNone(out, 9);
    out << "</table>\n</details>\n";
}

}  // namespace

void WriteRunFactsHtml(std::ostream& out, const Json::Value& report)
{
    // The sections go out in this fixed order: cycle times, then first-pass yield, then shifts.
    // Each writer gets only its own part of the report.
    WriteCycleTimes(out, report["cycle_times"]);
    WriteFirstPassYield(out, report["first_pass_yield"]);
    WriteShifts(out, report["shifts"]);
}

}  // namespace linerecords
