// Soak of Heron against the simulated MT8870A: many exports in a row on one shared
// connection, with random link faults (a dropped read, a reply that never comes, a
// refused lock). When a fault has closed the link the station connects again, as a
// station program does. The VISA stand-in's open sessions must come back to zero at
// every disconnect, and memory must stay flat.
//
//   heron_soak [EXPORTS] [SEED]        (10 000 exports by default)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Heron.h"
#include "sim_tester.h"
#include "sim_visa_control.h"
#include "heron_wait.h"

namespace {

constexpr int kDefaultExports = 10000;
constexpr int kMemoryCheckpoint = 1000;
constexpr int kFaultOneExportIn = 20;
constexpr long kFlatMemorySlackKb = 4096;
const char kAddress[] = "127.0.0.1";
const char kResource[] = "TCPIP0::127.0.0.1::inst0::INSTR";

enum class LinkFault { kNone, kDroppedRead, kTimeOut, kRefusedLock };

// The tester's first LAN instance behind a link that can fail: the fault armed for the
// next export strikes at its first query.
class FaultyLink : public siminstrument::Instrument {
public:
    explicit FaultyLink(std::shared_ptr<siminstrument::Instrument> tester) : m_tester(std::move(tester)) {}

    void Arm(LinkFault fault) { m_armed = fault; }
    void Disarm() { m_armed = LinkFault::kNone; }

    siminstrument::IoResult OnWrite(const std::string& message, std::vector<std::string>& replies) override
    {
        const bool query = message.find('?') != std::string::npos;
        if (m_armed == LinkFault::kRefusedLock && message.compare(0, 15, "SYST:USER:LOCK?") == 0) {
            std::vector<std::string> ignored;
            m_tester->OnWrite(message, ignored);
            replies.push_back("0\n");
            return siminstrument::IoResult::kDone;
        }
        siminstrument::IoResult result = m_tester->OnWrite(message, replies);
        if (query && (m_armed == LinkFault::kDroppedRead || m_armed == LinkFault::kTimeOut)) {
            replies.clear();  // the reply is lost on the way
            m_failNextRead = m_armed;
            m_armed = LinkFault::kNone;
        }
        return result;
    }

    siminstrument::IoResult OnReadWithNothingPending(std::string&) override
    {
        if (m_failNextRead == LinkFault::kDroppedRead) {
            m_failNextRead = LinkFault::kNone;
            return siminstrument::IoResult::kConnectionLost;
        }
        return siminstrument::IoResult::kTimedOut;  // a time-out lasts: every retry times out too
    }

    void Reset() { m_failNextRead = LinkFault::kNone; }

private:
    std::shared_ptr<siminstrument::Instrument> m_tester;
    LinkFault m_armed = LinkFault::kNone;
    LinkFault m_failNextRead = LinkFault::kNone;
};

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void NoSleep(unsigned) {}

constexpr double kBtChannelMHz = 2402;
constexpr double kWlanChannelMHz = 2412;

// One export of the five kinds, chosen by `kind`; 0 for success. The simulated device
// transmits on the channel the export measures, as the station's device would.
int RunExport(simtester::Mt8870aModel& tester, MT8870A_HANDLE handle, unsigned kind)
{
    CString failure;
    simtester::TesterSettings settings = tester.Settings();
    settings.signal.carrierMHz = kind % 5 == 2 ? kWlanChannelMHz : kBtChannelMHz;
    tester.SetSettings(settings);
    switch (kind % 5) {
    case 0: {
        double r[3];
        return MT8870A_BT_fnTxMeasurePower(handle, 0, 0, kBtChannelMHz, 0, 2, 0, 339, 2, "001122334455", 0.5f, &r[0],
                                           &r[1], &r[2], &failure);
    }
    case 1: {
        float offset = 0;
        return MT8870A_BT_fnMeasureOffset(handle, 0, 0, kBtChannelMHz, 0, 2, 0, 339, 2, "001122334455", 0, -10, 2441,
                                          &offset, &failure);
    }
    case 2: {
        double power, evmB, evmA, spectrum;
        // 802.11n, the packets the simulated device sends.
        return MT8870A_WLAN_fnTxMeasureAll(handle, 2, kWlanChannelMHz, 0.5, true, true, false, true, &power, &evmB,
                                           &evmA, &spectrum, &failure, false, false);
    }
    case 3: return MT8870A_BT_fnRxMeasure(handle, 0, 2402, 0.5, "BT_DH1_PRBS9", 10, -70, &failure);
    default: return MT8870A_WLAN_fnRxMeasure(handle, 0, 2412, 0.5, "WLAN_OFDM_54M", 10, -65, &failure);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int exports = argc > 1 ? std::atoi(argv[1]) : kDefaultExports;
    std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 13u);
    heron::SetSleepForTesting(&NoSleep);

    auto tester = std::make_shared<simtester::Mt8870aModel>();
    auto link = std::make_shared<FaultyLink>(tester->Instance(0));
    simvisainstruments::RegisterInstrument(kResource, link);

    int problems = 0, failedExports = 0, faults = 0, connects = 0;
    int faultCounts[4] = {};
    long peakAtCheckpoint = 0;
    auto problem = [&](int n, const std::string& what) {
        ++problems;
        std::fprintf(stderr, "export %d: %s\n", n, what.c_str());
    };
    auto connect = [&](MT8870A_HANDLE& handle, int n) {
        handle = nullptr;
        ++connects;
        if (MT8870A_fnConnet(kAddress, 1, true, &handle) != 0) problem(n, "connect failed");
    };
    auto disconnect = [&](MT8870A_HANDLE& handle, int n) {
        MT8870A_fnDisConnet(handle);
        handle = nullptr;
        if (visa::OpenSessionCount() != 0)
            problem(n, std::to_string(visa::OpenSessionCount()) + " VISA sessions left open");
    };

    const auto start = std::chrono::steady_clock::now();
    MT8870A_HANDLE handle = nullptr;
    connect(handle, 0);
    for (int n = 1; n <= exports; ++n) {
        LinkFault fault = LinkFault::kNone;
        if (random() % kFaultOneExportIn == 0) {
            fault = static_cast<LinkFault>(1 + random() % 3);
            ++faults;
            ++faultCounts[static_cast<int>(fault)];
        }
        link->Arm(fault);
        const int result = RunExport(*tester, handle, random());
        link->Disarm();
        if (result != 0) {
            ++failedExports;
            if (fault == LinkFault::kNone) problem(n, "export failed without a fault");
            // The link may be closed for good: connect again.
            disconnect(handle, n);
            link->Reset();
            connect(handle, n);
        }
        if (n == kMemoryCheckpoint) peakAtCheckpoint = PeakRssKb();
    }
    disconnect(handle, exports);
    connect(handle, exports);  // and once more at the end: a fresh connection works
    disconnect(handle, exports);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peakAtEnd = PeakRssKb();
    simvisainstruments::UnregisterAllInstruments();

    std::printf(
        "exports %d: %d link faults (%d dropped reads, %d time-outs, %d refused locks), %d failed, %d connects\n",
        exports, faults, faultCounts[1], faultCounts[2], faultCounts[3], failedExports, connects);
    std::printf("open VISA sessions after the last disconnect: %zu\n", visa::OpenSessionCount());
    std::printf("peak resident memory after %d exports: %ld KiB; after %d: %ld KiB\n", kMemoryCheckpoint,
                peakAtCheckpoint, exports, peakAtEnd);
    std::printf("time per export: %.2f ms\n", 1000.0 * seconds / exports);
    // What the simulated tester itself keeps for the tests to look at grows with the
    // exports too: every generator sequence it ran and every loss-table entry.
    std::printf("the simulated tester holds %zu sequence runs and %zu loss-table entries\n",
                tester->SequenceRuns(0).size(), tester->LossTable(0).size());
    if (peakAtCheckpoint > 0 && peakAtEnd - peakAtCheckpoint > kFlatMemorySlackKb) {
        std::printf("memory grew by %ld KiB\n", peakAtEnd - peakAtCheckpoint);
        ++problems;
    }
    std::printf("%s: %d problems\n", problems ? "FAILED" : "passed", problems);
    return problems ? 1 : 0;
}
