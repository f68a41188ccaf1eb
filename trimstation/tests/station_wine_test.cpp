// The Windows build on the twin: Plover.dll and Heron.dll loaded by name as
// trim-station.exe loads them, the simulated headset's TestEngine.dll behind Plover, and
// visa64.dll speaking VXI-11 over Winsock to the native mt8870a-sim whose RF port 1 is
// cabled to the same headset file. run_trim_station_wine.sh starts that server in a
// network namespace of its own and names the headset file in STATION_TRIM_HEADSET (the
// Windows form of the path the server reads). The station code runs in this program, and
// trim-station.exe itself as a process of its own: one whole run, and one ended part-way
// that the next run finishes.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calibration.h"
#include "carrier_model.h"
#include "command_line.h"
#include "library_bench.h"
#include "platform.h"
#include "sim_headset_control.h"
#include "visa_library.h"

namespace trimstation {
namespace {

constexpr int kStoredTrim = -3;
constexpr double kCrystalErrorPpm = 3.7;

TEST(StationUnderWine, CalibratesOneHeadsetOnTheNativeTester)
{
    const std::string headset = platform::GetEnv("STATION_TRIM_HEADSET");
    ASSERT_FALSE(headset.empty()) << "run by run_trim_station_wine.sh, which names the headset file";
    platform::SetEnv("SIM_HEADSET_STATE", headset);
    simheadset::Identity identity;
    identity.freqTrim = kStoredTrim;
    identity.crystalErrorPpm = kCrystalErrorPpm;
    ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset(identity)));
    // The configuration database beside the headset, for the QCC chip's trim items.
    ChipSettings chip;
    const std::string database = headset.substr(0, headset.find_last_of("/\\") + 1) + "hydracore_config.sdb";
    std::ofstream(database) << "configuration database\n";
    chip.configDatabase = database + ":QCC514X_CONFIG";

    StationLibraries libraries;
    std::string why;
    ASSERT_TRUE(libraries.Load("", why)) << why;
    HeadsetSpec spec;
    ASSERT_TRUE(ParseHeadsetSpec("name=bay1,rf=1", 1, spec, why)) << why;
    TesterSettings tester;
    tester.address = "127.0.0.1";
    CalibrationSettings settings;
    CalibrationRecord record;
    {
        LibraryBench bench(libraries, spec, tester, settings.search.range, chip);
        record = Calibrate(bench, settings, [](const std::string& line) { std::printf("bay1: %s\n", line.c_str()); });
    }
    ASSERT_TRUE(record.pass) << record.reason;
    EXPECT_EQ(record.trimBefore, kStoredTrim);
    simheadset::HeadsetState state;
    ASSERT_TRUE(simheadset::ReadHeadset(state));
    EXPECT_EQ(simheadset::StoredTrim(state), record.trimAfter);
    EXPECT_LE(std::fabs(2441.0 * (kCrystalErrorPpm + simheadset::TrimPullPpm(record.trimAfter))), 2100.0);
    EXPECT_EQ(visa::OpenSessionCount(), 0u);
    simheadset::DetachHeadset();
}

std::wstring Wide(const std::string& utf8)
{
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(count > 0 ? static_cast<size_t>(count) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], count);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole number after `"key":` in a JSON text, or `absent`.
long long JsonInteger(const std::string& json, const std::string& key, long long absent)
{
    const std::string mark = "\"" + key + "\":";
    const size_t at = json.find(mark);
    if (at == std::string::npos) return absent;
    char* end = nullptr;
    const long long value = std::strtoll(json.c_str() + at + mark.size(), &end, 10);
    return end == json.c_str() + at + mark.size() ? absent : value;
}

// trim-station.exe beside this program, started with `arguments`, its standard output
// and error going to `outputPath`; null when it did not start.
HANDLE StartStationProgram(const std::vector<std::string>& arguments, const std::string& outputPath)
{
    std::string commandLine;
    if (!runner::QuoteProgramPath(FolderOf(platform::ExecutablePath()) + "\\trim-station.exe", commandLine))
        return nullptr;
    for (const std::string& argument : arguments) commandLine += " " + runner::QuoteArgument(argument);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(Wide(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return nullptr;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    std::wstring line = Wide(commandLine);
    const BOOL started =
        CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(output);
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Its exit status once it ends within `boundMs`; -1 when it did not start or had to be
// ended.
int FinishStationProgram(HANDLE process, DWORD boundMs)
{
    if (!process) return -1;
    DWORD status = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process, boundMs) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
    } else if (!GetExitCodeProcess(process, &status)) {
        status = static_cast<DWORD>(-1);
    }
    CloseHandle(process);
    return static_cast<int>(status);
}

int RunStationProgram(const std::vector<std::string>& arguments, const std::string& outputPath, DWORD boundMs)
{
    return FinishStationProgram(StartStationProgram(arguments, outputPath), boundMs);
}

std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(Wide(folder + "\\" + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.emplace_back(found.cFileName, found.cFileName + wcslen(found.cFileName));
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// The program a line runs: its command line, its summary, its record file and its exit
// status, with the headset's engine environment given through its env= field.
TEST(StationUnderWine, TrimStationExeCalibratesOneHeadsetAndLeavesItsRecord)
{
    constexpr DWORD kProgramBoundMs = 150000;  // a handful of measurements, under wine
    constexpr int kOtherStoredTrim = 9;
    const std::string headset = platform::GetEnv("STATION_TRIM_HEADSET");
    ASSERT_FALSE(headset.empty()) << "run by run_trim_station_wine.sh, which names the headset file";
    platform::SetEnv("SIM_HEADSET_STATE", headset);
    simheadset::Identity identity;
    identity.freqTrim = kOtherStoredTrim;
    identity.crystalErrorPpm = -kCrystalErrorPpm;
    ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset(identity)));
    // The program's own environment holds no path to the headset: its env= field gives it.
    platform::SetEnv("SIM_HEADSET_STATE", "");

    const std::string folder = platform::TempDirectory() + "\\trim-station-exe-" +
                               std::to_string(platform::ProcessId());
    ASSERT_TRUE(platform::MakeDirectory(folder) || platform::IsDirectory(folder));
    const std::string records = folder + "\\records";
    const std::string outputPath = folder + "\\output.txt";
    const std::string database = headset.substr(0, headset.find_last_of("/\\") + 1) + "hydracore_config.sdb";
    std::ofstream(database) << "configuration database\n";
    const int status = RunStationProgram({"--tester", "127.0.0.1", "--station", "WINE", "--records", records, "--json",
                                          "--config-db", database + ":QCC514X_CONFIG", "--headset",
                                          "name=bay1,device=usb:256,rf=1,env=SIM_HEADSET_STATE=" + headset},
                                         outputPath, kProgramBoundMs);
    const std::string output = ReadWhole(outputPath);
    ASSERT_EQ(status, 0) << output;

    // The summary: one JSON object, PASS, the trim it stored.
    const size_t summaryAt = output.find("{\"headset\":\"bay1\"");
    ASSERT_NE(summaryAt, std::string::npos) << output;
    const std::string summary = output.substr(summaryAt, output.find('\n', summaryAt) - summaryAt);
    EXPECT_NE(summary.find("\"result\":\"PASS\""), std::string::npos) << summary;
    EXPECT_EQ(JsonInteger(summary, "trim_before", -1000), kOtherStoredTrim) << summary;
    const long long trimAfter = JsonInteger(summary, "trim_after", -1000);
    simheadset::HeadsetState state;
    platform::SetEnv("SIM_HEADSET_STATE", headset);
    ASSERT_TRUE(simheadset::ReadHeadset(state));
    EXPECT_EQ(simheadset::StoredTrim(state), trimAfter);
    EXPECT_LE(std::fabs(2441.0 * (-kCrystalErrorPpm + simheadset::TrimPullPpm(static_cast<int>(trimAfter)))), 2100.0);

    // Its one record, whole, in the records folder.
    const std::vector<std::string> names = FilesIn(records, "trim-2*.json");
    ASSERT_EQ(names.size(), 1u) << "records in " << records << "\n" << output;
    const std::string record = ReadWhole(records + "\\" + names[0]);
    const std::string kindTrim = "{\"schema\":1,\"kind\":\"trim\",";
    EXPECT_EQ(record.compare(0, kindTrim.size(), kindTrim), 0) << record;
    EXPECT_NE(record.find("\"station\":\"WINE\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"result\":\"PASS\""), std::string::npos) << record;
    EXPECT_EQ(JsonInteger(record, "trim_after", -1000), trimAfter) << record;
    EXPECT_EQ(record.back(), '\n');
    simheadset::DetachHeadset();
}

// trim-station.exe ended (as by a power cut) near the end of a run, after the headset's
// trim was stored and before its record: the journal it left is named when the station
// starts again, and that run calibrates the headset from its old trim and leaves one
// record and no journal.
TEST(StationUnderWine, TrimStationExeKilledMidRunIsRecoveredByTheNextRun)
{
    constexpr DWORD kProgramBoundMs = 150000;
    constexpr unsigned kPauseWithinMs = 60000;
    constexpr int kOldTrim = 5;
    const std::string headset = platform::GetEnv("STATION_TRIM_HEADSET");
    ASSERT_FALSE(headset.empty()) << "run by run_trim_station_wine.sh, which names the headset file";
    const std::string folder = platform::TempDirectory() + "\\trim-station-killed-" +
                               std::to_string(platform::ProcessId());
    ASSERT_TRUE(platform::MakeDirectory(folder) || platform::IsDirectory(folder));
    const std::string records = folder + "\\records";
    const std::string outputPath = folder + "\\output.txt";
    const std::string database = headset.substr(0, headset.find_last_of("/\\") + 1) + "hydracore_config.sdb";
    std::ofstream(database) << "configuration database\n";
    const std::vector<std::string> arguments{
        "--tester",    "127.0.0.1",
        "--records",   records,
        "--config-db", database + ":QCC514X_CONFIG",
        "--headset",   "name=bay1,device=usb:256,rf=1,env=SIM_HEADSET_STATE=" + headset};
    auto fresh = [&] {
        platform::SetEnv("SIM_HEADSET_STATE", headset);
        simheadset::Identity identity;
        identity.freqTrim = kOldTrim;
        identity.crystalErrorPpm = 2 * kCrystalErrorPpm;
        ASSERT_TRUE(simheadset::AttachHeadset(simheadset::FactoryHeadset(identity)));
        ASSERT_TRUE(simheadset::SetJournal(true));
    };

    // A whole run gives its engine calls; the kill comes after the one before its last.
    ASSERT_NO_FATAL_FAILURE(fresh());
    ASSERT_EQ(RunStationProgram(arguments, outputPath, kProgramBoundMs), 0) << ReadWhole(outputPath);
    const size_t calls = simheadset::Journal().size();
    ASSERT_GT(calls, 8u);
    for (const std::string& name : FilesIn(records, "*")) DeleteFileW(Wide(records + "\\" + name).c_str());

    ASSERT_NO_FATAL_FAILURE(fresh());
    ASSERT_TRUE(simheadset::PauseAtCall(static_cast<int>(calls - 1)));
    HANDLE station = StartStationProgram(arguments, outputPath);
    ASSERT_NE(station, nullptr);
    std::string paused;
    const bool reached = simheadset::WaitForPause(paused, kPauseWithinMs);
    TerminateProcess(station, 137);
    WaitForSingleObject(station, INFINITE);
    CloseHandle(station);
    ASSERT_TRUE(reached) << "the station did not reach call " << calls - 1 << ": " << ReadWhole(outputPath);
    ASSERT_TRUE(simheadset::PauseAtCall(0));
    simheadset::HeadsetState state;
    ASSERT_TRUE(simheadset::ReadHeadset(state));
    EXPECT_NE(simheadset::StoredTrim(state), kOldTrim) << "killed after " << paused << ", before the trim was stored";
    const std::vector<std::string> journals = FilesIn(records, "trim-journal-*");
    ASSERT_EQ(journals.size(), 1u) << "killed after " << paused;
    EXPECT_TRUE(FilesIn(records, "trim-2*.json").empty()) << "a record of the killed run";

    const int status = RunStationProgram(arguments, outputPath, kProgramBoundMs);
    const std::string output = ReadWhole(outputPath);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("trim-station: unfinished run "), std::string::npos) << output;
    EXPECT_NE(output.find(journals[0]), std::string::npos) << output;
    EXPECT_NE(output.find("bay1 A4E3171234AB PASS trim " + std::to_string(kOldTrim) + " -> "), std::string::npos)
        << output;
    EXPECT_TRUE(FilesIn(records, "trim-journal-*").empty()) << output;
    EXPECT_EQ(FilesIn(records, "trim-2*.json").size(), 1u) << output;
    ASSERT_TRUE(simheadset::ReadHeadset(state));
    const int trim = simheadset::StoredTrim(state);
    EXPECT_LE(std::fabs(2441.0 * (2 * kCrystalErrorPpm + simheadset::TrimPullPpm(trim))), 2000.0) << "trim " << trim;
    simheadset::SetJournal(false);
    simheadset::DetachHeadset();
}

}  // namespace
}  // namespace trimstation
