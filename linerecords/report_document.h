// The report as a value: the JSON document of every section but the retests, and the
// retests apart in a compact form, since a line's report can list hundreds of thousands
// of them. The report (report.h) makes it; the text, JSON and HTML writers read it.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

namespace linerecords {

// A headset run more than once. The report can list hundreds of thousands of them, so
// they are kept apart from the document, in this compact form.
struct Retest {
    std::string address;
    long long runs = 0, fails = 0;
};

using RetestVisitor = std::function<void(const Retest&)>;

struct Report {
    Json::Value document;  // every section but "retests"
    long long retestCount = 0;
    // Calls the visitor with each retest in address order; they are read on demand
    // (from the database, for a report BuildReport made), never all held.
    std::function<void(const RetestVisitor&)> forEachRetest;

    void ForEachRetest(const RetestVisitor& visit) const
    {
        if (forEachRetest) forEachRetest(visit);
    }
};

// The whole document, with "retests" (for a reader that wants one value; it holds
// every retest).
Json::Value ReportDocument(const Report& report);
// The inverse, for a document read back.
Report ReportFromDocument(Json::Value document);

// The document as JSON, indented by two spaces, exactly as ReportDocument written by
// jsoncpp would be. The document is lent for the writing and left as it was.
void WriteJsonReport(Report& report, std::ostream& out);

}  // namespace linerecords
