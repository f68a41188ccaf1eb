// The report as one self-contained HTML page: charts and tables of the JSON report.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

#include "report_document.h"

namespace linerecords {

// How the page's duplicate cases and retests reach a headset's trace (trace.h).
struct PageTraces {
    // The line server's page: each links to the server's /trace?address=....
    bool served = false;
    // A written page: the traces it carries, by address, each shown at #trace-<address>;
    // a case of another address has no link.
    std::map<std::string, Json::Value> embedded;
};

void WriteHtmlReport(const Report& report, std::ostream& out, const PageTraces& traces = {});
// The same from the whole document (as --json prints it).
void WriteHtmlReport(const Json::Value& document, std::ostream& out);

// The addresses of the duplicate cases the page lists whose trace a written page
// carries: those of twelve hexadecimal digits, at most as many as a long list shows.
std::vector<std::string> TracedCaseAddresses(const Json::Value& document);

// One headset's trace (TraceAddress's document) as a page of its own, for the line
// server's /trace; it names the report page at `reportLink`.
void WriteHtmlTrace(const Json::Value& trace, std::ostream& out, const std::string& reportLink);

}  // namespace linerecords
