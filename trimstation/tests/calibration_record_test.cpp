#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "calibration_record.h"
#include "headset_spec.h"
#include "platform.h"

namespace trimstation {
namespace {

RecordContext Context()
{
    RecordContext context;
    context.station = "RF-3";
    std::string why;
    EXPECT_TRUE(ParseHeadsetSpec("name=bay2,device=usb:256,rf=2", 2, context.headset, why)) << why;
    context.tester = "192.168.0.10";
    context.search.range = {0, 63};
    context.time = {2026, 12, 17, 6, 5, 9};
    return context;
}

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

TEST(RecordLine, HoldsEveryStepAndTheResultInOneLine)
{
    EXPECT_EQ(RecordLine(Passed(), Context()),
              "{\"kind\":\"trim\",\"address\":\"A4E3171234AB\",\"station\":\"RF-3\",\"headset\":\"bay2\","
              "\"device\":\"usb:256\",\"tester\":\"192.168.0.10\",\"rf_port\":2,\"time\":\"2026-12-17T06:05:09\","
              "\"limit_hz\":2000.0,\"trim_min\":0,\"trim_max\":63,\"trim_before\":30,\"trim_after\":33,"
              "\"steps\":[{\"trim\":30,\"offset_hz\":7310.0},{\"trim\":34,\"offset_hz\":-940.2},"
              "{\"trim\":33,\"offset_hz\":120.0}],\"residual_hz\":-42.0,\"result\":\"PASS\",\"reason\":\"\"}");
}

TEST(RecordLine, WritesUnknownsAsNullAndEscapesTexts)
{
    CalibrationRecord record;
    record.reason = "tester said \"no\"\\\n\x01";
    RecordContext context = Context();
    context.station = "line \"A\"";
    const std::string line = RecordLine(record, context);
    EXPECT_NE(line.find("\"trim_before\":null,\"trim_after\":null,\"steps\":[],\"residual_hz\":null"), std::string::npos);
    EXPECT_NE(line.find("\"station\":\"line \\\"A\\\"\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"reason\":\"tester said \\\"no\\\"\\\\\\n\\u0001\""), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(SummaryLine, TellsTrimsResidualStepsAndReason)
{
    EXPECT_EQ(SummaryLine(Passed(), Context(), false), "bay2 A4E3171234AB PASS trim 30 -> 33, residual -42 Hz, 3 steps");
    CalibrationRecord atOnce = Passed();
    atOnce.trimAfter = 30;
    atOnce.steps.resize(1);
    EXPECT_EQ(SummaryLine(atOnce, Context(), false), "bay2 A4E3171234AB PASS trim 30 -> 30, residual -42 Hz, 1 step");
    CalibrationRecord failed;
    failed.address = "A4E3171234AB";
    failed.haveTrimBefore = failed.haveTrimAfter = true;
    failed.trimBefore = failed.trimAfter = 30;
    failed.reason = "the carrier did not start: EX_CSR_SetRadioTxstart failed";
    EXPECT_EQ(SummaryLine(failed, Context(), false),
              "bay2 A4E3171234AB FAIL trim 30 -> 30, 0 steps: the carrier did not start: EX_CSR_SetRadioTxstart failed");
    EXPECT_EQ(SummaryLine(Passed(), Context(), true),
              "{\"headset\":\"bay2\",\"address\":\"A4E3171234AB\",\"result\":\"PASS\",\"trim_before\":30,"
              "\"trim_after\":33,\"residual_hz\":-42.0,\"steps\":3,\"reason\":\"\"}");
}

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

TEST_F(RecordFile, IsOneLinePerFileAndNeverReplacesAnother)
{
    const RecordContext context = Context();
    for (int n = 0; n < 2; ++n) {
        std::string path, why;
        ASSERT_TRUE(WriteRecordFile(m_folder, RecordLine(Passed(), context), Passed(), context, path, why)) << why;
        m_written.push_back(path);
    }
    ASSERT_NE(m_written[0], m_written[1]);
    EXPECT_NE(m_written[0].find("trim-20261217-060509-A4E3171234AB-bay2-"), std::string::npos) << m_written[0];
    for (const std::string& path : m_written) {
        std::ifstream file(path);
        std::stringstream content;
        content << file.rdbuf();
        EXPECT_EQ(content.str(), RecordLine(Passed(), context) + "\n");
    }
}

TEST_F(RecordFile, NamesAnAddressThatIsNotOneAsUnknown)
{
    CalibrationRecord record = Passed();
    record.address = "../../etc/x";
    std::string path, why;
    ASSERT_TRUE(WriteRecordFile(m_folder, RecordLine(record, Context()), record, Context(), path, why)) << why;
    m_written.push_back(path);
    EXPECT_EQ(path.find(".."), std::string::npos);
    EXPECT_NE(path.find("-unknown-bay2-"), std::string::npos) << path;
}

TEST(HeadsetSpec, ReadsEveryFieldAndReadsBackItsOwnText)
{
    HeadsetSpec spec;
    std::string why;
    ASSERT_TRUE(ParseHeadsetSpec("name=left,device=usbspi:3,rf=4,tester=10.0.0.5,env=SIM_HEADSET_STATE=/a/b=c.txt,env=X=",
                                 1, spec, why))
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
    ASSERT_TRUE(ParseHeadsetSpec(HeadsetSpecText(spec), 9, again, why)) << why;
    EXPECT_EQ(HeadsetSpecText(again), HeadsetSpecText(spec));

    ASSERT_TRUE(ParseHeadsetSpec("rf=2", 3, spec, why)) << why;
    EXPECT_EQ(spec.label, "bay3");
    EXPECT_EQ(spec.device.kind, DeviceKind::kUsb);
    EXPECT_EQ(spec.device.transport, 256);
}

TEST(HeadsetSpec, RefusesWhatItCannotRead)
{
    const char* bad[] = {"rf=5",          "rf=0",           "rf=x",        "device=usb",     "device=usbspi:9",
                         "device=serial", "name=a b",       "name=../x",   "env=NOVALUE",    "env==x",
                         "colour=red",    "rf",             "tester=",     "device=port:",   "device=usb:1:2:3"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        HeadsetSpec spec;
        std::string why;
        EXPECT_FALSE(ParseHeadsetSpec(text, 1, spec, why));
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
}  // namespace trimstation
