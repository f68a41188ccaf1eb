// The update station's run records: written by the station's own writer, ingested beside
// the older records, refused with the reader's reason when they are not whole records of
// a known schema, linked to the older record of the same run, and counted into the
// Pareto of failing steps and reasons, which must agree with the count worked out here
// from the records themselves under every kind of filter.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include <run_record.h>
#include <update_run_record.h>

#include "line_records_fixture.h"

namespace linerecords::test {
namespace {

// One generated run together with the keys the test filters on itself, so the expected Pareto is
// worked out apart from the program.
struct StationRun {
    std::string station;  // as ingested
    records::UpdateRunRecord record;
    std::string localDay;  // the day of the start in station time
    // Hour 0–23 of the start in station time, matched against `--shift`.
    int localHour = 0;
};

// Writes runs as the update station does, then ingests them through the program and reads back its
// database and reports.
class UpdateRuns : public LineRecordsFixture {
protected:
    // Writes `run` as the station writes it, into the station's BT_Update_Runs; returns the path.
    std::string WriteRun(const StationRun& run)
    {
        // The file goes under `<station>/<kUpdateRunFolder>`. `path` receives where it was
        // written, and `error` says why when it was not.
        std::string path, error;
        EXPECT_TRUE(records::WriteRunRecord(Path(run.station + "/" + records::kUpdateRunFolder), run.record.envelope,
                                            records::RunRecordText(records::UpdateRunJson(run.record)), path, error))
            << error;
        return path;
    }

    // A run of `station` starting at `unixMs` (UTC) with the station `offsetMinutes` from
    // UTC; a FAIL at `failedStep` with `message`, or a PASS when failedStep is empty. A
    // run that reached the burn also gets its older record, which the run record names.
    StationRun MakeRun(const std::string& station, int64_t unixMs, int offsetMinutes, const std::string& failedStep,
                       const std::string& message, const std::string& address)
    {
        StationRun run;
        run.station = station;
        records::UpdateRunRecord& r = run.record;
        r.envelope.kind = records::kUpdateKind;
        r.envelope.runId = records::NewRunId();
        r.envelope.start = {unixMs, offsetMinutes};
        // Every run lasts 8000 ms, the duration and median the version-8 test expects.
        r.envelope.end = {unixMs + 8000, offsetMinutes};
        // The envelope names the station differently from the folder. The filters below use the
        // folder's name ("A", "B"), which is the name the ingest was given.
        r.envelope.station = "LINE-" + station;
        r.envelope.programVersion = records::ProgramVersion();
        // Steps run in this order up to and including the failing one. A PASS (empty `failedStep`,
        // which matches no name) gets all five.
        const char* order[] = {"hold burn lock", "open engine", "read address", "burn", "restore address"};
        bool reachedBurn = false;
        for (const char* step : order) {
            // The 10 is what the database test reads back as `duration_ms` of a step.
            records::StepRecord s{step, unixMs, 10, true};
            // This is set before the failure check, so a run failing at "burn" still counts as
            // having reached it and gets an older record.
            if (std::string(step) == "burn") reachedBurn = true;
            if (step == failedStep) {
                s.passed = false;
                r.steps.push_back(s);
                break;
            }
            r.steps.push_back(s);
        }
        r.passed = failedStep.empty();
        r.failedStep = failedStep;
        r.message = message;
        // The UTC instant is shifted by the offset and read with gmtime_r, which gives the
        // station's wall clock. With offset 480, for example, a start at 20:00 UTC becomes 04:00
        // on the next local day.
        const int64_t localSeconds = unixMs / 1000 + offsetMinutes * 60;
        const time_t t = static_cast<time_t>(localSeconds);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
        run.localDay = day;
        run.localHour = tm.tm_hour;
        // Only runs that reached the burn get an older record. Its path, relative to the station
        // folder, is what the run record names and what the link test splits into folder and name.
        if (reachedBurn) {
            TestRecord legacy{address,    "26;-3",    r.passed,  tm.tm_year + 1900, tm.tm_mon + 1,
                              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
            const std::string path = WriteRecord(station, legacy);
            r.legacyRecord = path.substr(Path(station).size() + 1);
        }
        return run;
    }

    // Two stations a day apart in their offsets, over three days, with runs either side
    // of local midnight, failing at several steps with messages of one and several lines.
    std::vector<StationRun> VariedRuns()
    {
        // A fixed seed keeps the generated runs the same on every run of the test.
        std::mt19937 random(20261217);
        // Several messages per step make the reasons table differ from the steps table. One burn
        // message is listed twice so it is drawn twice as often. Messages keep CRLF line ends for
        // the CSV and text checks.
        const std::vector<std::pair<std::string, std::string>> failures = {
            {"open engine", "cannot open the engine"},
            {"read address", "read address fail\r\nno reply from the headset"},
            {"read address", "read address fail\r\nthe headset gave 000000000000"},
            {"burn", "burn fail\r\nverify error at 0x1000"},
            {"burn", "burn fail\r\nverify error at 0x2000"},
            {"burn", "burn fail\r\nverify error at 0x1000"},
            {"restore address", "restore address fail"},
        };
        std::vector<StationRun> runs;
        int64_t base = 1772323200000;  // 2026-03-01 00:00 UTC
        int serial = 0;
        for (const auto& [station, offset] : std::vector<std::pair<std::string, int>>{{"A", 8 * 60}, {"B", -5 * 60}}) {
            for (int day = 0; day < 3; ++day) {
                for (int run = 0; run < 30; ++run) {
                    // A random second within each UTC day. Shifted by +8 h or −5 h, starts fall on
                    // either side of the station's local midnight.
                    const int64_t at = base + day * 86400000LL + static_cast<int64_t>(random() % 86400) * 1000;
                    char address[16];
                    // A running serial gives every run its own 12-hex-digit address.
                    std::snprintf(address, sizeof address, "6B2D90%06X", ++serial);
                    // About one run in three passes.
                    if (random() % 3 == 0) {
                        runs.push_back(MakeRun(station, at, offset, "", "", address));
                    } else {
                        const auto& [step, message] = failures[random() % failures.size()];
                        runs.push_back(MakeRun(station, at, offset, step, message, address));
                    }
                }
            }
        }
        return runs;
    }

    // One ingest per distinct station, each given that station's folder. The set keeps a station
    // from being ingested twice in one call.
    void IngestAll(const std::vector<StationRun>& runs)
    {
        std::set<std::string> stations;
        for (const StationRun& run : runs) stations.insert(run.station);
        for (const std::string& station : stations) {
            ProgramRun ingest = Run(Ingest(station, {station}));
            ASSERT_EQ(0, ingest.status) << ingest.err;
        }
    }
};

using StepKey = std::tuple<std::string, std::string, std::string>;                 // day, station, step
using ReasonKey = std::tuple<std::string, std::string, std::string, std::string>;  // ... and reason

// For each filter, the expected fails per (day, station, step) and per (day, station, step,
// reason) come from the runs themselves. They must equal the report's Pareto exactly.
TEST_F(UpdateRuns, TheParetoCountsTheFailsOfEachStepAndReasonUnderEveryFilter)
{
    const std::vector<StationRun> runs = VariedRuns();
    for (const StationRun& run : runs) WriteRun(run);
    IngestAll(runs);

    struct Case {
        std::vector<std::string> arguments;
        std::string since, until, station;
        // The default 0–24 takes every hour, so cases without `--shift` are not filtered by hour.
        int shiftStart = 0, shiftEnd = 24;  // hours of the day
    };
    const Case cases[] = {
        {{}, "", "", ""},
        {{"--station", "A"}, "", "", "A"},
        {{"--since", "2026-03-02"}, "2026-03-02", "", ""},
        {{"--until", "2026-03-01"}, "", "2026-03-01", ""},
        {{"--since", "2026-03-02", "--until", "2026-03-02", "--station", "B"}, "2026-03-02", "2026-03-02", "B"},
        {{"--shift", "22-06"}, "", "", "", 22, 6},
        {{"--shift", "06-14", "--station", "A"}, "", "", "A", 6, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::map<StepKey, long long> steps;
        std::map<ReasonKey, long long> reasons;
        for (const StationRun& run : runs) {
            if (run.record.passed) continue;
            if (!c.since.empty() && run.localDay < c.since) continue;
            if (!c.until.empty() && run.localDay > c.until) continue;
            if (!c.station.empty() && run.station != c.station) continue;
            // When start < end the shift is one span, [start, end). Otherwise it wraps midnight:
            // for 22-06, hours 22 and 23 and 0 to 5 are taken.
            const bool inShift = c.shiftStart < c.shiftEnd
                                     ? run.localHour >= c.shiftStart && run.localHour < c.shiftEnd
                                     : run.localHour >= c.shiftStart || run.localHour < c.shiftEnd;
            if (!inShift) continue;
            // MakeRun stops at the failure, so the last step is the failing one.
            ++steps[{run.localDay, run.station, run.record.steps.back().name}];
            ++reasons[{run.localDay, run.station, run.record.steps.back().name, run.record.message}];
        }
        // Every filter must select some fail; otherwise two empty maps would agree trivially.
        ASSERT_FALSE(reasons.empty());
        const Json::Value report = ReportJson(c.arguments);
        std::map<StepKey, long long> reportedSteps;
        std::map<ReasonKey, long long> reportedReasons;
        // Fails may only fall from one row to the next while day and station stay the same. This
        // checks only adjacent rows, so it relies on the report keeping each group's rows
        // together.
        long long previous = -1;
        std::string previousGroup;
        for (const Json::Value& row : report["pareto"]["steps"]) {
            reportedSteps[{row["day"].asString(), row["station"].asString(), row["failed_step"].asString()}] =
                row["fails"].asInt64();
            // Most first within a day and station.
            const std::string group = row["day"].asString() + row["station"].asString();
            if (group == previousGroup) {
                EXPECT_LE(row["fails"].asInt64(), previous);
            }
            previousGroup = group;
            previous = row["fails"].asInt64();
        }
        for (const Json::Value& row : report["pareto"]["reasons"])
            reportedReasons[{row["day"].asString(), row["station"].asString(), row["failed_step"].asString(),
                             row["reason"].asString()}] = row["fails"].asInt64();
        // Whole maps are compared, so a missing, extra or miscounted key all fail.
        EXPECT_EQ(steps, reportedSteps);
        EXPECT_EQ(reasons, reportedReasons);
    }

    // The same reasons as a table of the CSV, a message's line ends kept inside its quotes.
    const std::string folder = Path("csv");
    ProgramRun csv = Run({"report", "--db", Db(), "--csv", folder});
    ASSERT_EQ(0, csv.status) << csv.err;
    // Binary mode keeps the CRLF row ends and the line ends inside messages as written.
    std::ifstream in(folder + "/pareto.csv", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string table = text.str();
    EXPECT_EQ(0u, table.find("day,station,failed_step,reason,fails\r\n")) << table.substr(0, 80);
    // A message with a CRLF inside must stay one quoted field.
    EXPECT_NE(std::string::npos, table.find("\"burn fail\r\nverify error at 0x1000\"")) << table.substr(0, 400);

    // And in the text report, each line of a message on a line of its own.
    ProgramRun textReport = Run({"report", "--db", Db(), "--station", "B"});
    ASSERT_EQ(0, textReport.status) << textReport.err;
    EXPECT_NE(std::string::npos, textReport.out.find("Failing steps of the update station per day and station\n"));
    // Each line of a message is indented six spaces on its own line, with the CR gone.
    EXPECT_NE(std::string::npos, textReport.out.find("  burn\n      burn fail\n      verify error at 0x"));
}

TEST_F(UpdateRuns, EachRunIsLinkedToTheOlderRecordOfTheSameRunAndIngestedOnce)
{
    std::vector<StationRun> runs = VariedRuns();
    size_t withLegacy = 0;
    for (const StationRun& run : runs) {
        WriteRun(run);
        if (!run.record.legacyRecord.empty()) ++withLegacy;
    }
    // The draw must give both linked and unlinked runs, or one side of the checks below would test
    // nothing.
    ASSERT_GT(withLegacy, 0u);
    ASSERT_LT(withLegacy, runs.size());
    IngestAll(runs);
    IngestAll(runs);  // nothing twice
    EXPECT_EQ(static_cast<long long>(runs.size()), Count("SELECT count(*) FROM update_run"));
    // Every link names a record the database holds, of the same station and the run's outcome.
    EXPECT_EQ(static_cast<long long>(withLegacy),
              Count("SELECT count(*) FROM update_run u JOIN record r ON r.station_id = u.station_id"
                    " AND r.folder = u.legacy_folder AND r.name = u.legacy_name AND r.passed = u.passed"));
    EXPECT_EQ(static_cast<long long>(runs.size() - withLegacy),
              Count("SELECT count(*) FROM update_run WHERE legacy_folder IS NULL AND legacy_record = ''"));
    // Only the first linked run is checked; its stored folder and name must rebuild the path the
    // run record gave.
    for (const StationRun& run : runs) {
        if (run.record.legacyRecord.empty()) continue;
        Database db = Open();
        std::string folder, name;
        db.Session() << "SELECT legacy_folder, legacy_name FROM update_run WHERE run_id = :id",
            soci::use(run.record.envelope.runId), soci::into(folder), soci::into(name);
        EXPECT_EQ(run.record.legacyRecord, "BT_Update_Log/" + folder + "/" + name);
        break;
    }
}

TEST_F(UpdateRuns, AFileThatIsNoRunRecordOfAKnownSchemaIsRefusedWithItsReason)
{
    // A good run, then four files with valid names whose content fails the reader, one with a name
    // that is no run record's, and a half-written `.tmp`.
    StationRun good = MakeRun("A", 1772323200000, 60, "burn", "burn fail", "6B2D90000001");
    const std::string goodPath = WriteRun(good);
    const std::string folder = Path(std::string("A/") + records::kUpdateRunFolder);
    nlohmann::ordered_json newer = records::UpdateRunJson(good.record);
    // The expected reason says "schema 2", so these cases assume the current schema is 1.
    newer["schema"] = records::kRunRecordSchema + 1;
    nlohmann::ordered_json trim = records::UpdateRunJson(good.record);
    trim["kind"] = "trim";
    nlohmann::ordered_json noStep = records::UpdateRunJson(good.record);
    noStep.erase("failed_step");
    const std::string text = records::RunRecordText(records::UpdateRunJson(good.record));
    // A name of the form `update-<UTC start>-<run id>.json`. Only the run ids below differ.
    const std::string stem = "update-20260301T000000.000Z-";
    const struct {
        std::string name, bytes, reason;
    } cases[] = {
        {stem + "00000000-0000-4000-8000-000000000001.json", records::RunRecordText(newer), "schema 2 is not known"},
        {stem + "00000000-0000-4000-8000-000000000002.json", records::RunRecordText(trim),
         "\"kind\" is not \"update\""},
        {stem + "00000000-0000-4000-8000-000000000003.json", records::RunRecordText(noStep), "\"failed_step\""},
        {stem + "00000000-0000-4000-8000-000000000004.json", text.substr(0, text.size() / 2), "not JSON"},
        {"notes.txt", text, "not an update run record's file name"},
    };
    for (const auto& c : cases) WriteFile(folder + "/" + c.name, c.bytes);
    // The refused list is later compared in size with `cases`, so this temporary file must be
    // neither ingested nor refused.
    WriteFile(folder + "/" + stem + "00000000-0000-4000-8000-000000000005.json.77.tmp", text.substr(0, 10));

    ProgramRun ingest = Run(Ingest("A", {"A"}));
    ASSERT_EQ(0, ingest.status) << ingest.err;
    EXPECT_EQ(1, Count("SELECT count(*) FROM update_run"));
    const Json::Value report = ReportJson();
    std::map<std::string, std::string> refused;
    // Refused files are listed by their path inside the station folder.
    for (const Json::Value& file : report["refused"]["files"])
        refused[file["path"].asString()] = file["reason"].asString();
    EXPECT_EQ(std::size(cases), refused.size());
    for (const auto& c : cases) {
        const std::string path = std::string(records::kUpdateRunFolder) + "/" + c.name;
        ASSERT_EQ(1u, refused.count(path)) << path;
        EXPECT_NE(std::string::npos, refused[path].find(c.reason)) << path << ": " << refused[path];
    }

    // Mended, a refused file is read and leaves the list.
    good.record.envelope.runId = "00000000-0000-4000-8000-000000000004";
    WriteFile(folder + "/" + cases[3].name, records::RunRecordText(records::UpdateRunJson(good.record)));
    ASSERT_EQ(0, Run(Ingest("A", {"A"})).status);
    EXPECT_EQ(2, Count("SELECT count(*) FROM update_run"));
    // Only the mended file leaves the refused list; the other four stay.
    EXPECT_EQ(static_cast<long long>(std::size(cases) - 1), Count("SELECT count(*) FROM refused"));
}

// A database of version 8 kept only the outcome of each run: brought forward, its rows
// stay with no duration or steps, and the runs ingested after it keep them.
// A pipe in the folder is refused without waiting for a writer; a refused file that is
// gone leaves the list, one unchanged is not read again.
TEST_F(UpdateRuns, APipeIsRefusedWithoutWaitingOnItAndARefusedFileGoneLeavesTheList)
{
    WriteRun(MakeRun("A", 1772323200000, 60, "burn", "burn fail", "6B2D90000001"));
    const std::string folder = Path(std::string("A/") + records::kUpdateRunFolder);
    const std::string pipe = folder + "/update-20260301T000000.000Z-00000000-0000-4000-8000-000000000009.json";
    WriteFile(folder + "/notes.txt", "not a run record");
    // Named as a run record, the FIFO would block an open for reading until a writer came.
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0644));
    ProgramRun ingest = Run(Ingest("A", {"A"}));
    ASSERT_EQ(0, ingest.status) << ingest.err;
    EXPECT_EQ(1, Count("SELECT count(*) FROM update_run"));
    // Two files are refused, notes.txt and the pipe.
    EXPECT_EQ(2, Count("SELECT count(*) FROM refused"));

    // Once the pipe is gone, the next ingest refuses nothing new. The unchanged notes.txt is not
    // read again but stays listed, and the vanished pipe leaves the list.
    ASSERT_EQ(0, ::unlink(pipe.c_str()));
    ingest = Run(Ingest("A", {"A"}));
    ASSERT_EQ(0, ingest.status) << ingest.err;
    EXPECT_NE(std::string::npos, ingest.out.find(" 0 refused")) << ingest.out;
    EXPECT_EQ(1, Count("SELECT count(*) FROM refused WHERE name = 'notes.txt'"));
    EXPECT_EQ(1, Count("SELECT count(*) FROM refused"));
}

TEST_F(UpdateRuns, ADatabaseOfVersion8IsBroughtForwardAndKeepsItsRuns)
{
    {
        // The row as version 8's ingest wrote it.
        Database db = Database::Open(Db(), OpenMode::kCreate, 8);
        const long long station = db.StationId("A");
        db.Session() << "INSERT INTO update_run (station_id, name, run_id, station_name, started_at, day, passed,"
                        " failed_step, message, legacy_record) VALUES (:s, 'update-old.json', 'id', 'LINE-A',"
                        " '2026-03-01 00:00:00', '2026-03-01', 0, 'burn', 'burn fail', '')",
            soci::use(station);
    }
    // A passing run, so it has all five steps, a minute later in UTC.
    StationRun later = MakeRun("A", 1772323260000, 0, "", "", "6B2D90000002");
    later.record.image = records::ImageFacts{"firmware.xuv", 1048576, std::string(64, 'a')};
    later.record.identityRead = records::IdentityFacts{"6B2D90000002", "26;-3", ""};
    // The written identity has a different address from the read one; the row's `address` must be
    // the written one.
    later.record.identityWritten = records::IdentityFacts{"6B2D90000003", "27;-2", ""};
    WriteRun(later);
    // A BT_Update_Log folder as the tree finds the run records beside it.
    ProgramRun ingest = Run(Ingest("A", {"A/BT_Update_Log"}));
    ASSERT_EQ(0, ingest.status) << ingest.err;
    EXPECT_EQ(kSchemaVersion, Open().SchemaVersion());
    EXPECT_EQ(2, Count("SELECT count(*) FROM update_run"));
    // The row from version 8 keeps NULL for every column added since.
    EXPECT_EQ(1, Count("SELECT count(*) FROM update_run WHERE step_count IS NULL AND duration_ms IS NULL"
                       " AND address IS NULL AND image_sha256 IS NULL"));

    Database db = Open();
    std::string address, trimRead, trimWritten, imageName, imageSha256;
    long long duration = 0, stepCount = 0;
    db.Session() << "SELECT address, trim_read, trim_written, image_name, image_sha256, duration_ms, step_count"
                    " FROM update_run WHERE step_count IS NOT NULL",
        soci::into(address), soci::into(trimRead), soci::into(trimWritten), soci::into(imageName),
        soci::into(imageSha256), soci::into(duration), soci::into(stepCount);
    // The address written is the headset's from then on.
    EXPECT_EQ("6B2D90000003", address);
    EXPECT_EQ("26;-3", trimRead);
    EXPECT_EQ("27;-2", trimWritten);
    EXPECT_EQ("firmware.xuv", imageName);
    EXPECT_EQ(std::string(64, 'a'), imageSha256);
    EXPECT_EQ(8000, duration);
    EXPECT_EQ(static_cast<long long>(later.record.steps.size()), stepCount);
    EXPECT_EQ(stepCount, Count("SELECT count(*) FROM update_run_step"));
    // Steps are numbered from 0, so in the order hold burn lock, open engine, read address, burn,
    // the burn is `seq = 3`.
    EXPECT_EQ(1, Count("SELECT count(*) FROM update_run_step WHERE seq = 3 AND name = 'burn' AND duration_ms = 10"));
    // The report's cycle times are of the run that has them, and say that one has not.
    const Json::Value cycle = ReportJson()["cycle_times"];
    EXPECT_EQ(1, cycle["runs_without_steps"].asInt64());
    ASSERT_EQ(1u, cycle["stations"].size());
    EXPECT_EQ(1, cycle["stations"][0]["runs"].asInt64());
    EXPECT_EQ(8000, cycle["stations"][0]["median_ms"].asInt64());
}

// A run that ended before it read the headset keeps no address, trims or image.
TEST_F(UpdateRuns, ARunThatEndedEarlyKeepsNullsForWhatItNeverHad)
{
    // The run stops before the burn, so MakeRun writes no older record into A; the station folder
    // is made here instead.
    ASSERT_EQ(0, ::mkdir(Path("A").c_str(), 0755));
    WriteRun(MakeRun("A", 1772323200000, 0, "open engine", "cannot open the engine", "6B2D90000001"));
    ASSERT_EQ(0, Run(Ingest("A", {"A"})).status);
    EXPECT_EQ(1, Count("SELECT count(*) FROM update_run WHERE address IS NULL AND trim_read IS NULL"
                       " AND trim_written IS NULL AND image_name IS NULL AND step_count = 2"));
}

TEST_F(UpdateRuns, ForgettingAStationForgetsItsRunRecords)
{
    StationRun kept = MakeRun("A", 1772323200000, 0, "burn", "burn fail", "6B2D90000001");
    StationRun gone = MakeRun("B", 1772323200000, 0, "burn", "burn fail", "6B2D90000002");
    WriteRun(kept);
    WriteRun(gone);
    IngestAll({kept, gone});
    ASSERT_EQ(2, Count("SELECT count(*) FROM update_run"));
    ProgramRun forget = Run({"forget", "--db", Db(), "--station", "B"});
    ASSERT_EQ(0, forget.status) << forget.err;
    EXPECT_EQ(1, Count("SELECT count(*) FROM update_run"));
    // B's steps go with its runs, and no run is left without a station.
    EXPECT_EQ(static_cast<long long>(kept.record.steps.size()), Count("SELECT count(*) FROM update_run_step"));
    EXPECT_EQ(0,
              Count("SELECT count(*) FROM update_run u LEFT JOIN station s ON s.id = u.station_id WHERE s.id IS NULL"));
}

// Reads the number after the last "(ingest " in a program's output. It gives 0 when there is none,
// which callers catch with ASSERT_GT. `stoll` stops at the first non-digit, such as ")".
long long IngestNumber(const std::string& out)
{
    size_t at = out.rfind("(ingest ");
    return at == std::string::npos ? 0 : std::stoll(out.substr(at + 8));
}

TEST_F(UpdateRuns, ForgettingAnIngestTakesItsRunRecordsAndTrimRecordsAsIfNeverIngested)
{
    // A's first ingest and RF-1's first trim records; then a second ingest of A with later
    // runs (their older records too) and a file in the run folder that is no run record,
    // and a second ingest of RF-1's trim records.
    const int64_t base = 1772323200000;  // 2026-03-01 00:00 UTC
    std::vector<StationRun> first, second;
    // Six runs ten minutes apart: odd ones fail at the burn, even ones pass. All reach the burn,
    // so each has an older record.
    for (int i = 0; i < 6; ++i)
        first.push_back(MakeRun("A", base + i * 600000LL, 60, i % 2 ? "burn" : "", i % 2 ? "burn fail" : "",
                                "6B2D9000010" + std::to_string(i)));
    // Five runs an hour later. Runs 0, 2 and 4 fail at "read address" with no older record; 1 and
    // 3 pass with one.
    for (int i = 0; i < 5; ++i)
        second.push_back(MakeRun("A", base + 3600000LL + i * 600000LL, 60, i % 2 ? "" : "read address",
                                 i % 2 ? "" : "read address fail", "6B2D9000020" + std::to_string(i)));
    auto writeTrims = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            char time[32];
            std::snprintf(time, sizeof time, "2026-03-01 08:%02d:00", i);
            // Port 1 or 2 alternately, a 2000 Hz limit, and a residual of (i % 7) × 150 − 400. For
            // example, i = 3 gives port 2 and 50 Hz. The minute of the time is i.
            WriteTrimRecord(Path("trim-RF-1"), {"RF-1", 1 + i % 2, 2000.0, (i % 7) * 150.0 - 400.0,
                                                "A4E3171000" + std::to_string(10 + i), time});
        }
    };
    for (const StationRun& run : first) WriteRun(run);
    IngestAll(first);
    writeTrims(0, 10);
    ASSERT_EQ(0, Run({"ingest-trim", "--db", Db(), Path("trim-RF-1")}).status);
    const Json::Value before = ReportJson();
    const long long stepsBefore = Count("SELECT count(*) FROM update_run_step");
    ASSERT_FALSE(before["pareto"]["steps"].empty());
    ASSERT_FALSE(before["rf"]["ports"].empty());

    for (const StationRun& run : second) WriteRun(run);
    // This file is what the second ingest refuses, the "1 refused files" forgotten below.
    WriteFile(Path("A/") + records::kUpdateRunFolder + "/notes.txt", "not a run record");
    ProgramRun again = Run(Ingest("A", {"A"}));
    ASSERT_EQ(0, again.status) << again.err;
    const long long runsIngest = IngestNumber(again.out);
    ASSERT_GT(runsIngest, 0) << again.out;
    writeTrims(10, 16);
    ProgramRun trims = Run({"ingest-trim", "--db", Db(), Path("trim-RF-1")});
    ASSERT_EQ(0, trims.status) << trims.err;
    const long long trimIngest = IngestNumber(trims.out);
    ASSERT_GT(trimIngest, 0) << trims.out;
    ASSERT_NE(before, ReportJson());

    ProgramRun forgetRuns = Run({"forget", "--db", Db(), "--ingest", std::to_string(runsIngest)});
    ASSERT_EQ(0, forgetRuns.status) << forgetRuns.err;
    // Forgetting the runs ingest takes its five run records and the refused file. The number of
    // older records forgotten is not matched.
    EXPECT_NE(std::string::npos, forgetRuns.out.find("1 refused files, 0 trim records, 5 run records"))
        << forgetRuns.out;
    ProgramRun forgetTrims = Run({"forget", "--db", Db(), "--ingest", std::to_string(trimIngest)});
    ASSERT_EQ(0, forgetTrims.status) << forgetTrims.err;
    EXPECT_NE(std::string::npos, forgetTrims.out.find("forgot 0 records, 0 refused files, 6 trim records"))
        << forgetTrims.out;
    // With both ingests forgotten, the report is the same as before them.
    EXPECT_EQ(before, ReportJson());
    EXPECT_EQ(static_cast<long long>(first.size()), Count("SELECT count(*) FROM update_run"));
    EXPECT_EQ(stepsBefore, Count("SELECT count(*) FROM update_run_step"));

    // What is gone comes back whole with the next ingests.
    ASSERT_EQ(0, Run(Ingest("A", {"A"})).status);
    ASSERT_EQ(0, Run({"ingest-trim", "--db", Db(), Path("trim-RF-1")}).status);
    EXPECT_EQ(static_cast<long long>(first.size() + second.size()), Count("SELECT count(*) FROM update_run"));
    EXPECT_EQ(16, Count("SELECT count(*) FROM trim_record"));
}

}  // namespace
}  // namespace linerecords::test
