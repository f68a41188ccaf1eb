// The line's report over the record database, as one JSON document that the text, the
// --json and the HTML outputs are all made from.
//
//   Report report = BuildReport(db, filter);
//   WriteTextReport(report, std::cout);   // report_text.h
//
// Counts per day, station and hour come from the count tables the ingest keeps. The
// per-headset figures of the whole database come from its headset table, and under a
// filter from the database grouping the records in the filter, so that only the rows
// the report lists come back. FAIL streaks come from the FAIL records that the ingest
// marked as next to another FAIL. Rows are read in bounded slices (a cursor on
// PostgreSQL) inside one snapshot.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

#include "database.h"
#include "report_document.h"
#include "shifts.h"

namespace linerecords {

constexpr int kReportSchemaVersion = 1;
// A station's run of FAILs is flagged from this length on. A headset that fails is run
// again at once ("Try again"), so two FAILs in a row are everyday work; a third means a
// third try on one headset or a second headset failing too: time to look at the
// station (its cable, its debug adapter, the image it was given).
constexpr int kFailStreakFlagLength = 3;

struct ReportFilter {
    std::optional<std::string> since;  // YYYY-MM-DD, first day included
    std::optional<std::string> until;  // YYYY-MM-DD, last day included
    std::optional<std::string> station;
    std::optional<Shift> shift;  // only the runs of these hours of the day
    std::vector<Shift> shifts;   // the line's shifts, for the report per shift
};

class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for a date written YYYY-MM-DD that exists.
bool IsReportDate(const std::string& text);

// Throws ReportError for a station the database does not know; soci errors for the
// database. The report's retests are read from `db` when they are written, in the
// snapshot BuildReport began: write the report, then EndReport(db).
Report BuildReport(Database& db, const ReportFilter& filter);
void EndReport(Database& db);

}  // namespace linerecords
