// The Windows build on the twin: Plover.dll and Heron.dll loaded by name as
// trim-station.exe loads them, the simulated headset's TestEngine.dll behind Plover, and
// visa64.dll speaking VXI-11 over Winsock to the native mt8870a-sim whose RF port 1 is
// cabled to the same headset file. run_trim_station_wine.sh starts that server in a
// network namespace of its own and names the headset file in STATION_TRIM_HEADSET (the
// Windows form of the path the server reads). The station code runs in this program, and
// trim-station.exe itself as a process of its own.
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

// trim-station.exe beside this program, with `arguments`; its standard output and error
// go to `outputPath`. Its exit status, or -1 when it did not start or end in time (it is
// then ended).
int RunStationProgram(const std::vector<std::string>& arguments, const std::string& outputPath, DWORD boundMs)
{
    std::string commandLine;
    if (!runner::QuoteProgramPath(FolderOf(platform::ExecutablePath()) + "\\trim-station.exe", commandLine)) return -1;
    for (const std::string& argument : arguments) commandLine += " " + runner::QuoteArgument(argument);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(Wide(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return -1;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    std::wstring line = Wide(commandLine);
    const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(output);
    if (!started) return -1;
    DWORD status = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, boundMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    } else if (!GetExitCodeProcess(process.hProcess, &status)) {
        status = static_cast<DWORD>(-1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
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

    const std::string folder = platform::TempDirectory() + "\\trim-station-exe-" + std::to_string(platform::ProcessId());
    ASSERT_TRUE(platform::MakeDirectory(folder) || platform::IsDirectory(folder));
    const std::string records = folder + "\\records";
    const std::string outputPath = folder + "\\output.txt";
    const std::string database = headset.substr(0, headset.find_last_of("/\\") + 1) + "hydracore_config.sdb";
    std::ofstream(database) << "configuration database\n";
    const int status = RunStationProgram({"--tester", "127.0.0.1", "--station", "WINE", "--records", records, "--json",
                                          "--config-db", database + ":QCC514X_CONFIG",
                                          "--headset", "name=bay1,device=usb:256,rf=1,env=SIM_HEADSET_STATE=" + headset},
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
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(Wide(records + "\\trim-*.jsonl").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << "no record in " << records << "\n" << output;
    std::vector<std::wstring> names;
    do names.push_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    ASSERT_EQ(names.size(), 1u);
    std::string name(names[0].begin(), names[0].end());
    const std::string record = ReadWhole(records + "\\" + name);
    const std::string kindTrim = "{\"kind\":\"trim\",";
    EXPECT_EQ(record.compare(0, kindTrim.size(), kindTrim), 0) << record;
    EXPECT_NE(record.find("\"station\":\"WINE\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"result\":\"PASS\""), std::string::npos) << record;
    EXPECT_EQ(JsonInteger(record, "trim_after", -1000), trimAfter) << record;
    EXPECT_EQ(record.back(), '\n');
    simheadset::DetachHeadset();
}

}  // namespace
}  // namespace trimstation
