// One batch of a station's ingest, as its writers take it (ingest_writer.h, and
// postgres_batch_writer.h on PostgreSQL): the records read, the files refused, and the
// refusals to drop because their files are records now or gone.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "record.h"

namespace linerecords {

// A file that is not a record, as the `refused` table keeps it.
struct RefusedFile {
    std::string folder, name;  // escaped (EscapeName)
    std::string reason;
    long long size = 0;
    long long mtime = 0;  // nanoseconds since the epoch
};

struct RecordBatch {
    std::vector<Record> records;  // in the order they were read
    std::vector<RefusedFile> refused;
    std::vector<std::pair<std::string, std::string>> mended;  // folder and name of refusals to drop

    size_t Size() const { return records.size() + refused.size(); }
    bool Empty() const { return records.empty() && refused.empty() && mended.empty(); }
};

}  // namespace linerecords
