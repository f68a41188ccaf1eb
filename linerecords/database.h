// The line's record database: one SQLite file (the default) or a PostgreSQL database
// shared by several ingesting hosts, reached through SOCI with the same statements.
//
//   Database db = Database::Open("line.sqlite", OpenMode::kCreate);   // or "postgresql://host/line"
//   db.Begin(); ... statements on db.Session() ...; db.Commit();
//
// Opening brings the schema forward to kSchemaVersion inside one locked transaction and
// refuses a database of a newer version, a file that is not a database and a database
// that holds another program's tables. Every failure is a DatabaseError whose text
// says what went wrong, for the command to print.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <soci/soci.h>

namespace linerecords {

constexpr int kSchemaVersion = 11;

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class OpenMode {
    kCreate,    // ingest: a missing SQLite file is created
    kExisting,  // report: a missing SQLite file is an error, never an empty database
};

class Database {
public:
    // `target` is a file path or a postgresql:// (postgres://) URL without a password.
    // `upToVersion` below kSchemaVersion makes a database of an older version, for
    // testing the way forward from it.
    static Database Open(const std::string& target, OpenMode mode, int upToVersion = kSchemaVersion);

    soci::session& Session() { return *m_session; }
    bool IsPostgres() const { return m_postgres; }
    const std::string& Target() const { return m_target; }
    // True for a database this program may only read (a report's, never an ingest's).
    bool ReadOnly() const { return m_readOnly; }

    // A write transaction. SQLite takes its write lock at once, so that two ingests of
    // one file wait for each other instead of failing at their first write.
    void Begin();
    // A read-only transaction that sees one state of the database throughout.
    void BeginSnapshot();
    void Commit();
    void Rollback();

    // The id of a station, created on first use.
    long long StationId(const std::string& name);
    // The id of a station, or 0 when the database has none of that name.
    long long FindStation(const std::string& name);

    // The schema version the database holds (after Open: kSchemaVersion).
    int SchemaVersion();

private:
    Database(std::unique_ptr<soci::session> session, bool postgres, std::string target);
    void Migrate(int upToVersion);
    int ReadVersion();

    std::unique_ptr<soci::session> m_session;
    bool m_postgres = false;
    std::string m_target;
    bool m_readOnly = false;
};

// A new row of `ingest` for the station, begun now (UTC), in the caller's transaction;
// its id, which the rows that ingest writes carry, for `forget --ingest`.
long long NewIngest(Database& db, long long stationId);

// True when `target` names a PostgreSQL database.
bool IsPostgresTarget(const std::string& target);

// The target as messages show it: a URL without any password it holds.
std::string ShownTarget(const std::string& target);

// A soci error (or any other) as a line for the user, naming the database.
std::string DescribeFailure(const Database* db, const std::string& target, const std::exception& error);

}  // namespace linerecords
