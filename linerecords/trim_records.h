// trim-station's records in the line's database: each file of a station's records folder
// named as a trim run record (trim-<start>-<run id>.json, records/run_record.h) holds one
// JSON line, the calibration of one headset's crystal trim (records/trim_run_record.h). They go into a table of their own, `trim_record`, one row
// per file, under the station the record names.
//
//   TrimIngestCounts counts = IngestTrimFolder(db, "/mnt/rf3/records");
//
// Ingesting is idempotent (a file already held is one row, by station and file name);
// a file that is not such a record is refused with its reason and never half-read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database.h"

namespace linerecords {

// Most bytes read of one record file: a record of every step of a 32-step sweep is a
// few kilobytes.
constexpr size_t kMostTrimRecordBytes = 64 * 1024;

struct TrimStep {
    int trim = 0;
    double offsetHz = 0.0;
};

struct TrimRecord {
    std::string address;
    std::string station;
    std::string headset;
    int rfPort = 0;
    std::string time;  // the start in the station's local time, "YYYY-MM-DD HH:MM:SS"
    std::optional<int> trimBefore, trimAfter;
    std::vector<TrimStep> steps;  // the search's measurements
    std::optional<double> residualHz;
    std::optional<double> limitHz;  // the largest residual that passes
    bool passed = false;
    std::string reason;
};

// Reads one record line (a trailing line feed allowed); false with the reason in `why`.
bool ReadTrimRecord(const std::string& text, TrimRecord& record, std::string& why);

struct TrimIngestCounts {
    size_t files = 0;    // record files looked at
    size_t added = 0;    // rows new to the database
    size_t known = 0;    // files the database already held
    size_t refused = 0;  // files that are not records
    // The ingests that wrote rows, one per station and folder, for `forget --ingest`.
    std::vector<long long> ingestIds;
};

// Called for each refused file with its path and the reason.
using TrimRefusal = std::function<void(const std::string& path, const std::string& why)>;

// Reads the record files of `folder` (not its subfolders) into the database, one
// transaction for the folder; the rows of each station are one ingest. Throws IngestError when the folder cannot be listed,
// DatabaseError or soci's errors for the database (nothing of the folder is written then).
void IngestTrimFolder(Database& db, const std::string& folder, TrimIngestCounts& counts, const TrimRefusal& refusal);

}  // namespace linerecords
