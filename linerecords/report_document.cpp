#include "report_document.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace linerecords {

namespace {

Json::Value RetestValue(const Retest& retest)
{
    Json::Value row(Json::objectValue);
    row["address"] = retest.address;
    row["runs"] = Json::Int64(retest.runs);
    row["fails"] = Json::Int64(retest.fails);
    row["passed"] = retest.fails < retest.runs;
    return row;
}

}  // namespace

Json::Value ReportDocument(const Report& report)
{
    Json::Value document = report.document;
    Json::Value& rows = document["retests"] = Json::Value(Json::arrayValue);
    report.ForEachRetest([&](const Retest& retest) { rows.append(RetestValue(retest)); });
    return document;
}

Report ReportFromDocument(Json::Value document)
{
    Report report;
    auto retests = std::make_shared<std::vector<Retest>>();
    for (const Json::Value& row : document["retests"]) {
        Retest retest;
        retest.address = row["address"].isString() ? row["address"].asString() : std::string();
        retest.runs = row["runs"].isNumeric() ? row["runs"].asInt64() : 0;
        retest.fails = row["fails"].isNumeric() ? row["fails"].asInt64() : 0;
        retests->push_back(std::move(retest));
    }
    report.retestCount = static_cast<long long>(retests->size());
    report.forEachRetest = [retests](const RetestVisitor& visit) {
        for (const Retest& retest : *retests) visit(retest);
    };
    document.removeMember("retests");
    report.document = std::move(document);
    return report;
}

// jsoncpp writes the document; the retests, which can be most of it, are written here
// in jsoncpp's own layout (an array of objects at the first level, members in name
// order) in place of a marker that no text of the document can produce, since a
// newline inside a string is written as \n.
void WriteJsonReport(Report& report, std::ostream& out)
{
    const std::string marker = "retests in their own layout";
    // The marker stands in the document only while it is written (a copy of the
    // document would cost as much as writing it).
    report.document["retests"] = marker;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::string text = Json::writeString(builder, report.document);
    report.document.removeMember("retests");
    const std::string placeholder = "\n  \"retests\" : \"" + marker + "\"";
    size_t at = text.find(placeholder);
    if (at == std::string::npos) throw std::logic_error("the report's JSON lost its retests marker");
    size_t valueAt = at + placeholder.size() - marker.size() - 2;
    out.write(text.data(), static_cast<std::streamsize>(valueAt));
    if (report.retestCount == 0) {
        out << "[]";
    } else {
        std::string rows = "\n  [";
        char numbers[96];
        bool first = true;
        report.ForEachRetest([&](const Retest& retest) {
            rows += first ? "\n    {\n      \"address\" : " : ",\n    {\n      \"address\" : ";
            first = false;
            rows += Json::valueToQuotedString(retest.address.c_str());
            std::snprintf(numbers, sizeof numbers,
                          ",\n      \"fails\" : %lld,\n      \"passed\" : %s,\n      \"runs\" : %lld\n    }",
                          retest.fails, retest.fails < retest.runs ? "true" : "false", retest.runs);
            rows += numbers;
            if (rows.size() > (1 << 16)) {
                out << rows;
                rows.clear();
            }
        });
        out << rows << "\n  ]";
    }
    size_t rest = valueAt + marker.size() + 2;
    out.write(text.data() + rest, static_cast<std::streamsize>(text.size() - rest));
}

}  // namespace linerecords
