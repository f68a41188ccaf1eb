// The VISA library's two VXI-11 clients against a peer that answers wrongly, one way at
// a time (hostile_server.h), inside this process's own network namespace: each call
// ends with a VISA error within its bound, the client never takes in the size a reply
// announces, and a link given up is never touched again.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <tuple>

#include "hostile_server.h"
#include "visa.h"

namespace {

using hostile::Mangle;
using hostile::Target;
using Clock = std::chrono::steady_clock;

const char* const kInst0 = "TCPIP0::127.0.0.1::inst0::INSTR";
// The session's time-out in every case; the library's margin over it and its open and
// close bounds are those of the VISA library's LAN backend. The slack covers a loaded
// machine (the whole suite runs side by side): a client that keeps waiting on these
// peers overruns its bound by ten seconds and more, or never returns.
constexpr ViUInt32 kTimeoutMs = 500;
constexpr int kMarginMs = 1000;
constexpr int kOpenBoundMs = 5000;
constexpr int kCloseBoundMs = 1000;
constexpr int kSlackMs = 3000;
// How long the server may take to notice a closed connection: a dripping reply finds
// out at its next byte or the one after.
constexpr int kServerWindDownMs = 5000;
constexpr ViUInt32 kReadCount = 256;
// What a client may take in while it refuses a reply of 60 MiB or more: a generous bound
// on its growth and on what the server's socket could hand over before the client closed.
constexpr long kMaxGrowthKiB = 32 * 1024;
constexpr uint64_t kMaxStreamedBytes = 32u << 20;

struct HostileCase {
    const char* name;
    Target target;
    Mangle mangle;
    ViStatus expected;  // of the call the reply belongs to; 0: any error (viOpen)
    bool linkLost;      // the client must give the link up
};

// viClose has no error to give: the session is gone whatever the instrument said.
const HostileCase kCases[] = {
    {"GetportDrip", Target::kGetPort, Mangle::kDrip, 0, false},
    {"GetportWrongXid", Target::kGetPort, Mangle::kWrongXid, 0, false},
    {"CreateLinkDrip", Target::kCreateLink, Mangle::kDrip, 0, false},
    {"CreateLinkEndlessEmptyFragments", Target::kCreateLink, Mangle::kEndlessEmptyFragments, 0, false},
    {"CreateLinkEightZeroBytes", Target::kCreateLink, Mangle::kEightZeroBytes, 0, false},
    {"CreateLinkTwoEmptyRecords", Target::kCreateLink, Mangle::kTwoEmptyRecords, 0, false},
    {"CreateLinkTruncated", Target::kCreateLink, Mangle::kTruncated, 0, false},
    {"WriteDrip", Target::kWrite, Mangle::kDrip, VI_ERROR_TMO, false},
    {"WriteEndlessEmptyFragments", Target::kWrite, Mangle::kEndlessEmptyFragments, VI_ERROR_TMO, false},
    {"WriteEndlessFragments", Target::kWrite, Mangle::kEndlessFragments, VI_ERROR_IO, true},
    {"WriteDenied", Target::kWrite, Mangle::kDenied, VI_ERROR_IO, true},
    {"WriteDrop", Target::kWrite, Mangle::kDrop, VI_ERROR_IO, true},
    {"ReadDrip", Target::kRead, Mangle::kDrip, VI_ERROR_TMO, false},
    {"ReadEndlessEmptyFragments", Target::kRead, Mangle::kEndlessEmptyFragments, VI_ERROR_TMO, false},
    {"ReadEndlessFragments", Target::kRead, Mangle::kEndlessFragments, VI_ERROR_IO, true},
    {"ReadHugeAnnounced", Target::kRead, Mangle::kHugeAnnounced, VI_ERROR_IO, true},
    {"ReadBigReply", Target::kRead, Mangle::kBigReply, VI_ERROR_IO, true},
    {"ReadOverlongData", Target::kRead, Mangle::kOverlongData, VI_ERROR_IO, true},
    {"ReadTwoEmptyRecords", Target::kRead, Mangle::kTwoEmptyRecords, VI_ERROR_IO, true},
    {"ReadWrongXid", Target::kRead, Mangle::kWrongXid, VI_ERROR_IO, true},
    {"ReadNotAReply", Target::kRead, Mangle::kNotAReply, VI_ERROR_IO, true},
    {"ReadProcUnavailable", Target::kRead, Mangle::kProcUnavailable, VI_ERROR_IO, true},
    {"ReadUnknownReplyStat", Target::kRead, Mangle::kUnknownReplyStat, VI_ERROR_IO, true},
    {"ReadUnknownAcceptStat", Target::kRead, Mangle::kUnknownAcceptStat, VI_ERROR_IO, true},
    {"ReadGarbage", Target::kRead, Mangle::kGarbage, VI_ERROR_IO, true},
    {"ReadTruncated", Target::kRead, Mangle::kTruncated, VI_ERROR_IO, true},
    {"ReadTrailing", Target::kRead, Mangle::kTrailing, VI_ERROR_IO, true},
    {"ReadDrop", Target::kRead, Mangle::kDrop, VI_ERROR_IO, true},
    {"ClearWrongXid", Target::kClear, Mangle::kWrongXid, VI_ERROR_IO, true},
    {"CloseDrip", Target::kDestroyLink, Mangle::kDrip, VI_SUCCESS, false},
    {"CloseEndlessEmptyFragments", Target::kDestroyLink, Mangle::kEndlessEmptyFragments, VI_SUCCESS, false},
};

long MaxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int MsSince(Clock::time_point start)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class HostilePeer : public ::testing::TestWithParam<std::tuple<const char*, HostileCase>> {
protected:
    void SetUp() override
    {
        setenv("VISA_VXI11_CLIENT", std::get<0>(GetParam()), 1);
        ASSERT_TRUE(m_server.Listening()) << m_server.Failure();
        ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    }
    void TearDown() override { viClose(m_rm); }

    hostile::Server m_server;
    ViSession m_rm = VI_NULL;
};

TEST_P(HostilePeer, CallEndsWithAnErrorInItsBoundAndALostLinkStaysUntouched)
{
    const HostileCase& c = std::get<1>(GetParam());
    m_server.SetCase({c.target, c.mangle});
    const long rssBefore = MaxRssKiB();

    if (c.target == Target::kGetPort || c.target == Target::kCreateLink) {
        ViSession vi = VI_NULL;
        auto start = Clock::now();
        EXPECT_LT(viOpen(m_rm, kInst0, 0, 0, &vi), VI_SUCCESS);
        EXPECT_LT(MsSince(start), kOpenBoundMs + kSlackMs);
        EXPECT_EQ(vi, VI_NULL);
        EXPECT_TRUE(m_server.AllClosed(kServerWindDownMs)) << "a failed open left a connection open";
        return;
    }

    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(m_rm, kInst0, 0, 0, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kTimeoutMs), VI_SUCCESS);
    ViByte buffer[kReadCount];
    ViUInt32 count = 0;
    const ViConstBuf query = reinterpret_cast<ViConstBuf>("*OPC?\n");
    if (c.target == Target::kRead) {
        ASSERT_EQ(viWrite(vi, query, 6, &count), VI_SUCCESS);
    }

    auto start = Clock::now();
    ViStatus status = VI_SUCCESS;
    int bound = static_cast<int>(kTimeoutMs) + kMarginMs;
    switch (c.target) {
    case Target::kWrite: status = viWrite(vi, query, 6, &count); break;
    case Target::kRead: status = viRead(vi, buffer, kReadCount, &count); break;
    case Target::kClear: status = viClear(vi); break;
    default:
        status = viClose(vi);
        vi = VI_NULL;
        bound = kCloseBoundMs;
        break;
    }
    EXPECT_EQ(status, c.expected);
    EXPECT_LT(MsSince(start), bound + kSlackMs);
    // Refused on the record's header: neither taken in nor, beyond the socket's buffers,
    // even let the server send.
    EXPECT_LT(MaxRssKiB() - rssBefore, kMaxGrowthKiB);
    EXPECT_LT(m_server.Snapshot().streamed, kMaxStreamedBytes);
    if (!c.linkLost) {
        if (vi != VI_NULL) viClose(vi);
        return;
    }

    // The link is given up: its connection closed, and later calls fail at once.
    const hostile::Counts before = m_server.Snapshot();
    EXPECT_EQ(viWrite(vi, query, 6, &count), VI_ERROR_IO);
    EXPECT_EQ(viRead(vi, buffer, kReadCount, &count), VI_ERROR_IO);
    EXPECT_EQ(viClear(vi), VI_ERROR_IO);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_TRUE(m_server.AllClosed(kServerWindDownMs)) << "the client kept the connection of a lost link";
    const hostile::Counts after = m_server.Snapshot();
    EXPECT_EQ(after.calls, before.calls) << "a call went out on a lost link";
    EXPECT_EQ(after.connections, before.connections);
}

// The same server answering rightly serves both clients whole: the cases above fail
// for what they mangle, not for what the server gets wrong.
class WellBehavedPeer : public ::testing::TestWithParam<const char*> {};

TEST_P(WellBehavedPeer, AnswersEveryCall)
{
    setenv("VISA_VXI11_CLIENT", GetParam(), 1);
    hostile::Server server;
    ASSERT_TRUE(server.Listening()) << server.Failure();
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm, kInst0, 0, 0, &vi), VI_SUCCESS);
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*OPC?\n"), 6, &count), VI_SUCCESS);
    EXPECT_EQ(count, 6u);
    ViByte buffer[kReadCount];
    ASSERT_EQ(viRead(vi, buffer, kReadCount, &count), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "1\n");
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(server.Snapshot().calls, 6u);  // getport, create_link, write, read, clear, destroy_link
    EXPECT_TRUE(server.AllClosed(kSlackMs));
    viClose(rm);
}

INSTANTIATE_TEST_SUITE_P(Clients, WellBehavedPeer, ::testing::Values("tirpc", "own"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

std::string Name(const ::testing::TestParamInfo<std::tuple<const char*, HostileCase>>& info)
{
    return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePeer,
                         ::testing::Combine(::testing::Values("tirpc", "own"), ::testing::ValuesIn(kCases)), Name);

}  // namespace
