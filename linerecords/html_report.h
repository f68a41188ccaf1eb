// The report as one self-contained HTML page: charts and tables of the JSON report.
#pragma once

#include <ostream>

#include <json/json.h>

#include "report_document.h"

namespace linerecords {

void WriteHtmlReport(const Report& report, std::ostream& out);
// The same from the whole document (as --json prints it).
void WriteHtmlReport(const Json::Value& document, std::ostream& out);

}  // namespace linerecords
