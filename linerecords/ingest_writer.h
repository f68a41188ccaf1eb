// The statements of one station's ingest of its BT_Update_Log records: what the database
// already holds of a folder (for the walk to compare with), whether a record is held
// under another station, and the one place a batch is written: its records with their
// FAIL flags, its summary (batch_summary.h) into the count tables and `headset`, its
// refusals, and the refusals it mends. On SQLite it writes row by row; on PostgreSQL it
// hands the batch to PostgresBatchWriter (postgres_batch_writer.h), which writes it by
// sets with the same rows and figures.
//
//   IngestWriter writer(db, stationId);
//   KnownFolder known = writer.Known(EscapeName("2026-12-17"));
//   RecordBatch batch;  ... records, refused, mended ...
//   size_t added = writer.Write(batch);   // one transaction
//
// A batch is written whole or not at all: a failure rolls it back and throws
// (DatabaseError or soci's errors).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch_summary.h"
#include "database.h"
#include "record.h"
#include "record_batch.h"
#include "record_folder_walk.h"

namespace linerecords {

// What a station's ingest finds of a new record when it comes to write it: the held
// records just before and after it, and whether it is held already (another ingest of
// the station was first).
struct HeldPlace {
    HeldNeighbours around;
    bool held = false;
};

// Adds the refused files the database holds of a station's folder (kept form), with
// their stamps, to `refused`.
void LoadRefusedFiles(soci::session& session, long long stationId, const std::string& folder,
                      std::unordered_map<std::string, FileStamp>& refused);

class PostgresBatchWriter;

class IngestWriter {
public:
    IngestWriter(Database& db, long long stationId);
    ~IngestWriter();

    // The station's records and refused files in `folder` (kept form).
    KnownFolder Known(const std::string& folder);
    // True when another station holds a record of one of the probes (folder and name,
    // kept form): the first such probe's index in `which`, the first such station by
    // name in `station`.
    bool HeldElsewhere(const std::vector<std::pair<std::string, std::string>>& probes, size_t& which,
                       std::string& station);

    // Writes the batch in one transaction; the first batch also makes the ingest's row.
    // Returns the records added: the batch's, less those another ingest of the station
    // wrote first.
    size_t Write(const RecordBatch& batch);
    // The ingest's row, 0 until a batch was written.
    long long IngestId() const { return m_ingestId; }

private:
    size_t WriteRowByRow(const RecordBatch& batch);
    std::vector<HeldPlace> FindPlaces(const std::vector<Record>& records);
    void InsertRecords(const std::vector<Record>& records, const BatchSummary& summary);
    void WriteHeldFlags(const BatchSummary& summary);
    void WriteCounts(const BatchSummary& summary);
    void WriteHeadsets(const BatchSummary& summary);
    void WriteRefused(const RecordBatch& batch);

    Database& m_db;
    soci::session& m_session;
    long long m_stationId;
    long long m_ingestId = 0;
    std::unique_ptr<PostgresBatchWriter> m_postgres;  // on PostgreSQL: the batch by sets
};

}  // namespace linerecords
