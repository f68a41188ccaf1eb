/*
 * Writes the report's tables as CSV files in a folder, one file per name in kCsvTables, in the
 * list's order. For each name WriteCsvReport picks a JSON array from the document and a list of
 * columns. Table then writes a header of those column names, followed by one line per array
 * element, with each cell made by Cell. Cases flattens the duplicate and never-pass cases into one
 * line per record. The retests do not come from the document but from the report's visitor, row by
 * row. Every line ends in CR LF.
 */
#include "report_csv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace linerecords {

// The null entry ends the list, and WriteCsvReport walks it up to that entry. A name with no
// matching branch there still gets a file, holding nothing.
const char* const kCsvTables[] = {"totals",
                                  "per_day",
                                  "per_station",
                                  "per_day_station",
                                  "runs_per_hour",
                                  "retests",
                                  "fail_streaks",
                                  "duplicates",
                                  "never_pass",
                                  "refused",
                                  "rf_ports",
                                  "rule_breaks",
                                  "trims_per_day",
                                  "pareto",
                                  "cycle_times",
                                  "step_times",
                                  "per_shift",
                                  "per_day_shift",
                                  "first_pass_per_station",
                                  "first_pass_per_day",
                                  "first_pass_per_day_station",
                                  nullptr};

namespace {

// Null gives an empty cell and a bool gives true or false. Integers go through asInt64. An array
// gives its items' cells joined by single spaces, so ["a","b"] becomes a b. A string goes through
// CsvField.
std::string Cell(const Json::Value& value)
{
    if (value.isNull()) return "";
    if (value.isBool()) return value.asBool() ? "true" : "false";
    if (value.isIntegral()) return std::to_string(value.asInt64());
    if (value.isDouble()) {
        char text[32];
        // With %.12g a double keeps twelve significant digits, so 2.0 prints as 2 and 0.987654321
        // prints as written.
        std::snprintf(text, sizeof text, "%.12g", value.asDouble());
        return text;
    }
    if (value.isArray()) {
        std::string joined;
        for (const Json::Value& item : value) joined += (joined.empty() ? "" : " ") + Cell(item);
        return joined;
    }
    return CsvField(value.asString());
}

// Joins the cells with commas and quotes nothing itself, so every cell must already be made by
// Cell or CsvField.
void Row(std::ostream& out, const std::vector<std::string>& cells)
{
    for (size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << cells[i];
    out << "\r\n";
}

// A member missing from a row reads as null and so gives an empty cell. A null `rows` gives only
// the header.
void Table(std::ostream& out, const Json::Value& rows, const std::vector<const char*>& columns)
{
    Row(out, std::vector<std::string>(columns.begin(), columns.end()));
    for (const Json::Value& row : rows) {
        std::vector<std::string> cells;
        for (const char* column : columns) cells.push_back(Cell(row[column]));
        Row(out, cells);
    }
}

// The cases with their records: one line per record, the case's fields first.
void Cases(std::ostream& out, const Json::Value& cases, const char* codeField)
{
    // The second column is named by codeField, so duplicates get a kinds column and never-pass
    // cases a reason column.
    Row(out, {"address", codeField, "station", "time", "trim", "result", "path"});
    // A case with several records repeats its address and code on each line. A case with no
    // records writes no line at all.
    for (const Json::Value& item : cases)
        for (const Json::Value& record : item["records"])
            Row(out, {Cell(item["address"]), Cell(item[codeField]), Cell(record["station"]), Cell(record["time"]),
                      Cell(record["trim"]), Cell(record["result"]), Cell(record["path"])});
}

}  // namespace

// Text with no comma, quote, CR or LF is returned unchanged. Otherwise it is wrapped in quotes
// with each inner quote doubled, so a"b,c becomes "a""b,c".
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Stops at the first file that cannot be opened or flushed, and files written before it stay in
// the folder. Returns true with `why` untouched when every file is written.
bool WriteCsvReport(const Report& report, const std::string& folder, std::string& why)
{
    // An existing folder (EEXIST) is accepted; any other failure sets `why` from errno.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        why = folder + " cannot be made: " + std::strerror(errno);
        return false;
    }
    const Json::Value& doc = report.document;
    // These four columns end every per-group table. `with` takes its keys by value and appends
    // them, so with({"day"}) gives day, runs, pass, fail, yield.
    const std::vector<const char*> counts = {"runs", "pass", "fail", "yield"};
    auto with = [&](std::vector<const char*> keys) {
        keys.insert(keys.end(), counts.begin(), counts.end());
        return keys;
    };
    for (int t = 0; kCsvTables[t]; ++t) {
        const std::string name = kCsvTables[t];
        const std::string path = folder + "/" + name + ".csv";
        // trunc replaces what an earlier write left in the file, and binary keeps the CR LF line
        // ends as written.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            why = path + " cannot be written";
            return false;
        }
        if (name == "totals") {
            // totals is a single object, not an array, so it is wrapped in a one-item array to go
            // through Table.
            Json::Value rows(Json::arrayValue);
            rows.append(doc["totals"]);
            Table(out, rows, counts);
        } else if (name == "per_day") {
            Table(out, doc["per_day"], with({"day"}));
        } else if (name == "per_station") {
            Table(out, doc["per_station"], with({"station"}));
        } else if (name == "per_day_station") {
            Table(out, doc["per_day_station"], with({"day", "station"}));
        } else if (name == "runs_per_hour") {
            Table(out, doc["runs_per_hour"], with({"hour"}));
        } else if (name == "retests") {
            Row(out, {"address", "runs", "fails", "passed"});
            // passed is true when fails < runs, that is, when at least one run did not fail: 3
            // runs with 2 fails gives true, 2 runs with 2 fails gives false.
            report.ForEachRetest([&](const Retest& r) {
                Row(out, {CsvField(r.address), std::to_string(r.runs), std::to_string(r.fails),
                          r.fails < r.runs ? "true" : "false"});
            });
        } else if (name == "fail_streaks") {
            Table(out, doc["fail_streaks"]["streaks"], {"station", "length", "first", "last", "flagged", "addresses"});
        } else if (name == "duplicates") {
            Cases(out, doc["duplicates"], "kinds");
        } else if (name == "never_pass") {
            Cases(out, doc["never_pass"], "reason");
        } else if (name == "refused") {
            Table(out, doc["refused"]["files"], {"station", "path", "reason"});
        } else if (name == "rf_ports") {
            Table(out, doc["rf"]["ports"],
                  {"station", "rf_port", "limit_hz", "records", "mean_hz", "sigma_hz", "cpk", "beyond_3_sigma",
                   "eight_one_side", "six_trend"});
        } else if (name == "rule_breaks") {
            Table(out, doc["rf"]["rule_breaks"], {"station", "rf_port", "first", "last", "points", "rules"});
        } else if (name == "trims_per_day") {
            Table(out, doc["rf"]["trims_per_day"], {"day", "station", "records", "mean_trim"});
        } else if (name == "pareto") {
            Table(out, doc["pareto"]["reasons"], {"day", "station", "failed_step", "reason", "fails"});
        } else if (name == "cycle_times") {
            Table(out, doc["cycle_times"]["stations"], {"station", "runs", "median_ms", "p90_ms", "p99_ms"});
        } else if (name == "step_times") {
            Table(out, doc["cycle_times"]["steps"], {"station", "step", "runs", "median_ms", "p90_ms", "p99_ms"});
        } else if (name == "per_shift" || name == "per_day_shift") {
            // The same member name picks the array under shifts, so each file name must match its
            // member. per_day_shift puts day before shift.
            std::vector<const char*> columns = {"shift", "runs",     "pass",       "fail",
                                                "yield", "headsets", "first_pass", "first_pass_yield"};
            if (name == "per_day_shift") columns.insert(columns.begin(), "day");
            Table(out, doc["shifts"][name], columns);
        } else if (name.compare(0, 11, "first_pass_") == 0) {
            std::vector<const char*> columns = {"headsets", "first_pass", "yield"};
            if (name != "first_pass_per_day") columns.insert(columns.begin(), "station");
            if (name != "first_pass_per_station") columns.insert(columns.begin(), "day");
            Table(out, doc["first_pass_yield"][name.substr(11)], columns);
        }
        // A write the stream held back can fail only here. The file closes when `out` leaves scope
        // at the end of the iteration.
        if (!out.flush()) {
            why = path + " cannot be written";
            return false;
        }
    }
    return true;
}

}  // namespace linerecords
