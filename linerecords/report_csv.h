// The report's tables as CSV files, one per table, every row (the page shows the first
// rows of a long list; these hold them all): fields quoted as RFC 4180 asks when they
// hold a comma, a quote or a line end.
//
//   WriteCsvReport(report, "week-csv");   // week-csv/per_day.csv, week-csv/retests.csv, ...
#pragma once

#include <string>

#include "report_document.h"

namespace linerecords {

// The names of the files written, in the order written.
extern const char* const kCsvTables[];

// Makes `folder` when it is missing. False with the reason in `why` when a file cannot be
// written.
bool WriteCsvReport(const Report& report, const std::string& folder, std::string& why);

// One CSV field.
std::string CsvField(const std::string& text);

}  // namespace linerecords
