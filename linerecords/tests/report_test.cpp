/*
 * Drives the program's ingest, report and trace commands against a small hand-built set of update
 * records and checks each figure the report derives from them. The LineReport fixture writes
 * sixteen records for stations A, B and C and ingests each station before every test, so each test
 * starts from the same database. The clock-change test uses the bare fixture and writes its own
 * records. Tests run the program with filters or output options and read back JSON, text, CSV or
 * HTML, while ExpectCounts, Pairs and Field flatten JSON rows so a whole table compares in one
 * expectation.
 */
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "calibration_record.h"
#include "run_record.h"
#include "line_records_fixture.h"

namespace linerecords::test {
namespace {

// Three stations over two days; the figures below are counted by hand from this table.
class LineReport : public LineRecordsFixture {
protected:
    // Every record file must exist before any station is ingested, since ingest reads what is on
    // disk; a fatal failure here stops SetUp and the test body does not run.
    void SetUp() override
    {
        // The base fixture's setup runs before anything here uses its helpers.
        LineRecordsFixture::SetUp();
        // Each row is a station name and a record: address, trim as capacitance;frequency, pass
        // flag, then date and clock time. The second 6B2D90000012 row has a trailing 2, which
        // gives a second record at the same clock second. Station A holds 9 runs with 4 passes, B
        // holds 4 with 4 and C holds 3 with 1, which gives the totals of 16 runs and 9 passes.
        const struct {
            const char* station;
            TestRecord record;
        } records[] = {
            {"A", {"6B2D90000010", "26;-3", false, 2026, 3, 1, 8, 0, 0}},
            {"A", {"6B2D90000010", "26;-3", true, 2026, 3, 1, 8, 0, 30}},
            {"A", {"6B2D90000011", "25;-2", true, 2026, 3, 1, 8, 1, 0}},
            {"A", {"6B2D90000012", "25;-2", false, 2026, 3, 1, 9, 0, 0}},
            {"A", {"6B2D90000012", "25;-2", false, 2026, 3, 1, 9, 0, 0, 2}},
            {"A", {"6B2D90000013", "24;0", false, 2026, 3, 1, 9, 0, 10}},
            {"A", {"6B2D90000013", "24;0", true, 2026, 3, 1, 9, 5, 0}},
            {"A", {"A4E317000001", "20;1", true, 2026, 3, 2, 10, 0, 0}},
            {"A", {"", "", false, 2026, 3, 2, 10, 1, 0}},
            {"B", {"6B2D90000011", "25;-2", true, 2026, 3, 2, 11, 0, 0}},
            {"B", {"C27A45000020", "27;-1", true, 2026, 3, 2, 11, 10, 0}},
            {"B", {"C27A45000020", "27;2", true, 2026, 3, 2, 11, 20, 0}},
            {"B", {"123456789ABC", "22;3", true, 2026, 3, 2, 11, 30, 0}},
            {"C", {"5D0C8B000000", "23;-4", false, 2026, 3, 2, 12, 0, 0}},
            {"C", {"5D0C8B000001", "23;-4", false, 2026, 3, 2, 12, 0, 5}},
            {"C", {"", "26;-3", true, 2026, 3, 2, 12, 10, 0}},
        };
        for (const auto& r : records) WriteRecord(r.station, r.record);
        // Each station is ingested separately after all files are written; a nonzero status stops
        // setup and prints the program's error text.
        for (const char* station : {"A", "B", "C"}) {
            ProgramRun run = Run(Ingest(station, {station}));
            ASSERT_EQ(0, run.status) << run.err;
        }
    }
};

// Expected run and pass counts for one report row; ExpectCounts derives fail and yield from them.
struct Counts {
    int runs, pass;
};

// Checks a row's runs, pass, fail and yield. Fail must be runs minus pass and yield must be
// pass/runs, so {16, 9} expects fail 7 and yield 0.5625. A row with no runs must carry a null
// yield, not 0.
void ExpectCounts(const Json::Value& row, Counts expected)
{
    EXPECT_EQ(expected.runs, row["runs"].asInt());
    EXPECT_EQ(expected.pass, row["pass"].asInt());
    EXPECT_EQ(expected.runs - expected.pass, row["fail"].asInt());
    if (expected.runs == 0) EXPECT_TRUE(row["yield"].isNull()) << row;
    else EXPECT_DOUBLE_EQ(double(expected.pass) / expected.runs, row["yield"].asDouble());
}

// Reduces histogram rows to (value, count) pairs in report order, so a whole distribution compares
// at once.
std::vector<std::pair<int, int>> Pairs(const Json::Value& rows)
{
    std::vector<std::pair<int, int>> pairs;
    for (const Json::Value& row : rows) pairs.emplace_back(row["value"].asInt(), row["count"].asInt());
    return pairs;
}

// Collects one field of every row as text. jsoncpp's asString turns integers into decimal digits
// and booleans into true or false, which is why counts and flags below are compared as strings.
std::vector<std::string> Field(const Json::Value& rows, const char* name)
{
    std::vector<std::string> values;
    for (const Json::Value& row : rows) values.push_back(row[name].asString());
    return values;
}

// Tables are ordered by key. The first day has 7 runs with 3 passes, all at A; the second day has
// 9 runs with 6 passes.
TEST_F(LineReport, CountsYieldsPerDayStationAndHour)
{
    Json::Value report = ReportJson();
    EXPECT_EQ(1, report["schema_version"].asInt());
    // With no --since given, the filter carries null rather than a date.
    EXPECT_TRUE(report["filter"]["since"].isNull());
    ExpectCounts(report["totals"], {16, 9});
    ASSERT_EQ(2u, report["per_day"].size());
    EXPECT_EQ("2026-03-01", report["per_day"][0]["day"].asString());
    ExpectCounts(report["per_day"][0], {7, 3});
    ExpectCounts(report["per_day"][1], {9, 6});
    ASSERT_EQ(3u, report["per_station"].size());
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), Field(report["per_station"], "station"));
    ExpectCounts(report["per_station"][0], {9, 4});
    ExpectCounts(report["per_station"][1], {4, 4});
    ExpectCounts(report["per_station"][2], {3, 1});
    // There are four day-station rows: A on the first day, then A, B and C on the second. Row 1 is
    // A's two second-day runs, the A4E317000001 pass and the failed empty-address run.
    ASSERT_EQ(4u, report["per_day_station"].size());
    EXPECT_EQ("2026-03-02", report["per_day_station"][1]["day"].asString());
    EXPECT_EQ("A", report["per_day_station"][1]["station"].asString());
    ExpectCounts(report["per_day_station"][1], {2, 1});
    // Hours with no runs are left out. Hour 08 holds A's three runs at 08:00:00, 08:00:30 and
    // 08:01:00.
    EXPECT_EQ((std::vector<std::string>{"2026-03-01 08", "2026-03-01 09", "2026-03-02 10", "2026-03-02 11",
                                        "2026-03-02 12"}),
              Field(report["runs_per_hour"], "hour"));
    EXPECT_EQ((std::vector<std::string>{"3", "4", "2", "4", "3"}), Field(report["runs_per_hour"], "runs"));
}

TEST_F(LineReport, FirstPassRetestsAndStreaks)
{
    Json::Value report = ReportJson();
    // Blank and empty addresses name no one headset.
    EXPECT_EQ(8, report["first_pass"]["headsets"].asInt());
    // Only the headsets whose earliest run passed count: 6B2D90000011, C27A45000020 and
    // 123456789ABC, out of eight with a usable address.
    EXPECT_EQ(3, report["first_pass"]["first_pass"].asInt());
    EXPECT_DOUBLE_EQ(3.0 / 8, report["first_pass"]["yield"].asDouble());
    // Retests are addresses with more than one run, sorted by address. 6B2D90000012 failed both
    // runs, so passed is false; 6B2D90000011 is counted across A and B with no failure.
    const Json::Value& retests = report["retests"];
    EXPECT_EQ((std::vector<std::string>{"6B2D90000010", "6B2D90000011", "6B2D90000012", "6B2D90000013",
                                        "C27A45000020"}),
              Field(retests, "address"));
    EXPECT_EQ((std::vector<std::string>{"1", "0", "2", "1", "0"}), Field(retests, "fails"));
    EXPECT_EQ((std::vector<std::string>{"true", "true", "false", "true", "true"}), Field(retests, "passed"));

    // A streak is consecutive FAIL runs at one station in time order. At A, the runs at 09:00:00,
    // the numbered 09:00:00 and 09:00:10 make three failures covering two addresses, and they
    // reach flag_length 3. The lone failures at A's 08:00:00 and on the second day form no listed
    // streak.
    const Json::Value& streaks = report["fail_streaks"];
    EXPECT_EQ(3, streaks["flag_length"].asInt());
    ASSERT_EQ(2u, streaks["streaks"].size());
    const Json::Value& a = streaks["streaks"][0];
    EXPECT_EQ("A", a["station"].asString());
    EXPECT_EQ(3, a["length"].asInt());
    EXPECT_EQ("2026-03-01 09:00:00", a["first"].asString());
    EXPECT_EQ("2026-03-01 09:00:10", a["last"].asString());
    EXPECT_TRUE(a["flagged"].asBool());
    EXPECT_EQ(2, a["addresses"].asInt());
    // C's two opening failures end at its pass; two falls short of flag_length 3, so the streak is
    // listed but not flagged.
    const Json::Value& c = streaks["streaks"][1];
    EXPECT_EQ("C", c["station"].asString());
    EXPECT_EQ(2, c["length"].asInt());
    EXPECT_FALSE(c["flagged"].asBool());
}

TEST_F(LineReport, DuplicateAndForbiddenIdentitiesWithTheirRecords)
{
    Json::Value report = ReportJson();
    // 6B2D90000011 ran on A and on B, so its kind is two_stations. C27A45000020 ran twice on B
    // with trims 27;-1 and 27;2, so its kind is different_trims. 6B2D90000010, 12 and 13 repeat on
    // one station with one trim and are not listed.
    const Json::Value& duplicates = report["duplicates"];
    ASSERT_EQ(2u, duplicates.size());
    EXPECT_EQ("6B2D90000011", duplicates[0]["address"].asString());
    EXPECT_EQ(Json::Value("two_stations"), duplicates[0]["kinds"][0]);
    EXPECT_EQ(1u, duplicates[0]["kinds"].size());
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), Field(duplicates[0]["records"], "station"));
    // Record paths are relative to the station's log folder and start at the date folder the
    // record sits in.
    EXPECT_EQ("2026-3-1/6B2D900000112026-3-1-8-1-0.txt", duplicates[0]["records"][0]["path"].asString());
    EXPECT_EQ("C27A45000020", duplicates[1]["address"].asString());
    EXPECT_EQ(Json::Value("different_trims"), duplicates[1]["kinds"][0]);
    EXPECT_EQ(1u, duplicates[1]["kinds"].size());
    EXPECT_EQ((std::vector<std::string>{"27;-1", "27;2"}), Field(duplicates[1]["records"], "trim"));
    EXPECT_EQ((std::vector<std::string>{"PASS", "PASS"}), Field(duplicates[1]["records"], "result"));

    // These addresses are listed whatever their result, with a reason each, sorted by address with
    // the empty one first. 123456789ABC and A4E317000001 both passed and still appear.
    const Json::Value& never = report["never_pass"];
    EXPECT_EQ((std::vector<std::string>{"", "123456789ABC", "A4E317000001"}), Field(never, "address"));
    EXPECT_EQ((std::vector<std::string>{"empty", "foreign_prefix", "blank"}), Field(never, "reason"));
    // Each entry keeps its own records, here A4E317000001's single run with its time and trim.
    ASSERT_EQ(1u, never[2]["records"].size());
    EXPECT_EQ("2026-03-02 10:00:00", never[2]["records"][0]["time"].asString());
    EXPECT_EQ("20;1", never[2]["records"][0]["trim"].asString());

    // The histograms count passing runs only, with the trim split at the semicolon. The nine
    // passes give 25 twice (6B2D90000011 on A and on B), while 23, held only by C's two failures,
    // is absent.
    const Json::Value& trims = report["trim_distribution"];
    EXPECT_EQ((std::vector<std::pair<int, int>>{{20, 1}, {22, 1}, {24, 1}, {25, 2}, {26, 2}, {27, 2}}),
              Pairs(trims["load_capacitance"]));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{-3, 2}, {-2, 2}, {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}),
              Pairs(trims["frequency_trim"]));
}

TEST_F(LineReport, FiltersNarrowEveryFigure)
{
    // A station filter narrows every table. Only B's four passing runs remain; C27A45000020 keeps
    // its different_trims entry and 123456789ABC its never_pass entry. With no failures at B there
    // is no streak.
    Json::Value onlyB = ReportJson({"--station", "B"});
    EXPECT_EQ("B", onlyB["filter"]["station"].asString());
    ExpectCounts(onlyB["totals"], {4, 4});
    EXPECT_EQ(1u, onlyB["per_station"].size());
    EXPECT_EQ(1u, onlyB["duplicates"].size());  // the two trims; the second station is filtered out
    EXPECT_EQ(1u, onlyB["never_pass"].size());
    EXPECT_EQ(0u, onlyB["fail_streaks"]["streaks"].size());

    // From 2026-03-02 the five usable headsets are 6B2D90000011 (its B run only), C27A45000020,
    // 123456789ABC and C's two, and the first three passed first. Inside the range, 6B2D90000011
    // is no longer on two stations.
    Json::Value secondDay = ReportJson({"--since", "2026-03-02"});
    ExpectCounts(secondDay["totals"], {9, 6});
    EXPECT_EQ(5, secondDay["first_pass"]["headsets"].asInt());
    EXPECT_EQ(3, secondDay["first_pass"]["first_pass"].asInt());
    EXPECT_EQ((std::vector<std::string>{"C"}), Field(secondDay["fail_streaks"]["streaks"], "station"));
    EXPECT_EQ(1u, secondDay["duplicates"].size());

    // --until includes the named day: the first day's 7 runs and 3 passes, and only those passes
    // feed the histogram.
    Json::Value firstDay = ReportJson({"--until", "2026-03-01"});
    ExpectCounts(firstDay["totals"], {7, 3});
    EXPECT_EQ(0u, firstDay["never_pass"].size());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{24, 1}, {25, 1}, {26, 1}}),
              Pairs(firstDay["trim_distribution"]["load_capacitance"]));

    // A range after every record gives zero counts and zero headsets rather than an error.
    Json::Value none = ReportJson({"--since", "2026-03-03"});
    ExpectCounts(none["totals"], {0, 0});
    EXPECT_EQ(0, none["first_pass"]["headsets"].asInt());

    // Each of these must fail with a message: a date not written as YYYY-MM-DD, a calendar day
    // that does not exist, and a station with no records.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--since", "2026-3-2"}, {"--until", "2026-02-30"}, {"--station", "Z"}})
    {
        // The command line is built here directly so the failing run's status and error text can
        // be read.
        std::vector<std::string> arguments = {"report", "--db", Db()};
        arguments.insert(arguments.end(), bad.begin(), bad.end());
        ProgramRun run = Run(arguments);
        EXPECT_NE(0, run.status) << bad[1];
        EXPECT_FALSE(run.err.empty());
    }
}

// A shift is whole hours of local time; shifts may leave hours between them but never
// share one. Each bad setting is refused with what is wrong, on the command line and in
// the configuration file (with its line and column there).
TEST_F(LineReport, BadShiftsAreRefusedWithWhatIsWrong)
{
    // Each case pairs its arguments with text the error must contain, and every case must exit
    // with status 2. Hours are whole and an end is exclusive, so 06-14 and 12-20 share hours 12
    // and 13, and the error names the first shared hour. 22-06 wraps past midnight and meets 05-10
    // at 05.
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"--shifts", "06-14,12-20"}, "shifts 06-14 and 12-20 both hold the hour from 12:00"},
        {{"--shifts", "22-06,05-10"}, "shifts 22-06 and 05-10 both hold the hour from 05:00"},
        {{"--shifts", "06-14,"}, "shift \"\" is not HH-HH"},
        {{"--shifts", "6-14"}, "shift \"6-14\" is not HH-HH"},
        {{"--shifts", "24-06"}, "starts at hour 24"},
        {{"--shift", "06-25"}, "ends at hour 25"},
        {{"--shift", "06-06"}, "ends when it starts"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"report", "--db", Db()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ProgramRun run = Run(arguments);
        // The faulty value names the case when it fails.
        EXPECT_EQ(2, run.status) << c.arguments[1];
        EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
    }
    // Hours between shifts, a shift to midnight and the whole day are shifts.
    for (const char* good : {"22-06,08-16", "14-00", "00-24"})
        EXPECT_EQ(0, Run({"report", "--db", Db(), "--shifts", good}).status) << good;

    const std::string config = Path("line.toml");
    WriteFile(config, "database = \"" + Db() +
                          "\"\nshifts = \"06-14,13-22\"\n[[station]]\nname = \"A\"\nfolders = [\"" + Path("A") +
                          "\"]\n");
    ProgramRun run = Run({"report", "--config", config, "--json"});
    EXPECT_EQ(2, run.status);
    EXPECT_NE(std::string::npos, run.err.find(" 2 | shifts = ")) << run.err;  // where, as toml11 shows it
    EXPECT_NE(std::string::npos, run.err.find("both hold the hour from 13:00")) << run.err;
    // Shifts that meet at 14 share no hour because 06-14 ends before 14:00, so the file is
    // accepted and the setting is echoed in the JSON.
    WriteFile(config, "database = \"" + Db() +
                          "\"\nshifts = \"06-14,14-22\"\n[[station]]\nname = \"A\"\nfolders = [\"" + Path("A") +
                          "\"]\n");
    run = Run({"report", "--config", config, "--json"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("\"shifts\" : \"06-14,14-22\"")) << run.out.substr(0, 300);
}

// Stray files are listed with their station, path and reason; only the station filter
// narrows them, since a file that is not a record has no date to filter by.
TEST_F(LineReport, RefusedFilesAreListedByStation)
{
    // Neither file is accepted as a record: one has no address in its name, and the other has a
    // record-like name but holds only x. Re-ingesting B and C must still succeed.
    WriteFile(Path("B/BT_Update_Log/2026-3-2/notes.txt"), "not a record");
    WriteFile(Path("C/BT_Update_Log/2026-3-2/6B2D90000099 2026-3-2-12-0-0.txt"), "x");
    for (const char* station : {"B", "C"}) ASSERT_EQ(0, Run(Ingest(station, {station})).status);

    // A date range after every record still leaves both refused files listed, because a refused
    // file carries no date.
    Json::Value report = ReportJson({"--since", "2030-01-01"});
    EXPECT_EQ(2, report["refused"]["count"].asInt());
    ASSERT_EQ(2u, report["refused"]["files"].size());
    EXPECT_EQ("B", report["refused"]["files"][0]["station"].asString());
    EXPECT_EQ("2026-3-2/notes.txt", report["refused"]["files"][0]["path"].asString());
    EXPECT_FALSE(report["refused"]["files"][0]["reason"].asString().empty());

    // The station filter does narrow the list, to C's one file.
    report = ReportJson({"--station", "C"});
    EXPECT_EQ(1, report["refused"]["count"].asInt());
    EXPECT_EQ("C", report["refused"]["files"][0]["station"].asString());
}

// The retests are written beside jsoncpp; the text must be what jsoncpp itself writes
// for the same document, with and without retests.
TEST_F(LineReport, JsonIsLaidOutAsJsoncppLaysItOut)
{
    // Three documents are checked. The whole report has five retests. Station C has no usable
    // address run twice, and nothing is on or after 2026-03-09, so those two have none.
    for (const std::vector<std::string>& filter :
         {std::vector<std::string>{}, {"--station", "C"}, {"--since", "2026-03-09"}})
    {
        ProgramRun run = Run([&] {
            std::vector<std::string> arguments = {"report", "--db", Db(), "--json"};
            arguments.insert(arguments.end(), filter.begin(), filter.end());
            return arguments;
        }());
        ASSERT_EQ(0, run.status) << run.err;
        Json::Value document;
        Json::CharReaderBuilder reader;
        std::string errors;
        std::istringstream in(run.out);
        // The output is parsed, then written back with jsoncpp using a two-space indent and a
        // final newline, and the result must be the same bytes.
        ASSERT_TRUE(Json::parseFromStream(reader, in, &document, &errors)) << errors;
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "  ";
        EXPECT_EQ(Json::writeString(writer, document) + "\n", run.out);
        EXPECT_EQ(filter.empty() ? 5u : 0u, document["retests"].size());
    }
}

TEST_F(LineReport, TextReportShowsTheFiguresAndHtmlIsWritten)
{
    // Writing HTML prints nothing on standard output. The text report is then run on its own and
    // searched for sample lines: 9/16 = 56.25 % shown as 56.2%, 3 of 8 first passes, the flagged A
    // streak marked with !, and the histogram written as value x count.
    ProgramRun run = Run({"report", "--db", Db(), "--html", Path("line.html")});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(run.out.empty());
    ProgramRun text = Run({"report", "--db", Db()});
    ASSERT_EQ(0, text.status) << text.err;
    for (const char* line :
         {"all  runs 16  PASS 9  FAIL 7  yield 56.2%", "3 of 8 headsets",
          "! A  3 FAILs  2026-03-01 09:00:00 .. 2026-03-01 09:00:10", "C27A45000020  passed with different trims",
          "A4E317000001  blank", "load capacitance: 20x1 22x1 24x1 25x2 26x2 27x2"})
        EXPECT_NE(std::string::npos, text.out.find(line)) << line << "\n" << text.out;
}

// A headset's runs across kinds and stations, in time order: two updates on A and B, a
// trim before the first and a failed one between them.
TEST_F(LineReport, TraceListsEveryRunOfOneHeadsetInTimeOrder)
{
    // Two calibration records for 6B2D90000011 are written out of time order, the day-2 failure
    // first, so trace has to order them itself.
    const struct {
        int day, hour;
        bool pass;
        const char* station;
    } trims[] = {{2, 10, false, "RF-2"}, {1, 7, true, "RF-1"}};
    for (const auto& t : trims) {
        trimstation::CalibrationRecord record;
        record.address = "6B2D90000011";
        record.pass = t.pass;
        // A failed trim carries a reason and is not verified; the text trace later shows this
        // reason.
        record.reason = t.pass ? "" : "no trim within the limit";
        record.haveTrimBefore = record.haveTrimAfter = true;
        record.trimBefore = 30;
        record.trimAfter = 33;
        record.verified = t.pass;
        record.residualHz = -412.0;
        trimstation::RecordContext context;
        context.envelope = records::BeginEnvelope(records::kTrimKind, t.station);
        // 2026-03-<day> <hour>:00:00 on a station at UTC.
        const int64_t march1 = 1772323200000;
        // The time is in milliseconds, 3600000 per hour. For day 2 at hour 10 it adds (24 + 10) *
        // 3600000 = 122400000. Start and end are equal, so each record is a single instant.
        context.envelope.start = context.envelope.end = {march1 + ((t.day - 1) * 24 + t.hour) * 3600000LL, 0};
        std::string why, path;
        // The headset spec must parse before a record file can be written; if it does not, why
        // holds the reason.
        ASSERT_TRUE(trimstation::ParseHeadsetSpec("name=bay1,rf=1", 1, context.headset, why)) << why;
        ASSERT_TRUE(
            trimstation::WriteRecordFile(Path("trims"), trimstation::RecordLine(record, context), context, path, why))
            << why;
    }
    // The trims go into the same database as the updates, so trace can merge both kinds.
    ASSERT_EQ(0, Run({"ingest-trim", "--db", Db(), Path("trims")}).status);

    // The address is asked in lower case and comes back in upper case.
    ProgramRun run = Run({"trace", "--db", Db(), "--json", "6b2d90000011"});
    ASSERT_EQ(0, run.status) << run.err;
    Json::Value trace;
    std::istringstream in(run.out);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &trace, &errors)) << errors;
    EXPECT_EQ("6B2D90000011", trace["address"].asString());
    std::vector<std::string> shown;
    for (const Json::Value& r : trace["runs"])
        shown.push_back(r["time"].asString() + " " + r["station"].asString() + " " + r["kind"].asString() + " " +
                        r["result"].asString());
    // Trims and updates interleave by time across four stations: the RF-1 trim at 07:00, the
    // update on A at 08:01, the failed day-2 trim at 10:00, then the update on B at 11:00.
    EXPECT_EQ((std::vector<std::string>{"2026-03-01 07:00:00 RF-1 trim PASS", "2026-03-01 08:01:00 A update PASS",
                                        "2026-03-02 10:00:00 RF-2 trim FAIL", "2026-03-02 11:00:00 B update PASS"}),
              shown);
    // Only the verified trim has a residual, so the failed trim at index 2 is null, and an update
    // row carries its trim string.
    EXPECT_EQ(-412.0, trace["runs"][0]["residual_hz"].asDouble());
    EXPECT_TRUE(trace["runs"][2]["residual_hz"].isNull());
    EXPECT_EQ("25;-2", trace["runs"][1]["trim"].asString());

    ProgramRun text = Run({"trace", "--db", Db(), "6B2D90000011"});
    ASSERT_EQ(0, text.status) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("Headset 6B2D90000011: 4 runs\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("RF-2  trim  FAIL  port 1  trim 30 -> 33  no trim within the limit"))
        << text.out;

    // A well-formed address with no runs lists 0 runs. Text that is not an address is refused with
    // status 2.
    EXPECT_NE(std::string::npos, Run({"trace", "--db", Db(), "6B2D90FFFFFF"}).out.find(": 0 runs"));
    ProgramRun bad = Run({"trace", "--db", Db(), "6B2D9000'; --"});
    EXPECT_EQ(2, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find("is not an address")) << bad.err;
}

// Every table as CSV, whole, each row as the JSON report has it; a field with a comma or
// a quote is quoted.
TEST_F(LineReport, CsvHoldsEveryTableWhole)
{
    // A station name holding a comma and quotes checks CSV quoting: it must be wrapped in quotes
    // with each inner quote doubled.
    WriteRecord("S,\"9\"", {"6B2D90000099", "26;-3", true, 2026, 3, 2, 13, 0, 0});
    ASSERT_EQ(0, Run(Ingest("S,\"9\"", {"S,\"9\""})).status);
    ProgramRun run = Run({"report", "--db", Db(), "--csv", Path("csv")});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    Json::Value report = ReportJson();
    // Reads one CSV file as lines. Each line must end in CR before the newline that getline
    // strips, and the CR is dropped before comparing.
    auto lines = [&](const std::string& table) {
        std::ifstream in(Path("csv/" + table + ".csv"), std::ios::binary);
        std::vector<std::string> read;
        for (std::string line; std::getline(in, line);) {
            EXPECT_FALSE(line.empty() || line.back() != '\r') << table << ": " << line;
            read.push_back(line.substr(0, line.size() - 1));
        }
        return read;
    };
    std::vector<std::string> stations = lines("per_station");
    // Each table has a header line plus one line per JSON row. The new station S is last, with 1
    // run, 1 pass, 0 fails and yield 1.
    ASSERT_EQ(report["per_station"].size() + 1, stations.size());
    EXPECT_EQ("station,runs,pass,fail,yield", stations[0]);
    EXPECT_EQ("\"S,\"\"9\"\"\",1,1,0,1", stations.back());
    std::vector<std::string> retests = lines("retests");
    ASSERT_EQ(report["retests"].size() + 1, retests.size());
    // Each retest line must match its JSON row field by field, with the boolean written as true or
    // false.
    for (Json::Value::ArrayIndex i = 0; i < report["retests"].size(); ++i) {
        const Json::Value& r = report["retests"][i];
        EXPECT_EQ(r["address"].asString() + "," + std::to_string(r["runs"].asInt()) + "," +
                      std::to_string(r["fails"].asInt()) + "," + (r["passed"].asBool() ? "true" : "false"),
                  retests[i + 1]);
    }
    // The duplicates CSV flattens its groups into one line per record, so its length is the sum of
    // records over all groups plus the header, here 2 + 2 + 1.
    size_t records = 0;
    for (const Json::Value& c : report["duplicates"]) records += c["records"].size();
    EXPECT_EQ(records + 1, lines("duplicates").size());
    EXPECT_EQ(report["runs_per_hour"].size() + 1, lines("runs_per_hour").size());
    EXPECT_EQ(report["fail_streaks"]["streaks"].size() + 1, lines("fail_streaks").size());
    // These tables are only required to exist with at least a header line.
    for (const char* table :
         {"totals", "per_day", "per_day_station", "never_pass", "refused", "rf_ports", "rule_breaks", "trims_per_day"})
        EXPECT_FALSE(lines(table).empty()) << table;
}

// The hour repeated when clocks go back: record times are the station's local clock with
// no zone, so both passes of 02:00-03:00 fall into one hour of the report, every record
// of them counted once, and the same headset at the same clock second in both passes is
// two records (the station numbers the second).
using LineReportClockChange = LineRecordsFixture;

// The day has seven records with 5 passes. Hour 02 gathers the five runs from 02:05 to 02:40 of
// both passes, 3 of them passing. 6B2D90000102 at 02:10:00 appears twice, the second numbered 2,
// and both count, which leaves four distinct headsets.
TEST_F(LineReportClockChange, TheRepeatedHourHoldsTheRunsOfBothPasses)
{
    const TestRecord records[] = {
        {"6B2D90000101", "26;-3", true, 2026, 10, 25, 1, 50, 0},
        {"6B2D90000102", "26;-3", true, 2026, 10, 25, 2, 10, 0},  // first pass of 02:00-03:00
        {"6B2D90000103", "26;-3", false, 2026, 10, 25, 2, 40, 0},
        {"6B2D90000103", "26;-3", false, 2026, 10, 25, 2, 5, 0},  // second pass, after 03:00 became 02:00
        {"6B2D90000102", "26;-3", true, 2026, 10, 25, 2, 10, 0, 2},
        {"6B2D90000103", "26;-3", true, 2026, 10, 25, 2, 30, 0},
        {"6B2D90000104", "26;-3", true, 2026, 10, 25, 3, 15, 0},
    };
    for (const TestRecord& r : records) WriteRecord("D", r);
    ProgramRun run = Run(Ingest("D", {"D"}));
    ASSERT_EQ(0, run.status) << run.err;
    // Since and until name the same day, and the whole day is in range.
    Json::Value report = ReportJson({"--since", "2026-10-25", "--until", "2026-10-25"});
    ExpectCounts(report["totals"], {7, 5});
    // Rows go into a map keyed by hour, so the comparison does not depend on row order.
    std::map<std::string, std::pair<int, int>> hours;
    for (const Json::Value& row : report["runs_per_hour"])
        hours[row["hour"].asString()] = {row["runs"].asInt(), row["pass"].asInt()};
    EXPECT_EQ((std::map<std::string, std::pair<int, int>>{{"2026-10-25 01", {1, 1}},
                                                          {"2026-10-25 02", {5, 3}},
                                                          {"2026-10-25 03", {1, 1}}}),
              hours);
    EXPECT_EQ(4, report["first_pass"]["headsets"].asInt());
}

// A range with no runs has no yield: a dash in the text and on the page, null in JSON,
// never 0 %.
TEST_F(LineReport, AnEmptyRangeShowsADashForItsYields)
{
    // Nothing is recorded from April 2026 on.
    const std::vector<std::string> empty = {"--since", "2026-04-01"};
    Json::Value report = ReportJson(empty);
    ExpectCounts(report["totals"], {0, 0});
    EXPECT_TRUE(report["first_pass"]["yield"].isNull());
    std::vector<std::string> arguments = {"report", "--db", Db()};
    arguments.insert(arguments.end(), empty.begin(), empty.end());
    ProgramRun text = Run(arguments);
    ASSERT_EQ(0, text.status) << text.err;
    // Where a yield would be, the text report shows an en dash, for the totals and for first pass
    // alike.
    EXPECT_NE(std::string::npos, text.out.find("all  runs 0  PASS 0  FAIL 0  yield \u2013\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("0 of 0 headsets passed at their first run (\u2013)")) << text.out;
    arguments.insert(arguments.end(), {"--html", Path("empty.html")});
    ASSERT_EQ(0, Run(arguments).status);
    std::ifstream in(Path("empty.html"));
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // On the page, the totals yield cell has an empty data-value and shows the dash, and no cell
    // may read 0.0 %.
    EXPECT_NE(std::string::npos, page.find("data-value=\"\" id=\"totals-yield\">\u2013</td>")) << page.size();
    EXPECT_EQ(std::string::npos, page.find(">0.0 %<"));
}

}  // namespace
}  // namespace linerecords::test
