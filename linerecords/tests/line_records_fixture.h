// What the line-records tests share: a temporary folder, record trees written the way
// the station writes them, a fresh database of the backend under test, and the
// line-records program run as a separate process.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "database.h"

namespace linerecords::test {

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

struct TestRecord {
    std::string address;
    std::string trim;
    bool passed;
    int year, month, day, hour, minute, second;
    int sequence = 1;
};

// A trim record of trim-station: a PASS when the residual is within the limit.
struct TestTrim {
    std::string station;
    int rfPort = 1;
    double limitHz = 2000.0;
    double residualHz = 0.0;
    std::string address;
    std::string time;  // the station's local start, "YYYY-MM-DD HH:MM:SS", at UTC
};

class LineRecordsFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A path under the test's own temporary folder.
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // Writes `record` into the station folder `station` (its BT_Update_Log) and returns
    // the file's path.
    std::string WriteRecord(const std::string& station, const TestRecord& record);
    // Writes `count` good records of distinct addresses, one a minute from 2026-5-1 0:00.
    void WriteRecords(const std::string& station, int count, int addressBase = 0);
    void WriteFile(const std::string& path, const std::string& bytes);
    // Writes `trim` into `folder` through trim-station's own record writer and returns the
    // file's path.
    std::string WriteTrimRecord(const std::string& folder, const TestTrim& trim);

    // The database URL (PostgreSQL) or file (SQLite) of this test; a fresh one.
    const std::string& Db() const { return m_db; }
    bool Postgres() const;
    // A second, fresh database.
    std::string FreshDatabase();
    // An open connection to the test's database, for checks.
    Database Open() { return Database::Open(m_db, OpenMode::kExisting); }
    long long Count(const std::string& sqlWithoutValues);
    // A plain connection to a database, without line-records' opening checks.
    std::unique_ptr<soci::session> RawSession(const std::string& db) const;

    // line-records with these arguments, to its end (bounded).
    ProgramRun Run(const std::vector<std::string>& arguments);
    // line-records started in the background; its output goes to files of the test.
    // `wrapper` runs it (a program and its arguments, the line-records command after
    // them); `stdoutPath` takes its standard output instead of a file of the test.
    pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper = {},
                const std::string& stdoutPath = "");
    // line-records run by `wrapper`, or with its standard output into `stdoutPath`.
    ProgramRun RunWith(const std::vector<std::string>& wrapper, const std::vector<std::string>& arguments,
                       const std::string& stdoutPath = "");
    ProgramRun Wait(pid_t pid);
    // The file that takes the standard error of a program Start began.
    std::string ErrorFile(pid_t pid) const;
    std::vector<std::string> Ingest(const std::string& station, const std::vector<std::string>& trees,
                                    const std::string& db = "") const;
    // The report of the test's database, or of `db`.
    Json::Value ReportJson(const std::vector<std::string>& filter = {}, const std::string& db = "");

private:
    std::string m_dir;
    std::string m_db;
    std::vector<std::string> m_postgresDatabases;
    int m_runs = 0;
};

}  // namespace linerecords::test
