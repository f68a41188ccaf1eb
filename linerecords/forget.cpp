/*
 * Deletes one station's rows or one ingest's rows in a single transaction, then rebuilds the
 * derived tables from the rows that remain. ForgetStation and ForgetIngest turn their argument
 * into a station id and pass a condition on record columns to Forget. Forget first collects the
 * affected addresses into a temporary table, then counts and deletes the rows. It then either
 * deletes the station's derived rows outright or reruns kRecountStation, and finally reruns
 * kRecountHeadsets for the collected addresses. Any failure rolls back the whole transaction and
 * is rethrown.
 */
#include "forget.h"

namespace linerecords {

namespace {

// The figures of one station that sum over its records, written again from them.
const char* const kRecountStation[] = {
    "DELETE FROM hour_count WHERE station_id = :s",
    "INSERT INTO hour_count (station_id, hour, runs, passes)"
    " SELECT station_id, substr(recorded_at, 1, 13), count(*), sum(passed) FROM record WHERE station_id = :s"
    " GROUP BY station_id, substr(recorded_at, 1, 13)",
    "DELETE FROM pass_trim_count WHERE station_id = :s",
    "INSERT INTO pass_trim_count (station_id, day, kind, value, count)"
    " SELECT station_id, substr(recorded_at, 1, 10), 'load_capacitance', load_capacitance, count(*) FROM record"
    " WHERE station_id = :s AND passed = 1 AND load_capacitance IS NOT NULL"
    " GROUP BY station_id, substr(recorded_at, 1, 10), load_capacitance",
    "INSERT INTO pass_trim_count (station_id, day, kind, value, count)"
    " SELECT station_id, substr(recorded_at, 1, 10), 'frequency_trim', frequency_trim, count(*) FROM record"
    " WHERE station_id = :s AND passed = 1 AND frequency_trim IS NOT NULL"
    " GROUP BY station_id, substr(recorded_at, 1, 10), frequency_trim",
    "UPDATE record SET fail_before = 0, fail_after = 0 WHERE station_id = :s AND (fail_before = 1 OR fail_after = 1)",
    "UPDATE record SET fail_before = CASE WHEN n.before = 0 THEN 1 ELSE 0 END,"
    " fail_after = CASE WHEN n.after = 0 THEN 1 ELSE 0 END"
    " FROM (SELECT station_id, folder, name,"
    " lag(passed) OVER (ORDER BY recorded_at, seq, name) AS before,"
    " lead(passed) OVER (ORDER BY recorded_at, seq, name) AS after FROM record WHERE station_id = :s) AS n"
    " WHERE record.passed = 0 AND n.station_id = record.station_id"
    " AND n.folder = record.folder AND n.name = record.name AND (n.before = 0 OR n.after = 0)",
    nullptr,
};

// The headsets of the forgotten records, written again from the records that stay.
const char* const kRecountHeadsets[] = {
    "DELETE FROM headset WHERE address IN (SELECT address FROM forget_address)",
    "WITH ranked AS (SELECT address, passed, recorded_at, seq, station_id,"
    " row_number() OVER (PARTITION BY address ORDER BY recorded_at, seq, station_id) AS n"
    " FROM record WHERE address_class < 2 AND address IN (SELECT address FROM forget_address)),"
    " totals AS (SELECT address, count(*) AS runs, sum(1 - passed) AS fails,"
    " min(CASE WHEN passed = 1 THEN trim_text END) AS pass_trim,"
    " count(DISTINCT CASE WHEN passed = 1 THEN trim_text END) AS trims,"
    " min(CASE WHEN passed = 1 THEN station_id END) AS pass_station,"
    " count(DISTINCT CASE WHEN passed = 1 THEN station_id END) AS stations"
    " FROM record WHERE address_class < 2 AND address IN (SELECT address FROM forget_address) GROUP BY address)"
    " INSERT INTO headset (address, runs, fails, first_at, first_seq, first_station, first_passed,"
    " pass_trim, trims_differ, pass_station, stations_differ)"
    " SELECT t.address, t.runs, t.fails, f.recorded_at, f.seq, f.station_id, f.passed,"
    " t.pass_trim, CASE WHEN t.trims > 1 THEN 1 ELSE 0 END, t.pass_station, CASE WHEN t.stations > 1 THEN 1 ELSE 0 END"
    " FROM totals t JOIN ranked f ON f.address = t.address AND f.n = 1",
    "DROP TABLE forget_address",
    nullptr,
};

// Removes the records that `where` (a condition on record's columns with :w bound to
// `key`) picks, on station `stationId`, and works the figures out again.
ForgetCounts Forget(Database& db, long long stationId, const std::string& where, long long key, bool wholeStation)
{
    soci::session& session = db.Session();
    // Filled by the counting queries before any delete, so it reports what was removed.
    ForgetCounts counts;
    db.Begin();
    try {
        // The addresses are gathered before the records go, because the headset recount at the end
        // reads this table. Only address_class below 2 is taken, the same filter the recount uses.
        session << "CREATE TEMPORARY TABLE forget_address (address TEXT PRIMARY KEY)";
        // soci binds the use() values by position, so stationId and then key must match :s and
        // then :w in the text. The same holds for every statement below.
        session << "INSERT INTO forget_address (address) SELECT DISTINCT address FROM record WHERE address_class < 2"
                   " AND station_id = :s AND " +
                       where,
            soci::use(stationId), soci::use(key);
        session << "SELECT count(*) FROM record WHERE station_id = :s AND " + where, soci::into(counts.records),
            soci::use(stationId), soci::use(key);
        session << "SELECT count(*) FROM refused WHERE station_id = :s AND " + where, soci::into(counts.refused),
            soci::use(stationId), soci::use(key);
        session << "SELECT count(*) FROM trim_record WHERE station_id = :s AND " + where,
            soci::into(counts.trimRecords), soci::use(stationId), soci::use(key);
        session << "SELECT count(*) FROM update_run WHERE station_id = :s AND " + where, soci::into(counts.runRecords),
            soci::use(stationId), soci::use(key);
        // The report and a headset's trace read the run records (with their steps) and
        // trim records as they are: nothing is kept beside them to work out again.
        session << "DELETE FROM update_run_step WHERE station_id = :s AND run_name IN"
                   " (SELECT name FROM update_run WHERE station_id = :s2 AND " +
                       where + ")",
            soci::use(stationId), soci::use(stationId), soci::use(key);
        // The steps were deleted first because their subquery looks up run names in update_run,
        // which this loop empties.
        for (const char* table : {"record", "refused", "trim_record", "update_run"})
            session << "DELETE FROM " + std::string(table) + " WHERE station_id = :s AND " + where,
                soci::use(stationId), soci::use(key);
        // A whole station leaves nothing to recount, so its hour counts, PASS trim counts, ingests
        // and station row are deleted outright.
        if (wholeStation) {
            for (const char* table : {"hour_count", "pass_trim_count", "ingest"})
                session << "DELETE FROM " + std::string(table) + " WHERE station_id = :s", soci::use(stationId);
            session << "DELETE FROM station WHERE id = :s", soci::use(stationId);
        } else {
            // Rebuilds the station's hour_count and pass_trim_count, then resets fail_before and
            // fail_after and sets them again. A FAIL record is marked when its neighbour before or
            // after it, in order of recorded_at, seq and name, is also a FAIL. For example, FAIL,
            // FAIL, PASS gives the first fail_after = 1 and the second fail_before = 1.
            for (const char* const* statement = kRecountStation; *statement; ++statement)
                session << *statement, soci::use(stationId);
            // Here key is the ingest id, so the ingest's own row goes too.
            session << "DELETE FROM ingest WHERE id = :w", soci::use(key);
        }
        // Runs in both cases, because other stations may keep records of the same addresses. Each
        // collected address gets its headset row rebuilt from its remaining records; an address
        // with no records left gets no row. The last statement drops the temporary table.
        for (const char* const* statement = kRecountHeadsets; *statement; ++statement) session << *statement;
        db.Commit();
    } catch (...) {
        // Undoes every delete and recount.
        db.Rollback();
        // The temporary table was made in the transaction and goes with it.
        throw;
    }
    return counts;
}

}  // namespace

ForgetCounts ForgetStation(Database& db, const std::string& station)
{
    long long id = db.FindStation(station);
    // FindStation returning 0 is taken to mean the name is unknown.
    if (id == 0) throw ForgetError("no station named " + station + " in the database");
    // :s and :w are bound to the same id, so the condition picks all of the station's rows.
    return Forget(db, id, "station_id = :w", id, true);
}

ForgetCounts ForgetIngest(Database& db, long long ingestId)
{
    long long stationId = 0;
    // Because the indicator starts at i_null, a missing row and a row with a NULL station_id both
    // lead to the error below. This check runs before any transaction begins.
    soci::indicator indicator = soci::i_null;
    db.Session() << "SELECT station_id FROM ingest WHERE id = :i", soci::use(ingestId),
        soci::into(stationId, indicator);
    if (!db.Session().got_data() || indicator != soci::i_ok)
        throw ForgetError("no ingest " + std::to_string(ingestId) + " in the database");
    // The ingest's rows are picked by ingest_id within its own station, and the station itself
    // stays.
    return Forget(db, stationId, "ingest_id = :w", ingestId, false);
}

}  // namespace linerecords
