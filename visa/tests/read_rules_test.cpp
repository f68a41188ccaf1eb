// The read rules of an instrument session: message end, termination character, full
// count and time-out, as a table of replies and reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripted_instrument.h"
#include "sim_visa_control.h"
#include "visa.h"

namespace {

// The scripted instrument is registered under this name for each test.
const char* kResource = "GPIB0::7::INSTR";

struct ExpectedRead {
    ViUInt32 count;
    ViStatus status;
    std::string bytes;
};

struct ReadCase {
    const char* name;
    std::vector<std::string> messages;  // replies to the one write
    bool termCharEnabled;
    std::vector<ExpectedRead> reads;
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// The length argument keeps the NUL; the literal alone would stop at it and give "A".
std::string WithNul() { return std::string("A\0B\n", 4); }

// A read that fills its count before the message ends returns VI_SUCCESS_MAX_CNT. One that reaches
// the end exactly at the count returns VI_SUCCESS.
const ReadCase kReadCases[] = {
    {"WholeMessageEndsWithEnd", {"1\n"}, false, {{200000, VI_SUCCESS, "1\n"}}},
    {"LargerThanCountComesInPieces",
     {"ABCDEFGHIJ"},
     false,
     {{4, VI_SUCCESS_MAX_CNT, "ABCD"}, {4, VI_SUCCESS_MAX_CNT, "EFGH"}, {4, VI_SUCCESS, "IJ"}}},
    {"ExactlyCountIsEndNotMaxCount", {"ABCDEFGHIJ"}, false, {{10, VI_SUCCESS, "ABCDEFGHIJ"}}},
    {"OneByteReads", {"AB"}, false, {{1, VI_SUCCESS_MAX_CNT, "A"}, {1, VI_SUCCESS, "B"}}},
    {"TermCharEndsReadWhenEnabled",
     {"1,2\n3,4\n"},
     true,
     {{100, VI_SUCCESS_TERM_CHAR, "1,2\n"}, {100, VI_SUCCESS, "3,4\n"}}},
    {"TermCharIgnoredWhenDisabled", {"1,2\n3,4\n"}, false, {{100, VI_SUCCESS, "1,2\n3,4\n"}}},
    {"CountBeforeTermChar",
     {"ABCDEF\n"},
     true,
     {{3, VI_SUCCESS_MAX_CNT, "ABC"}, {3, VI_SUCCESS_MAX_CNT, "DEF"}, {3, VI_SUCCESS, "\n"}}},
    {"NulInsideIsData", {WithNul()}, false, {{100, VI_SUCCESS, WithNul()}}},
    {"ReadNeverSpansTwoMessages", {"1\n", "2\n"}, false, {{100, VI_SUCCESS, "1\n"}, {100, VI_SUCCESS, "2\n"}}},
    {"EmptyMessageEndsRead", {""}, false, {{100, VI_SUCCESS, ""}}},
    {"ZeroCountTakesNothing", {"1\n"}, false, {{0, VI_SUCCESS_MAX_CNT, ""}, {100, VI_SUCCESS, "1\n"}}},
    {"NothingPendingTimesOut", {}, false, {{100, VI_ERROR_TMO, ""}}},
    {"TimeOutAfterLastPiece", {"AB"}, false, {{100, VI_SUCCESS, "AB"}, {100, VI_ERROR_TMO, ""}}},
};

class ReadRules : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override
    {
        // Clears instruments left from earlier tests before registering this fixture's fresh one.
        simvisainstruments::UnregisterAllInstruments();
        simvisainstruments::RegisterInstrument(kResource, m_instrument);
        ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
        ASSERT_EQ(viOpen(m_rm, kResource, 0, 0, &m_vi), VI_SUCCESS);
    }
    void TearDown() override
    {
        // Closing the resource manager also closes m_vi, which was opened under it.
        viClose(m_rm);
        simvisainstruments::UnregisterAllInstruments();
    }

    std::shared_ptr<ScriptedInstrument> m_instrument = std::make_shared<ScriptedInstrument>();
    ViSession m_rm = 0;
    ViSession m_vi = 0;
};

TEST_P(ReadRules, DeliversRepliesByTheVisaRules)
{
    const ReadCase& c = GetParam();
    // One write, so the whole list of replies is queued for it.
    m_instrument->repliesPerWrite.push_back(c.messages);
    ASSERT_EQ(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, c.termCharEnabled ? VI_TRUE : VI_FALSE), VI_SUCCESS);
    ViUInt32 written = 0;
    ASSERT_EQ(viWrite(m_vi, reinterpret_cast<ViConstBuf>("Q?\n"), 3, &written), VI_SUCCESS);
    EXPECT_EQ(written, 3u);
    for (size_t i = 0; i < c.reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        const ExpectedRead& expected = c.reads[i];
        // One byte more than the count, filled with 0xEE, as a sentinel that reveals any write
        // past the count.
        std::vector<ViByte> buffer(expected.count + 1, 0xEE);
        // No case expects this value, so a read that leaves received unset fails; a time-out must
        // set it to 0.
        ViUInt32 received = 12345;
        EXPECT_EQ(viRead(m_vi, buffer.data(), expected.count, &received), expected.status);
        // ASSERT, so a wrong length stops the test before the byte comparison.
        ASSERT_EQ(received, expected.bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), received), expected.bytes);
        EXPECT_EQ(buffer[expected.count], 0xEE) << "wrote past the count";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadRules, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST_F(ReadRules, LateReplyArrivesAfterTimeOuts)
{
    // Four reads time out, and the late reply comes on the fifth.
    m_instrument->timeOutsBeforeLateReply = 4;
    m_instrument->lateReply = "late\n";
    ViByte buffer[16];
    ViUInt32 received = 0;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(viRead(m_vi, buffer, sizeof buffer, &received), VI_ERROR_TMO);
    EXPECT_EQ(viRead(m_vi, buffer, sizeof buffer, &received), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), "late\n");
    EXPECT_EQ(m_instrument->emptyReads, 5);
}

// 200005 bytes read with count 200000: the first read fills its count, and the second gets the
// last 5 with the end.
TEST_F(ReadRules, MessageLargerThanTwoHundredThousandBytesTakesTwoReads)
{
    std::string big(200005, 'x');
    m_instrument->repliesPerWrite.push_back({big});
    ASSERT_EQ(viWrite(m_vi, reinterpret_cast<ViConstBuf>("BIG?\n"), 5, nullptr), VI_SUCCESS);
    std::vector<ViByte> buffer(200001);
    ViUInt32 received = 0;
    EXPECT_EQ(viRead(m_vi, buffer.data(), 200000, &received), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(received, 200000u);
    EXPECT_EQ(viRead(m_vi, buffer.data(), 200000, &received), VI_SUCCESS);
    EXPECT_EQ(received, 5u);
}

TEST_F(ReadRules, NullBufferWithCountIsRefused)
{
    // Starts at 7 to show that the refused read resets it to 0.
    ViUInt32 received = 7;
    EXPECT_EQ(viRead(m_vi, nullptr, 10, &received), VI_ERROR_USER_BUF);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(viWrite(m_vi, nullptr, 10, &received), VI_ERROR_USER_BUF);
}

}  // namespace
