/*
 * Tests the run records from the inside out: UTC and offset texts both ways, the envelope's fields
 * and refusals, round trips of the update, trim and golden records through one line of text, the
 * file names, and writing a file that never goes over another. Each round trip writes, parses,
 * reads and writes again, then compares the two texts, so writer and reader must agree on every
 * field. Refusal cases change one key of a copy of a valid record. On POSIX a last test kills
 * writer processes at random moments and checks that every file under a record's name is whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#endif

#include "golden_run_record.h"
#include "platform.h"
#include "trim_run_record.h"
#include "update_run_record.h"

namespace {

using Json = nlohmann::ordered_json;

// Fixed times make file names and texts repeatable, while BeginEnvelope still gives a fresh random
// run id; 480 minutes is an offset of +08:00.
records::RunEnvelope SomeEnvelope(const char* kind)
{
    records::RunEnvelope envelope = records::BeginEnvelope(kind, "LINE2-UPD1");
    envelope.start = {1797544523120, 480};  // 2026-12-17T21:55:23.120Z
    envelope.end = {1797544531004, 480};
    return envelope;
}

// The process id and eight hex digits of a new run id keep the folders of concurrent runs apart.
// It uses EXPECT rather than ASSERT because gtest's ASSERT only works in functions that return
// void.
std::string TempFolder(const std::string& name)
{
    const std::string folder = platform::TempDirectory() + platform::kPathSeparator + name + "-" +
                               std::to_string(platform::ProcessId()) + "-" + records::NewRunId().substr(0, 8);
    EXPECT_TRUE(platform::MakeDirectory(folder));
    return folder;
}

// Binary mode keeps line feeds as they were written; a file that cannot be opened reads as empty
// text.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(RunRecordTime, UtcTextAndBack)
{
    struct Case {
        int64_t unixMs;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1797544523120, "2026-12-17T21:55:23.120Z"},
        {951782400999, "2000-02-29T00:00:00.999Z"},  // a leap day of a century year
        {4102444799001, "2099-12-31T23:59:59.001Z"},
    };
    // Each case goes both ways, from milliseconds to text and from text back to the same count.
    // The cases cover the epoch, a leap day of a century year divisible by 400, and milliseconds
    // at both ends of their range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(records::UtcText(c.unixMs), c.text);
        int64_t back = -1;
        ASSERT_TRUE(records::ParseUtcText(c.text, back));
        EXPECT_EQ(back, c.unixMs);
    }
    // Refused forms, in order: no milliseconds, a space in place of T, 29 February of a non-leap
    // year, 31 April, hour 24, no Z, and a letter in the month.
    for (const char* bad :
         {"2026-12-17T21:55:23Z", "2026-12-17 21:55:23.120Z", "2026-02-29T00:00:00.000Z", "2026-04-31T00:00:00.000Z",
          "2026-12-17T24:00:00.000Z", "2026-12-17T21:55:23.120", "2026-1a-17T21:55:23.120Z"})
    {
        SCOPED_TRACE(bad);
        int64_t unixMs = 0;
        EXPECT_FALSE(records::ParseUtcText(bad, unixMs));
    }
}

TEST(RunRecordTime, OffsetTextAndBack)
{
    // Negative and half-hour offsets must come back unchanged; 840 minutes prints as +14:00.
    for (int minutes : {0, 480, -300, 330, -570, 840}) {
        SCOPED_TRACE(minutes);
        int back = 1;
        ASSERT_TRUE(records::ParseOffsetText(records::OffsetText(minutes), back));
        EXPECT_EQ(back, minutes);
    }
    EXPECT_EQ(records::OffsetText(480), "+08:00");
    EXPECT_EQ(records::OffsetText(-330), "-05:30");
    // Refused, in order: no sign, a one-digit hour, 60 minutes, 19 hours (beyond the 18-hour cap),
    // and no colon.
    for (const char* bad : {"08:00", "+8:00", "+08:60", "+19:00", "+0800"}) {
        SCOPED_TRACE(bad);
        int minutes = 0;
        EXPECT_FALSE(records::ParseOffsetText(bad, minutes));
    }
}

TEST(RunRecordEnvelope, NewEnvelopeCarriesARandomUuidTheStationAndTheBuild)
{
    std::set<std::string> ids;
    // All two hundred ids must differ. Position 14 holds the version digit 4, and position 19
    // holds the variant digit, whose top bits 10 allow only 8, 9, a or b.
    for (int i = 0; i < 200; ++i) {
        const records::RunEnvelope envelope = records::BeginEnvelope(records::kUpdateKind, "ST1");
        ASSERT_EQ(envelope.runId.size(), 36u);
        EXPECT_EQ(envelope.runId[14], '4');
        EXPECT_NE(std::string("89ab").find(envelope.runId[19]), std::string::npos) << envelope.runId;
        ids.insert(envelope.runId);
        EXPECT_EQ(envelope.station, "ST1");
        EXPECT_EQ(envelope.programVersion, records::ProgramVersion());
    }
    EXPECT_EQ(ids.size(), 200u);
    // rfind at position 0 is a starts-with test on the build version.
    EXPECT_EQ(std::string(records::ProgramVersion()).rfind("1.0.0", 0), 0u);
    // Without a name set, the station is the computer.
    const std::string host = platform::HostName();
    EXPECT_EQ(records::BeginEnvelope(records::kTrimKind, "").station, host.empty() ? "unnamed" : host);

    // Taken before BeginEnvelope, so the start cannot be earlier, and EndEnvelope must not put the
    // end before the start.
    const platform::UtcTime before = platform::UtcNow();
    records::RunEnvelope envelope = records::BeginEnvelope(records::kTrimKind, "ST1");
    records::EndEnvelope(envelope);
    EXPECT_GE(envelope.start.unixMs, before.unixMs);
    EXPECT_GE(envelope.end.unixMs, envelope.start.unixMs);
}

TEST(RunRecordEnvelope, ReaderRefusesWhatItDoesNotKnow)
{
    Json good = Json::object();
    // A valid envelope written to an empty object must read back with its times and offset, and
    // its text must begin with schema, kind and run_id in that order.
    records::WriteEnvelope(SomeEnvelope(records::kUpdateKind), good);
    records::RunEnvelope read;
    std::string why;
    ASSERT_TRUE(records::ReadEnvelope(good, read, why)) << why;
    EXPECT_EQ(read.start.unixMs, 1797544523120);
    EXPECT_EQ(read.end.unixMs, 1797544531004);
    EXPECT_EQ(read.start.utcOffsetMinutes, 480);
    EXPECT_EQ(good.dump().rfind(R"({"schema":1,"kind":"update","run_id":")" + read.runId + R"(","start":)", 0), 0u)
        << good.dump();

    // Each case spoils one key of a copy of the valid record and looks for part of the reason. The
    // cases are a wrong schema number or type, an upper-case id, a time without milliseconds, an
    // end one millisecond before the start, a short offset, an empty station and a null version.
    struct Case {
        const char* key;
        Json value;
        const char* why;
    } cases[] = {
        {"schema", 2, "schema 2 is not known"},
        {"schema", "1", "\"schema\" is not a whole number"},
        {"run_id", "0B6F2C6E-1F0E-4A53-9D2C-5B1E7F3A9C41", "\"run_id\" is not a UUID"},
        {"start", "2026-12-17T21:55:23Z", "\"start\" is not"},
        {"end", "2026-12-17T21:55:23.119Z", "\"end\" is before \"start\""},
        {"utc_offset", "+8", "\"utc_offset\" is not"},
        {"station", "", "no station"},
        {"program_version", nullptr, "\"program_version\" is not a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Json bad = good;
        bad[c.key] = c.value;
        EXPECT_FALSE(records::ReadEnvelope(bad, read, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // A missing key, and a value that is not an object, are refused as well.
    Json missing = good;
    missing.erase("kind");
    EXPECT_FALSE(records::ReadEnvelope(missing, read, why));
    EXPECT_FALSE(records::ReadEnvelope(Json::array(), read, why));
}

TEST(UpdateRunRecord, RoundTripsThroughItsText)
{
    records::UpdateRunRecord record;
    record.envelope = SomeEnvelope(records::kUpdateKind);
    record.transport = "SPITRANS=DBG SPIPORT=1";
    // An image size above 32 bits must survive the JSON round trip.
    record.image = records::ImageFacts{"firmware.xuv", 5000000000ull, std::string(64, 'a')};
    record.identityRead = records::IdentityFacts{"6B2D90000000", "26;-3", "5e884898"};
    record.identityWritten = records::IdentityFacts{"6B2D90123456", "26;-3", "5e884898"};
    record.steps = {{"open engine", 1797544523121, 12, true}, {"burn", 1797544523133, 7000, false}};
    record.failedStep = "burn";
    // Quotes, CR and LF in a message are escaped, so the text is still one line.
    record.message = "tool said \"no\"\r\nBurn firmware fail!Try again";
    record.legacyRecord = "BT_Update_Log/2026-12-18/6B2D901234562026-12-18-5-55-31.txt";

    const std::string text = records::RunRecordText(records::UpdateRunJson(record));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line, ended";
    Json json;
    std::string why;
    ASSERT_TRUE(records::ParseRunRecordText(text, json, why)) << why;
    records::UpdateRunRecord back;
    ASSERT_TRUE(records::ReadUpdateRun(json, back, why)) << why;
    // Writing the read record again must give the same text byte for byte, which holds only if
    // reader and writer agree on every field.
    EXPECT_EQ(records::RunRecordText(records::UpdateRunJson(back)), text);
    EXPECT_EQ(back.image->size, 5000000000ull);
    EXPECT_EQ(back.steps[1].durationMs, 7000);
    EXPECT_FALSE(back.passed);

    // A run that ended before it read anything.
    records::UpdateRunRecord early;
    // Image and identities left unset must read back as absent, not as empty values.
    early.envelope = record.envelope;
    early.steps = {{"open engine", 1797544523121, 3, false}};
    early.failedStep = "open engine";
    ASSERT_TRUE(records::ReadUpdateRun(records::UpdateRunJson(early), back, why)) << why;
    EXPECT_FALSE(back.image);
    EXPECT_FALSE(back.identityRead);

    Json wrongKind = records::UpdateRunJson(record);
    wrongKind["kind"] = "trim";
    EXPECT_FALSE(records::ReadUpdateRun(wrongKind, back, why));
    // A FAIL with an empty failed step is refused, with exactly this reason.
    Json noStep = records::UpdateRunJson(record);
    noStep["failed_step"] = "";
    EXPECT_FALSE(records::ReadUpdateRun(noStep, back, why));
    EXPECT_EQ(why, "a FAIL without its failed step");
}

TEST(UpdateRunRecord, LicenceKeyLeavesOnlyAShortFingerprint)
{
    const std::string key = "0123456789ABCDEF0123456789ABCDEF";
    const std::string fingerprint = records::LicenseFingerprint(key);
    // The fingerprint has eight characters that do not occur in the key, changes when the key
    // changes, and is empty for an empty key.
    EXPECT_EQ(fingerprint.size(), 8u);
    EXPECT_EQ(key.find(fingerprint), std::string::npos);
    EXPECT_NE(records::LicenseFingerprint(key + "0"), fingerprint);
    EXPECT_EQ(records::LicenseFingerprint(""), "");
}

TEST(RunRecordText, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    // The invalid bytes are each replaced, while the valid multibyte sequence after them passes
    // through unchanged.
    Json record = {{"message", "ok \xB8\xFC\xD0\xC2 \xE2\x82\xAC"}};
    EXPECT_EQ(records::RunRecordText(record),
              "{\"message\":\"ok \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xE2\x82\xAC\"}\n");
}

TEST(TrimRunRecord, RoundTripsAndRefusesAPassWithoutItsResidual)
{
    records::TrimRunRecord record;
    record.envelope = SomeEnvelope(records::kTrimKind);
    record.address = "A4E3171234AB";
    record.headset = "bay1";
    record.device = "usb:256";
    record.tester = "127.0.0.1";
    record.testerIdentity = "MAKER,MT8870A,6200000001,1.0";
    record.rfPort = 2;
    record.cableLossDb = 0.5;
    record.frequencyMhz = 2441.0;
    record.limitHz = 2000.0;
    record.trimMax = 63;
    record.trimBefore = 30;
    record.trimAfter = 33;
    record.store = "key 502";
    // Two measurements of different purposes; after the round trip the second keeps its negative
    // fractional offset.
    record.measurements = {{1797544523500, records::kPurposeSearch, 30, 7310.0},
                           {1797544524500, records::kPurposeVerify, 33, -412.5}};
    record.residualHz = -412.5;
    record.passed = true;

    const std::string text = records::RunRecordText(records::TrimRunJson(record));
    Json json;
    std::string why;
    ASSERT_TRUE(records::ParseRunRecordText(text, json, why)) << why;
    records::TrimRunRecord back;
    ASSERT_TRUE(records::ReadTrimRun(json, back, why)) << why;
    EXPECT_EQ(records::RunRecordText(records::TrimRunJson(back)), text);
    EXPECT_EQ(back.measurements[1].offsetHz, -412.5);

    // Each case breaks one key, and the reason must match exactly: a PASS with a null residual, a
    // fractional trim, a lower-case result, a measurement with missing keys, and the wrong kind.
    struct Case {
        const char* key;
        Json value;
        const char* why;
    } cases[] = {
        {"residual_hz", nullptr, "a PASS without its trim and residual"},
        {"trim_after", 3.5, "\"trim_after\" is neither a number nor null"},
        {"result", "pass", "\"result\" is neither PASS nor FAIL"},
        {"measurements", Json::array({Json{{"trim", 3}}}),
         "a measurement is not {\"time\", \"purpose\", \"trim\", \"offset_hz\"}"},
        {"kind", "update", "\"kind\" is not \"trim\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Json bad = json;
        bad[c.key] = c.value;
        EXPECT_FALSE(records::ReadTrimRun(bad, back, why));
        EXPECT_EQ(why, c.why);
    }
}

TEST(GoldenRunRecord, RoundTripsAndRefusesAPassWithoutItsOffset)
{
    records::GoldenRunRecord record;
    record.envelope = SomeEnvelope(records::kGoldenKind);
    record.address = "00025B0A1B2C";
    record.headset = "golden";
    record.device = "usb:257";
    record.tester = "192.168.0.10";
    record.rfPort = 2;
    record.referenceHz = 310.0;
    record.driftLimitHz = 200.0;
    record.offsetHz = 352.5;
    record.passed = true;

    const std::string text = records::RunRecordText(records::GoldenRunJson(record));
    // The envelope keys come first in this record kind too.
    EXPECT_EQ(text.rfind(R"({"schema":1,"kind":"golden","run_id":")", 0), 0u) << text;
    Json json;
    std::string why;
    ASSERT_TRUE(records::ParseRunRecordText(text, json, why)) << why;
    records::GoldenRunRecord back;
    ASSERT_TRUE(records::ReadGoldenRun(json, back, why)) << why;
    EXPECT_EQ(records::RunRecordText(records::GoldenRunJson(back)), text);
    ASSERT_TRUE(back.offsetHz.has_value());
    EXPECT_EQ(*back.offsetHz, 352.5);

    // An unmeasured unit fails with a null offset, and reads back so.
    Json unmeasured = json;
    unmeasured["offset_hz"] = nullptr;
    unmeasured["result"] = "FAIL";
    ASSERT_TRUE(records::ReadGoldenRun(unmeasured, back, why)) << why;
    EXPECT_FALSE(back.offsetHz.has_value());
    EXPECT_FALSE(back.passed);

    // A wrong schema is refused by the envelope reader, whose message the envelope test checks, so
    // that case gives a null reason and only the refusal is checked here.
    struct Case {
        const char* key;
        Json value;
        const char* why;
    } cases[] = {
        {"offset_hz", nullptr, "a PASS without its offset"},
        {"offset_hz", "352", "\"offset_hz\" is neither a number nor null"},
        {"rf_port", 2.5, "\"rf_port\" is not a whole number"},
        {"result", "pass", "\"result\" is neither PASS nor FAIL"},
        {"kind", "trim", "\"kind\" is not \"golden\""},
        {"schema", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Json bad = json;
        bad[c.key] = c.value;
        EXPECT_FALSE(records::ReadGoldenRun(bad, back, why));
        if (c.why) {
            EXPECT_EQ(why, c.why);
        }
    }
}

TEST(RunRecordFile, NamesSortByStartAndOnlyWholeRecordsBearThem)
{
    // late starts 1 ms after early but has an id that sorts first; its name still sorts after,
    // because the stamp comes before the id.
    records::RunEnvelope early = SomeEnvelope(records::kUpdateKind);
    records::RunEnvelope late = early;
    late.start.unixMs += 1;
    late.runId = "00000000-0000-4000-8000-000000000000";  // an id that sorts first
    const std::string earlyName = records::RunRecordFileName(early);
    EXPECT_EQ(earlyName, "update-20261217T215523.120Z-" + early.runId + ".json");
    EXPECT_LT(earlyName, records::RunRecordFileName(late));

    EXPECT_TRUE(records::IsRunRecordFileName(earlyName, records::kUpdateKind));
    // Refused names: a temporary suffix, a name one character short, another kind, a bad hour
    // digit, and an older-style record file name.
    for (const std::string& other : {earlyName + ".4711.tmp", earlyName.substr(1), "trim" + earlyName.substr(6),
                                     earlyName.substr(0, 16) + "6" + earlyName.substr(17),  // hour 26
                                     std::string("6B2D901234562026-12-18-5-55-31.txt")})
    {
        SCOPED_TRACE(other);
        EXPECT_FALSE(records::IsRunRecordFileName(other, records::kUpdateKind));
    }
}

TEST(RunRecordFile, WritesANewFileWholeAndNeverOverAnother)
{
    // The runs subfolder does not exist yet, so the first write must create it.
    const std::string folder = TempFolder("run-records") + platform::kPathSeparator + "runs";  // made by the writer
    const records::RunEnvelope envelope = SomeEnvelope(records::kUpdateKind);
    std::string path, error;
    ASSERT_TRUE(records::WriteRunRecord(folder, envelope, "{\"a\":1}\n", path, error)) << error;
    EXPECT_EQ(path, folder + platform::kPathSeparator + records::RunRecordFileName(envelope));
    EXPECT_EQ(ReadAll(path), "{\"a\":1}\n");

    // The same envelope gives the same name, so a second write is refused and the first file keeps
    // its content.
    std::string again;
    EXPECT_FALSE(records::WriteRunRecord(folder, envelope, "{\"b\":2}\n", again, error));
    EXPECT_NE(error.find("there already"), std::string::npos) << error;
    EXPECT_EQ(ReadAll(path), "{\"a\":1}\n");

    records::RunEnvelope other = envelope;
    other.runId = records::NewRunId();
    // A lambda with no captures converts to the plain function pointer that NewFileWriter is. This
    // one fails as a full disk would, and the writer's reason must reach `error` with no file left
    // under the record's name.
    const records::NewFileWriter full = [](const std::string&, const std::string&, std::string& why) {
        why = "write: No space left on device";
        return platform::NewName::kFailed;
    };
    EXPECT_FALSE(records::WriteRunRecord(folder, other, "{}\n", again, error, full));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_FALSE(platform::PathExists(folder + platform::kPathSeparator + records::RunRecordFileName(other)));
}

#ifndef _WIN32
// A station killed at any moment of writing its records leaves, in their folder, whole
// records that the reader takes and at most temporary files, never a part of a record
// under a record's name.
TEST(RunRecordFile, AKillWhileWritingLeavesWholeRecordsOrNone)
{
    const std::string folder = TempFolder("run-records-killed");
    const std::string output(256 * 1024, 'x');  // long enough that kills land inside a write
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 150000);
    // Thirty rounds, in each of which a forked child writes records in a loop until the parent
    // kills it at a random moment up to 150 ms in.
    for (int round = 0; round < 30; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Every pass makes a new envelope, so each record gets a new run id and name. _exit
            // skips the parent's exit handlers copied into the child, and status 2 marks a failed
            // write.
            for (;;) {
                records::RunEnvelope envelope = records::BeginEnvelope(records::kUpdateKind, "LINE2-UPD1");
                Json record = Json::object();
                records::WriteEnvelope(envelope, record);
                record["output"] = output;
                std::string path, error;
                if (!records::WriteRunRecord(folder, envelope, records::RunRecordText(record), path, error)) _exit(2);
            }
        }
        usleep(static_cast<useconds_t>(delayUs(random)));  // the moment of the kill
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that ended by itself rather than by the signal means a write failed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    }

    size_t whole = 0;
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        SCOPED_TRACE(name);
        // Temporary files may remain, but none may pass for a record name.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            EXPECT_FALSE(records::IsRunRecordFileName(name, records::kUpdateKind));
            continue;
        }
        // Every other file must be a complete record: a valid name, JSON that parses, an envelope
        // that yields this exact name, and the full output text.
        ASSERT_TRUE(records::IsRunRecordFileName(name, records::kUpdateKind));
        Json record;
        records::RunEnvelope envelope;
        std::string why;
        ASSERT_TRUE(records::ParseRunRecordText(ReadAll(folder + "/" + name), record, why)) << why;
        ASSERT_TRUE(records::ReadEnvelope(record, envelope, why)) << why;
        EXPECT_EQ(records::RunRecordFileName(envelope), name);
        EXPECT_EQ(record.value("output", std::string()), output);
        ++whole;
    }
    closedir(dir);
    // At least one write must have finished, or the test shows nothing about whole files.
    EXPECT_GT(whole, 0u) << "no writer finished a record before its kill";
}
#endif
