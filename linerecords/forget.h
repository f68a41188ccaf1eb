// Taking back what an ingest wrote: one station's records, or one ingest's.
//
//   ForgetCounts counts = ForgetStation(db, "st3");   // or ForgetIngest(db, 17)
//
// The records, refused files, update run records and trim records go, and every figure
// kept beside them (hour counts,
// PASS trim counts, headsets, FAIL neighbours) is worked out again from the records
// that stay, so that each report afterwards is the one the database would give had
// they never been ingested. One transaction: all of it or nothing.
#pragma once

#include <stdexcept>
#include <string>

#include "database.h"

namespace linerecords {

struct ForgetCounts {
    long long records = 0;
    long long refused = 0;
    long long trimRecords = 0;
    long long runRecords = 0;  // the update station's run records
};

class ForgetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ForgetError for a station or ingest the database does not have.
ForgetCounts ForgetStation(Database& db, const std::string& station);
ForgetCounts ForgetIngest(Database& db, long long ingestId);

}  // namespace linerecords
