/*
 * Writes the report's cycle times, runs per hour, shifts and first-pass yield as indented
 * plain-text lines, in that order, reading the same JSON sections the page uses. Small helpers
 * format one row each: timing figures, first-pass counts with their share, and shift rows that put
 * the run figures and the first-pass figures on a single line.
 */
#include <cstdio>

#include "run_facts.h"

namespace linerecords {

namespace {

std::string Percent(const Json::Value& share)
{
    // A share from 0 to 1 becomes a percent with one decimal, so 0.987 gives "98.7%". A null share
    // prints an en dash instead of a number.
    if (share.isNull()) return "\u2013";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", share.asDouble() * 100.0);
    return text;
}

void WriteTimes(std::ostream& out, const Json::Value& row)
{
    out << "  runs " << row["runs"].asInt64() << "  median " << row["median_ms"].asInt64() << " ms  p90 "
        << row["p90_ms"].asInt64() << " ms  p99 " << row["p99_ms"].asInt64() << " ms\n";
}

// This ends the line itself, so callers write the row's label first without a newline. share
// defaults to the key that station and day rows use.
void WriteFirstPass(std::ostream& out, const Json::Value& row, const char* share = "yield")
{
    out << "  first pass " << row["first_pass"].asInt64() << " of " << row["headsets"].asInt64() << " ("
        << Percent(row[share]) << ")\n";
}

std::string ShiftName(const Json::Value& shift) { return shift.isNull() ? "no shift" : shift.asString(); }

void WriteShiftRow(std::ostream& out, const std::string& label, const Json::Value& row)
{
    // Here the row's "yield" is the run yield beside PASS and FAIL, so the first-pass share is
    // read from "first_pass_yield" and continues on the same line.
    out << "  " << label << "  runs " << row["runs"].asInt64() << "  PASS " << row["pass"].asInt64() << "  FAIL "
        << row["fail"].asInt64() << "  yield " << Percent(row["yield"]);
    WriteFirstPass(out, row, "first_pass_yield");
}

}  // namespace

void WriteRunFactsText(const Json::Value& report, std::ostream& out)
{
    const Json::Value& cycle = report["cycle_times"];
    out << "\n\nCycle time per station and step of the update station (percentiles by nearest rank)\n";
    if (cycle["runs_without_steps"].asInt64() > 0)
        out << "  " << cycle["runs_without_steps"].asInt64()
            << " runs were ingested before their durations were kept and are not in these figures\n";
    for (const Json::Value& row : cycle["stations"]) {
        // "whole run" fills the step column for station rows, so they line up with the step rows
        // written next.
        out << "  " << row["station"].asString() << "  whole run";
        WriteTimes(out, row);
    }
    for (const Json::Value& row : cycle["steps"]) {
        out << "  " << row["station"].asString() << "  " << row["step"].asString();
        WriteTimes(out, row);
    }

    out << "\nRuns and yield per hour\n";
    for (const Json::Value& row : report["runs_per_hour"])
        out << "  " << row["hour"].asString() << "  runs " << row["runs"].asInt64() << "  PASS "
            << row["pass"].asInt64() << "  yield " << Percent(row["yield"]) << "\n";

    const Json::Value& shifts = report["shifts"];
    // The shift sections are skipped entirely when the report's shifts value is null.
    if (!shifts["shifts"].isNull()) {
        out << "\nPer shift (" << shifts["shifts"].asString() << ", local station time)\n";
        for (const Json::Value& row : shifts["per_shift"]) WriteShiftRow(out, ShiftName(row["shift"]), row);
        out << "Per day and shift (a shift belongs to the day it starts)\n";
        for (const Json::Value& row : shifts["per_day_shift"])
            WriteShiftRow(out, row["day"].asString() + "  " + ShiftName(row["shift"]), row);
    }

    const Json::Value& firstPass = report["first_pass_yield"];
    out << "\nFirst-pass yield per station (each headset's first run at a station on a day)\n";
    for (const Json::Value& row : firstPass["per_station"]) {
        out << "  " << row["station"].asString();
        WriteFirstPass(out, row);
    }
    out << "First-pass yield per day\n";
    for (const Json::Value& row : firstPass["per_day"]) {
        out << "  " << row["day"].asString();
        WriteFirstPass(out, row);
    }
    out << "First-pass yield per day and station\n";
    for (const Json::Value& row : firstPass["per_day_station"]) {
        out << "  " << row["day"].asString() << "  " << row["station"].asString();
        WriteFirstPass(out, row);
    }
}

}  // namespace linerecords
