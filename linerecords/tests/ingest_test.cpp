#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "line_records_fixture.h"

namespace linerecords::test {
namespace {

using namespace std::chrono_literals;

std::string Summary(size_t files, size_t added, size_t known, size_t refused)
{
    return std::to_string(files) + " files, " + std::to_string(added) + " new, " + std::to_string(known) + " known, " +
           std::to_string(refused) + " refused";
}

// The count tables agree with the records: no batch was written in part.
void ExpectCountsAgree(Database db)
{
    long long records = 0, counted = 0, passes = 0, countedPasses = 0;
    db.Session() << "SELECT count(*), coalesce(sum(passed), 0) FROM record", soci::into(records), soci::into(passes);
    db.Session() << "SELECT coalesce(sum(runs), 0), coalesce(sum(passes), 0) FROM hour_count", soci::into(counted),
        soci::into(countedPasses);
    EXPECT_EQ(records, counted);
    EXPECT_EQ(passes, countedPasses);

    // The headset rows and FAIL neighbour flags the batches kept, against the same
    // worked out from the records in one go.
    long long headsets = 0, distinct = 0, sumsAgree = 0, firstAgree = 0, flagsDisagree = -1;
    db.Session() << "SELECT count(*) FROM headset", soci::into(headsets);
    db.Session() << "SELECT count(DISTINCT address) FROM record WHERE address_class < 2", soci::into(distinct);
    db.Session() << "SELECT count(*) FROM headset h JOIN (SELECT address, count(*) AS runs, sum(1 - passed) AS fails"
                    " FROM record WHERE address_class < 2 GROUP BY address) r"
                    " ON r.address = h.address AND r.runs = h.runs AND r.fails = h.fails",
        soci::into(sumsAgree);
    db.Session() << "SELECT count(*) FROM headset h JOIN (SELECT address, passed, recorded_at, seq, station_id,"
                    " row_number() OVER (PARTITION BY address ORDER BY recorded_at, seq, station_id) AS n"
                    " FROM record WHERE address_class < 2) f ON f.address = h.address AND f.n = 1"
                    " AND f.passed = h.first_passed AND f.recorded_at = h.first_at AND f.seq = h.first_seq"
                    " AND f.station_id = h.first_station",
        soci::into(firstAgree);
    db.Session() << "SELECT count(*) FROM record r JOIN (SELECT station_id, folder, name,"
                    " lag(passed) OVER (PARTITION BY station_id ORDER BY recorded_at, seq, name) AS before,"
                    " lead(passed) OVER (PARTITION BY station_id ORDER BY recorded_at, seq, name) AS after"
                    " FROM record) n ON n.station_id = r.station_id AND n.folder = r.folder AND n.name = r.name"
                    " WHERE r.fail_before <> CASE WHEN r.passed = 0 AND n.before = 0 THEN 1 ELSE 0 END"
                    " OR r.fail_after <> CASE WHEN r.passed = 0 AND n.after = 0 THEN 1 ELSE 0 END",
        soci::into(flagsDisagree);
    EXPECT_EQ(distinct, headsets);
    EXPECT_EQ(headsets, sumsAgree);
    EXPECT_EQ(headsets, firstAgree);
    EXPECT_EQ(0, flagsDisagree);
}

using LineIngest = LineRecordsFixture;

TEST_F(LineIngest, SecondRunOpensOnlyTheNewFiles)
{
    WriteRecords("st1", 30);
    WriteFile(Path("st1/BT_Update_Log/2026-5-1/notes.txt"), "not a record");
    ProgramRun first = Run(Ingest("st1", {"st1"}));
    ASSERT_EQ(0, first.status) << first.err;
    EXPECT_NE(std::string::npos, first.out.find(Summary(31, 30, 0, 1))) << first.out;
    EXPECT_EQ(30, Count("SELECT count(*) FROM record"));

    // A known file that changed is not read again: the run compares names only.
    std::string known = WriteRecord("st1", {"6B2D90000100", "26;-3", true, 2026, 5, 1, 0, 0, 0});
    WriteFile(known, "garbage");
    WriteRecords("st1", 33);  // three more, the thirty again
    ProgramRun second = Run(Ingest("st1", {"st1"}));
    ASSERT_EQ(0, second.status) << second.err;
    EXPECT_NE(std::string::npos, second.out.find(Summary(34, 3, 31, 0))) << second.out;

    // The BT_Update_Log folder itself is the same tree.
    ProgramRun third = Run(Ingest("st1", {"st1/BT_Update_Log"}));
    ASSERT_EQ(0, third.status) << third.err;
    EXPECT_NE(std::string::npos, third.out.find(Summary(34, 0, 34, 0))) << third.out;
    EXPECT_EQ(33, Count("SELECT count(*) FROM record"));
    EXPECT_EQ(1, Count("SELECT count(*) FROM refused"));
    ExpectCountsAgree(Open());
}

TEST_F(LineIngest, SameNameOnTwoStationsIsTwoRecords)
{
    WriteRecords("copy", 5);
    ASSERT_EQ(0, Run(Ingest("st1", {"copy"})).status);
    std::vector<std::string> again = Ingest("st2", {"copy"});
    again.push_back("--allow-known-tree");
    ProgramRun other = Run(again);
    ASSERT_EQ(0, other.status) << other.err;
    EXPECT_NE(std::string::npos, other.out.find(Summary(5, 5, 0, 0))) << other.out;
    EXPECT_EQ(10, Count("SELECT count(*) FROM record"));
    EXPECT_EQ(5, Count("SELECT count(DISTINCT name) FROM record"));
    Json::Value report = ReportJson();
    ASSERT_EQ(2u, report["per_station"].size());
    EXPECT_EQ(5, report["per_station"][1]["runs"].asInt());
}

TEST_F(LineIngest, RefusedFilesAreListedWithTheirReasonAndReadAgainWhenTheyChange)
{
    WriteRecords("st1", 2);
    const std::string day = "st1/BT_Update_Log/2026-5-1/";
    std::string truncated = Path(day + "6B2D900000012026-5-1-9-0-0.txt");
    WriteFile(truncated, "6B2D90000001\r\r\n\r\r\n26;");
    WriteFile(Path(day + "6B2D900000022026-5-1-9-0-1.txt"), std::string(10 * 1024 * 1024, 'x'));
    WriteFile(Path(day + "6B2D900000032026-5-1-9-0-2.txt"), "");
    WriteFile(Path(day + "6B2D900000042026-5-1-9-0-3.txt"), std::string("\0\x01\x02\xff", 4));
    WriteFile(Path("st1/BT_Update_Log/readme.txt"), "loose");
    std::filesystem::create_directories(Path(day + "sub"));
    std::filesystem::create_symlink(Path(day + "6B2D900001002026-5-1-0-0-0.txt"),
                                    Path(day + "6B2D900000052026-5-1-9-0-4.txt"));
    WriteFile(Path(day + std::string("6B2D90000006\xff<b>.txt")), "x");

    ProgramRun run = Run(Ingest("st1", {"st1"}));
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find(Summary(10, 2, 0, 8))) << run.out;
    struct Expected {
        const char* folder;
        const char* name;
        const char* reason;
    } expected[] = {
        {"2026-5-1", "6B2D900000012026-5-1-9-0-0.txt", "truncated record"},
        {"2026-5-1", "6B2D900000022026-5-1-9-0-1.txt", "larger than a record can be"},
        {"2026-5-1", "6B2D900000032026-5-1-9-0-2.txt", "empty file"},
        {"2026-5-1", "6B2D900000042026-5-1-9-0-3.txt", "truncated record"},
        {"2026-5-1", "6B2D900000052026-5-1-9-0-4.txt", "not a regular file"},
        {"2026-5-1", "6B2D90000006\\xFF<b>.txt", "name is not [address]y-m-d-h-m-s[_n].txt"},
        {"2026-5-1", "sub", "not a regular file"},
        {"", "readme.txt", "not in a day folder"},
    };
    Database db = Open();
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        std::string reason;
        soci::indicator indicator = soci::i_null;
        std::string folder = e.folder, name = e.name;
        db.Session() << "SELECT reason FROM refused WHERE folder = :f AND name = :n", soci::use(folder),
            soci::use(name), soci::into(reason, indicator);
        EXPECT_EQ(soci::i_ok, indicator);
        EXPECT_EQ(e.reason, reason);
    }

    // The station finished writing the record: it is read again, and leaves the list.
    WriteFile(truncated, "6B2D90000001\r\r\n\r\r\n26;-3\r\r\n\r\r\nFAIL");
    ProgramRun again = Run(Ingest("st1", {"st1"}));
    ASSERT_EQ(0, again.status) << again.err;
    EXPECT_NE(std::string::npos, again.out.find(Summary(10, 1, 9, 0))) << again.out;
    EXPECT_EQ(7, Count("SELECT count(*) FROM refused"));
    EXPECT_EQ(3, Count("SELECT count(*) FROM record"));
    ExpectCountsAgree(Open());
}

TEST_F(LineIngest, NewerSchemaAndForeignTablesAreRefusedAndLeftAlone)
{
    WriteRecords("st1", 3);
    ASSERT_EQ(0, Run(Ingest("st1", {"st1"})).status);
    {
        Database db = Open();
        db.Session() << "UPDATE line_schema SET version = :v", soci::use(kSchemaVersion + 1);
    }
    WriteRecords("st1", 6);
    for (const std::vector<std::string>& arguments :
         {Ingest("st1", {"st1"}), std::vector<std::string>{"report", "--db", Db()}})
    {
        ProgramRun run = Run(arguments);
        EXPECT_EQ(1, run.status);
        const std::string newer = "schema version " + std::to_string(kSchemaVersion + 1) +
                                  ", newer than this program's " + std::to_string(kSchemaVersion);
        EXPECT_NE(std::string::npos, run.err.find(newer)) << run.err;
    }
    long long records = 0;
    *RawSession(Db()) << "SELECT count(*) FROM record", soci::into(records);
    EXPECT_EQ(3, records);

    std::string other = FreshDatabase();
    {
        *RawSession(other) << "CREATE TABLE invoices (id INTEGER)";
    }
    ProgramRun run = Run(Ingest("st1", {"st1"}, other));
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find("holds tables of another program")) << run.err;
}

TEST_F(LineIngest, ADatabaseThatCannotBeUsedIsAClearFailure)
{
    WriteRecords("st1", 2);
    std::vector<std::pair<std::string, std::string>> cases;  // target, what the message says
    if (Postgres()) {
        cases = {
            {"postgresql:///no_such_database?host=" + std::string(std::getenv("PGHOST")), "no_such_database"},
            {"postgresql:///line?host=" + Path("no-socket-here"), "PostgreSQL database"},
            {"postgresql://line_test:secret@localhost/line", "a password in the database URL is refused"},
            {"postgresql:///line?host=/x&password=secret", "a password in the database URL is refused"},
        };
    } else {
        WriteFile(Path("garbage.sqlite"), std::string(4096, 'G'));
        std::filesystem::create_directories(Path("folder.sqlite"));
        cases = {
            {Path("garbage.sqlite"), "file is not a database"},
            {Path("folder.sqlite"), "is not a file"},
            {Path("no/such/folder/line.sqlite"), "unable to open database file"},
        };
    }
    for (const auto& [target, message] : cases) {
        SCOPED_TRACE(target);
        ProgramRun run = Run(Ingest("st1", {"st1"}, target));
        EXPECT_EQ(1, run.status);
        EXPECT_NE(std::string::npos, run.err.find(message)) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("secret")) << run.err;
    }
    if (!Postgres()) {
        EXPECT_EQ(std::string(4096, 'G'), [&] {
            std::ifstream in(Path("garbage.sqlite"), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }());
        ProgramRun report = Run({"report", "--db", Path("never-made.sqlite")});
        EXPECT_EQ(1, report.status);
        EXPECT_FALSE(std::filesystem::exists(Path("never-made.sqlite")));
    }
    ProgramRun missing = Run(Ingest("st1", {"no-such-tree"}));
    EXPECT_EQ(2, missing.status);
}

TEST_F(LineIngest, FourStationsIngestingAtOnceAddEveryRecordOnce)
{
    const int kPerStation = 1500;
    const char* stations[] = {"st1", "st2", "st3", "st4"};
    for (int i = 0; i < 4; ++i) WriteRecords(stations[i], kPerStation, i * 100);  // shared addresses too
    std::vector<pid_t> pids;
    for (const char* station : stations) {
        std::vector<std::string> arguments = Ingest(station, {station});
        arguments.insert(arguments.end(), {"--batch", "100"});
        pids.push_back(Start(arguments));
    }
    for (pid_t pid : pids) {
        ProgramRun run = Wait(pid);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_NE(std::string::npos, run.out.find(Summary(kPerStation, kPerStation, 0, 0))) << run.out;
    }
    EXPECT_EQ(4 * kPerStation, Count("SELECT count(*) FROM record"));
    EXPECT_EQ(4, Count("SELECT count(*) FROM station"));
    EXPECT_EQ(kPerStation, Count("SELECT count(DISTINCT name) FROM record WHERE station_id = 1"));
    ExpectCountsAgree(Open());
    Json::Value report = ReportJson();
    EXPECT_EQ(4 * kPerStation, report["totals"]["runs"].asInt());
}

TEST_F(LineIngest, AKilledIngestLeavesWholeBatchesAndTheNextRunAddsTheRest)
{
    const int kFiles = 4400;
    WriteRecords("st1", 4000);
    // Later, 400 of those headsets again, in runs of four FAILs and a PASS: retests and
    // FAIL streaks for the aggregates to keep.
    for (int i = 0; i < 400; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "6B2D90%06X", 0x100 + i);
        WriteRecord("st1", {address, "26;-3", i % 5 == 4, 2026, 5, 4, i / 60, i % 60, 30});
    }
    // Killed before anything, once the first batches are in, and well into the run.
    for (long long committedBeforeKill : {-1LL, 0LL, 100LL, 1000LL}) {
        SCOPED_TRACE(committedBeforeKill);
        std::string db = FreshDatabase();
        std::vector<std::string> arguments = Ingest("st1", {"st1"}, db);
        arguments.insert(arguments.end(), {"--batch", "50"});
        pid_t pid = Start(arguments);
        if (committedBeforeKill >= 0) {
            // The ingest is held still while it is counted, so that it cannot finish
            // between the count that reaches the mark and the kill.
            auto deadline = std::chrono::steady_clock::now() + 60s;
            while (std::chrono::steady_clock::now() < deadline) {
                ::kill(pid, SIGSTOP);
                long long records = -1;
                try {
                    // A bare reader: opening the database as the program does would wait
                    // for the write lock that the held ingest may have.
                    if (Postgres()) {
                        soci::session probe(soci::postgresql, db);
                        probe << "SELECT count(*) FROM record", soci::into(records);
                    } else if (std::filesystem::exists(db)) {
                        soci::session probe(soci::sqlite3, "db=\"" + db + "\" timeout=1");
                        probe << "SELECT count(*) FROM record", soci::into(records);
                    }
                } catch (const std::exception&) {
                    // Not made yet.
                }
                if (records > committedBeforeKill) break;
                ::kill(pid, SIGCONT);
                std::this_thread::sleep_for(1ms);
            }
        }
        ::kill(pid, SIGKILL);
        ProgramRun killed = Wait(pid);
        if (committedBeforeKill > 0) {
            EXPECT_EQ(128 + SIGKILL, killed.status) << "the run ended before it was killed: " << killed.err;
        }
        ProgramRun again = Run(Ingest("st1", {"st1"}, db));
        ASSERT_EQ(0, again.status) << again.err;
        Database check = Database::Open(db, OpenMode::kExisting);
        long long records = 0, distinct = 0;
        check.Session() << "SELECT count(*), count(DISTINCT name) FROM record", soci::into(records),
            soci::into(distinct);
        EXPECT_EQ(kFiles, records);
        EXPECT_EQ(kFiles, distinct);
        ExpectCountsAgree(std::move(check));
    }
}

#if LINERECORDS_TEST_POSTGRES
TEST_F(LineIngest, APostgresThatGoesAwayMidIngestFailsClearlyAndLeavesWholeBatches)
{
    const int kFiles = 6000, kBatch = 100;
    WriteRecords("st1", kFiles);
    std::vector<std::string> arguments = Ingest("st1", {"st1"});
    arguments.insert(arguments.end(), {"--batch", std::to_string(kBatch)});
    pid_t pid = Start(arguments);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    long long records = 0;
    while (records == 0 && std::chrono::steady_clock::now() < deadline) {
        try {
            records = Count("SELECT count(*) FROM record");
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(1ms);
    }
    // Held still while its server connection is cut, so that the cut lands mid-run.
    ASSERT_EQ(0, ::kill(pid, SIGSTOP));
    {
        Database admin = Open();
        admin.Session() << "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                           " WHERE datname = current_database() AND pid <> pg_backend_pid()";
    }
    ::kill(pid, SIGCONT);
    ProgramRun run = Wait(pid);
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.err.find("PostgreSQL database")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("ingest again")) << run.err;
    long long written = Count("SELECT count(*) FROM record");
    EXPECT_LT(written, kFiles);
    EXPECT_EQ(0, written % kBatch) << "a batch was written in part";
    ExpectCountsAgree(Open());
    ASSERT_EQ(0, Run(Ingest("st1", {"st1"})).status);
    EXPECT_EQ(kFiles, Count("SELECT count(*) FROM record"));
}
#endif

}  // namespace
}  // namespace linerecords::test
