// What went into one headset: every run of its address across the line's stations and
// kinds (an update at an update station, a trim calibration at a trim station), in time
// order, as one JSON document and as text; and which headsets received an image.
//
//   Json::Value trace = TraceAddress(db, "6B2D90123456");
//   WriteTextTrace(trace, std::cout);
//   WriteImageRuns(db, "firmware.xuv", ImageOutput::kText, std::cout);   // or its SHA-256
//
// An update is its run record (image, trims read and written, failing step and the
// message the operator saw) and the BT_Update_Log record of the same run, shown as one
// run; a record without its run record (a station before run records, a run record not
// yet ingested) and a run record without its record (a run that ended before the burn)
// stand alone.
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

// An image named by its SHA-256 (64 hexadecimal digits, either case) rather than by its
// file name.
bool IsImageDigest(const std::string& text);

enum class ImageOutput { kText, kJson, kCsv };

// Every update run that was given the image (by digest, else by file name), in time
// order: the headset's address, station, start, outcome and run record; written as it is
// read, in one snapshot. Returns the number of runs; soci errors for the database.
long long WriteImageRuns(Database& db, const std::string& image, ImageOutput form, std::ostream& out);

}  // namespace linerecords
