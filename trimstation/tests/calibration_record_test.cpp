/*
 * Tests how a calibration result becomes text and files. RecordLine turns a record and its context
 * into one JSON line, which ReadBack parses with the records reader to check each field.
 * SummaryLine gives the one-line text or JSON summary, and WriteRecordFile stores one record per
 * file named from the envelope's start and run id. ParseHeadsetSpec is checked both for reading
 * headset descriptions and for refusing bad ones. Context and Passed build fixed inputs, so the
 * expected strings and numbers can be written out literally.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "calibration_record.h"
#include "headset_spec.h"
#include "platform.h"
#include "trim_run_record.h"

namespace trimstation {
namespace {

// The context has fixed start and end times, a headset on RF port 2, and four measurement times:
// one for each of the passed record's three search steps, and one for its verify.
RecordContext Context()
{
    RecordContext context;
    context.envelope = records::BeginEnvelope(records::kTrimKind, "RF-3");
    context.envelope.start = {1797487509000, 60};  // 2026-12-17T06:05:09.000Z
    context.envelope.end = {1797487512500, 60};
    std::string why;
    // The second argument is the position used for a default name, as the last HeadsetSpec test
    // shows; here the name is given explicitly.
    EXPECT_TRUE(ParseHeadsetSpec("name=bay2,device=usb:256,rf=2", 2, context.headset, why)) << why;
    context.tester = "192.168.0.10";
    context.testerIdentity = "MAKER,MT8870A,6200000001,2.1";
    context.cableLossDb = 1.5;
    context.frequencyMhz = 2441.0;
    context.search.range = {0, 63};
    context.measurementTimes = {1797487510000, 1797487510600, 1797487511200, 1797487512400};
    return context;
}

// A passing run: the trim goes from 30 to 33 in three search steps, each a trim with its measured
// offset, and verification leaves a residual of -41.96 Hz.
CalibrationRecord Passed()
{
    CalibrationRecord record;
    record.pass = true;
    record.address = "A4E3171234AB";
    record.haveTrimBefore = record.haveTrimAfter = true;
    record.trimBefore = 30;
    record.trimAfter = 33;
    record.steps = {{30, 7310.0}, {34, -940.25}, {33, 120.0}};
    record.verified = true;
    record.residualHz = -41.96;
    return record;
}

// Reads the line back with the records' own parser and reader, so each field is checked as a
// reader would see it rather than by matching text.
records::TrimRunRecord ReadBack(const std::string& line)
{
    nlohmann::ordered_json json;
    records::TrimRunRecord run;
    std::string why;
    EXPECT_TRUE(records::ParseRunRecordText(line, json, why)) << why;
    EXPECT_TRUE(records::ReadTrimRun(json, run, why)) << why << "\n" << line;
    return run;
}

TEST(RecordLine, HoldsTheEnvelopeEveryMeasurementWithItsTimeAndTheResult)
{
    CalibrationRecord passed = Passed();
    passed.store = "persistent store key 502";
    const RecordContext context = Context();
    const std::string line = RecordLine(passed, context);
    // The only newline being at size - 1 shows the record is exactly one line, ending in a
    // newline.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    const records::TrimRunRecord run = ReadBack(line);
    EXPECT_EQ(run.envelope.runId, context.envelope.runId);
    EXPECT_EQ(run.envelope.station, "RF-3");
    EXPECT_EQ(run.envelope.start.unixMs, 1797487509000);
    EXPECT_EQ(run.envelope.end.unixMs, 1797487512500);
    EXPECT_EQ(run.envelope.start.utcOffsetMinutes, 60);
    EXPECT_EQ(run.envelope.programVersion, records::ProgramVersion());
    EXPECT_EQ(run.address, "A4E3171234AB");
    EXPECT_EQ(run.headset, "bay2");
    EXPECT_EQ(run.device, "usb:256");
    EXPECT_EQ(run.tester, "192.168.0.10");
    EXPECT_EQ(run.testerIdentity, "MAKER,MT8870A,6200000001,2.1");
    EXPECT_EQ(run.rfPort, 2);
    EXPECT_EQ(run.cableLossDb, 1.5);
    EXPECT_EQ(run.frequencyMhz, 2441.0);
    EXPECT_EQ(run.limitHz, 2000.0);
    // 63 is the top of context.search.range.
    EXPECT_EQ(run.trimMax, 63);
    EXPECT_EQ(run.trimBefore, 30);
    EXPECT_EQ(run.trimAfter, 33);
    EXPECT_EQ(run.store, "persistent store key 502");
    // Times pair with measurements in order: the three search steps take the first three times,
    // and the verify takes the fourth, with the trim the search ended on and the residual as its
    // offset.
    struct Expected {
        int64_t time;
        const char* purpose;
        int trim;
        double offset;
    } expected[] = {{1797487510000, "search", 30, 7310.0},
                    {1797487510600, "search", 34, -940.25},
                    {1797487511200, "search", 33, 120.0},
                    {1797487512400, "verify", 33, -41.96}};
    ASSERT_EQ(run.measurements.size(), 4u);
    for (size_t i = 0; i < run.measurements.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.measurements[i].timeMs, expected[i].time);
        EXPECT_EQ(run.measurements[i].purpose, expected[i].purpose);
        EXPECT_EQ(run.measurements[i].trim, expected[i].trim);
        EXPECT_EQ(run.measurements[i].offsetHz, expected[i].offset);
    }
    EXPECT_EQ(run.residualHz, -41.96);
    EXPECT_TRUE(run.passed);
}

TEST(RecordLine, WritesUnknownsAsNullAndKeepsTextsAsTheyWere)
{
    // A default record has no trims, no steps and no residual; these must be written as JSON null,
    // not as zero.
    CalibrationRecord record;
    // Quotes, a backslash, a newline and a control byte must be escaped, so the record stays on
    // one line and reads back unchanged.
    record.reason = "tester said \"no\"\\\n\x01";
    RecordContext context = Context();
    context.envelope.station = "line \"A\"";
    // With no measurement times, the measurements array comes out empty.
    context.measurementTimes.clear();
    const std::string line = RecordLine(record, context);
    EXPECT_NE(line.find(
                  "\"trim_before\":null,\"trim_after\":null,\"store\":\"\",\"measurements\":[],\"residual_hz\":null"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const records::TrimRunRecord run = ReadBack(line);
    EXPECT_EQ(run.envelope.station, "line \"A\"");
    EXPECT_EQ(run.reason, "tester said \"no\"\\\n\x01");
    EXPECT_FALSE(run.passed);
}

TEST(SummaryLine, TellsTrimsResidualStepsAndReason)
{
    // The text form rounds the residual, so -41.96 shows as -42. The step count is steps.size(),
    // with the singular "step" for one.
    EXPECT_EQ(SummaryLine(Passed(), Context(), false),
              "bay2 A4E3171234AB PASS trim 30 -> 33, residual -42 Hz, 3 steps");
    CalibrationRecord atOnce = Passed();
    atOnce.trimAfter = 30;
    atOnce.steps.resize(1);
    EXPECT_EQ(SummaryLine(atOnce, Context(), false), "bay2 A4E3171234AB PASS trim 30 -> 30, residual -42 Hz, 1 step");
    CalibrationRecord failed;
    failed.address = "A4E3171234AB";
    failed.haveTrimBefore = failed.haveTrimAfter = true;
    failed.trimBefore = failed.trimAfter = 30;
    failed.reason = "the carrier did not start: EX_CSR_SetRadioTxstart failed";
    EXPECT_EQ(
        SummaryLine(failed, Context(), false),
        "bay2 A4E3171234AB FAIL trim 30 -> 30, 0 steps: the carrier did not start: EX_CSR_SetRadioTxstart failed");
    // The JSON form keeps the rounded residual as a number, -42.0, and always carries a reason,
    // even when it is empty.
    EXPECT_EQ(SummaryLine(Passed(), Context(), true),
              "{\"headset\":\"bay2\",\"address\":\"A4E3171234AB\",\"result\":\"PASS\",\"trim_before\":30,"
              "\"trim_after\":33,\"residual_hz\":-42.0,\"steps\":3,\"reason\":\"\"}");
    // A record that could not be written ends the summary.
    EXPECT_EQ(SummaryLine(Passed(), Context(), false, "disk full"),
              "bay2 A4E3171234AB PASS trim 30 -> 33, residual -42 Hz, 3 steps; record not written: disk full");
    // In JSON, the write error is an extra record_error field at the end.
    EXPECT_EQ(SummaryLine(Passed(), Context(), true, "disk full"),
              "{\"headset\":\"bay2\",\"address\":\"A4E3171234AB\",\"result\":\"PASS\",\"trim_before\":30,"
              "\"trim_after\":33,\"residual_hz\":-42.0,\"steps\":3,\"reason\":\"\",\"record_error\":\"disk full\"}");
}

// Each process gets its own temporary folder, so concurrent test runs do not collide. TearDown
// removes the written files first, because the folder can only be removed once it is empty.
class RecordFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = platform::TempDirectory() + "/trim-records-" + std::to_string(platform::ProcessId());
    }
    void TearDown() override
    {
        for (const std::string& path : m_written) std::remove(path.c_str());
        std::remove(m_folder.c_str());
    }

    std::string m_folder;
    std::vector<std::string> m_written;
};

TEST_F(RecordFile, IsOneRecordPerFileNamedByItsRunAndNeverReplacesAnother)
{
    RecordContext context = Context();
    for (int n = 0; n < 2; ++n) {
        // The second pass keeps the start time but takes a new run id, so its file name differs
        // from the first.
        if (n > 0) context.envelope.runId = records::NewRunId();
        std::string path, why;
        ASSERT_TRUE(WriteRecordFile(m_folder, RecordLine(Passed(), context), context, path, why)) << why;
        m_written.push_back(path);
        // The name is the kind prefix, the envelope's start in UTC ending in Z, then the run id;
        // the 60-minute offset does not shift it.
        EXPECT_EQ(path, m_folder + platform::kPathSeparator + "trim-20261217T060509.000Z-" + context.envelope.runId +
                            ".json");
        std::ifstream file(path);
        std::stringstream content;
        content << file.rdbuf();
        EXPECT_EQ(content.str(), RecordLine(Passed(), context));
    }
    std::string path, why;
    // The same context gives the same file name, so this write must fail rather than replace the
    // existing file.
    EXPECT_FALSE(WriteRecordFile(m_folder, "{}\n", context, path, why));
    EXPECT_NE(why.find("there already"), std::string::npos) << why;
}

TEST(HeadsetSpec, ReadsEveryFieldAndReadsBackItsOwnText)
{
    HeadsetSpec spec;
    std::string why;
    // An env value may itself contain '='; only the first '=' splits name from value, and "X="
    // gives an empty value.
    ASSERT_TRUE(
        ParseHeadsetSpec("name=left,device=usbspi:3,rf=4,tester=10.0.0.5,env=SIM_HEADSET_STATE=/a/b=c.txt,env=X=", 1,
                         spec, why))
        << why;
    EXPECT_EQ(spec.label, "left");
    EXPECT_EQ(spec.device.kind, DeviceKind::kUsbSpi);
    EXPECT_EQ(spec.device.port, 3);
    EXPECT_EQ(spec.rfPort, 4);
    EXPECT_EQ(spec.tester, "10.0.0.5");
    ASSERT_EQ(spec.environment.size(), 2u);
    EXPECT_EQ(spec.environment[0].second, "/a/b=c.txt");
    EXPECT_EQ(spec.environment[1].second, "");
    HeadsetSpec again;
    // The text form round-trips: parsing it again, even with a different index, gives the same
    // text, because the name is written out.
    ASSERT_TRUE(ParseHeadsetSpec(HeadsetSpecText(spec), 9, again, why)) << why;
    EXPECT_EQ(HeadsetSpecText(again), HeadsetSpecText(spec));

    // With only rf given, the label defaults to "bay" plus the index (3 gives bay3), and the
    // device to usb with transport 256.
    ASSERT_TRUE(ParseHeadsetSpec("rf=2", 3, spec, why)) << why;
    EXPECT_EQ(spec.label, "bay3");
    EXPECT_EQ(spec.device.kind, DeviceKind::kUsb);
    EXPECT_EQ(spec.device.transport, 256);
}

TEST(HeadsetSpec, RefusesWhatItCannotRead)
{
    // Bad RF ports, devices lacking or carrying too many fields, names with spaces or path parts,
    // env without a name or '=', unknown keys, keys without values and an empty tester.
    const char* bad[] = {"rf=5",          "rf=0",     "rf=x",      "device=usb",   "device=usbspi:9",
                         "device=serial", "name=a b", "name=../x", "env=NOVALUE",  "env==x",
                         "colour=red",    "rf",       "tester=",   "device=port:", "device=usb:1:2:3"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        HeadsetSpec spec;
        std::string why;
        EXPECT_FALSE(ParseHeadsetSpec(text, 1, spec, why));
        // Every refusal must come with a reason.
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
}  // namespace trimstation
