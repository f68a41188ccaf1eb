// The report as one self-contained HTML page: everything it shows is in the file, and
// every text taken from a record or a file name is escaped.
#pragma once

#include <ostream>

#include <json/json.h>

namespace linerecords {

// `report` is the document BuildReport makes (report.h).
void WriteHtmlReport(const Json::Value& report, std::ostream& out);

}  // namespace linerecords
