// The report as one self-contained HTML page: charts and tables of the JSON report.
#pragma once

#include <ostream>

#include <json/json.h>

namespace linerecords {

void WriteHtmlReport(const Json::Value& report, std::ostream& out);

}  // namespace linerecords
