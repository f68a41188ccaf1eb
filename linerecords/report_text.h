// The report as text for a person at a terminal: the counts, the headsets run more
// than once, the FAIL streaks, the duplicate and forbidden addresses, the trims and the
// files that are not records.
#pragma once

#include <ostream>

#include "report_document.h"

namespace linerecords {

void WriteTextReport(const Report& report, std::ostream& out);

}  // namespace linerecords
