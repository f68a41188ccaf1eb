// What went into each headset, against the records the test wrote through the stations'
// own writers: every run of an address across update and trim stations, an update's run
// record and its BT_Update_Log record as one run, in time order; and the headsets given
// an image, by its digest or its name, as text, JSON and CSV.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <calibration_record.h>
#include <run_record.h>
#include <update_run_record.h>

#include "line_records_fixture.h"

namespace linerecords::test {
namespace {

const int64_t kMarch1 = 1772323200000;  // 2026-03-01 00:00 UTC

struct Image {
    const char* name;
    const char* sha256;
};
// Two builds under one file name: a lookup by name finds both, by digest one.
const Image kImages[] = {
    {"fw-1.xuv", "1111111111111111111111111111111111111111111111111111111111111111"},
    {"fw-1.xuv", "2222222222222222222222222222222222222222222222222222222222222222"},
    {"fw-2.xuv", "3333333333333333333333333333333333333333333333333333333333333333"},
};

// One run as the trace must show it.
struct Expected {
    std::string time, station, kind, result, trimRead, trimWritten, imageName, imageSha256, failedStep, reason, path;
    std::string address, runName;  // for the image lookup
    bool runRecord = false;
};

std::string LocalText(int64_t unixMs, int offsetMinutes)
{
    const time_t t = static_cast<time_t>(unixMs / 1000 + offsetMinutes * 60);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

class Trace : public LineRecordsFixture {
protected:
    // An update on `station` at `minute` after 2026-03-01 06:00 UTC, the station `offset`
    // minutes from UTC. `failedStep` empty: a PASS. A run that reached the burn also
    // leaves its BT_Update_Log record (8 s after its start), which its run record names;
    // `withRunRecord` false: the older record alone, as a station without run records.
    void Update(const std::string& station, int offset, int minute, const std::string& address, int image,
                const std::string& failedStep, bool withRunRecord = true)
    {
        // Minutes count from 06:00 UTC on the base day, so minute 6 starts at kMarch1 + 366 ×
        // 60000 ms; a trim and an update share this formula, which keeps their times comparable.
        const int64_t start = kMarch1 + (6 * 60 + minute) * 60000LL;
        records::UpdateRunRecord r;
        r.envelope = records::BeginEnvelope(records::kUpdateKind, "LINE-" + station);
        r.envelope.start = {start, offset};
        r.envelope.end = {start + 9000, offset};
        // The trim offset cycles through -3..3 with the minute, for example minute 6 gives "26;3"
        // and minute 3 gives "26;0", so neighbouring runs of a headset read different trims.
        const std::string trimRead = "26;" + std::to_string(minute % 7 - 3);
        // Only a PASS writes the trim back; a FAIL leaves this empty, and the trace must then show
        // trim_written as null.
        const std::string trimWritten = failedStep.empty() ? trimRead : "";
        r.identityRead = records::IdentityFacts{address, trimRead, "5e884898"};
        if (failedStep.empty()) r.identityWritten = records::IdentityFacts{address, trimWritten, "5e884898"};
        r.image = records::ImageFacts{kImages[image].name, 1048576, kImages[image].sha256};
        bool reachedBurn = false;
        // Steps are recorded in order up to and including the failing one. reachedBurn is set
        // before the break, so a failure at "burn" still counts as reaching it, while a failure at
        // "read trim" stops short and writes no BT_Update_Log record.
        for (const char* step : {"open engine", "read address", "read trim", "burn", "restore address"}) {
            if (std::string(step) == "burn") reachedBurn = true;
            const bool failed = step == failedStep;
            r.steps.push_back({step, start, 10, !failed});
            if (failed) break;
        }
        r.passed = failedStep.empty();
        r.failedStep = failedStep;
        // The CRLF inside the message checks that the text output splits a reason into lines of
        // its own.
        r.message = failedStep.empty() ? "" : failedStep + " fail\r\nsecond line of " + address;
        Expected e;
        e.station = station;
        e.kind = "update";
        e.result = r.passed ? "PASS" : "FAIL";
        e.address = address;
        if (reachedBurn) {
            // The older record carries local wall-clock fields rather than a UTC instant.
            // LocalText gives them 8 s after the start in the station's zone, and sscanf copies
            // them into the record's numeric fields.
            const std::string local = LocalText(start + 8000, offset);
            TestRecord legacy{address, trimRead, r.passed};
            std::sscanf(local.c_str(), "%d-%d-%d %d:%d:%d", &legacy.year, &legacy.month, &legacy.day, &legacy.hour,
                        &legacy.minute, &legacy.second);
            const std::string path = WriteRecord(station, legacy);
            // The run record names the BT_Update_Log record relative to the station folder, so the
            // station directory and its separator are cut off the written path.
            r.legacyRecord = path.substr(Path(station).size() + 1);
            e.path = r.legacyRecord.substr(std::string("BT_Update_Log/").size());
            // For a run with only the older record this stays the trace time. When a run record
            // exists, the time is overwritten with the run record's start, so a merged run is
            // shown at its start rather than 8 s later.
            e.time = local;
        }
        if (withRunRecord) {
            std::string path, error;
            ASSERT_TRUE(records::WriteRunRecord(Path(station + "/" + records::kUpdateRunFolder), r.envelope,
                                                records::RunRecordText(records::UpdateRunJson(r)), path, error))
                << error;
            e.runName = path.substr(path.rfind('/') + 1);
            // A FAIL before the burn has no BT_Update_Log record, so the trace's path must point
            // at the run record instead.
            if (e.path.empty()) e.path = std::string(records::kUpdateRunFolder) + "/" + e.runName;
            e.runRecord = true;
            e.time = LocalText(start, offset);
            e.trimRead = trimRead;
            e.trimWritten = trimWritten;
            e.imageName = kImages[image].name;
            e.imageSha256 = kImages[image].sha256;
            e.failedStep = failedStep;
            e.reason = r.message;
        } else {
            // Without a run record the trace only knows the older record's trim, reported as
            // "trim"; image, trims written and failed step stay empty.
            e.trimRead = trimRead;  // the older record's trim
        }
        // An update that left neither record gives the trace nothing to show, so it is not
        // expected.
        if (!e.time.empty()) m_expected.push_back(e);
        // Each update station seen here is ingested once by IngestAll.
        m_stations.insert(station);
    }

    // Every trim station writes into the single "trims" folder at offset 0, so its local time
    // equals UTC. A failing trim gets a fixed reason that the trace must repeat.
    void Trim(const std::string& station, int minute, const std::string& address, bool pass)
    {
        trimstation::CalibrationRecord record;
        record.address = address;
        record.pass = pass;
        record.reason = pass ? "" : "no trim within the limit";
        record.haveTrimBefore = record.haveTrimAfter = true;
        record.trimBefore = 30;
        record.trimAfter = 31 + minute % 3;
        record.verified = pass;
        record.residualHz = -200.0 + minute;
        trimstation::RecordContext context;
        context.envelope = records::BeginEnvelope(records::kTrimKind, station);
        const int64_t start = kMarch1 + (6 * 60 + minute) * 60000LL;
        // Start and end are the same instant; only the start feeds the expected time.
        context.envelope.start = context.envelope.end = {start, 0};
        std::string why, path;
        ASSERT_TRUE(trimstation::ParseHeadsetSpec("name=bay1,rf=1", 1, context.headset, why)) << why;
        ASSERT_TRUE(
            trimstation::WriteRecordFile(Path("trims"), trimstation::RecordLine(record, context), context, path, why))
            << why;
        Expected e;
        e.time = LocalText(start, 0);
        e.station = station;
        e.kind = "trim";
        e.result = pass ? "PASS" : "FAIL";
        e.reason = record.reason;
        e.address = address;
        m_expected.push_back(e);
    }

    // Ingestion must follow every Update and Trim call, since records written afterwards would not
    // reach the database: first each update station's folder, then the shared trims folder.
    void IngestAll()
    {
        for (const std::string& station : m_stations) {
            ProgramRun ingest = Run(Ingest(station, {station}));
            ASSERT_EQ(0, ingest.status) << ingest.err;
        }
        ProgramRun trims = Run({"ingest-trim", "--db", Db(), Path("trims")});
        ASSERT_EQ(0, trims.status) << trims.err;
    }

    // The checks use EXPECT rather than ASSERT so the helper can still return; on a failed run or
    // bad JSON the caller gets a null value and its own size checks fail.
    Json::Value ProgramJson(const std::vector<std::string>& arguments)
    {
        ProgramRun run = Run(arguments);
        EXPECT_EQ(0, run.status) << run.err;
        Json::Value value;
        std::istringstream in(run.out);
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors << run.out;
        return value;
    }

    std::vector<Expected> m_expected;
    std::set<std::string> m_stations;
};

// Headsets that went through two update stations (one of them an hour east of UTC) and
// a trim station: retests, a FAIL before the burn (a run record alone), a station without
// run records (its older records alone), two images under one name.
TEST_F(Trace, EveryRunOfAHeadsetAndTheHeadsetsOfAnImage)
{
    const char* headsets[] = {"6B2D90000A01", "6B2D90000A02", "A4E317000A03", "5D0C8B000A04"};
    int minute = 0;
    // Each headset gets a 9-minute slot per round: an optional trim at +3, an update at +6, and
    // for the last headset an update on C at +9. A trim runs when (h + round) % 3 == 0 and fails
    // only in round 1.
    for (int round = 0; round < 3; ++round) {
        for (int h = 0; h < 4; ++h) {
            const std::string address = headsets[h];
            minute += 3;
            if ((h + round) % 3 == 0) Trim("RF-1", minute, address, round != 1);
            minute += 3;
            // For example round 0, h 1 gives 1 % 4 == 1, a FAIL at burn; round 0, h 2 gives 2 % 4
            // == 2 and 2 % 5 == 2, a FAIL at read trim, which leaves a run record alone.
            const char* failed = (h + round) % 4 == 1 ? "burn" : (h + round) % 5 == 2 ? "read trim" : "";
            // Round 1 runs on B, 60 minutes east, and the others on A. The image index (h + round)
            // % 3 spreads the three images over the headsets.
            Update(round % 2 ? "B" : "A", round % 2 ? 60 : 0, minute, address, (h + round) % 3, failed);
            minute += 3;
            // C always passes and writes no run record, so the last headset has runs known only
            // from older records.
            if (h == 3) Update("C", 0, minute, address, 0, "", false);
        }
    }
    IngestAll();

    for (const char* address : headsets) {
        SCOPED_TRACE(address);
        std::vector<Expected> expected;
        for (const Expected& e : m_expected)
            if (e.address == address) expected.push_back(e);
        // The order is by local time text, which is zero-padded and fixed-width. Headset A01's
        // round-1 update on B starts at 06:42 UTC but shows as 07:42, after its round-2 update on
        // A at 07:18.
        std::sort(expected.begin(), expected.end(),
                  [](const Expected& a, const Expected& b) { return a.time < b.time; });
        std::string lower = address;
        // Querying in lower case checks that the address match ignores case while the reply keeps
        // the upper-case form.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const Json::Value trace = ProgramJson({"trace", "--db", Db(), "--json", lower});
        EXPECT_EQ(address, trace["address"].asString());
        ASSERT_EQ(expected.size(), trace["runs"].size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const Expected& e = expected[i];
            const Json::Value& run = trace["runs"][static_cast<int>(i)];
            SCOPED_TRACE(e.time + " " + e.station);
            EXPECT_EQ(e.time, run["time"].asString());
            EXPECT_EQ(e.station, run["station"].asString());
            EXPECT_EQ(e.kind, run["kind"].asString());
            EXPECT_EQ(e.result, run["result"].asString());
            EXPECT_EQ(e.reason, run["reason"].asString());
            // Trim runs share only the fields compared above.
            if (e.kind == "trim") continue;
            EXPECT_EQ(e.path, run["path"].asString());
            EXPECT_EQ(e.failedStep, run["failed_step"].asString());
            if (e.runRecord) {
                EXPECT_EQ(e.trimRead, run["trim_read"].asString());
                // trim_written must be JSON null exactly when nothing was written, not an empty
                // string.
                EXPECT_EQ(e.trimWritten.empty(), run["trim_written"].isNull());
                EXPECT_EQ(e.trimWritten, run["trim_written"].asString());
                EXPECT_EQ(e.imageName, run["image"]["name"].asString());
                EXPECT_EQ(e.imageSha256, run["image"]["sha256"].asString());
                EXPECT_EQ(std::string(records::kUpdateRunFolder) + "/" + e.runName, run["run_record"].asString());
            } else {
                EXPECT_EQ(e.trimRead, run["trim"].asString());
                EXPECT_TRUE(run["image"].isNull());
                EXPECT_TRUE(run["run_record"].isNull());
            }
        }
    }
    // The text: a run record's image, trims and failing step, its message's lines each
    // on a line of its own.
    ProgramRun text = Run({"trace", "--db", Db(), "6B2D90000A02"});
    ASSERT_EQ(0, text.status) << text.err;
    // A02 was given fw-1.xuv's first build in round 2 and failed at burn in round 0, so both lines
    // must appear in its text.
    EXPECT_NE(std::string::npos, text.out.find("  image fw-1.xuv " + std::string(kImages[0].sha256))) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("  failed at burn  ")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("\n      burn fail\n      second line of 6B2D90000A02\n")) << text.out;

    // The headsets of each image, by digest (either case) and by name.
    struct Lookup {
        std::string query;
        std::set<std::string> digests;
    };
    const Lookup lookups[] = {
        {kImages[0].sha256, {kImages[0].sha256}},
        {"3333333333333333333333333333333333333333333333333333333333333333", {kImages[2].sha256}},
        {"fw-1.xuv", {kImages[0].sha256, kImages[1].sha256}},
    };
    for (const Lookup& lookup : lookups) {
        SCOPED_TRACE(lookup.query);
        std::vector<const Expected*> expected;
        std::set<std::string> addresses;
        for (const Expected& e : m_expected)
            if (e.runRecord && lookup.digests.count(e.imageSha256)) expected.push_back(&e);
        // Ties on time are broken by station and then run record name, which must match the
        // program's order.
        std::sort(expected.begin(), expected.end(), [](const Expected* a, const Expected* b) {
            return std::tie(a->time, a->station, a->runName) < std::tie(b->time, b->station, b->runName);
        });
        for (const Expected* e : expected) addresses.insert(e->address);
        ASSERT_FALSE(expected.empty());
        const Json::Value runs = ProgramJson({"trace", "--db", Db(), "--json", "--image", lookup.query});
        EXPECT_EQ(static_cast<long long>(expected.size()), runs["run_count"].asInt64());
        EXPECT_EQ(static_cast<long long>(addresses.size()), runs["headset_count"].asInt64());
        ASSERT_EQ(expected.size(), runs["runs"].size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const Json::Value& run = runs["runs"][static_cast<int>(i)];
            EXPECT_EQ(expected[i]->address, run["address"].asString());
            EXPECT_EQ(expected[i]->station, run["station"].asString());
            EXPECT_EQ(expected[i]->time, run["time"].asString());
            EXPECT_EQ(expected[i]->result, run["result"].asString());
            EXPECT_EQ(expected[i]->imageSha256, run["image_sha256"].asString());
        }
        ProgramRun csv = Run({"trace", "--db", Db(), "--csv", "--image", lookup.query});
        ASSERT_EQ(0, csv.status) << csv.err;
        std::istringstream lines(csv.out);
        std::string line;
        std::getline(lines, line);
        // CSV rows end in CRLF; getline strips only the LF, so each expected line keeps its
        // trailing \r.
        EXPECT_EQ("address,station,time,result,failed_step,image_name,image_sha256,run_record\r", line);
        for (const Expected* e : expected) {
            ASSERT_TRUE(std::getline(lines, line));
            EXPECT_EQ(e->address + "," + e->station + "," + e->time + "," + e->result + "," + e->failedStep + "," +
                          e->imageName + "," + e->imageSha256 + "," + records::kUpdateRunFolder + "/" + e->runName +
                          "\r",
                      line);
        }
        EXPECT_FALSE(std::getline(lines, line)) << "nothing after the runs";
    }
    // A name no run was given is not an error: status 0 and a one-line message.
    ProgramRun none = Run({"trace", "--db", Db(), "--image", "fw-9.xuv"});
    ASSERT_EQ(0, none.status) << none.err;
    EXPECT_EQ("Image fw-9.xuv (by name): no run was given this image\n", none.out);
    ProgramRun unknown = Run({"trace", "--db", Db(), "6B2D90FFFFFF"});
    EXPECT_NE(std::string::npos, unknown.out.find(": 0 runs (the database holds no run of this address)"))
        << unknown.out;
    // A name is a bound value: quotes and SQL in it find nothing and change nothing.
    ProgramRun hostile = Run({"trace", "--db", Db(), "--image", "x' OR '1'='1"});
    EXPECT_EQ(0, hostile.status) << hostile.err;
    EXPECT_NE(std::string::npos, hostile.out.find("no run was given this image")) << hostile.out;
    // Status 2 covers each rejected argument set: an image and an address together, CSV for an
    // address trace, and neither an address nor an image.
    EXPECT_EQ(2, Run({"trace", "--db", Db(), "--image", "fw-1.xuv", "6B2D90000A01"}).status);
    EXPECT_EQ(2, Run({"trace", "--db", Db(), "--csv", "6B2D90000A01"}).status);
    EXPECT_EQ(2, Run({"trace", "--db", Db()}).status);
}

}  // namespace
}  // namespace linerecords::test
