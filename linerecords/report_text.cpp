#include "report_text.h"

#include <cstdio>

namespace linerecords {

namespace {

std::string Percent(const Json::Value& yield)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", yield.asDouble() * 100.0);
    return text;
}

void WriteCountRow(std::ostream& out, const std::string& label, const Json::Value& row)
{
    out << "  " << label << "  runs " << row["runs"].asInt64() << "  PASS " << row["pass"].asInt64() << "  FAIL "
        << row["fail"].asInt64() << "  yield " << Percent(row["yield"]) << "\n";
}

void WriteRecords(std::ostream& out, const Json::Value& records)
{
    for (const Json::Value& rec : records)
        out << "      " << rec["time"].asString() << "  " << rec["station"].asString() << "  trim "
            << rec["trim"].asString() << "  " << rec["result"].asString() << "  " << rec["path"].asString() << "\n";
}

}  // namespace

void WriteTextReport(const Report& whole, std::ostream& out)
{
    const Json::Value& report = whole.document;
    const Json::Value& filter = report["filter"];
    out << "Line records";
    if (!filter["station"].isNull()) out << ", station " << filter["station"].asString();
    if (!filter["since"].isNull()) out << ", since " << filter["since"].asString();
    if (!filter["until"].isNull()) out << ", until " << filter["until"].asString();
    out << "\n\n";
    WriteCountRow(out, "all", report["totals"]);
    out << "\nPer day\n";
    for (const Json::Value& row : report["per_day"]) WriteCountRow(out, row["day"].asString(), row);
    out << "\nPer station\n";
    for (const Json::Value& row : report["per_station"]) WriteCountRow(out, row["station"].asString(), row);
    const Json::Value& first = report["first_pass"];
    out << "\nFirst-pass yield: " << first["first_pass"].asInt64() << " of " << first["headsets"].asInt64()
        << " headsets passed at their first run (" << Percent(first["yield"]) << ")\n";
    out << "Headsets run more than once: " << whole.retestCount << "\n";
    whole.ForEachRetest([&](const Retest& row) {
        out << "  " << row.address << "  runs " << row.runs << "  FAIL " << row.fails
            << (row.fails < row.runs ? "  passed at last" : "  never passed") << "\n";
    });
    const Json::Value& streaks = report["fail_streaks"];
    out << "\nFAIL streaks (flagged from " << streaks["flag_length"].asInt() << " in a row)\n";
    for (const Json::Value& row : streaks["streaks"])
        out << (row["flagged"].asBool() ? "  ! " : "    ") << row["station"].asString() << "  " << row["length"].asInt64()
            << " FAILs  " << row["first"].asString() << " .. " << row["last"].asString() << "\n";
    out << "\nDuplicate identities: " << report["duplicates"].size() << "\n";
    for (const Json::Value& row : report["duplicates"]) {
        out << "  " << row["address"].asString() << "  "
            << (row["kind"].asString() == "two_stations" ? "passed on more than one station"
                                                          : "passed with different trims")
            << "\n";
        WriteRecords(out, row["records"]);
    }
    out << "\nAddresses that must never pass: " << report["never_pass"].size() << "\n";
    for (const Json::Value& row : report["never_pass"]) {
        std::string address = row["address"].asString();
        out << "  " << (address.empty() ? "(empty)" : address) << "  " << row["reason"].asString() << "\n";
        WriteRecords(out, row["records"]);
    }
    out << "\nTrim over PASS records\n  load capacitance:";
    for (const Json::Value& row : report["trim_distribution"]["load_capacitance"])
        out << " " << row["value"].asInt() << "x" << row["count"].asInt64();
    out << "\n  frequency trim:";
    for (const Json::Value& row : report["trim_distribution"]["frequency_trim"])
        out << " " << row["value"].asInt() << "x" << row["count"].asInt64();
    const Json::Value& refused = report["refused"];
    out << "\n\nFiles that are not records: " << refused["count"].asInt64() << "\n";
    for (const Json::Value& file : refused["files"])
        out << "  " << file["station"].asString() << "  " << file["path"].asString() << "  "
            << file["reason"].asString() << "\n";
}

}  // namespace linerecords
