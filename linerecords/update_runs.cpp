/*
 * Reads the update run records of one station's tree into `update_run` and `update_run_step`, and
 * keeps the `refused` list for that folder current. The folder is found inside the tree, or beside
 * it when the tree is the legacy log folder. The folder's listing is compared with the names the
 * database already holds and with its earlier refusals, and only the remaining files are read and
 * converted to rows before any insert. Runs, their steps, refusals and the removal of stale
 * refusals all happen in one transaction. The ingest id is shared with the caller: it is created
 * only when something is written, and restored if the transaction fails.
 */
#include "update_runs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <vector>

#include <run_record.h>

#include "ingest_writer.h"
#include "record_folder_walk.h"

namespace linerecords {

namespace {

// This name serves two purposes: it recognises a tree given as the legacy folder itself, and it is
// the required first component of a run's legacy record path.
const char kLegacyFolder[] = "BT_Update_Log";

// One row of `update_run_step`. `passed` is stored as 0 or 1.
struct StepRow {
    std::string name;
    int passed = 0;
    long long durationMs = 0;
};

// One row of `update_run` plus its steps. `linked` is true when the legacy record split into a
// folder and a name, and only then are those two columns non-null.
struct RunRow {
    std::string name, runId, stationName, localAt, day, failedStep, message, legacy;
    std::string legacyFolder, legacyName;
    bool linked = false;
    int passed = 0;
    long long durationMs = 0;
    // Null (absent) when the run ended before it had them.
    std::optional<std::string> address, trimRead, trimWritten, imageName, imageSha256;
    std::vector<StepRow> steps;
};

// A file that failed, with the size and modification time it had when it was refused.
struct RefusedRow {
    std::string name, reason;
    long long size = 0, mtime = 0;
};

// stat follows links, so a link to a folder counts as a folder. Any stat failure gives false.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False when the file is larger than a run record may be or cannot be read.
bool ReadWhole(int folder, const std::string& name, std::string& text, std::string& why)
{
    // A run record may be a link the station's copy made; it is followed as a reader would.
    const BoundedRead read = ReadBounded(folder, name, records::kMostRunRecordBytes, text, true);
    // The reasons are stored in `refused`, so they are kept short and fixed.
    if (read.status == ReadStatus::kCannotOpen) {
        why = "cannot be opened";
        return false;
    }
    if (read.status == ReadStatus::kCannotRead) {
        why = "cannot be read";
        return false;
    }
    // The limit is included in the message so the refusal states the bound it broke.
    if (text.size() > records::kMostRunRecordBytes) {
        why = "larger than " + std::to_string(records::kMostRunRecordBytes) + " bytes";
        return false;
    }
    return true;
}

}  // namespace

// There are two stages: the text must parse as a run record, and the JSON must then validate as an
// update run. `why` holds the first failure.
bool ReadUpdateRunText(const std::string& text, records::UpdateRunRecord& record, std::string& why)
{
    nlohmann::ordered_json json;
    if (!records::ParseRunRecordText(text, json, why)) return false;
    return records::ReadUpdateRun(json, record, why);
}

// Returns the empty string when neither place holds the run folder. For example,
// "/st/BT_Update_Log/" is trimmed to "/st/BT_Update_Log". The folder inside it is tried first, and
// if that is absent, "/st/" plus the run folder is tried.
std::string UpdateRunFolderOf(const std::string& tree)
{
    // Trailing slashes are stripped so the last component compares correctly, but "/" alone is
    // kept.
    std::string base = tree;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string inside = base + "/" + records::kUpdateRunFolder;
    if (IsFolder(inside)) return inside;
    const size_t slash = base.rfind('/');
    const std::string last = slash == std::string::npos ? base : base.substr(slash + 1);
    if (last == kLegacyFolder) {
        // A bare "BT_Update_Log" with no slash looks for the run folder in the working directory.
        const std::string beside = (slash == std::string::npos ? std::string(".") : base.substr(0, slash)) + "/" +
                                   records::kUpdateRunFolder;
        if (IsFolder(beside)) return beside;
    }
    return std::string();
}

// Formats the instant shifted by the station's offset with gmtime_r, which yields the station's
// wall clock without using the local time zone.
std::string LocalTimeText(const platform::UtcTime& time)
{
    const int64_t localMs = time.unixMs + static_cast<int64_t>(time.utcOffsetMinutes) * 60000;
    int64_t seconds = localMs / 1000;
    // This rounds toward minus infinity. For example, -1500 ms gives -1 s by division, and the
    // remainder -500 lowers it to -2, which is the second the instant falls in.
    if (localMs % 1000 < 0) --seconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Accepts exactly "BT_Update_Log/<folder>/<name>" with both parts non-empty.
// "BT_Update_Log/A/run.txt" gives "A" and "run.txt", while "BT_Update_Log/A/B/c" and
// "BT_Update_Log//x" fail. On failure the outputs are left untouched.
bool SplitLegacyRecord(const std::string& legacy, std::string& folder, std::string& name)
{
    const std::string prefix = std::string(kLegacyFolder) + "/";
    if (legacy.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = legacy.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size()) return false;
    if (rest.find('/', slash + 1) != std::string::npos) return false;
    folder = rest.substr(0, slash);
    name = rest.substr(slash + 1);
    return true;
}

void IngestUpdateRuns(Database& db, long long stationId, const std::string& tree, UpdateRunCounts& counts,
                      long long& ingestId)
{
    const std::string folder = UpdateRunFolderOf(tree);
    // A tree without a run folder is not an error: nothing is read, no transaction opens, and
    // `ingestId` is unchanged.
    if (folder.empty()) return;
    int fd = -1;
    const std::vector<FolderEntry> entries = ListFolder(AT_FDCWD, folder, folder, fd);
    FolderHandle folderHandle(fd);

    soci::session& session = db.Session();
    // Kept so that a failure restores the caller's id instead of leaving it pointing at an ingest
    // that was rolled back.
    const long long givenIngest = ingestId;
    db.Begin();
    try {
        KnownFolder known;
        {
            // Names are fetched in batches of 1000. soci shrinks the vector to the rows each fetch
            // returned, so it is grown back to 1000 before the next fetch.
            std::vector<std::string> rows(1000);
            soci::statement st = (session.prepare << "SELECT name FROM update_run WHERE station_id = :s",
                                  soci::into(rows), soci::use(stationId));
            st.execute();
            while (st.fetch()) {
                known.records.insert(rows.begin(), rows.end());
                rows.resize(1000);
            }
        }
        const std::string runFolder = records::kUpdateRunFolder;
        LoadRefusedFiles(session, stationId, runFolder, known.refused);
        // Run records keep their names as on disk.
        const FolderWork work = CompareFolder(fd, runFolder, entries, known, [](const std::string& n) { return n; });
        counts.files += work.files;
        counts.known += work.known;
        std::vector<RunRow> runs;
        std::vector<RefusedRow> refused;
        for (const FolderTodo& item : work.todo) {
            const std::string& name = item.entry.name;
            std::string text, why;
            records::UpdateRunRecord record;
            bool ok = false;
            // A file whose name is not an update run record's is refused without being read.
            if (!records::IsRunRecordFileName(name, records::kUpdateKind)) why = "not an update run record's file name";
            else if (ReadWhole(fd, name, text, why)) ok = ReadUpdateRunText(text, record, why);
            if (!ok) {
                // A file refused before reuses its recorded stamp; any other file is stamped now.
                const FileStamp stamp = item.wasRefused ? item.stamp : Stamp(fd, name);
                refused.push_back({name, why, stamp.size, stamp.mtime});
                continue;
            }
            RunRow row;
            row.name = name;
            row.runId = record.envelope.runId;
            row.stationName = record.envelope.station;
            row.localAt = LocalTimeText(record.envelope.start);
            // strftime's fixed form puts the date in the first ten characters.
            row.day = row.localAt.substr(0, 10);
            row.passed = record.passed ? 1 : 0;
            row.failedStep = record.failedStep;
            row.message = record.message;
            row.legacy = record.legacyRecord;
            row.linked = SplitLegacyRecord(record.legacyRecord, row.legacyFolder, row.legacyName);
            // The duration is the difference between the envelope's end and start, in
            // milliseconds.
            row.durationMs = static_cast<long long>(record.envelope.end.unixMs - record.envelope.start.unixMs);
            if (record.identityRead) row.trimRead = record.identityRead->trim;
            if (record.identityWritten) row.trimWritten = record.identityWritten->trim;
            // The written identity's address is preferred. An empty address counts as missing, so
            // the read address is used instead, and if both are empty the column is null.
            if (record.identityWritten && !record.identityWritten->address.empty())
                row.address = record.identityWritten->address;
            else if (record.identityRead && !record.identityRead->address.empty())
                row.address = record.identityRead->address;
            if (record.image) {
                row.imageName = record.image->name;
                row.imageSha256 = record.image->sha256;
            }
            for (const records::StepRecord& step : record.steps)
                row.steps.push_back({step.name, step.passed ? 1 : 0, static_cast<long long>(step.durationMs)});
            runs.push_back(std::move(row));
        }

        // An ingest is created only when a run or a refusal will be written. Removing stale
        // refusals alone needs none.
        if (ingestId == 0 && (!runs.empty() || !refused.empty())) ingestId = NewIngest(db, stationId);
        RunRow r;
        soci::indicator folderInd = soci::i_null, nameInd = soci::i_null;
        // The optional columns, bound through plain strings and their indicators.
        std::string optional[5];
        soci::indicator optionalInd[5] = {soci::i_null, soci::i_null, soci::i_null, soci::i_null, soci::i_null};
        long long stepCount = 0;
        // Like the statements below, this binds variables by reference: `r`, the indicators and
        // `optional` are reassigned for each run before it executes.
        soci::statement insert =
            (session.prepare << "INSERT INTO update_run (station_id, name, run_id, station_name, started_at, day,"
                                " passed, failed_step, message, legacy_record, legacy_folder, legacy_name,"
                                " duration_ms, address, trim_read, trim_written, image_name, image_sha256, step_count,"
                                " ingest_id)"
                                " VALUES (:s, :n, :id, :sn, :at, :d, :p, :fs, :m, :l, :lf, :ln,"
                                " :dur, :addr, :tr, :tw, :in, :ish, :sc, :i)",
             soci::use(stationId), soci::use(r.name), soci::use(r.runId), soci::use(r.stationName),
             soci::use(r.localAt), soci::use(r.day), soci::use(r.passed), soci::use(r.failedStep), soci::use(r.message),
             soci::use(r.legacy), soci::use(r.legacyFolder, folderInd), soci::use(r.legacyName, nameInd),
             soci::use(r.durationMs), soci::use(optional[0], optionalInd[0]), soci::use(optional[1], optionalInd[1]),
             soci::use(optional[2], optionalInd[2]), soci::use(optional[3], optionalInd[3]),
             soci::use(optional[4], optionalInd[4]), soci::use(stepCount), soci::use(ingestId));
        StepRow step;
        int stepSeq = 0;
        // Each step is stored with its 0-based position and with its run's start time and day.
        soci::statement insertStep =
            (session.prepare << "INSERT INTO update_run_step (station_id, run_name, seq, name, passed, duration_ms,"
                                " started_at, day) VALUES (:s, :n, :q, :sn, :p, :dur, :at, :d)",
             soci::use(stationId), soci::use(r.name), soci::use(stepSeq), soci::use(step.name), soci::use(step.passed),
             soci::use(step.durationMs), soci::use(r.localAt), soci::use(r.day));
        std::string doneName;
        // After each run is added, its name is removed from `refused`, so a file that failed
        // earlier and now reads cleanly leaves the list.
        soci::statement unrefuse =
            (session.prepare << "DELETE FROM refused WHERE station_id = :s AND folder = :f AND name = :n",
             soci::use(stationId), soci::use(runFolder), soci::use(doneName));
        for (RunRow& row : runs) {
            r = std::move(row);
            folderInd = nameInd = r.linked ? soci::i_ok : soci::i_null;
            const std::optional<std::string>* values[5] = {&r.address, &r.trimRead, &r.trimWritten, &r.imageName,
                                                           &r.imageSha256};
            for (int i = 0; i < 5; ++i) {
                optional[i] = values[i]->value_or(std::string());
                optionalInd[i] = values[i]->has_value() ? soci::i_ok : soci::i_null;
            }
            stepCount = static_cast<long long>(r.steps.size());
            insert.execute(true);
            for (stepSeq = 0; stepSeq < static_cast<int>(r.steps.size()); ++stepSeq) {
                // The step is moved out of `r`; `r` itself is replaced by the next run.
                step = std::move(r.steps[static_cast<size_t>(stepSeq)]);
                insertStep.execute(true);
            }
            doneName = r.name;
            unrefuse.execute(true);
            ++counts.added;
        }
        // A refused file that is gone leaves the list.
        for (const std::string& gone : work.goneRefused) {
            // A refused file that is no longer in the folder has its row removed, using the same
            // statement.
            doneName = gone;
            unrefuse.execute(true);
        }
        // This is an upsert on station, folder and name. A file refused again keeps one row
        // carrying the latest reason, stamp and ingest.
        RefusedRow f;
        soci::statement refuse =
            (session.prepare << "INSERT INTO refused (station_id, folder, name, reason, size, mtime, ingest_id)"
                                " VALUES (:s, :f, :n, :r, :sz, :mt, :i) ON CONFLICT (station_id, folder, name)"
                                " DO UPDATE SET reason = excluded.reason, size = excluded.size, mtime = excluded.mtime,"
                                " ingest_id = excluded.ingest_id",
             soci::use(stationId), soci::use(runFolder), soci::use(f.name), soci::use(f.reason), soci::use(f.size),
             soci::use(f.mtime), soci::use(ingestId));
        for (RefusedRow& row : refused) {
            f = std::move(row);
            refuse.execute(true);
            ++counts.refused;
        }
        db.Commit();
    } catch (...) {
        db.Rollback();
        // Restores the id the caller passed, so an ingest created inside the rolled-back
        // transaction is never handed back. The error is then rethrown unchanged.
        ingestId = givenIngest;
        throw;
    }
}

}  // namespace linerecords
