// The update station's run records in the line's database: each file of a station's
// BT_Update_Runs folder (update-<start>-<run id>.json, beside BT_Update_Log) is one run,
// read strictly through records/'s reader, and goes into `update_run`, one row per file,
// under the station the tree is ingested for, linked to that run's BT_Update_Log record
// (the folder and name the run record gives, as `record` keys them).
//
//   UpdateRunCounts counts;
//   long long ingestId = 0;   // or the ingest of the tree's older records
//   IngestUpdateRuns(db, stationId, "/mnt/station3", counts, ingestId);
//
// A file whose schema the program does not know, or that is not a whole update run
// record, is refused with its reason into `refused` under the folder "BT_Update_Runs",
// as other files are; it is read again once its size or time has changed, and leaves
// the refused list once it reads or is gone (the walk of record_folder_walk.h).
#pragma once

#include <string>

#include <update_run_record.h>

#include "database.h"

namespace linerecords {

struct UpdateRunCounts {
    size_t files = 0;    // run record files looked at
    size_t added = 0;    // rows new to the database
    size_t known = 0;    // files the database already held
    size_t refused = 0;  // files that are not run records
};

// Reads one run record file's text; false with the reason in `why`.
bool ReadUpdateRunText(const std::string& text, records::UpdateRunRecord& record, std::string& why);

// The folder of a tree's run records: <tree>/BT_Update_Runs, or the BT_Update_Runs beside
// a tree that is a BT_Update_Log folder; empty when there is none.
std::string UpdateRunFolderOf(const std::string& tree);

// The local station time of a run's start, "YYYY-MM-DD HH:MM:SS", as the older records
// keep their times.
std::string LocalTimeText(const platform::UtcTime& time);

// Splits "BT_Update_Log/<day folder>/<name>" into the folder and name the older record
// is held under; false for any other form.
bool SplitLegacyRecord(const std::string& legacy, std::string& folder, std::string& name);

// Reads the run records of `tree` (see UpdateRunFolderOf; none is no error) in one
// transaction, under the ingest `ingestId` (0: a new one, made when something is
// written, and left in `ingestId`). Throws IngestError when the folder cannot be
// listed, DatabaseError or soci's errors for the database (nothing of the folder is
// written then).
void IngestUpdateRuns(Database& db, long long stationId, const std::string& tree, UpdateRunCounts& counts,
                      long long& ingestId);

}  // namespace linerecords
