// What went into one headset: every run of its address across the line's stations and
// kinds (an update at an update station, a trim calibration at a trim station), in time
// order, as one JSON document and as text.
//
//   Json::Value trace = TraceAddress(db, "6B2D90123456");
//   WriteTextTrace(trace, std::cout);
#pragma once

#include <ostream>
#include <string>

#include <json/json.h>

#include "database.h"

namespace linerecords {

// An address as the stations write it: twelve hexadecimal digits.
bool IsTraceAddress(const std::string& text);

// Reads in one snapshot; soci errors for the database.
Json::Value TraceAddress(Database& db, const std::string& address);
// The same within the transaction the caller holds (a report's snapshot).
Json::Value ReadTrace(Database& db, const std::string& address);

void WriteTextTrace(const Json::Value& trace, std::ostream& out);

}  // namespace linerecords
