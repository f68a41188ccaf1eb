// Reading one station's record trees into the line's database.
//
//   IngestCounts counts = IngestTree(db, stationId, "/mnt/station3", options, progress);
//
// The tree is a station's start-up directory (its BT_Update_Log is read) or a
// BT_Update_Log folder itself, a copy of one or a share. Each day folder is listed and
// its names are compared with the names the database already holds for that station
// and folder; only the files it does not know are opened. A file that was refused is
// opened again when its size or modification time has changed. Records and refusals go
// in batches, one transaction each; a batch is written whole or not at all. The update
// station's run records beside BT_Update_Log follow in one transaction of their own
// (update_runs.h), counted with the older records.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "database.h"

namespace linerecords {

constexpr size_t kDefaultBatchSize = 5000;

struct IngestCounts {
    size_t files = 0;        // entries looked at
    size_t added = 0;        // records new to the database
    size_t known = 0;        // records and refused files the database already held
    size_t refused = 0;      // files refused in this run (new or changed)
    long long ingestId = 0;  // the last ingest that wrote something, for `forget --ingest`
};

struct IngestOptions {
    size_t batchSize = kDefaultBatchSize;
    // A tree whose records the database holds under another station is refused unless
    // this is set.
    bool allowKnownTree = false;
};

class IngestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called after each batch and each folder with the counts so far.
using IngestProgress = std::function<void(const IngestCounts&)>;

// Adds to `counts`. Throws IngestError for a tree that cannot be listed, DatabaseError
// or soci's errors for the database (the batch in hand is rolled back).
void IngestTree(Database& db, long long stationId, const std::string& tree, const IngestOptions& options,
                IngestCounts& counts, const IngestProgress& progress);

}  // namespace linerecords
