/*
 * Writes one station's ingest batches into the database and answers the ingest's questions about
 * what it already holds. `Known` loads the record and refused names of one folder, and
 * `HeldElsewhere` checks sample names against every other station before anything is written.
 * `Write` wraps each batch in one transaction. On the first batch it creates the ingest row, and
 * on PostgreSQL it takes a per-station advisory lock. It then either hands the batch to
 * `PostgresBatchWriter` or goes row by row: held neighbours, a summary, the inserts, the
 * neighbours' flags, the counts, the headsets and the refused rows. A failed batch is rolled back
 * whole, and so is an ingest id it created.
 */
#include "ingest_writer.h"

#include <memory>

#include "postgres_batch_writer.h"

namespace linerecords {

namespace {

// Rows per bulk fetch. soci shrinks an into-vector to the rows a fetch returned, so every loop
// below resizes its vectors back to this before the next fetch.
constexpr size_t kFetchRows = 2000;
// Key (with the station's id) of the PostgreSQL advisory lock a batch holds while it
// adds records to that station.
constexpr int kStationLockKey = 0x4C52;  // "LR"

}  // namespace

// Fills `refused` with the stored size and mtime of each refused file of one folder, keyed by
// stored name, so the caller can reopen a file whose stamp has changed. Existing keys are
// overwritten.
void LoadRefusedFiles(soci::session& session, long long stationId, const std::string& folder,
                      std::unordered_map<std::string, FileStamp>& refused)
{
    std::vector<std::string> names(kFetchRows);
    std::vector<long long> sizes(kFetchRows), mtimes(kFetchRows);
    soci::statement st =
        (session.prepare << "SELECT name, size, mtime FROM refused WHERE station_id = :s AND folder = :f",
         soci::into(names), soci::into(sizes), soci::into(mtimes), soci::use(stationId), soci::use(folder));
    st.execute();
    while (st.fetch()) {
        for (size_t i = 0; i < names.size(); ++i) refused[names[i]] = {sizes[i], mtimes[i]};
        // Without this, the vectors would keep the length of the previous fetch, and a short last
        // fetch would leave them too small.
        names.resize(kFetchRows);
        sizes.resize(kFetchRows);
        mtimes.resize(kFetchRows);
    }
}

IngestWriter::IngestWriter(Database& db, long long stationId)
    : m_db(db), m_session(db.Session()), m_stationId(stationId)
{
    // Only PostgreSQL gets the batch writer. Otherwise `m_postgres` stays empty and `Write` falls
    // back to `WriteRowByRow`.
    if (db.IsPostgres()) m_postgres = std::make_unique<PostgresBatchWriter>(m_session);
}

IngestWriter::~IngestWriter() = default;

// Returns the names, as stored (escaped), that the database holds for this station and folder:
// accepted records and refused files with their stamps.
KnownFolder IngestWriter::Known(const std::string& folder)
{
    KnownFolder known;
    std::vector<std::string> names(kFetchRows);
    soci::statement records = (m_session.prepare << "SELECT name FROM record WHERE station_id = :s AND folder = :f",
                               soci::into(names), soci::use(m_stationId), soci::use(folder));
    records.execute();
    while (records.fetch()) {
        // Moving leaves empty strings behind, which the next fetch overwrites after the resize.
        for (std::string& name : names) known.records.insert(std::move(name));
        names.resize(kFetchRows);
    }
    LoadRefusedFiles(m_session, m_stationId, folder, known.refused);
    return known;
}

// Looks up each probe (stored folder, stored name) under every other station, in station-name
// order, one count query each. For example, 3 probes and 2 other stations cost at most 6 queries.
// On the first hit it sets `which` to the probe's index and `station` to that station's name.
bool IngestWriter::HeldElsewhere(const std::vector<std::pair<std::string, std::string>>& probes, size_t& which,
                                 std::string& station)
{
    // On this early return and the next one, `which` and `station` are left untouched.
    if (probes.empty()) return false;
    std::vector<std::pair<long long, std::string>> others;
    {
        long long id = 0;
        std::string name;
        soci::statement st = (m_session.prepare << "SELECT id, name FROM station WHERE id <> :s ORDER BY name",
                              soci::into(id), soci::into(name), soci::use(m_stationId));
        st.execute();
        while (st.fetch()) others.emplace_back(id, name);
    }
    if (others.empty()) return false;
    long long otherId = 0, found = 0;
    std::string folder, name;
    soci::statement probe =
        (m_session.prepare << "SELECT count(*) FROM record WHERE station_id = :o AND folder = :f AND name = :n",
         soci::into(found), soci::use(otherId), soci::use(folder), soci::use(name));
    // soci binds `otherId`, `folder` and `name` by reference, so each `execute(true)` runs the
    // prepared query with the values assigned just before it.
    for (which = 0; which < probes.size(); ++which) {
        folder = probes[which].first;
        name = probes[which].second;
        for (const auto& [id, stationName] : others) {
            otherId = id;
            found = 0;
            probe.execute(true);
            if (found > 0) {
                station = stationName;
                return true;
            }
        }
    }
    return false;
}

size_t IngestWriter::Write(const RecordBatch& batch)
{
    if (batch.Empty()) return 0;
    m_db.Begin();
    // The ingest row is created inside the batch's transaction, so a rolled-back first batch
    // leaves no ingest row behind.
    const bool newIngest = m_ingestId == 0;
    try {
        if (newIngest) m_ingestId = NewIngest(m_db, m_stationId);
        // Two ingests of one station would each miss the other's new neighbours; they
        // take turns per batch. (SQLite's write lock already serialises.)
        if (m_db.IsPostgres()) {
            // PostgreSQL's two-key `pg_advisory_xact_lock` takes two 32-bit keys and holds the
            // lock until this transaction commits or rolls back. Ingests of the same station
            // therefore wait for each other per batch.
            int stationKey = static_cast<int>(m_stationId);  // the lock's second key is a 32-bit integer
            m_session << "SELECT pg_advisory_xact_lock(:k, :s)", soci::use(kStationLockKey), soci::use(stationKey);
        }
        size_t added = 0;
        if (m_postgres) added = m_postgres->Write(m_stationId, m_ingestId, batch);
        else added = WriteRowByRow(batch);
        m_db.Commit();
        return added;
    } catch (...) {
        m_db.Rollback();
        // The ingest row was rolled back with the batch, so the id is forgotten and the next
        // `Write` creates a new one.
        if (newIngest) m_ingestId = 0;
        throw;
    }
}

// SQLite's way, in its own process: the held neighbours of each record, the summary, then
// the rows a statement each.
size_t IngestWriter::WriteRowByRow(const RecordBatch& batch)
{
    // One place per record, at the same index: whether the record is already stored, and its
    // stored neighbours.
    std::vector<HeldPlace> places = FindPlaces(batch.records);
    // Records another ingest of the station wrote first are passed over.
    std::vector<Record> fresh;
    std::vector<HeldNeighbours> around;
    around.reserve(places.size());
    bool anyHeld = false;
    for (const HeldPlace& place : places) anyHeld = anyHeld || place.held;
    // A filtered copy is built only when some record is held. Otherwise the batch's records are
    // used as they are. For example, held flags [false, true, false] give `fresh` records 0 and 2
    // with their neighbours, and 2 is returned.
    if (anyHeld) {
        for (size_t i = 0; i < places.size(); ++i) {
            if (places[i].held) continue;
            fresh.push_back(batch.records[i]);
            around.push_back(places[i].around);
        }
    } else {
        for (const HeldPlace& place : places) around.push_back(place.around);
    }
    const std::vector<Record>& records = anyHeld ? fresh : batch.records;
    // `records` and `around` stay parallel, and the summary's per-record arrays follow the same
    // indices that `InsertRecords` reads.
    const BatchSummary summary = SummariseBatch(records, around);
    InsertRecords(records, summary);
    WriteHeldFlags(summary);
    WriteCounts(summary);
    WriteHeadsets(summary);
    WriteRefused(batch);
    // The caller counts the difference from the batch size as already known.
    return records.size();
}

// A station's records in the report's order (time, number within the second, name):
// the held record just before and just after each new one, and whether it is held.
std::vector<HeldPlace> IngestWriter::FindPlaces(const std::vector<Record>& records)
{
    // Default places: not held, with no neighbour found.
    std::vector<HeldPlace> places(records.size());
    if (records.empty()) return places;
    std::string time, folder, name;
    int seq = 0;
    // Each of the three unioned parts yields at most one row, tagged 0 (before), 1 (after) or 2
    // (this record itself).
    std::vector<int> sides(3), passed(3);
    std::vector<std::string> folders(3), names(3);
    // All in one statement: one round trip to a PostgreSQL server, not three.
    soci::statement find =
        (m_session.prepare << "SELECT 0, passed, folder, name FROM (SELECT passed, folder, name FROM record"
                              " WHERE station_id = :s1 AND (recorded_at, seq, name) < (:at1, :seq1, :n1)"
                              " ORDER BY recorded_at DESC, seq DESC, name DESC LIMIT 1) AS before_it"
                              " UNION ALL"
                              " SELECT 1, passed, folder, name FROM (SELECT passed, folder, name FROM record"
                              " WHERE station_id = :s2 AND (recorded_at, seq, name) > (:at2, :seq2, :n2)"
                              " ORDER BY recorded_at, seq, name LIMIT 1) AS after_it"
                              " UNION ALL"
                              " SELECT 2, passed, folder, name FROM record"
                              " WHERE station_id = :s3 AND folder = :f3 AND name = :n3",
         soci::into(sides), soci::into(passed), soci::into(folders), soci::into(names), soci::use(m_stationId),
         soci::use(time), soci::use(seq), soci::use(name), soci::use(m_stationId), soci::use(time), soci::use(seq),
         soci::use(name), soci::use(m_stationId), soci::use(folder), soci::use(name));
    for (size_t r = 0; r < records.size(); ++r) {
        time = records[r].Time();
        seq = records[r].sequence;
        folder = records[r].folder;
        name = records[r].name;
        // The previous execute shrank these vectors to the rows it returned.
        for (auto* column : {&sides, &passed}) column->resize(3);
        for (auto* column : {&folders, &names}) column->resize(3);
        // No row at all means no stored neighbour on either side and no stored copy, so the
        // default place stands.
        if (!find.execute(true)) continue;
        for (size_t i = 0; i < sides.size(); ++i) {
            // A row tagged 2 means a record with the same folder and name is already stored.
            if (sides[i] == 2) {
                places[r].held = true;
                continue;
            }
            HeldRecord& into = sides[i] == 0 ? places[r].around.before : places[r].around.after;
            into.found = true;
            into.passed = passed[i] != 0;
            into.folder = folders[i];
            into.name = names[i];
        }
    }
    return places;
}

// Inserts the records one prepared statement execution at a time, with `failBefore`/`failAfter`
// taken by index from the summary built over these same records.
void IngestWriter::InsertRecords(const std::vector<Record>& records, const BatchSummary& summary)
{
    const Record* r = nullptr;
    std::string folder, name, address, trim, time;
    int seq = 0, passed = 0, addressClass = 0, failBefore = 0, failAfter = 0;
    int capacitance = 0, frequency = 0;
    soci::indicator capacitanceInd = soci::i_ok, frequencyInd = soci::i_ok;
    soci::statement insert =
        (m_session.prepare << "INSERT INTO record (station_id, folder, name, address, trim_text,"
                              " load_capacitance, frequency_trim, passed, recorded_at, seq, address_class,"
                              " fail_before, fail_after, ingest_id)"
                              " VALUES (:s, :f, :n, :a, :t, :lc, :ft, :p, :at, :seq, :cls, :fb, :fa, :i)"
                              " ON CONFLICT (station_id, folder, name) DO NOTHING",
         soci::use(m_stationId), soci::use(folder), soci::use(name), soci::use(address), soci::use(trim),
         soci::use(capacitance, capacitanceInd), soci::use(frequency, frequencyInd), soci::use(passed), soci::use(time),
         soci::use(seq), soci::use(addressClass), soci::use(failBefore), soci::use(failAfter), soci::use(m_ingestId));
    for (size_t i = 0; i < records.size(); ++i) {
        r = &records[i];
        folder = r->folder;
        name = r->name;
        address = r->address;
        trim = r->trim;
        time = r->Time();
        seq = r->sequence;
        passed = r->passed ? 1 : 0;
        addressClass = static_cast<int>(ClassifyAddress(r->address));
        // An absent load capacitance or frequency trim is bound with a null indicator, so the
        // column stores NULL rather than 0.
        capacitanceInd = r->loadCapacitance ? soci::i_ok : soci::i_null;
        capacitance = r->loadCapacitance.value_or(0);
        frequencyInd = r->frequencyTrim ? soci::i_ok : soci::i_null;
        frequency = r->frequencyTrim.value_or(0);
        failBefore = summary.failBefore[i];
        failAfter = summary.failAfter[i];
        insert.execute(true);
    }
}

// Applies the summary's changes to stored neighbour records: `fail_after` first, then
// `fail_before`. The column name comes from the fixed pair below, and a statement is prepared only
// when that list has changes.
void IngestWriter::WriteHeldFlags(const BatchSummary& summary)
{
    std::string folder, name;
    int value = 0;
    for (const auto& [column, changes] :
         {std::make_pair("fail_after", &summary.heldFailAfter), std::make_pair("fail_before", &summary.heldFailBefore)})
    {
        if (changes->empty()) continue;
        soci::statement set = (m_session.prepare << std::string("UPDATE record SET ") + column +
                                                        " = :v WHERE station_id = :s AND folder = :f AND name = :n",
                               soci::use(value), soci::use(m_stationId), soci::use(folder), soci::use(name));
        for (const FlagChange& change : *changes) {
            value = change.value;
            folder = change.folder;
            name = change.name;
            set.execute(true);
        }
    }
}

// Each field merges so that the row ends the same whatever the order of the batches:
// sums, the earliest first run (time, number, station), and "a second PASS trim
// (station) was seen". In address order: rows are locked in one order.
void IngestWriter::WriteHeadsets(const BatchSummary& summary)
{
    std::string address, firstAt, passTrim;
    long long runs = 0, fails = 0, passStation = 0;
    int firstSeq = 0, firstPassed = 0, trimsDiffer = 0;
    soci::indicator trimInd = soci::i_ok, stationInd = soci::i_ok;
    // Every column of the first run comes from the same side; the right-hand sides all
    // read the row as it was before the update.
    auto earlierFirst = [](const char* column) {
        // For example, a stored first run (10:00, 2, station 5) against an incoming one (10:00, 1,
        // station 7): the incoming tuple is lower, so all four first-run columns take the incoming
        // values.
        return std::string(" ") + column +
               " = CASE WHEN (excluded.first_at, excluded.first_seq, excluded.first_station)"
               " < (headset.first_at, headset.first_seq, headset.first_station) THEN excluded." +
               column + " ELSE headset." + column + " END,";
    };
    soci::statement upsert =
        (m_session.prepare
             << "INSERT INTO headset (address, runs, fails, first_at, first_seq, first_station, first_passed,"
                " pass_trim, trims_differ, pass_station, stations_differ)"
                " VALUES (:a, :r, :f, :at, :seq, :s, :fp, :pt, :td, :ps, 0)"
                " ON CONFLICT (address) DO UPDATE SET"
                " runs = headset.runs + excluded.runs, fails = headset.fails + excluded.fails," +
                    earlierFirst("first_passed") + earlierFirst("first_station") + earlierFirst("first_seq") +
                    earlierFirst("first_at") +
                    " trims_differ = CASE WHEN headset.trims_differ = 1 OR excluded.trims_differ = 1"
                    " OR headset.pass_trim <> excluded.pass_trim THEN 1 ELSE 0 END,"
                    " pass_trim = COALESCE(headset.pass_trim, excluded.pass_trim),"
                    " stations_differ = CASE WHEN headset.stations_differ = 1"
                    " OR headset.pass_station <> excluded.pass_station THEN 1 ELSE 0 END,"
                    " pass_station = COALESCE(headset.pass_station, excluded.pass_station)",
         soci::use(address), soci::use(runs), soci::use(fails), soci::use(firstAt), soci::use(firstSeq),
         soci::use(m_stationId), soci::use(firstPassed), soci::use(passTrim, trimInd), soci::use(trimsDiffer),
         soci::use(passStation, stationInd));
    for (const auto& [key, delta] : summary.headsets) {
        address = key;
        runs = delta.runs;
        fails = delta.fails;
        firstAt = delta.firstAt;
        firstSeq = delta.firstSeq;
        firstPassed = delta.firstPassed ? 1 : 0;
        passTrim = delta.passTrim.value_or(std::string());
        trimInd = delta.passTrim ? soci::i_ok : soci::i_null;
        trimsDiffer = delta.trimsDiffer ? 1 : 0;
        // The station is bound only when the batch saw the headset pass. Otherwise it is NULL,
        // which leaves `stations_differ` and the stored `pass_station` unchanged.
        passStation = m_stationId;
        stationInd = delta.passed ? soci::i_ok : soci::i_null;
        upsert.execute(true);
    }
}

// Adds this batch's runs and passes per hour, and its pass-trim tallies per (day, kind, value), to
// the stored rows. These are sums, so batches may arrive in any order.
void IngestWriter::WriteCounts(const BatchSummary& summary)
{
    std::string hour, day, kind;
    long long runs = 0, passes = 0, count = 0;
    int value = 0;
    soci::statement hourUpsert =
        (m_session.prepare << "INSERT INTO hour_count (station_id, hour, runs, passes) VALUES (:s, :h, :r, :p)"
                              " ON CONFLICT (station_id, hour) DO UPDATE SET runs = hour_count.runs + excluded.runs,"
                              " passes = hour_count.passes + excluded.passes",
         soci::use(m_stationId), soci::use(hour), soci::use(runs), soci::use(passes));
    for (const auto& [key, counted] : summary.hours) {
        hour = key;
        runs = counted.runs;
        passes = counted.passes;
        hourUpsert.execute(true);
    }
    soci::statement trimUpsert =
        (m_session.prepare << "INSERT INTO pass_trim_count (station_id, day, kind, value, count)"
                              " VALUES (:s, :d, :k, :v, :c) ON CONFLICT (station_id, day, kind, value)"
                              " DO UPDATE SET count = pass_trim_count.count + excluded.count",
         soci::use(m_stationId), soci::use(day), soci::use(kind), soci::use(value), soci::use(count));
    for (const auto& [key, n] : summary.trims) {
        day = std::get<0>(key);
        kind = std::get<1>(key);
        value = std::get<2>(key);
        count = n;
        trimUpsert.execute(true);
    }
}

// Stores refusals and removes refusals that no longer hold.
void IngestWriter::WriteRefused(const RecordBatch& batch)
{
    std::string folder, name, reason;
    long long size = 0, mtime = 0;
    if (!batch.refused.empty()) {
        // A file refused again, after its size or mtime changed, overwrites its reason and stamp
        // and moves to this ingest.
        soci::statement upsert =
            (m_session.prepare << "INSERT INTO refused (station_id, folder, name, reason, size, mtime, ingest_id)"
                                  " VALUES (:s, :f, :n, :r, :sz, :mt, :i) ON CONFLICT (station_id, folder, name)"
                                  " DO UPDATE SET reason = excluded.reason, size = excluded.size,"
                                  " mtime = excluded.mtime, ingest_id = excluded.ingest_id",
             soci::use(m_stationId), soci::use(folder), soci::use(name), soci::use(reason), soci::use(size),
             soci::use(mtime), soci::use(m_ingestId));
        for (const RefusedFile& refused : batch.refused) {
            folder = refused.folder;
            name = refused.name;
            reason = refused.reason;
            size = refused.size;
            mtime = refused.mtime;
            upsert.execute(true);
        }
    }
    if (!batch.mended.empty()) {
        // Deletes the refusal rows listed as mended: files that were refused before and now
        // parsed, and refused files no longer on disk.
        soci::statement remove =
            (m_session.prepare << "DELETE FROM refused WHERE station_id = :s AND folder = :f AND name = :n",
             soci::use(m_stationId), soci::use(folder), soci::use(name));
        for (const auto& [mendedFolder, mendedName] : batch.mended) {
            folder = mendedFolder;
            name = mendedName;
            remove.execute(true);
        }
    }
}

}  // namespace linerecords
