// trim-station's record files, written by the station's own writer, into the line's
// database: one row per file in `trim_record`, a second ingest adds nothing, and a file
// that is not a record is refused with its reason. The suite runs on both databases.
#include <sys/stat.h>

#include <string>

#include "calibration_record.h"
#include "run_record.h"
#include "line_records_fixture.h"
#include "trim_records.h"

namespace linerecords::test {
namespace {

// Builds the writer's context for one record: a trim envelope for `station`, start and end set to
// the same instant, and a headset parsed from a spec whose `rf=3` the reader test reads back as
// `rfPort`. Calls with the same station and time must still give distinct file names, since the
// ingest test counts four files from four calls.
trimstation::RecordContext Context(const std::string& station, const std::string& label)
{
    trimstation::RecordContext context;
    context.envelope = records::BeginEnvelope(records::kTrimKind, station);
    // 2026-12-17T05:50:01.000Z on a station an hour east of UTC.
    context.envelope.start = context.envelope.end = {1797486601000, 60};
    std::string why;
    // EXPECT_TRUE only records a failure; the context is returned either way, so a bad spec shows
    // up as this failure and not as a crash.
    EXPECT_TRUE(trimstation::ParseHeadsetSpec("name=" + label + ",rf=3", 1, context.headset, why)) << why;
    context.tester = "192.168.0.10";
    return context;
}

// A passing calibration from trim -3 to 5 in three steps. The residual equals the last step's
// value, which the ingest test matches with `residual_hz < -72`.
trimstation::CalibrationRecord Passed(const std::string& address)
{
    trimstation::CalibrationRecord record;
    record.pass = true;
    record.address = address;
    record.haveTrimBefore = record.haveTrimAfter = true;
    record.trimBefore = -3;
    record.trimAfter = 5;
    record.steps = {{-3, 9621.8}, {1, 4625.9}, {5, -72.2}};
    record.verified = true;
    record.residualHz = -72.2;
    return record;
}

using TrimIngest = LineRecordsFixture;

// Three writer-made records: one address passed on both RF-1 and RF-2, and one failure on RF-1.
// Beside them are a file with a record's name but not a record's content, a foreign name, and a
// temporary file.
TEST_F(TrimIngest, OneRowPerRecordFileAndNoneTwice)
{
    // Neither steps nor a residual are set, so the row must hold `steps = 0` and a NULL
    // `residual_hz`.
    trimstation::CalibrationRecord failed;
    failed.address = "A4E317100002";
    failed.haveTrimBefore = failed.haveTrimAfter = true;
    failed.trimBefore = failed.trimAfter = -3;
    failed.reason = "the carrier did not start: EX_CSR_SetRadioTxstart failed";
    const struct {
        trimstation::CalibrationRecord record;
        trimstation::RecordContext context;
    } written[] = {
        {Passed("A4E317100001"), Context("RF-1", "bay1")},
        {failed, Context("RF-1", "bay2")},
        {Passed("A4E317100001"), Context("RF-2", "bay1")},
    };
    for (const auto& w : written)
        WriteFile(Path("records/" + records::RunRecordFileName(w.context.envelope)),
                  trimstation::RecordLine(w.record, w.context));
    // A fresh context gives a valid record file name, so this file is read and refused for its
    // content, which has no "schema".
    const std::string refusedName = records::RunRecordFileName(Context("RF-1", "bay4").envelope);
    WriteFile(Path("records/" + refusedName), "{\"kind\":\"trim\",\"station\":\"RF-1\"}\n");
    // The summary counts 4 files, so neither this name nor the `.tmp` below is taken as a record
    // file or refused.
    WriteFile(Path("records/notes.txt"), "not a record");
    WriteFile(Path("records/" + refusedName + ".4711.tmp"), "{\"kind\":\"tr");

    ProgramRun run = Run({"ingest-trim", "--db", Db(), Path("records")});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("trim records: 4 files, 3 new, 0 known, 1 refused")) << run.out;
    EXPECT_NE(std::string::npos, run.err.find(refusedName + ": \"schema\" is not a whole number")) << run.err;

    // The second ingest finds all three known and refuses the bad file again.
    run = Run({"ingest-trim", "--db", Db(), Path("records")});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("trim records: 4 files, 0 new, 3 known, 1 refused")) << run.out;

    EXPECT_EQ(3, Count("SELECT count(*) FROM trim_record"));
    EXPECT_EQ(2, Count("SELECT count(DISTINCT station_id) FROM trim_record"));
    // `recorded_at` holds the start in station time, an hour after the UTC instant set in Context.
    EXPECT_EQ(2, Count("SELECT count(*) FROM trim_record WHERE passed = 1 AND trim_after = 5 AND steps = 3"
                       " AND residual_hz < -72 AND address = 'A4E317100001' AND recorded_at = '2026-12-17 06:50:01'"));
    EXPECT_EQ(1, Count("SELECT count(*) FROM trim_record WHERE passed = 0 AND trim_after = -3 AND steps = 0"
                       " AND residual_hz IS NULL AND reason LIKE 'the carrier did not start%'"));
    // Neither helper sets a limit; the 2000 comes from the writer, whose line carries
    // `"limit_hz":2000.0`.
    EXPECT_EQ(3, Count("SELECT count(*) FROM trim_record WHERE limit_hz = 2000"));
    // Trim records go only to `trim_record`, never to the update station's `record` table.
    EXPECT_EQ(0, Count("SELECT count(*) FROM record"));
}

TEST(TrimRecordReader, RefusesWhatIsNotATrimRecord)
{
    const std::string good = trimstation::RecordLine(Passed("A4E317100001"), Context("RF-1", "bay1"));
    TrimRecord record;
    std::string why;
    ASSERT_TRUE(ReadTrimRecord(good, record, why)) << why;
    EXPECT_EQ(record.station, "RF-1");
    EXPECT_EQ(record.rfPort, 3);
    ASSERT_EQ(record.steps.size(), 3u);
    EXPECT_EQ(record.steps[2].trim, 5);

    // Each `from` must occur exactly as the writer spells it. Otherwise `find` gives npos and
    // `replace` throws std::out_of_range instead of producing a bad case.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        std::string text;
        const char* reason;
    } bad[] = {
        {"", "empty"},
        {good + good, "more than one line"},
        {good.substr(0, good.size() / 2), "not JSON"},
        {"[1,2]", "not a JSON object"},
        {replaced("\"kind\":\"trim\"", "\"kind\":\"update\""), "\"kind\" is not \"trim\""},
        {replaced("\"schema\":1", "\"schema\":2"), "schema 2 is not known"},
        {replaced("\"result\":\"PASS\"", "\"result\":\"MAYBE\""), "neither PASS nor FAIL"},
        {replaced("\"start\":\"2026-12-17T05:50:01.000Z\"", "\"start\":\"yesterday\""), "\"start\""},
        {replaced("\"trim_after\":5", "\"trim_after\":\"5\""), "\"trim_after\""},
        {replaced("\"trim_after\":5", "\"trim_after\":null"), "a PASS without its trim"},
        {replaced("\"trim\":1,", "\"trim\":\"1\","), "a measurement"},
        {replaced("\"station\":\"RF-1\"", "\"station\":\"\""), "no station"},
        {replaced("\"limit_hz\":2000.0", "\"limit_hz\":0"), "\"limit_hz\""},
        {replaced("\"limit_hz\":2000.0", "\"limit_hz\":\"2000\""), "\"limit_hz\""},
    };
    // `record` and `why` are reused, so each case checks only that its own reason appears
    // somewhere in `why`.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(ReadTrimRecord(c.text, record, why));
        EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
    }
}

// Opening a FIFO for reading blocks until a writer comes. The ingest must return, refuse it, and
// count only it (1 file), leaving notes.txt uncounted.
TEST_F(TrimIngest, APipeNamedAsARecordIsRefusedWithoutWaitingOnIt)
{
    WriteFile(Path("records/notes.txt"), "not a record");
    const std::string name = records::RunRecordFileName(Context("RF-1", "bay1").envelope);
    ASSERT_EQ(0, ::mkfifo(Path("records/" + name).c_str(), 0644));
    ProgramRun run = Run({"ingest-trim", "--db", Db(), Path("records")});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("trim records: 1 files, 0 new, 0 known, 1 refused")) << run.out;
    EXPECT_NE(std::string::npos, run.err.find(name + ": ")) << run.err;
}

}  // namespace
}  // namespace linerecords::test
