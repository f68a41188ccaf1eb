#include "postgres_batch_writer.h"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <soci/postgresql/soci-postgresql.h>

#include "database.h"

namespace linerecords {

namespace {

// PQputCopyData takes an int's worth of bytes a call; a batch's rows go in pieces of this.
constexpr size_t kCopyChunkBytes = 1 << 20;
const char kTrimCapacitance[] = "load_capacitance";
const char kTrimFrequency[] = "frequency_trim";

// The batch's tables live in the session's own schema and empty themselves at each
// commit; a rolled-back batch takes its rows with it.
const char* const kStagingTables[] = {
    "CREATE TEMPORARY TABLE line_batch_record (ord INTEGER NOT NULL, folder TEXT NOT NULL, name TEXT NOT NULL,"
    " address TEXT NOT NULL, trim_text TEXT NOT NULL, load_capacitance INTEGER, frequency_trim INTEGER,"
    " passed INTEGER NOT NULL, recorded_at TEXT NOT NULL, seq INTEGER NOT NULL, address_class INTEGER NOT NULL)"
    " ON COMMIT DELETE ROWS",
    "CREATE TEMPORARY TABLE line_batch_refused (folder TEXT NOT NULL, name TEXT NOT NULL, reason TEXT NOT NULL,"
    " size BIGINT NOT NULL, mtime BIGINT NOT NULL) ON COMMIT DELETE ROWS",
    "CREATE TEMPORARY TABLE line_batch_mended (folder TEXT NOT NULL, name TEXT NOT NULL) ON COMMIT DELETE ROWS",
};

const char kCopyRecords[] =
    "COPY pg_temp.line_batch_record (ord, folder, name, address, trim_text, load_capacitance,"
    " frequency_trim, passed, recorded_at, seq, address_class) FROM STDIN";
const char kCopyRefused[] = "COPY pg_temp.line_batch_refused (folder, name, reason, size, mtime) FROM STDIN";
const char kCopyMended[] = "COPY pg_temp.line_batch_mended (folder, name) FROM STDIN";

// A record's place among its station's records, the report's order.
const char kOrderKey[] = "(recorded_at, seq, name)";

struct OrderKey {
    std::string at, name;
    int seq = 0;
};

void AppendNumber(std::string& rows, long long value) { rows += std::to_string(value); }

void AppendNullable(std::string& rows, const std::optional<int>& value)
{
    if (value) AppendNumber(rows, *value);
    else rows += "\\N";
}

// One row of COPY's text form onto `rows`: its fields in order, a tab between two, a
// line feed after the last.
//
//   CopyRow(rows).Number(1).Text(name).Nullable(trim).End();
class CopyRow {
public:
    explicit CopyRow(std::string& rows) : m_rows(rows) {}
    CopyRow& Text(const std::string& value)
    {
        Separate();
        AppendCopyField(m_rows, value);
        return *this;
    }
    CopyRow& Number(long long value)
    {
        Separate();
        AppendNumber(m_rows, value);
        return *this;
    }
    CopyRow& Nullable(const std::optional<int>& value)
    {
        Separate();
        AppendNullable(m_rows, value);
        return *this;
    }
    void End() { m_rows += '\n'; }

private:
    void Separate()
    {
        if (m_first) m_first = false;
        else m_rows += '\t';
    }

    std::string& m_rows;
    bool m_first = true;
};

class Result {
public:
    explicit Result(PGresult* result) : m_result(result) {}
    ~Result() { PQclear(m_result); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* get() const { return m_result; }

private:
    PGresult* m_result;
};

std::string ServerMessage(PGconn* connection, PGresult* result)
{
    std::string message = result ? PQresultErrorMessage(result) : "";
    if (message.empty()) message = PQerrorMessage(connection);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

}  // namespace

void AppendCopyField(std::string& rows, const std::string& value)
{
    for (char c : value) {
        switch (c) {
        case '\\': rows += "\\\\"; break;
        case '\t': rows += "\\t"; break;
        case '\n': rows += "\\n"; break;
        case '\r': rows += "\\r"; break;
        default: rows += c;
        }
    }
}

PostgresBatchWriter::PostgresBatchWriter(soci::session& session) : m_session(session) {}

size_t PostgresBatchWriter::Write(long long stationId, long long ingestId, const RecordBatch& batch)
{
    MakeStagingTables();
    size_t added = 0;
    if (!batch.records.empty()) {
        WriteRecords(stationId, ingestId, batch.records, added);
        if (added > 0) {
            MarkFailNeighbours(stationId);
            WriteSummaries(stationId);
        }
    }
    WriteRefused(stationId, ingestId, batch);
    return added;
}

// Made once per session; looked for at each batch, since a batch that rolled back
// takes with it the tables it made.
void PostgresBatchWriter::MakeStagingTables()
{
    int present = 0;
    m_session << "SELECT CASE WHEN to_regclass('pg_temp.line_batch_record') IS NULL THEN 0 ELSE 1 END",
        soci::into(present);
    if (present) return;
    for (const char* statement : kStagingTables) m_session << statement;
}

void PostgresBatchWriter::Copy(const char* copyStatement, const std::string& rows)
{
    auto* backend = static_cast<soci::postgresql_session_backend*>(m_session.get_backend());
    PGconn* connection = backend->conn_;
    {
        Result start(PQexec(connection, copyStatement));
        if (PQresultStatus(start.get()) != PGRES_COPY_IN)
            throw DatabaseError("COPY could not start: " + ServerMessage(connection, start.get()));
    }
    bool sent = true;
    for (size_t at = 0; sent && at < rows.size(); at += kCopyChunkBytes) {
        size_t length = std::min(kCopyChunkBytes, rows.size() - at);
        sent = PQputCopyData(connection, rows.data() + at, static_cast<int>(length)) == 1;
    }
    std::string failure = sent ? "" : ServerMessage(connection, nullptr);
    // Ending the copy with an error message makes the server refuse what it was sent.
    if (PQputCopyEnd(connection, sent ? nullptr : "the rows could not be sent") != 1 && failure.empty())
        failure = ServerMessage(connection, nullptr);
    while (PGresult* raw = PQgetResult(connection)) {
        Result result(raw);
        if (PQresultStatus(raw) != PGRES_COMMAND_OK && failure.empty()) failure = ServerMessage(connection, raw);
    }
    if (!failure.empty()) throw DatabaseError("COPY failed: " + failure);
}

void PostgresBatchWriter::WriteRecords(long long stationId, long long ingestId, const std::vector<Record>& records,
                                       size_t& added)
{
    m_rows.clear();
    long long ord = 0;
    for (const Record& r : records) {
        CopyRow(m_rows)
            .Number(ord++)
            .Text(r.folder)
            .Text(r.name)
            .Text(r.address)
            .Text(r.trim)
            .Nullable(r.loadCapacitance)
            .Nullable(r.frequencyTrim)
            .Number(r.passed ? 1 : 0)
            .Text(r.Time())
            .Number(r.sequence)
            .Number(static_cast<int>(ClassifyAddress(r.address)))
            .End();
    }
    Copy(kCopyRecords, m_rows);

    long long inserted = 0;
    m_session
        << "WITH added AS (INSERT INTO record (station_id, folder, name, address, trim_text, load_capacitance,"
           " frequency_trim, passed, recorded_at, seq, address_class, fail_before, fail_after, ingest_id)"
           " SELECT CAST(:s AS BIGINT), folder, name, address, trim_text, load_capacitance, frequency_trim,"
           " passed, recorded_at, seq, address_class, 0, 0, CAST(:i AS BIGINT) FROM pg_temp.line_batch_record ORDER BY ord"
           " ON CONFLICT (station_id, folder, name) DO NOTHING RETURNING 1)"
           " SELECT count(*) FROM added",
        soci::use(stationId), soci::use(ingestId), soci::into(inserted);
    added = static_cast<size_t>(inserted);
    // Another ingest of the station was first with some: they leave the batch, which
    // from here on holds the records this batch added.
    if (added < records.size())
        m_session << "DELETE FROM pg_temp.line_batch_record b USING record r WHERE r.station_id = :s"
                     " AND r.folder = b.folder AND r.name = b.name AND r.ingest_id IS DISTINCT FROM :i",
            soci::use(stationId), soci::use(ingestId);
}

// fail_before and fail_after of a record say whether it and the record before (after)
// it on its station are FAILs. The new records were added with both 0; only they and
// the records next to them can have changed, and all of those lie from the record just
// before the batch's first to the record just after its last. Their flags are worked out
// anew over that stretch, widened by one record on each side so that its ends have their
// neighbours too, and the rows whose flags differ are updated: the work is the batch's,
// however many records the station holds.
void PostgresBatchWriter::MarkFailNeighbours(long long stationId)
{
    OrderKey first, last;
    {
        std::vector<int> sides(2), seqs(2);
        std::vector<std::string> ats(2), names(2);
        m_session << "(SELECT 0, recorded_at, seq, name FROM pg_temp.line_batch_record"
                     " ORDER BY recorded_at, seq, name LIMIT 1) UNION ALL"
                     " (SELECT 1, recorded_at, seq, name FROM pg_temp.line_batch_record"
                     " ORDER BY recorded_at DESC, seq DESC, name DESC LIMIT 1)",
            soci::into(sides), soci::into(ats), soci::into(seqs), soci::into(names);
        for (size_t i = 0; i < sides.size(); ++i) (sides[i] == 0 ? first : last) = {ats[i], names[i], seqs[i]};
    }
    // The second record before the batch's first and the second after its last.
    bool hasLow = false, hasHigh = false;
    OrderKey low, high;
    {
        std::vector<int> sides(2), seqs(2);
        std::vector<std::string> ats(2), names(2);
        m_session << "SELECT 0, recorded_at, seq, name FROM (SELECT recorded_at, seq, name FROM record"
                     " WHERE station_id = :s1 AND (recorded_at, seq, name) < (:at1, :seq1, :n1)"
                     " ORDER BY recorded_at DESC, seq DESC, name DESC OFFSET 1 LIMIT 1) AS below"
                     " UNION ALL"
                     " SELECT 1, recorded_at, seq, name FROM (SELECT recorded_at, seq, name FROM record"
                     " WHERE station_id = :s2 AND (recorded_at, seq, name) > (:at2, :seq2, :n2)"
                     " ORDER BY recorded_at, seq, name OFFSET 1 LIMIT 1) AS above",
            soci::use(stationId), soci::use(first.at), soci::use(first.seq), soci::use(first.name),
            soci::use(stationId), soci::use(last.at), soci::use(last.seq), soci::use(last.name), soci::into(sides),
            soci::into(ats), soci::into(seqs), soci::into(names);
        for (size_t i = 0; i < sides.size(); ++i) {
            if (sides[i] == 0) {
                hasLow = true;
                low = {ats[i], names[i], seqs[i]};
            } else {
                hasHigh = true;
                high = {ats[i], names[i], seqs[i]};
            }
        }
    }
    // The statement's text depends only on which bounds exist; their values are bound.
    std::string stretch = " WHERE station_id = :s1";
    std::string inner;
    if (hasLow) {
        stretch += std::string(" AND ") + kOrderKey + " >= (:la1, :lq1, :ln1)";
        inner += std::string(" AND ") + kOrderKey + " > (:la2, :lq2, :ln2)";
    }
    if (hasHigh) {
        stretch += std::string(" AND ") + kOrderKey + " <= (:ha1, :hq1, :hn1)";
        inner += std::string(" AND ") + kOrderKey + " < (:ha2, :hq2, :hn2)";
    }
    std::string text =
        "UPDATE record SET fail_before = around.new_before, fail_after = around.new_after FROM"
        " (SELECT folder, name, new_before, new_after FROM"
        " (SELECT folder, name, recorded_at, seq, fail_before, fail_after,"
        " CASE WHEN passed = 0 AND lag(passed) OVER station_order = 0 THEN 1 ELSE 0 END AS new_before,"
        " CASE WHEN passed = 0 AND lead(passed) OVER station_order = 0 THEN 1 ELSE 0 END AS new_after"
        " FROM record" +
        stretch +
        " WINDOW station_order AS (ORDER BY recorded_at, seq, name)) AS stretch"
        " WHERE (new_before <> fail_before OR new_after <> fail_after)" +
        inner +
        ") AS around"
        " WHERE record.station_id = :s2 AND record.folder = around.folder AND record.name = around.name";
    soci::statement update(m_session);
    update.exchange(soci::use(stationId));
    for (int pass = 0; pass < 2; ++pass) {
        if (hasLow) {
            update.exchange(soci::use(low.at));
            update.exchange(soci::use(low.seq));
            update.exchange(soci::use(low.name));
        }
        if (hasHigh) {
            update.exchange(soci::use(high.at));
            update.exchange(soci::use(high.seq));
            update.exchange(soci::use(high.name));
        }
    }
    update.exchange(soci::use(stationId));
    update.alloc();
    update.prepare(text);
    update.define_and_bind();
    update.execute(true);
}

// The count tables and the headset rows, each with one statement over the batch's
// added records, merged as the row-by-row writing merges them.
void PostgresBatchWriter::WriteSummaries(long long stationId)
{
    m_session
        << "INSERT INTO hour_count (station_id, hour, runs, passes)"
           " SELECT CAST(:s AS BIGINT), substr(recorded_at, 1, 13), count(*), sum(passed) FROM pg_temp.line_batch_record"
           " GROUP BY substr(recorded_at, 1, 13) ORDER BY substr(recorded_at, 1, 13)"
           " ON CONFLICT (station_id, hour) DO UPDATE SET runs = hour_count.runs + excluded.runs,"
           " passes = hour_count.passes + excluded.passes",
        soci::use(stationId);
    const std::string capacitance = kTrimCapacitance, frequency = kTrimFrequency;
    m_session
        << "INSERT INTO pass_trim_count (station_id, day, kind, value, count)"
           " SELECT CAST(:s AS BIGINT), day, kind, value, count(*) FROM"
           " (SELECT substr(recorded_at, 1, 10) AS day, CAST(:kc AS TEXT) AS kind, load_capacitance AS value"
           " FROM pg_temp.line_batch_record WHERE passed = 1 AND load_capacitance IS NOT NULL"
           " UNION ALL SELECT substr(recorded_at, 1, 10), CAST(:kf AS TEXT), frequency_trim"
           " FROM pg_temp.line_batch_record WHERE passed = 1 AND frequency_trim IS NOT NULL) AS trims"
           " GROUP BY day, kind, value ORDER BY day, kind, value"
           " ON CONFLICT (station_id, day, kind, value) DO UPDATE SET count = pass_trim_count.count + excluded.count",
        soci::use(stationId), soci::use(capacitance), soci::use(frequency);
    // What the batch adds to each headset: its runs and FAILs, its first run by time and
    // number (of two at the same time and number, the one read first), its first PASS
    // trim as read and whether another PASS trim differs. Rows are locked in address
    // order, as every batch locks them.
    m_session << "INSERT INTO headset (address, runs, fails, first_at, first_seq, first_station, first_passed,"
                 " pass_trim, trims_differ, pass_station, stations_differ)"
                 " SELECT t.address, t.runs, t.fails, f.recorded_at, f.seq, CAST(:s1 AS BIGINT), f.passed, p.trim_text,"
                 " t.trims_differ, CASE WHEN p.address IS NULL THEN NULL ELSE CAST(:s2 AS BIGINT) END, 0 FROM"
                 " (SELECT address, count(*) AS runs, sum(1 - passed) AS fails,"
                 " CASE WHEN count(DISTINCT CASE WHEN passed = 1 THEN trim_text END) > 1 THEN 1 ELSE 0 END"
                 " AS trims_differ FROM pg_temp.line_batch_record WHERE address_class < 2 GROUP BY address) AS t"
                 " JOIN (SELECT DISTINCT ON (address) address, recorded_at, seq, passed FROM pg_temp.line_batch_record"
                 " WHERE address_class < 2 ORDER BY address, recorded_at, seq, ord) AS f ON f.address = t.address"
                 " LEFT JOIN (SELECT DISTINCT ON (address) address, trim_text FROM pg_temp.line_batch_record"
                 " WHERE address_class < 2 AND passed = 1 ORDER BY address, ord) AS p ON p.address = t.address"
                 " ORDER BY t.address"
                 " ON CONFLICT (address) DO UPDATE SET"
                 " runs = headset.runs + excluded.runs, fails = headset.fails + excluded.fails,"
                 " first_passed = CASE WHEN (excluded.first_at, excluded.first_seq, excluded.first_station)"
                 " < (headset.first_at, headset.first_seq, headset.first_station) THEN excluded.first_passed"
                 " ELSE headset.first_passed END,"
                 " first_station = CASE WHEN (excluded.first_at, excluded.first_seq, excluded.first_station)"
                 " < (headset.first_at, headset.first_seq, headset.first_station) THEN excluded.first_station"
                 " ELSE headset.first_station END,"
                 " first_seq = CASE WHEN (excluded.first_at, excluded.first_seq, excluded.first_station)"
                 " < (headset.first_at, headset.first_seq, headset.first_station) THEN excluded.first_seq"
                 " ELSE headset.first_seq END,"
                 " first_at = CASE WHEN (excluded.first_at, excluded.first_seq, excluded.first_station)"
                 " < (headset.first_at, headset.first_seq, headset.first_station) THEN excluded.first_at"
                 " ELSE headset.first_at END,"
                 " trims_differ = CASE WHEN headset.trims_differ = 1 OR excluded.trims_differ = 1"
                 " OR headset.pass_trim <> excluded.pass_trim THEN 1 ELSE 0 END,"
                 " pass_trim = COALESCE(headset.pass_trim, excluded.pass_trim),"
                 " stations_differ = CASE WHEN headset.stations_differ = 1"
                 " OR headset.pass_station <> excluded.pass_station THEN 1 ELSE 0 END,"
                 " pass_station = COALESCE(headset.pass_station, excluded.pass_station)",
        soci::use(stationId), soci::use(stationId);
}

void PostgresBatchWriter::WriteRefused(long long stationId, long long ingestId, const RecordBatch& batch)
{
    if (!batch.refused.empty()) {
        m_rows.clear();
        for (const RefusedFile& refused : batch.refused) {
            CopyRow(m_rows)
                .Text(refused.folder)
                .Text(refused.name)
                .Text(refused.reason)
                .Number(refused.size)
                .Number(refused.mtime)
                .End();
        }
        Copy(kCopyRefused, m_rows);
        m_session
            << "INSERT INTO refused (station_id, folder, name, reason, size, mtime, ingest_id)"
               " SELECT CAST(:s AS BIGINT), folder, name, reason, size, mtime, CAST(:i AS BIGINT) FROM pg_temp.line_batch_refused"
               " ON CONFLICT (station_id, folder, name) DO UPDATE SET reason = excluded.reason,"
               " size = excluded.size, mtime = excluded.mtime, ingest_id = excluded.ingest_id",
            soci::use(stationId), soci::use(ingestId);
    }
    if (!batch.mended.empty()) {
        m_rows.clear();
        for (const auto& [folder, name] : batch.mended) {
            CopyRow(m_rows).Text(folder).Text(name).End();
        }
        Copy(kCopyMended, m_rows);
        m_session << "DELETE FROM refused r USING pg_temp.line_batch_mended m"
                     " WHERE r.station_id = :s AND r.folder = m.folder AND r.name = m.name",
            soci::use(stationId);
    }
}

}  // namespace linerecords
