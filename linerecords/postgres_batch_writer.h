// A batch of an ingest written to PostgreSQL by sets, not by rows: its records, refused
// files and mended refusals go to the server with COPY into temporary tables of the
// session, and a few statements then move them into the line's tables and bring the
// count tables, the headset table and the FAIL neighbour flags up to date. The round
// trips of a batch are the same dozen whatever its size and whatever the tables hold.
//
//   PostgresBatchWriter writer(db.Session());
//   db.Begin(); ... the ingest's row, the station's advisory lock ...;
//   size_t added = writer.Write(stationId, ingestId, batch);
//   db.Commit();
//
// Every row and figure is the one the row-by-row writing gives: the same records, the
// same merges of the headset rows (the first run by time, number and the order the
// records were read; the first PASS trim as read), the same flags.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <soci/soci.h>

#include "record_batch.h"

namespace linerecords {

class PostgresBatchWriter {
public:
    // `session` is a PostgreSQL session; the writer keeps its temporary tables in it.
    explicit PostgresBatchWriter(soci::session& session);

    // Writes `batch` for station `stationId` and ingest `ingestId` inside the caller's
    // transaction, which holds the station's advisory lock. Returns how many of the
    // records were new: a record another ingest of the station wrote first is left as
    // it is and counted nowhere. Throws DatabaseError or soci's errors; the caller then
    // rolls back.
    size_t Write(long long stationId, long long ingestId, const RecordBatch& batch);

private:
    void MakeStagingTables();
    void Copy(const char* copyStatement, const std::string& rows);
    void WriteRecords(long long stationId, long long ingestId, const std::vector<Record>& records, size_t& added);
    void MarkFailNeighbours(long long stationId);
    void WriteSummaries(long long stationId);
    void WriteRefused(long long stationId, long long ingestId, const RecordBatch& batch);

    soci::session& m_session;
    std::string m_rows;  // the COPY text of one table, kept for its capacity
};

// `value` as a field of COPY's text format: backslash, tab, newline and carriage
// return escaped, so that no value can end a field or a row, or read as \N (null).
void AppendCopyField(std::string& rows, const std::string& value);

}  // namespace linerecords
