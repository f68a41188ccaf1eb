// The faults a running line meets: many ingests at once, a database the user may only
// read, the station's temporary files, a tree given twice, taking an ingest back, a
// secret in a URL, an output that cannot be written, and many stations in one command.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "line_records_fixture.h"

namespace linerecords::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Summary(const std::string& station, size_t files, size_t added, size_t known, size_t refused)
{
    return "station " + station + ": " + std::to_string(files) + " files, " + std::to_string(added) + " new, " +
           std::to_string(known) + " known, " + std::to_string(refused) + " refused";
}

long long IngestNumber(const std::string& out)
{
    size_t at = out.rfind("(ingest ");
    return at == std::string::npos ? 0 : std::stoll(out.substr(at + 8));
}

using LineFaults = LineRecordsFixture;

TEST_F(LineFaults, ManyIngestsOnANewDatabaseAllSucceed)
{
    const int kIngests = 10;
    const int kPerStation = 40;
    for (int i = 0; i < kIngests; ++i) WriteRecords("st" + std::to_string(i), kPerStation, i * 1000);
    // Each round a fresh database, all ingests started at once: the first opens race
    // to create the schema and switch the journal.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string db = FreshDatabase();
        std::vector<pid_t> pids;
        for (int i = 0; i < kIngests; ++i) {
            std::vector<std::string> arguments = Ingest("st" + std::to_string(i), {"st" + std::to_string(i)}, db);
            arguments.insert(arguments.end(), {"--batch", "7"});
            pids.push_back(Start(arguments));
        }
        for (pid_t pid : pids) {
            ProgramRun run = Wait(pid);
            EXPECT_EQ(0, run.status) << run.err;
            EXPECT_TRUE(Contains(run.out, std::to_string(kPerStation) + " new")) << run.out;
        }
        EXPECT_EQ(kIngests * kPerStation, ReportJson({}, db)["totals"]["runs"].asInt());
    }
}

TEST_F(LineFaults, AReadOnlyDatabaseIsReportedButNotIngestedInto)
{
    if (Postgres()) GTEST_SKIP() << "a read-only PostgreSQL database is a matter of its grants, not of a file";
    WriteRecords("st1", 20);
    ASSERT_EQ(0, Run(Ingest("st1", {"st1"})).status);
    Json::Value expected = ReportJson();
    WriteRecords("st1", 25);
    // The database's folder mounted read-only in a namespace of the test's own.
    const std::string folder = std::filesystem::path(Db()).parent_path();
    const std::vector<std::string> readOnly = {"unshare", "--map-root-user",
                                               "--mount", "sh",
                                               "-c",      "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                                               folder};
    ProgramRun report = RunWith(readOnly, {"report", "--db", Db(), "--json"});
    ASSERT_EQ(0, report.status) << report.err;
    Json::Value got;
    std::istringstream in(report.out);
    Json::CharReaderBuilder builder;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(builder, in, &got, &errors)) << errors;
    EXPECT_EQ(expected, got);
    ProgramRun ingest = RunWith(readOnly, Ingest("st1", {"st1"}));
    EXPECT_EQ(1, ingest.status);
    EXPECT_TRUE(Contains(ingest.err, "is read-only")) << ingest.err;
    EXPECT_TRUE(Contains(ingest.err, "ingest cannot write")) << ingest.err;
    EXPECT_EQ(20, Count("SELECT count(*) FROM record"));
}

TEST_F(LineFaults, TemporaryFilesAreNeitherRecordsNorRefusedAndGoneRefusalsLeaveTheList)
{
    std::string record = WriteRecord("st1", {"6B2D90000001", "26;-3", true, 2026, 5, 1, 8, 0, 0});
    std::string day = std::filesystem::path(record).parent_path();
    // A record caught mid-write by the station's writer, and one a crash left behind.
    WriteFile(record + "." + std::to_string(::getpid()) + ".tmp", "6B2D90000002\r\r\n");
    WriteFile(day + "/6B2D900000032026-5-1-8-0-2.txt.tmp", "");
    WriteFile(day + "/notes.txt", "not a record");
    WriteFile(day + "/6B2D900000042026-5-1-8-0-4.txt", "6B2D90000004\r\r\n26");
    ProgramRun first = Run(Ingest("st1", {"st1"}));
    ASSERT_EQ(0, first.status) << first.err;
    EXPECT_TRUE(Contains(first.out, Summary("st1", 3, 1, 0, 2))) << first.out;
    EXPECT_EQ(2, Count("SELECT count(*) FROM refused"));

    std::filesystem::remove(day + "/notes.txt");
    std::filesystem::remove(day + "/6B2D900000042026-5-1-8-0-4.txt");
    ProgramRun second = Run(Ingest("st1", {"st1"}));
    ASSERT_EQ(0, second.status) << second.err;
    EXPECT_TRUE(Contains(second.out, Summary("st1", 1, 0, 1, 0))) << second.out;
    EXPECT_EQ(0, Count("SELECT count(*) FROM refused"));
    EXPECT_EQ(0, ReportJson()["refused"]["count"].asInt());
}

TEST_F(LineFaults, ATreeKnownUnderAnotherStationIsRefusedUnlessAllowed)
{
    WriteRecords("copy", 5);
    // Records without an address in their name may share names across stations.
    WriteRecord("anon1", {"", "", false, 2026, 5, 1, 9, 0, 0});
    WriteRecord("anon2", {"", "", false, 2026, 5, 1, 9, 0, 0});
    ASSERT_EQ(0, Run(Ingest("st1", {"copy"})).status);
    ASSERT_EQ(0, Run(Ingest("a1", {"anon1"})).status);
    ProgramRun anon = Run(Ingest("a2", {"anon2"}));
    EXPECT_EQ(0, anon.status) << anon.err;

    ProgramRun again = Run(Ingest("st2", {"copy"}));
    EXPECT_EQ(1, again.status);
    EXPECT_TRUE(Contains(again.err, "already in the database under station st1")) << again.err;
    EXPECT_TRUE(Contains(again.err, "--allow-known-tree")) << again.err;
    EXPECT_EQ(7, Count("SELECT count(*) FROM record"));

    std::vector<std::string> allowed = Ingest("st2", {"copy"});
    allowed.push_back("--allow-known-tree");
    ProgramRun forced = Run(allowed);
    ASSERT_EQ(0, forced.status) << forced.err;
    EXPECT_TRUE(Contains(forced.out, Summary("st2", 5, 5, 0, 0))) << forced.out;
    EXPECT_EQ(12, Count("SELECT count(*) FROM record"));
}

TEST_F(LineFaults, ForgettingAStationOrAnIngestLeavesTheReportAsIfNeverIngested)
{
    // st1: 60 records with FAILs every seventh; its second ingest later adds records
    // between and after them (FAIL streaks change), st2 retests st1's headsets.
    WriteRecords("st1", 60);
    ASSERT_EQ(0, Run(Ingest("st1", {"st1"})).status);
    Json::Value before = ReportJson();
    Json::Value beforeOneStation = ReportJson({"--station", "st1"});

    for (int i = 0; i < 12; ++i)
        WriteRecord("st1", {"6B2D90000" + std::to_string(100 + i), "26;-4", i % 3 != 0, 2026, 5, 1, 0, i * 5, 30});
    WriteRecords("st2", 30, 5);
    WriteRecord("st2", {"", "", true, 2026, 5, 1, 3, 0, 0});
    ProgramRun second = Run(Ingest("st1", {"st1"}));
    ASSERT_EQ(0, second.status) << second.err;
    long long ingest = IngestNumber(second.out);
    ASSERT_GT(ingest, 0) << second.out;
    ASSERT_EQ(0, Run(Ingest("st2", {"st2"})).status);
    ASSERT_NE(before, ReportJson());

    ProgramRun forgetStation = Run({"forget", "--db", Db(), "--station", "st2"});
    ASSERT_EQ(0, forgetStation.status) << forgetStation.err;
    EXPECT_TRUE(Contains(forgetStation.out, "forgot 31 records")) << forgetStation.out;
    ProgramRun forgetIngest = Run({"forget", "--db", Db(), "--ingest", std::to_string(ingest)});
    ASSERT_EQ(0, forgetIngest.status) << forgetIngest.err;
    EXPECT_TRUE(Contains(forgetIngest.out, "forgot 12 records")) << forgetIngest.out;
    EXPECT_EQ(before, ReportJson());
    EXPECT_EQ(beforeOneStation, ReportJson({"--station", "st1"}));

    // What is gone can be ingested again, and gives the same figures as the first time.
    ASSERT_EQ(0, Run(Ingest("st2", {"st2"})).status);
    ASSERT_EQ(0, Run({"forget", "--db", Db(), "--station", "st2"}).status);
    EXPECT_EQ(before, ReportJson());

    for (const std::vector<std::string>& unknown :
         {std::vector<std::string>{"--station", "st9"}, std::vector<std::string>{"--ingest", "999"}})
    {
        std::vector<std::string> arguments = {"forget", "--db", Db()};
        arguments.insert(arguments.end(), unknown.begin(), unknown.end());
        ProgramRun run = Run(arguments);
        EXPECT_EQ(1, run.status);
        EXPECT_TRUE(Contains(run.err, "no ")) << run.err;
    }
    EXPECT_EQ(before, ReportJson());
}

TEST_F(LineFaults, APasswordInTheUrlIsRefusedInEverySpellingAndNeverShown)
{
    WriteRecords("st1", 1);
    const char* urls[] = {
        "postgresql://line_test:secret@localhost/line", "postgres://line_test:%73ecret@localhost/line",
        "postgresql:///line?password=secret",           "postgresql:///line?host=/x&%70assword=secret",
        "postgresql:///line?PassWord=secret",           "postgresql:///line?pass%77%6Frd=secret",
        "postgresql:///line?user=u&password%20=secret",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        for (const std::vector<std::string>& command :
             {Ingest("st1", {"st1"}, url), std::vector<std::string>{"report", "--db", url}})
        {
            ProgramRun run = Run(command);
            EXPECT_EQ(1, run.status);
            EXPECT_TRUE(Contains(run.err, "a password in the database URL is refused")) << run.err;
            EXPECT_FALSE(Contains(run.err, "secret")) << run.err;
            EXPECT_FALSE(Contains(run.err, "ecret")) << run.err;
        }
    }
}

TEST_F(LineFaults, AnOutputThatCannotBeWrittenIsAFailureWithAMessage)
{
    WriteRecords("st1", 3);
    ASSERT_EQ(0, Run(Ingest("st1", {"st1"})).status);
    WriteRecords("st1", 4);
    const std::vector<std::vector<std::string>> commands = {
        {"report", "--db", Db()},
        {"report", "--db", Db(), "--json"},
        Ingest("st1", {"st1"}),
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        ProgramRun run = RunWith({}, command, "/dev/full");
        EXPECT_EQ(1, run.status);
        EXPECT_TRUE(Contains(run.err, "cannot write to standard output")) << run.err;
    }
    ProgramRun page = Run({"report", "--db", Db(), "--html", "/dev/full"});
    EXPECT_EQ(1, page.status);
    EXPECT_TRUE(Contains(page.err, "cannot write /dev/full")) << page.err;
}

TEST_F(LineFaults, ManyStationsInOneCommandGiveTheFiguresOfOneCommandEach)
{
    WriteRecords("st1", 30);
    WriteRecords("st2", 20, 10);
    WriteRecords("st3", 10, 500);
    std::string apart = FreshDatabase();
    for (const char* station : {"st1", "st2", "st3"}) ASSERT_EQ(0, Run(Ingest(station, {station}, apart)).status);
    Json::Value expected = ReportJson({}, apart);

    ProgramRun pairs = Run({"ingest", "--db", Db(), "--station", "st1=" + Path("st1"), "--station",
                            "st2=" + Path("st2"), "--station", "st3=" + Path("st3")});
    ASSERT_EQ(0, pairs.status) << pairs.err;
    EXPECT_TRUE(Contains(pairs.out, Summary("st1", 30, 30, 0, 0))) << pairs.out;
    EXPECT_TRUE(Contains(pairs.out, Summary("st3", 10, 10, 0, 0))) << pairs.out;
    EXPECT_EQ(expected, ReportJson());

    std::string fromConfig = FreshDatabase();
    WriteFile(Path("line.toml"), "database = \"" + fromConfig +
                                     "\"\n"
                                     "[[station]]\nname = \"st1\"\nfolders = [\"" +
                                     Path("st1") +
                                     "\"]\n"
                                     "[[station]]\nname = \"st2\"\nfolders = [\"" +
                                     Path("st2") +
                                     "\"]\n"
                                     "[[station]]\nname = \"st3\"\nfolders = [\"" +
                                     Path("st3") + "\"]\n");
    ProgramRun config = Run({"ingest", "--config", Path("line.toml")});
    ASSERT_EQ(0, config.status) << config.err;
    EXPECT_EQ(expected, ReportJson({}, fromConfig));
    ProgramRun again = Run({"ingest", "--config", Path("line.toml")});
    ASSERT_EQ(0, again.status) << again.err;
    EXPECT_TRUE(Contains(again.out, Summary("st2", 20, 0, 20, 0))) << again.out;

    struct Wrong {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Wrong> wrong = {
        {{"--station", "st1=" + Path("st1"), "--station", "st2"}, "give either --station NAME"},
        {{"--station", "st1", "--station", "st2", Path("st2")}, "takes the station's folders"},
        {{"--station", "st1"}, "give either --station NAME"},
        {{}, "give --station, or --config"},
        {{"--config", Path("line.toml"), "--station", "st1=x"}, "--config names the stations"},
        {{"--config", Path("no-such.toml")}, "no-such.toml"},
        {{"--station", "st1=" + Path("nothing-here")}, "is not a folder"},
    };
    for (const Wrong& w : wrong) {
        std::vector<std::string> arguments = {"ingest", "--db", Db()};
        arguments.insert(arguments.end(), w.arguments.begin(), w.arguments.end());
        ProgramRun run = Run(arguments);
        EXPECT_EQ(2, run.status) << w.message;
        EXPECT_TRUE(Contains(run.err, w.message)) << run.err;
    }
}

TEST_F(LineFaults, AConfigurationErrorNamesItsLine)
{
    struct Case {
        std::string text, message;
    };
    const std::vector<Case> cases = {
        {"database = \"x\"\n[[station]]\nname = \"a\"\nfolders = \"not a list\"\n", " 4 | folders"},
        {"database = \"x\"\n[[station]]\nname = \"a\"\nfolders = [\"/d\"]\ncolour = 1\n", "unknown setting colour"},
        {"database = \"x\"\nlisten = \"localhost\"\n[[station]]\nname = \"a\"\nfolders = [\"/d\"]\n", "HOST:PORT"},
        {"database = \"x\"\n[[station]]\nname = \"a\"\nfolders = [\"/d\"]\n[[station]]\nname = \"a\"\nfolders = "
         "[\"/e\"]\n",
         "a name of its own"},
        {"database = \"x\"\n[[station]]\nname = \"a\"\nfolders = [\"/d\"]\n[alerts]\nshift = [\"6:00\", \"22:00\"]\n",
         "HH:MM"},
        {"database = = 1\n", " 1 | database"},
        {"database = \"x\"\n[[station]]\nname = \"a\"\ntrim_folders = [1]\n", " 4 | trim_folders"},
        {"database = \"x\"\n[[station]]\nname = \"a\"\nfolders = [\"/d\"]\n[alerts]\ncpk_below = -1\n",
         "cpk_below is 0"},
        {"database = \"x\"\n[[station]]\nname = \"a\"\nfolders = [\"/d\"]\n[alerts]\ncpk_records = 1\n",
         "cpk_records is 2 to 10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(Path("line.toml"), c.text);
        ProgramRun run = Run({"ingest", "--config", Path("line.toml")});
        EXPECT_EQ(2, run.status);
        EXPECT_TRUE(Contains(run.err, Path("line.toml"))) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
}

}  // namespace
}  // namespace linerecords::test
