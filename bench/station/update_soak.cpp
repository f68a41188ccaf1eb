// Soak of the console station: many headsets updated in a row on the simulated headset,
// with a random fault in about one run of ten (an engine call or the flash tool's
// outcome). A failed run is followed by update pressed again, as an operator does.
// Every headset must end with its own identity, every run must leave the record its
// ending asks for, and the station's memory must stay flat.
//
//   update_soak [HEADSETS] [SEED]        (500 headsets by default)
//
// Prints the peak resident memory after the first 50 headsets and at the end, and the
// time per run; exits 1 when a check fails.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "console_dialog.h"
#include "console_output.h"
#include "dialog_template.h"
#include "marlin_app.h"
#include "marlin_dlg.h"
#include "platform.h"
#include "sim_flash_tool.h"
#include "sim_headset_control.h"

namespace {

constexpr int kDefaultHeadsets = 500;
constexpr int kMemoryCheckpoint = 50;
constexpr int kFaultOneRunIn = 10;
constexpr int kImageWords = 4096;
// A hung flash tool is ended after this long: long enough for a burn of the soak's
// image on a loaded machine, short enough to keep the soak's hung runs cheap.
constexpr std::chrono::milliseconds kFlashTimeLimit{5000};
// Peak memory may grow this much between the checkpoint and the end (allocator noise).
constexpr long kFlatMemorySlackKb = 4096;
// The message view's history keeps every line for as long as the dialog lives, and the
// view shows all of it: the history, the view's text, the console's copy of what it
// has printed and the copies made while a line is appended. Growth up to this many
// times the history's own growth is the history, not a leak.
constexpr long kHistoryCopies = 6;

// A fault the soak can arm: the function (an engine call or a flash-tool verb), the
// highest call number of that function one update makes, and the status it returns.
struct FaultKind {
    const char* function;
    int lastCall;
    long long status;
};

const FaultKind kFaultKinds[] = {
    {"openTestEngine", 2, 0},
    {"teConfigCacheInit", 2, 0},
    {"teConfigCacheRead", 6, 0},
    {"teConfigCacheReadItem", 4, 0},
    {"teConfigCacheWriteItem", 4, 0},
    {"teConfigCacheWrite", 4, 0},
    {"closeTestEngine", 2, 0},
    {"nvscmd.burn", 1, simnvscmd::kFaultFail},
    {"nvscmd.burn", 1, simnvscmd::kFaultPartial},
    {"nvscmd.burn", 1, simnvscmd::kFaultHang},
};

const char* const kPrefixes[] = {"6B2D90", "A4E317", "5D0C8B", "C27A45"};

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

size_t CountRecords(const std::string& logDir)
{
    std::error_code error;
    size_t count = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(logDir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file()) ++count;
    return count;
}

// What the journal of one run says about it: whether the burn was started and whether
// the first open of the engine failed. Those two are the runs that must leave a record.
bool RunAsksForRecord(const std::vector<std::string>& journal)
{
    bool firstOpenSeen = false;
    for (const std::string& call : journal) {
        if (call.compare(0, 12, "nvscmd.burn(") == 0) return true;
        if (!firstOpenSeen && call.compare(0, 15, "openTestEngine(") == 0) {
            firstOpenSeen = true;
            if (call.size() >= 4 && call.compare(call.size() - 4, 4, " = 0") == 0) return true;
        }
    }
    return false;
}

struct Soak {
    std::mt19937 random;
    std::string dir, image, logDir;
    int headsets = 0, runs = 0, faultedRuns = 0, failedRuns = 0, problems = 0;
    size_t recordsExpected = 0, records = 0;
    long peakAtCheckpoint = 0;
    size_t historyAtCheckpoint = 0, historyAtEnd = 0;
    simheadset::Identity identity;
    std::chrono::steady_clock::time_point start;

    void Problem(const std::string& what)
    {
        ++problems;
        std::fprintf(stderr, "headset %d: %s\n", headsets, what.c_str());
    }

    simheadset::Identity NewIdentity()
    {
        char address[13];
        std::snprintf(address, sizeof address, "%s%06X", kPrefixes[random() % 4],
                      static_cast<unsigned>(2 + random() % 0xFFFFF0));
        simheadset::Identity id;
        id.address = address;
        id.loadCapacitance = static_cast<int>(random() % 32);
        id.freqTrim = static_cast<int>(random() % 32) - 16;
        id.licenseKey = "KEY-" + std::to_string(random());
        return id;
    }

    // Presses update: the console starts the worker and runs the next command once it
    // has ended, so the run is judged by Judge in that command.
    void Press(station::CMarlinDlg& dlg, station::ConsoleDialog& dialog, bool withFault)
    {
        simheadset::ClearJournal();
        if (withFault) {
            const FaultKind& kind = kFaultKinds[random() % (sizeof kFaultKinds / sizeof kFaultKinds[0])];
            simheadset::InjectFault(kind.function, 1 + static_cast<int>(random() % kind.lastCall), kind.status);
            ++faultedRuns;
        }
        recordsBefore = CountRecords(logDir);
        dialog.SetControlText(station::kIdStatusBox, "");
        dlg.OnUpdate();
    }

    // True when the run passed.
    bool Judge(station::ConsoleDialog& dialog)
    {
        ++runs;
        const size_t made = CountRecords(logDir) - recordsBefore;
        const size_t asked = RunAsksForRecord(simheadset::Journal()) ? 1 : 0;
        records += made;
        recordsExpected += asked;
        if (made != asked)
            Problem("run left " + std::to_string(made) + " records, its ending asks for " + std::to_string(asked));
        simheadset::ClearFaults();
        return dialog.Control(station::kIdStatusBox).text == "PASS";
    }

    void CheckIdentity()
    {
        simheadset::HeadsetState state;
        simheadset::ReadHeadset(state);
        if (state.config["bt2:BD_ADDRESS"] != simheadset::StoreAddressForm(identity.address) ||
            state.config["curator3:XtalLoadCapacitance"] != simheadset::CapacitanceForm(identity.loadCapacitance) ||
            state.config["curator3:XtalFreqTrim"] != std::to_string(identity.freqTrim) ||
            state.config["app3:FeatureLicenseKey"] != identity.licenseKey)
            Problem("headset " + identity.address + " lost its identity");
    }

    size_t recordsBefore = 0;
    bool secondPress = false;
};

}  // namespace

int main(int argc, char** argv)
{
    const int headsets = argc > 1 ? std::atoi(argv[1]) : kDefaultHeadsets;
    Soak soak;
    soak.random.seed(argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 13u);

    soak.dir = platform::TempDirectory() + platform::kPathSeparator + "update-soak-" +
               std::to_string(platform::ProcessId());
    std::filesystem::remove_all(soak.dir);
    platform::MakeDirectory(soak.dir);
    soak.image = soak.dir + platform::kPathSeparator + "firmware.xuv";
    {
        std::ofstream out(soak.image, std::ios::binary);
        for (int i = 0; i < kImageWords; ++i) out << "@" << i << " 0000\n";
    }
    std::ofstream(soak.dir + platform::kPathSeparator + "hydracore_config.sdb") << "db\n";
    soak.logDir = soak.dir + platform::kPathSeparator + "BT_Update_Log";
    platform::SetEnv("SIM_HEADSET_STATE", soak.dir + platform::kPathSeparator + "headset.txt");
    platform::ChangeDirectory(soak.dir);

    std::FILE* quiet = std::fopen("/dev/null", "w");
    station::ConsoleOutput output(quiet, station::OutputFormat::kText);
    station::ConsoleDialog dialog(output, false);
    dialog.AddCommand([&](station::CMarlinDlg& dlg) {
        dlg.SetSleepForTest([](unsigned) {});
        dlg.SetFlashTimeLimit(kFlashTimeLimit);
        dialog.SetNextChosenFile(true, soak.image);
        dlg.OnLoadFile();
        soak.start = std::chrono::steady_clock::now();
    });
    // Three presses of the operator per headset: update; update again when it failed;
    // the check of what the headset holds.
    for (int n = 1; n <= headsets; ++n) {
        dialog.AddCommand([&, n](station::CMarlinDlg& dlg) {
            soak.headsets = n;
            soak.identity = soak.NewIdentity();
            simheadset::AttachHeadset(simheadset::FactoryHeadset(soak.identity));
            simheadset::SetJournal(true);
            soak.Press(dlg, dialog, soak.random() % kFaultOneRunIn == 0);
        });
        dialog.AddCommand([&](station::CMarlinDlg& dlg) {
            soak.secondPress = !soak.Judge(dialog);
            if (!soak.secondPress) return;
            ++soak.failedRuns;
            soak.Press(dlg, dialog, false);
        });
        dialog.AddCommand([&, n](station::CMarlinDlg& dlg) {
            if (soak.secondPress && !soak.Judge(dialog)) soak.Problem("update pressed again did not pass");
            soak.CheckIdentity();
            if (n == kMemoryCheckpoint) {
                soak.peakAtCheckpoint = PeakRssKb();
                soak.historyAtCheckpoint = dlg.m_messageHistory.size();
            }
            soak.historyAtEnd = dlg.m_messageHistory.size();
        });
    }
    station::CMarlinApp().InitInstance(dialog);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - soak.start).count();
    const long peakAtEnd = PeakRssKb();
    std::fclose(quiet);

    std::printf("headsets %d, runs %d (%d with a fault armed, %d failed and pressed again)\n", soak.headsets, soak.runs,
                soak.faultedRuns, soak.failedRuns);
    std::printf("records %zu, asked for %zu\n", soak.records, soak.recordsExpected);
    std::printf("peak resident memory after %d headsets: %ld KiB; after %d: %ld KiB\n", kMemoryCheckpoint,
                soak.peakAtCheckpoint, soak.headsets, peakAtEnd);
    std::printf("time per run: %.1f ms (hung flash tools included)\n", 1000.0 * seconds / soak.runs);
    const long historyGrowthKb = static_cast<long>(soak.historyAtEnd - soak.historyAtCheckpoint) / 1024;
    std::printf("message history: %zu bytes after %d headsets, %zu at the end\n", soak.historyAtCheckpoint,
                kMemoryCheckpoint, soak.historyAtEnd);
    const long growthKb = peakAtEnd - soak.peakAtCheckpoint;
    if (soak.peakAtCheckpoint > 0 && growthKb > kFlatMemorySlackKb + kHistoryCopies * historyGrowthKb) {
        std::printf("memory grew by %ld KiB, more than the history's %ld KiB explain\n", growthKb, historyGrowthKb);
        ++soak.problems;
    }
    std::filesystem::remove_all(soak.dir);
    std::printf("%s: %d problems\n", soak.problems ? "FAILED" : "passed", soak.problems);
    return soak.problems ? 1 : 0;
}
