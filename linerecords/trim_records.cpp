/*
 * Ingests a trim station's records folder into the `trim_record` table. IngestTrimFolder lists the
 * folder, then reads and parses every file named as a trim run record through ReadFileBounded and
 * ReadTrimRecord before it touches the database, and passes each failure to the optional refusal
 * callback. It then looks up the id of each station the records name, opens one transaction and
 * inserts the rows through one prepared statement whose bound variables are reassigned for each
 * record. One ingest is created per station, the first time that station has a record. Ingests
 * that added no rows are deleted before the commit, and any error rolls the whole folder back.
 */
#include "trim_records.h"

#include <fcntl.h>

#include <cmath>
#include <map>
#include <sstream>

#include "trim_run_record.h"

#include "record_folder_walk.h"

namespace linerecords {

namespace {

// Only files whose names match the trim kind of run record are counted or read; other files in the
// folder are skipped without being refused.
bool IsRecordName(const std::string& name) { return records::IsRunRecordFileName(name, records::kTrimKind); }

// The run's start as the station's clock showed it, "YYYY-MM-DD HH:MM:SS", the form the
// database keeps its times in.
std::string LocalTimeText(const platform::UtcTime& start)
{
    // Shifting the UTC instant by the station's offset gives its wall clock. For example, an
    // offset of +120 minutes adds 7,200,000 ms.
    const std::string utc = records::UtcText(start.unixMs + int64_t{start.utcOffsetMinutes} * 60000);
    // The date is taken from the first ten characters and the time from the eight characters
    // starting at index 11, which drops whatever separator and fraction the UTC text carries.
    return utc.substr(0, 10) + " " + utc.substr(11, 8);
}

// Fails with a short reason in `why` when the file cannot be opened or read, or when its content
// exceeds kMostTrimRecordBytes.
bool ReadFileBounded(int folder, const std::string& name, std::string& content, std::string& why)
{
    // A record may be a link the station's copy made; it is followed as a reader would.
    const BoundedRead read = ReadBounded(folder, name, kMostTrimRecordBytes, content, true);
    // The comma operator assigns the reason first and then returns false.
    if (read.status == ReadStatus::kCannotOpen) return why = "cannot be opened", false;
    if (read.status == ReadStatus::kCannotRead) return why = "cannot be read", false;
    if (content.size() > kMostTrimRecordBytes) return why = "larger than a record can be", false;
    return true;
}

}  // namespace

// The record is built in a local and moved into `record` only on success, so on failure the
// caller's record is left untouched.
bool ReadTrimRecord(const std::string& text, TrimRecord& record, std::string& why)
{
    // A single line feed is allowed only as the very last character. "{...}\n" passes, while
    // "{...}\n{...}" and "{...}\n\n" are refused.
    if (text.find('\n') != std::string::npos && text.find('\n') + 1 != text.size())
        return why = "more than one line", false;
    nlohmann::ordered_json json;
    records::TrimRunRecord run;
    // Short-circuits: the JSON is first parsed as a run record and then validated as a trim run,
    // and the first failure's reason is kept.
    if (!records::ParseRunRecordText(text, json, why) || !records::ReadTrimRun(json, run, why)) return false;
    TrimRecord read;
    read.address = run.address;
    read.station = run.envelope.station;
    read.headset = run.headset;
    read.rfPort = run.rfPort;
    read.time = LocalTimeText(run.envelope.start);
    read.trimBefore = run.trimBefore;
    read.trimAfter = run.trimAfter;
    // Only the search's measurements become steps; measurements with any other purpose are
    // dropped.
    for (const records::TrimMeasurement& m : run.measurements)
        if (m.purpose == records::kPurposeSearch) read.steps.push_back({m.trim, m.offsetHz});
    read.residualHz = run.residualHz;
    // A limit of zero or less is treated as absent, so the column is stored as null.
    if (run.limitHz > 0) read.limitHz = run.limitHz;
    read.passed = run.passed;
    read.reason = run.reason;
    record = std::move(read);
    return true;
}

// Every file is read and parsed before the transaction opens, so a refused file never holds the
// transaction open and never leaves half a row.
void IngestTrimFolder(Database& db, const std::string& folder, TrimIngestCounts& counts, const TrimRefusal& refusal)
{
    int fd = -1;
    const std::vector<FolderEntry> entries = ListFolder(AT_FDCWD, folder, folder, fd);
    // FolderHandle takes ownership of the descriptor that ListFolder opened, so it is closed on
    // every path out of this function.
    FolderHandle folderHandle(fd);
    std::vector<std::pair<std::string, TrimRecord>> records;
    for (const FolderEntry& entry : entries) {
        if (!IsRecordName(entry.name)) continue;
        ++counts.files;
        std::string content, why;
        TrimRecord record;
        if (!ReadFileBounded(fd, entry.name, content, why) || !ReadTrimRecord(content, record, why)) {
            ++counts.refused;
            // The callback is optional, and an empty one is skipped.
            if (refusal) refusal(folder + "/" + entry.name, why);
            continue;
        }
        records.emplace_back(entry.name, std::move(record));
    }
    // Station ids are resolved before Begin, once for each distinct station name, so the insert
    // loop only looks them up in this map.
    std::map<std::string, long long> stations;
    for (const auto& entry : records)
        if (!stations.count(entry.second.station)) stations[entry.second.station] = db.StationId(entry.second.station);

    soci::session& session = db.Session();
    db.Begin();
    try {
        long long stationId = 0;
        std::string name, address, headset, time, stepList, reason;
        int rfPort = 0, before = 0, after = 0, stepCount = 0, passed = 0;
        double residual = 0.0, limit = 0.0;
        long long ingestId = 0;
        // The ingest id stays 0 until the station's first record; the count of rows added decides
        // whether the ingest survives.
        std::map<long long, std::pair<long long, size_t>> ingests;  // station -> ingest, rows added
        // The indicators carry null for the optional columns (trim before and after, residual,
        // limit).
        soci::indicator beforeInd = soci::i_ok, afterInd = soci::i_ok, residualInd = soci::i_ok, limitInd = soci::i_ok;
        // The statement binds these variables by reference, so each record is written by assigning
        // them and then executing. Because of ON CONFLICT DO NOTHING, a file already held for the
        // same station and name adds no row.
        soci::statement insert =
            (session.prepare
                 << "INSERT INTO trim_record (station_id, name, address, headset, rf_port, recorded_at,"
                    " trim_before, trim_after, steps, step_list, residual_hz, passed, reason, limit_hz, ingest_id)"
                    " VALUES (:s, :n, :a, :h, :p, :t, :b, :af, :c, :l, :r, :ok, :why, :lim, :i)"
                    " ON CONFLICT (station_id, name) DO NOTHING",
             soci::use(stationId), soci::use(name), soci::use(address), soci::use(headset), soci::use(rfPort),
             soci::use(time), soci::use(before, beforeInd), soci::use(after, afterInd), soci::use(stepCount),
             soci::use(stepList), soci::use(residual, residualInd), soci::use(passed), soci::use(reason),
             soci::use(limit, limitInd), soci::use(ingestId));
        for (auto& entry : records) {
            TrimRecord& r = entry.second;
            stationId = stations[r.station];
            auto& ingest = ingests[stationId];
            // The ingest is created lazily, so a station whose files were all refused gets none.
            if (ingest.first == 0) ingest.first = NewIngest(db, stationId);
            ingestId = ingest.first;
            name = entry.first;
            address = r.address;
            headset = r.headset;
            rfPort = r.rfPort;
            time = r.time;
            beforeInd = r.trimBefore ? soci::i_ok : soci::i_null;
            // The placeholder 0 is never stored as a value, because the indicator above marks it
            // null.
            before = r.trimBefore.value_or(0);
            afterInd = r.trimAfter ? soci::i_ok : soci::i_null;
            after = r.trimAfter.value_or(0);
            // For example, steps {12, -340.5} and {13, 15.2} give a count of 2 and the list
            // "12:-340.5 13:15.2".
            stepCount = static_cast<int>(r.steps.size());
            std::ostringstream list;
            for (size_t i = 0; i < r.steps.size(); ++i)
                list << (i ? " " : "") << r.steps[i].trim << ":" << r.steps[i].offsetHz;
            stepList = list.str();
            residualInd = r.residualHz ? soci::i_ok : soci::i_null;
            residual = r.residualHz.value_or(0.0);
            limitInd = r.limitHz ? soci::i_ok : soci::i_null;
            limit = r.limitHz.value_or(0.0);
            passed = r.passed ? 1 : 0;
            reason = r.reason;
            insert.execute(true);
            // No affected row means the conflict clause skipped the insert, so the file is counted
            // as already known.
            if (insert.get_affected_rows() == 0) {
                ++counts.known;
            } else {
                ++counts.added;
                ++ingest.second;
            }
        }
        // An ingest that wrote nothing is none.
        std::vector<long long> written;
        // An ingest whose every record was already known is deleted, so `ingestIds` names only
        // ingests that hold rows.
        for (const auto& [station, ingest] : ingests) {
            if (ingest.second > 0) written.push_back(ingest.first);
            else session << "DELETE FROM ingest WHERE id = :i", soci::use(ingest.first);
        }
        db.Commit();
        // The ids are appended only after the commit succeeds, so a rolled-back folder never
        // reports an ingest.
        counts.ingestIds.insert(counts.ingestIds.end(), written.begin(), written.end());
    } catch (...) {
        // Rolling back undoes the inserts, the ingests created in this transaction and their
        // deletions, and the error is rethrown unchanged.
        db.Rollback();
        throw;
    }
}

}  // namespace linerecords
