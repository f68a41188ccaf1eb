// The Windows build's VXI-11 client (our XDR client over Winsock, in visa64.dll) against
// the hostile server, which runs natively beside wine (run_hostile_wine.sh): the
// deadline, the oversize replies and the lost link. The case goes to the server through
// its control file (read again at every new connection), what the server saw comes back
// through its counts file.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "visa.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kInst0 = "TCPIP0::127.0.0.1::inst0::INSTR";
// As in the native table; the slack is larger, for wine's start-up of each socket.
constexpr ViUInt32 kTimeoutMs = 500;
// A read must end within kTimeoutMs + kMarginMs + kSlackMs, 4500 ms, and an open within
// kOpenBoundMs + kSlackMs, 8000 ms.
constexpr int kMarginMs = 1000;
constexpr int kOpenBoundMs = 5000;
constexpr int kSlackMs = 3000;
constexpr ViUInt32 kReadCount = 256;
// Both limits lie below big_reply's 60 MiB, so a client that buffered or drained that reply fails
// them.
constexpr size_t kMaxGrowthBytes = size_t(32) << 20;
constexpr uint64_t kMaxStreamedBytes = uint64_t(32) << 20;
// How long AllClosed waits for the server's open count to reach 0.
constexpr int kServerWindDownMs = 5000;

std::string FileNamed(const char* variable)
{
    // An unset variable gives an empty name, which SetUp refuses.
    const char* name = std::getenv(variable);
    return name ? name : "";
}

// Truncates the control file and writes one line. The server reads it only at its next accepted
// connection, so a case set here meets the next viOpen.
bool SetCase(const std::string& line)
{
    std::FILE* file = std::fopen(FileNamed("HOSTILE_CONTROL").c_str(), "wb");
    if (!file) return false;
    const std::string text = line + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// A missing or unreadable file gives an empty map, and operator[] on a missing key then yields 0.
std::map<std::string, uint64_t> Counts()
{
    std::map<std::string, uint64_t> counts;
    std::ifstream in(FileNamed("HOSTILE_COUNTS"));
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value) counts[key] = value;
    return counts;
}

bool AllClosed()
{
    // Polls every 20 ms; an absent open entry, as from a missing file, counts as not closed.
    for (int waited = 0; waited < kServerWindDownMs; waited += 20) {
        auto counts = Counts();
        if (counts.count("open") && counts["open"] == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The peak, not the current working set: its rise across a call bounds the most memory the call
// took.
size_t PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
}

int MsSince(Clock::time_point start)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

struct WineCase {
    const char* control;  // the server's case
    bool open;            // the open is what fails
    ViStatus expected;
    // After the error, a write and a read must both fail with VI_ERROR_IO without any call
    // reaching the server.
    bool linkLost;
};

// expected is not checked for the open cases, where viOpen need only fail.
const WineCase kCases[] = {
    {"create_link eight_zero_bytes", true, 0, false},
    {"create_link two_empty_records", true, 0, false},
    {"read drip", false, VI_ERROR_TMO, false},
    {"read endless_empty_fragments", false, VI_ERROR_TMO, false},
    {"read endless_fragments", false, VI_ERROR_IO, true},
    {"read huge_announced", false, VI_ERROR_IO, true},
    {"read big_reply", false, VI_ERROR_IO, true},
    {"read overlong_data", false, VI_ERROR_IO, true},
    {"read wrong_xid", false, VI_ERROR_IO, true},
    {"read garbage", false, VI_ERROR_IO, true},
    {"read drop", false, VI_ERROR_IO, true},
};

class WinsockHostile : public ::testing::TestWithParam<WineCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(FileNamed("HOSTILE_CONTROL").empty()) << "HOSTILE_CONTROL names no control file";
        ASSERT_FALSE(FileNamed("HOSTILE_COUNTS").empty()) << "HOSTILE_COUNTS names no counts file";
        ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    }
    void TearDown() override
    {
        viClose(m_rm);
        // Resets the server so that later connections, including the next test's open, are
        // answered correctly.
        SetCase("none none");
    }

    ViSession m_rm = VI_NULL;
};

TEST_P(WinsockHostile, CallEndsWithAnErrorInItsBoundAndALostLinkStaysUntouched)
{
    const WineCase& c = GetParam();
    ASSERT_TRUE(SetCase(c.control));
    // Taken before the open, so bytes streamed during it count too.
    const uint64_t streamedBefore = Counts()["streamed"];
    const size_t peakBefore = PeakWorkingSet();
    ViSession vi = VI_NULL;
    if (c.open) {
        auto start = Clock::now();
        EXPECT_LT(viOpen(m_rm, kInst0, 0, 0, &vi), VI_SUCCESS);
        EXPECT_LT(MsSince(start), kOpenBoundMs + kSlackMs);
        EXPECT_TRUE(AllClosed()) << "a failed open left a connection open";
        return;
    }
    ASSERT_EQ(viOpen(m_rm, kInst0, 0, 0, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kTimeoutMs), VI_SUCCESS);
    const ViConstBuf query = reinterpret_cast<ViConstBuf>("*OPC?\n");
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(vi, query, 6, &count), VI_SUCCESS);
    ViByte buffer[kReadCount];
    auto start = Clock::now();
    EXPECT_EQ(viRead(vi, buffer, kReadCount, &count), c.expected);
    EXPECT_LT(MsSince(start), static_cast<int>(kTimeoutMs) + kMarginMs + kSlackMs);
    EXPECT_LT(PeakWorkingSet() - peakBefore, kMaxGrowthBytes);
    EXPECT_LT(Counts()["streamed"] - streamedBefore, kMaxStreamedBytes);
    if (!c.linkLost) {
        viClose(vi);
        return;
    }
    // A lost link must refuse both calls without sending: the calls count stays the same, and
    // viClose must release the connection.
    const uint64_t callsBefore = Counts()["calls"];
    EXPECT_EQ(viWrite(vi, query, 6, &count), VI_ERROR_IO);
    EXPECT_EQ(viRead(vi, buffer, kReadCount, &count), VI_ERROR_IO);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_TRUE(AllClosed()) << "the client kept the connection of a lost link";
    EXPECT_EQ(Counts()["calls"], callsBefore) << "a call went out on a lost link";
}

INSTANTIATE_TEST_SUITE_P(Cases, WinsockHostile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WineCase>& info) {
                             // "read big_reply" becomes read_big_reply, since test names take no
                             // spaces.
                             std::string name = info.param.control;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

}  // namespace
