/*
 * Gives each test a private temporary folder and a fresh database, which is either a numbered
 * SQLite file in that folder or a PostgreSQL database that TearDown drops. Helpers write record
 * files in the station's layout: the address, trim and PASS/FAIL joined by a separator, under
 * BT_Update_Log/<date>/. line-records runs as a forked child whose working folder is the temporary
 * folder, and its standard output and error go to numbered files. A process-wide map keyed by pid
 * holds those file paths. Start adds the entry, and Wait polls until the child ends, then reads
 * both files and removes the entry.
 */
#include "line_records_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "calibration_record.h"

namespace linerecords::test {

namespace {

// After this long, Wait kills the child with SIGKILL and reports a failure.
constexpr auto kProgramTimeLimit = std::chrono::seconds(120);
constexpr auto kWaitPoll = std::chrono::milliseconds(5);
// WriteRecord joins a record file's three fields with this text.
const char kSeparator[] = "\r\r\n\r\r\n";

// An unset variable yields an empty string, so callers treat unset and empty alike.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string ReadAll(const std::string& path)
{
    // Binary mode keeps the program's output byte for byte, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Started {
    std::string out, err;
};
// The map is function-local static, so it is built on first use and shared by every fixture
// instance. Start fills it, ErrorFile reads it, and Wait empties it.
std::map<pid_t, Started>& StartedPrograms()
{
    static std::map<pid_t, Started> programs;
    return programs;
}

// The PostgreSQL cluster that with_postgres.sh started for this program.
std::string PostgresUrl(const std::string& database)
{
    return "postgresql:///" + database + "?host=" + Env("PGHOST") + "&user=" + Env("PGUSER");
}

}  // namespace

bool LineRecordsFixture::Postgres() const
{
#if LINERECORDS_TEST_POSTGRES
    return true;
#else
    return false;
#endif
}

void LineRecordsFixture::SetUp()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated
    // buffer. If it fails, the ASSERT leaves m_dir empty and TearDown removes nothing.
    std::string base = Env("TMPDIR").empty() ? "/tmp" : Env("TMPDIR");
    std::string pattern = base + "/line-records-test.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(nullptr, ::mkdtemp(buffer.data()));
    m_dir = buffer.data();
    // The PostgreSQL backend needs the admin connection from LINE_RECORDS_TEST_POSTGRES, both to
    // create databases and to drop them.
    if (Postgres()) {
        ASSERT_FALSE(Env("LINE_RECORDS_TEST_POSTGRES").empty()) << "run under with_postgres.sh";
    }
    m_db = FreshDatabase();
}

void LineRecordsFixture::TearDown()
{
    // WITH (FORCE) drops each database even while a session is still connected to it.
    if (!m_postgresDatabases.empty()) {
        soci::session admin(soci::postgresql, Env("LINE_RECORDS_TEST_POSTGRES"));
        for (const std::string& name : m_postgresDatabases)
            admin << "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)";
    }
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
}

std::string LineRecordsFixture::FreshDatabase()
{
    // The static counter spans every test in the process, so each database name differs from the
    // last. Adding the pid keeps names apart between test processes that share one cluster, for
    // example line_test_4321_3.
    static int counter = 0;
    ++counter;
    // SQLite databases are plain files in the temporary folder, such as line1.sqlite.
    if (!Postgres()) return Path("line" + std::to_string(counter) + ".sqlite");
    // A name the test makes from numbers; nothing outside reaches this statement.
    std::string name = "line_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter);
    soci::session admin(soci::postgresql, Env("LINE_RECORDS_TEST_POSTGRES"));
    admin << "CREATE DATABASE " + name;
    // The name is remembered so that TearDown drops it.
    m_postgresDatabases.push_back(name);
    return PostgresUrl(name);
}

void LineRecordsFixture::WriteFile(const std::string& path, const std::string& bytes)
{
    // Parent folders are created first, so deep record paths can be written directly.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.flush()) << path;
}

std::string LineRecordsFixture::WriteTrimRecord(const std::string& folder, const TestTrim& trim)
{
    trimstation::CalibrationRecord record;
    record.address = trim.address;
    record.verified = true;
    record.residualHz = trim.residualHz;
    // A trim passes when the residual's magnitude is within the limit; residual -1500 with limit
    // 2000 passes.
    record.pass = std::fabs(trim.residualHz) <= trim.limitHz;
    record.reason = record.pass ? "" : "outside the limit";
    record.haveTrimBefore = record.haveTrimAfter = true;
    record.trimBefore = 30;
    record.trimAfter = 32;
    record.steps = {{30, 5000.0}, {32, trim.residualHz}};
    trimstation::RecordContext context;
    context.station = trim.station;
    std::string why;
    EXPECT_TRUE(
        trimstation::ParseHeadsetSpec("name=bay" + std::to_string(trim.rfPort) + ",rf=" + std::to_string(trim.rfPort),
                                      1, context.headset, why))
        << why;
    context.tester = "192.168.0.10";
    context.search.limitHz = trim.limitHz;
    // The time must give all six fields, such as "2026-05-01 08:00:00".
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    EXPECT_EQ(6, std::sscanf(trim.time.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second))
        << trim.time;
    context.time = {year, month, day, hour, minute, second};
    context.envelope = records::BeginEnvelope(records::kTrimKind, trim.station);
    int64_t startMs = 0;
    // Position 10 is the space between date and time, so the example becomes
    // "2026-05-01T08:00:00.000Z", read as UTC milliseconds.
    EXPECT_TRUE(records::ParseUtcText(std::string(trim.time).replace(10, 1, "T") + ".000Z", startMs)) << trim.time;
    context.envelope.start = context.envelope.end = {startMs, 0};
    std::string path;
    EXPECT_TRUE(trimstation::WriteRecordFile(folder, RecordLine(record, context), context, path, why)) << why;
    return path;
}

std::string LineRecordsFixture::WriteRecord(const std::string& station, const TestRecord& r)
{
    char date[32], time[32];
    // Fields are unpadded, as the station writes them, such as 2026-5-1.
    std::snprintf(date, sizeof date, "%d-%d-%d", r.year, r.month, r.day);
    std::snprintf(time, sizeof time, "-%d-%d-%d", r.hour, r.minute, r.second);
    // Only sequences above 1 get a suffix. Address 6B2D90000A01 at 2026-3-2 7:05:09 with sequence
    // 2 gives 6B2D90000A012026-3-2-7-5-9_2.txt.
    std::string name = r.address + date + time + (r.sequence > 1 ? "_" + std::to_string(r.sequence) : "") + ".txt";
    std::string path = Path(station + "/BT_Update_Log/" + date + "/" + name);
    WriteFile(path, r.address + kSeparator + r.trim + kSeparator + (r.passed ? "PASS" : "FAIL"));
    return path;
}

void LineRecordsFixture::WriteRecords(const std::string& station, int count, int addressBase)
{
    for (int i = 0; i < count; ++i) {
        char address[16];
        // This gives twelve hex digits; i=0 with base 0 gives 6B2D90000100.
        std::snprintf(address, sizeof address, "6B2D90%06X", 0x100 + addressBase + i);
        int minutes = i;
        // Records with i%7==3 are written as FAIL. Minute i=1500 lands on day 2 at 1:00.
        TestRecord record{address,      "26;-3", i % 7 != 3, 2026, 5, 1 + minutes / 1440, (minutes / 60) % 24,
                          minutes % 60, 0};
        WriteRecord(station, record);
    }
}

long long LineRecordsFixture::Count(const std::string& sqlWithoutValues)
{
    Database db = Open();
    long long count = 0;
    db.Session() << sqlWithoutValues, soci::into(count);
    return count;
}

std::unique_ptr<soci::session> LineRecordsFixture::RawSession(const std::string& db) const
{
    if (Postgres()) return std::make_unique<soci::session>(soci::postgresql, db);
    // The file path is quoted inside the SQLite connection string.
    return std::make_unique<soci::session>(soci::sqlite3, "db=\"" + db + "\"");
}

pid_t LineRecordsFixture::Start(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper,
                                const std::string& stdoutPath)
{
    ++m_runs;
    Started files{Path("run" + std::to_string(m_runs) + ".out"), Path("run" + std::to_string(m_runs) + ".err")};
    std::string program = Env("STATION_BIN_DIR") + "/line-records";
    std::vector<std::string> command = wrapper;
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    // argv points into command's strings, which stay alive in the child until execvp replaces it.
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string outPath = stdoutPath.empty() ? files.out : stdoutPath;
    pid_t pid = ::fork();
    if (pid == 0) {
        // The run's own file is created and truncated. A given stdoutPath must already exist and
        // is opened without truncation.
        int out = stdoutPath.empty() ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                     : ::open(outPath.c_str(), O_WRONLY);
        int err = ::open(files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 126 marks output files that could not be opened, and 127 below marks a failed
        // exec.
        if (out < 0 || err < 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::chdir(m_dir.c_str());
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // Only the parent records the files; a failed fork returns -1 and records nothing.
    if (pid > 0) StartedPrograms()[pid] = files;
    return pid;
}

std::string LineRecordsFixture::ErrorFile(pid_t pid) const
{
    auto started = StartedPrograms().find(pid);
    // An unknown pid, or one Wait has already reaped, gives an empty path.
    return started == StartedPrograms().end() ? "" : started->second.err;
}

ProgramRun LineRecordsFixture::RunWith(const std::vector<std::string>& wrapper,
                                       const std::vector<std::string>& arguments, const std::string& stdoutPath)
{
    pid_t pid = Start(arguments, wrapper, stdoutPath);
    if (pid <= 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    return Wait(pid);
}

ProgramRun LineRecordsFixture::Wait(pid_t pid)
{
    ProgramRun run;
    auto deadline = std::chrono::steady_clock::now() + kProgramTimeLimit;
    int status = 0;
    while (true) {
        // With WNOHANG, waitpid returns 0 while the child is still running.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) {
            ADD_FAILURE() << "waitpid failed";
            return run;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "line-records did not end in time";
            break;
        }
        std::this_thread::sleep_for(kWaitPoll);
    }
    // A child killed by SIGKILL (9) reports 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // operator[] inserts an empty entry for an unknown pid, and the erase below removes it again.
    Started files = StartedPrograms()[pid];
    StartedPrograms().erase(pid);
    run.out = ReadAll(files.out);
    run.err = ReadAll(files.err);
    return run;
}

ProgramRun LineRecordsFixture::Run(const std::vector<std::string>& arguments)
{
    pid_t pid = Start(arguments);
    if (pid <= 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    return Wait(pid);
}

std::vector<std::string> LineRecordsFixture::Ingest(const std::string& station, const std::vector<std::string>& trees,
                                                    const std::string& db) const
{
    // Without db, the test's own database is used, and each tree is taken under the temporary
    // folder.
    std::vector<std::string> arguments = {"ingest", "--station", station, "--db", db.empty() ? m_db : db};
    for (const std::string& tree : trees) arguments.push_back(Path(tree));
    return arguments;
}

Json::Value LineRecordsFixture::ReportJson(const std::vector<std::string>& filter, const std::string& db)
{
    std::vector<std::string> arguments = {"report", "--db", db.empty() ? m_db : db, "--json"};
    arguments.insert(arguments.end(), filter.begin(), filter.end());
    ProgramRun run = Run(arguments);
    EXPECT_EQ(0, run.status) << run.err;
    Json::Value report;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(run.out);
    // A parse failure prints the raw output beside the parser's errors.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &report, &errors)) << errors << run.out;
    return report;
}

}  // namespace linerecords::test
