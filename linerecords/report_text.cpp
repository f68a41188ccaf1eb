/*
 * Writes the report as plain text in a fixed order of sections. The order is: the filter, totals,
 * per-day and per-station counts, first-pass yield, the retests streamed through the report's
 * visitor, FAIL streaks, duplicate and never-pass cases with their records, the trim distribution,
 * the RF figures, the pareto of failing steps, the run facts, and the refused files. Each helper
 * reads one section of the document by member name. A missing member reads as null, so it prints
 * as zero, an empty string or no rows rather than stopping the report.
 */
#include "report_text.h"

#include <cstdio>

#include "run_facts.h"

namespace linerecords {

namespace {

// A yield, or a dash where there was nothing to yield (an empty range).
std::string Percent(const Json::Value& yield)
{
    // A null yield comes from a range with nothing in it and prints as an en dash. A yield of
    // 0.9876 prints as 98.8%.
    if (yield.isNull()) return "\u2013";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", yield.asDouble() * 100.0);
    return text;
}

// Prints one line such as "  all  runs 40  PASS 38  FAIL 2  yield 95.0%".
void WriteCountRow(std::ostream& out, const std::string& label, const Json::Value& row)
{
    out << "  " << label << "  runs " << row["runs"].asInt64() << "  PASS " << row["pass"].asInt64() << "  FAIL "
        << row["fail"].asInt64() << "  yield " << Percent(row["yield"]) << "\n";
}

// Each record goes on its own line, indented six spaces under the case printed above it.
void WriteRecords(std::ostream& out, const Json::Value& records)
{
    for (const Json::Value& rec : records)
        out << "      " << rec["time"].asString() << "  " << rec["station"].asString() << "  trim "
            << rec["trim"].asString() << "  " << rec["result"].asString() << "  " << rec["path"].asString() << "\n";
}

// The precision comes as an argument, so Fixed(1234.567, 1) gives 1234.6 and Fixed(1234.567, 0)
// gives 1235.
std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Each reason under its count, a line of the message view on a line of its own.
void WritePareto(std::ostream& out, const Json::Value& pareto)
{
    out << "\n\nFailing steps of the update station per day and station\n";
    // Each step row holds day, station, fails and the failed step. The reason rows below add the
    // reason text.
    for (const Json::Value& row : pareto["steps"])
        out << "  " << row["day"].asString() << "  " << row["station"].asString() << "  " << row["fails"].asInt64()
            << "  " << row["failed_step"].asString() << "\n";
    out << "Reasons the operator saw per day and station\n";
    for (const Json::Value& row : pareto["reasons"]) {
        out << "  " << row["day"].asString() << "  " << row["station"].asString() << "  " << row["fails"].asInt64()
            << "  " << row["failed_step"].asString() << "\n";
        // The reason is split at each CR LF, each piece on its own indented line, so "a\r\nb"
        // prints a, then b. The body runs before the test, so an empty reason or one without CR LF
        // still prints one line.
        const std::string reason = row["reason"].asString();
        size_t at = 0;
        do {
            size_t end = reason.find("\r\n", at);
            out << "      " << reason.substr(at, end == std::string::npos ? std::string::npos : end - at) << "\n";
            // Past the last CR LF, `at` becomes npos and ends the loop. A reason ending in CR LF
            // prints a last empty line.
            at = end == std::string::npos ? end : end + 2;
        } while (at != std::string::npos);
    }
}

void WriteRf(std::ostream& out, const Json::Value& rf)
{
    out << "\n\nRF: trim residual per station and RF port\n";
    for (const Json::Value& row : rf["ports"]) {
        // Mean and sigma show one decimal, the limit none and Cpk two. A null limit or Cpk shows
        // an en dash instead of a number.
        out << "  " << row["station"].asString() << "  port " << row["rf_port"].asInt() << "  records "
            << row["records"].asInt64() << "  mean " << Fixed(row["mean_hz"].asDouble(), 1) << " Hz  sigma "
            << Fixed(row["sigma_hz"].asDouble(), 1) << " Hz  limit "
            << (row["limit_hz"].isNull() ? "\u2013" : Fixed(row["limit_hz"].asDouble(), 0) + " Hz") << "  Cpk "
            << (row["cpk"].isNull() ? "\u2013" : Fixed(row["cpk"].asDouble(), 2)) << "  beyond 3 sigma "
            << row["beyond_3_sigma"].asInt64() << ", eight on one side " << row["eight_one_side"].asInt64()
            << ", six rising or falling " << row["six_trend"].asInt64() << "\n";
    }
    // size() of a null or missing member is zero, so the count still prints.
    out << "Rule breaks: " << rf["rule_breaks"].size() << "\n";
    for (const Json::Value& row : rf["rule_breaks"]) {
        out << "  " << row["station"].asString() << "  port " << row["rf_port"].asInt() << "  "
            << row["first"].asString() << " .. " << row["last"].asString() << "  " << row["points"].asInt64()
            << " points ";
        // Each rule name follows a space after the "points" label.
        for (const Json::Value& rule : row["rules"]) out << " " << rule.asString();
        out << "\n";
    }
    out << "Stored trims per day\n";
    for (const Json::Value& row : rf["trims_per_day"])
        out << "  " << row["day"].asString() << "  " << row["station"].asString() << "  records "
            << row["records"].asInt64() << "  mean trim " << Fixed(row["mean_trim"].asDouble(), 2) << "\n";
}

}  // namespace

void WriteTextReport(const Report& whole, std::ostream& out)
{
    const Json::Value& report = whole.document;
    // Each filter part is printed only when its member is not null.
    const Json::Value& filter = report["filter"];
    out << "Line records";
    if (!filter["station"].isNull()) out << ", station " << filter["station"].asString();
    if (!filter["since"].isNull()) out << ", since " << filter["since"].asString();
    if (!filter["until"].isNull()) out << ", until " << filter["until"].asString();
    if (!filter["shift"].isNull()) out << ", shift " << filter["shift"].asString();
    out << "\n\n";
    WriteCountRow(out, "all", report["totals"]);
    out << "\nPer day\n";
    for (const Json::Value& row : report["per_day"]) WriteCountRow(out, row["day"].asString(), row);
    out << "\nPer station\n";
    for (const Json::Value& row : report["per_station"]) WriteCountRow(out, row["station"].asString(), row);
    const Json::Value& first = report["first_pass"];
    out << "\nFirst-pass yield: " << first["first_pass"].asInt64() << " of " << first["headsets"].asInt64()
        << " headsets passed at their first run (" << Percent(first["yield"]) << ")\n";
    // The count comes from retestCount. The rows come from the visitor, each written as it
    // arrives. "passed at last" means fails < runs.
    out << "Headsets run more than once: " << whole.retestCount << "\n";
    whole.ForEachRetest([&](const Retest& row) {
        out << "  " << row.address << "  runs " << row.runs << "  FAIL " << row.fails
            << (row.fails < row.runs ? "  passed at last" : "  never passed") << "\n";
    });
    const Json::Value& streaks = report["fail_streaks"];
    // Flagged streaks start with "! ", the others with four spaces, so the columns line up.
    out << "\nFAIL streaks (flagged from " << streaks["flag_length"].asInt() << " in a row)\n";
    for (const Json::Value& row : streaks["streaks"])
        out << (row["flagged"].asBool() ? "  ! " : "    ") << row["station"].asString() << "  "
            << row["length"].asInt64() << " FAILs  " << row["first"].asString() << " .. " << row["last"].asString()
            << "\n";
    out << "\nDuplicate identities: " << report["duplicates"].size() << "\n";
    for (const Json::Value& row : report["duplicates"]) {
        out << "  " << row["address"].asString() << "  ";
        // Kinds are joined by " and ". Any kind other than two_stations prints as passed with
        // different trims.
        for (Json::Value::ArrayIndex i = 0; i < row["kinds"].size(); ++i)
            out << (i ? " and " : "")
                << (row["kinds"][i].asString() == "two_stations" ? "passed on more than one station"
                                                                 : "passed with different trims");
        out << "\n";
        WriteRecords(out, row["records"]);
    }
    out << "\nAddresses that must never pass: " << report["never_pass"].size() << "\n";
    for (const Json::Value& row : report["never_pass"]) {
        std::string address = row["address"].asString();
        // An empty address prints as (empty) so that its line is not blank.
        out << "  " << (address.empty() ? "(empty)" : address) << "  " << row["reason"].asString() << "\n";
        WriteRecords(out, row["records"]);
    }
    out << "\nTrim over PASS records\n  load capacitance:";
    // Each entry prints as value x count, so 12x340 is value 12 seen 340 times.
    for (const Json::Value& row : report["trim_distribution"]["load_capacitance"])
        out << " " << row["value"].asInt() << "x" << row["count"].asInt64();
    out << "\n  frequency trim:";
    for (const Json::Value& row : report["trim_distribution"]["frequency_trim"])
        out << " " << row["value"].asInt() << "x" << row["count"].asInt64();
    WriteRf(out, report["rf"]);
    WritePareto(out, report["pareto"]);
    WriteRunFactsText(report, out);
    const Json::Value& refused = report["refused"];
    // The count comes from the count member, not the number of files listed.
    out << "\n\nFiles that are not records: " << refused["count"].asInt64() << "\n";
    for (const Json::Value& file : refused["files"])
        out << "  " << file["station"].asString() << "  " << file["path"].asString() << "  "
            << file["reason"].asString() << "\n";
}

}  // namespace linerecords
