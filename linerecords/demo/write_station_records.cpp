// Writes update records as stations write them, through the station's own record
// writer (CMarlinDlg::WriteUpdateLog with its clock set to each record's time, which
// names and fills them by station/update_record.h), so that the files are exactly what
// a line's stations leave.
//
//   write-station-records DIR          one record per line of standard input, under
//                                      DIR/BT_Update_Log: DATE TIME ADDRESS TRIM RESULT,
//                                      tab-separated (2026-12-1  8:03:10  6B2D90123456
//                                      26;-3  PASS); ADDRESS and TRIM may be empty
//   write-station-records --demo ROOT  three stations' start-up folders ROOT/station-1..3
//                                      with three days of a line's traffic: retests, one
//                                      FAIL streak, one address on two stations, one
//                                      blank address that passed; beside each folder's
//                                      records the station's run records of the same runs
//                                      (BT_Update_Runs: their steps and durations, the
//                                      step that failed and what the operator saw, the
//                                      image), written by records/'s writer as the
//                                      station writes them, and runs that failed before
//                                      the burn, which leave a run record only
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calibration_record.h"
#include "dialog_model.h"
#include "marlin_dlg.h"
#include "platform.h"
#include "update_run_record.h"

namespace {

// The run's failing step, for a FAIL of the demo's line (-1: the run passed).
struct Record {
    platform::LocalTime time;
    std::string address;
    std::string trim;
    bool passed;
    int failedStep = -1;
    int image = 0;  // of kImages
};

platform::LocalTime g_recordTime;

platform::LocalTime RecordTime() { return g_recordTime; }

// --- The update station's run records ---------------------------------------------

// The station's steps in their order, with the usual length of each in milliseconds.
struct StepShape {
    const char* name;
    int typicalMs;
    int spreadMs;
    const char* failure;  // what the operator sees when it fails
};
const StepShape kSteps[] = {
    {"hold burn lock", 1, 1, nullptr},
    {"open engine", 180, 40, " open USB debug fail,Try again"},
    {"init cache", 60, 15, "read init fail"},
    {"load cache", 420, 80, "read cache fail"},
    {"read address", 35, 8, nullptr},
    {"read trim", 30, 6, "read device trim fail"},
    {"read license", 40, 8, "read license fail"},
    {"remember identity", 2, 1, nullptr},
    {"keep identity on disk", 6, 3, nullptr},
    {"size image", 210, 30, nullptr},
    {"burn", 31000, 2500,
     "Burn firmware.......\r\nError: no headset answers on USB debug\r\nFailed\r\nBurn firmware fail!Try again"},
    {"reconnect", 2100, 150, "restore address fail,Try again!"},
    {"restore address", 45, 10, "restore address fail, Try again!"},
    {"restore trim", 45, 10, "restore trim fail!Try again"},
    {"restore license", 55, 12, "restore license fail!Try again"},
};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];
constexpr int kOpenEngine = 1, kReadTrim = 5, kBurn = 10, kReconnect = 11, kRestoreAddress = 12;
constexpr int kStepsWithIdentity = 4, kStepSizingImage = 9;

struct ImageShape {
    const char* name;
    uint64_t size;
    const char* sha256;
};
const ImageShape kImages[] = {
    {"headset-fw-3.2.0.xuv", 1048576, "9c56cc51b374c3ba189210d5b6d4bf57790d351c96c47c02190ecf1e430635ab"},
    {"headset-fw-3.2.1.xuv", 1050624, "3f79bb7b435b05321651daefd374cdc681dc06faa65e374e38337b88ca046dea"},
};

// The run record of one update, as the station fills it in: the steps up to the one that
// failed, each `durations` long, ending at the record's time.
records::UpdateRunRecord RunRecordOf(const Record& record, const std::string& station,
                                     const std::vector<int64_t>& durations, const std::string& legacy)
{
    records::UpdateRunRecord run;
    run.envelope.kind = records::kUpdateKind;
    run.envelope.runId = records::NewRunId();
    run.envelope.station = station;
    run.envelope.programVersion = records::ProgramVersion();
    run.transport = "SPITRANS=DBG SPIPORT=1";
    const int last = record.passed ? kStepCount - 1 : record.failedStep;
    int64_t total = 0;
    for (int i = 0; i <= last; ++i) total += durations[i] + 1;
    char at[32];
    const platform::LocalTime& t = record.time;
    std::snprintf(at, sizeof at, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    int64_t endMs = 0;
    records::ParseUtcText(at, endMs);  // the demo's stations keep UTC as their local time
    int64_t now = endMs - total - 2;
    run.envelope.start = {now - 1, 0};
    const std::string fingerprint = records::LicenseFingerprint("demo licence of " + record.address);
    for (int i = 0; i <= last; ++i) {
        const bool failed = i == record.failedStep;
        run.steps.push_back({kSteps[i].name, now, durations[i], !failed});
        now += durations[i] + 1;
        if (i >= kStepsWithIdentity && !run.identityRead) run.identityRead.emplace();
        if (i == kStepsWithIdentity) run.identityRead->address = record.address;
        if (i == kReadTrim && !failed) run.identityRead->trim = record.trim;
        if (i == kReadTrim + 1 && !failed) run.identityRead->licenseFingerprint = fingerprint;
        if (i == kStepSizingImage) {
            const ImageShape& image = kImages[record.image];
            run.image = records::ImageFacts{image.name, image.size, image.sha256};
        }
        if (i == kReconnect) run.identityWritten = records::IdentityFacts{record.address, record.trim, fingerprint};
    }
    run.envelope.end = {endMs, 0};
    run.passed = record.passed;
    if (!record.passed) {
        run.failedStep = kSteps[record.failedStep].name;
        run.message = kSteps[record.failedStep].failure;
    }
    run.legacyRecord = legacy;
    return run;
}

bool WriteRecords(const std::string& stationDir, const std::vector<Record>& records, const std::string& station = "")
{
    station::DialogModel model;
    station::CMarlinDlg dlg(model);
    if (stationDir.size() >= sizeof dlg.m_workDir) {
        std::cerr << stationDir << ": folder name too long\n";
        return false;
    }
    std::strcpy(dlg.m_workDir, stationDir.c_str());
    if (!platform::IsDirectory(stationDir) && !platform::MakeDirectory(stationDir)) {
        std::cerr << stationDir << ": cannot be made\n";
        return false;
    }
    dlg.SetClockForTest(RecordTime);
    std::mt19937 random(static_cast<unsigned>(std::hash<std::string>()(station)));
    std::normal_distribution<double> spread(0.0, 1.0);
    for (const Record& record : records) {
        if (record.address.size() >= sizeof dlg.m_savedAddress || record.trim.size() >= sizeof dlg.m_savedTrim) {
            std::cerr << "address or trim too long for a station: " << record.address << " " << record.trim << "\n";
            return false;
        }
        std::strcpy(dlg.m_savedAddress, record.address.c_str());
        std::strcpy(dlg.m_savedTrim, record.trim.c_str());
        g_recordTime = record.time;
        std::string path, why;
        // A run that fails before the burn leaves no record file, only its run record.
        if ((record.passed || record.failedStep >= kBurn || station.empty()) &&
            !dlg.WriteUpdateLog(record.passed, path, why)) {
            std::cerr << stationDir << ": the record was not written: " << why << "\n";
            return false;
        }
        if (station.empty()) continue;
        std::vector<int64_t> durations;
        for (const StepShape& step : kSteps)
            durations.push_back(std::max<int64_t>(0, std::lround(step.typicalMs + step.spreadMs * spread(random))));
        if (record.failedStep == kBurn) durations[kBurn] /= 3;  // the burn gives up part of the way
        const records::UpdateRunRecord run = RunRecordOf(record, station, durations, path);
        const std::string folder = stationDir + platform::kPathSeparator + records::kUpdateRunFolder;
        if (!records::WriteRunRecord(folder, run.envelope, records::RunRecordText(records::UpdateRunJson(run)), path,
                                     why)) {
            std::cerr << stationDir << ": the run record was not written: " << why << "\n";
            return false;
        }
    }
    return true;
}

bool ParsePlanLine(const std::string& line, Record& record)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (fields.size() == 4) fields.push_back("");  // getline drops an empty last field only
    if (fields.size() != 5) return false;
    platform::LocalTime& t = record.time;
    char end;
    if (std::sscanf(fields[0].c_str(), "%d-%d-%d%c", &t.year, &t.month, &t.day, &end) != 3) return false;
    if (std::sscanf(fields[1].c_str(), "%d:%d:%d%c", &t.hour, &t.minute, &t.second, &end) != 3) return false;
    record.address = fields[2];
    record.trim = fields[3];
    if (fields[4] != "PASS" && fields[4] != "FAIL") return false;
    record.passed = fields[4] == "PASS";
    return true;
}

int WritePlan(const std::string& stationDir)
{
    std::vector<Record> records;
    int lineNumber = 0;
    for (std::string line; std::getline(std::cin, line);) {
        ++lineNumber;
        if (line.empty()) continue;
        Record record;
        if (!ParsePlanLine(line, record)) {
            std::cerr << "line " << lineNumber << ": expected DATE TIME ADDRESS TRIM PASS|FAIL, tab-separated\n";
            return 2;
        }
        records.push_back(record);
    }
    return WriteRecords(stationDir, records) ? 0 : 1;
}

// --- The demo line ----------------------------------------------------------------

constexpr int kStations = 3;
constexpr int kDays = 3;
constexpr int kFirstDay = 14;  // December 2026
constexpr int kShiftStart = 8 * 3600;
constexpr int kShiftEnd = 16 * 3600 + 30 * 60;
const char* const kPrefixes[] = {"6B2D90", "A4E317", "5D0C8B", "C27A45"};

platform::LocalTime At(int day, int secondOfDay)
{
    return {2026, 12, kFirstDay + day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60};
}

struct Headset {
    std::string address;
    std::string trim;
};

class DemoLine {
public:
    DemoLine() : m_random(20261214) {}

    Headset NextHeadset()
    {
        // Most of the line's headsets carry the first two prefixes.
        static const int kPrefixWeights[] = {45, 35, 12, 8};
        std::discrete_distribution<int> prefix(std::begin(kPrefixWeights), std::end(kPrefixWeights));
        std::normal_distribution<double> capacitance(26.0, 0.8), frequency(-1.0, 2.5);
        char address[16], trim[16];
        std::snprintf(address, sizeof address, "%s%06X", kPrefixes[prefix(m_random)], 0x104000 + m_serial++);
        int load = std::min(31, std::max(0, static_cast<int>(capacitance(m_random) + 0.5)));
        std::snprintf(trim, sizeof trim, "%d;%d", load, static_cast<int>(std::lround(frequency(m_random))));
        return {address, trim};
    }

    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(m_random); }

private:
    std::mt19937 m_random;
    int m_serial = 0;
};

std::vector<std::vector<Record>> DemoTraffic()
{
    DemoLine line;
    std::vector<std::vector<Record>> stations(kStations);
    Headset duplicated;
    for (int day = 0; day < kDays; ++day) {
        for (int s = 0; s < kStations; ++s) {
            std::vector<Record>& records = stations[s];
            int now = kShiftStart + line.Between(0, 600);
            // The new firmware goes onto the second station at noon of the last day.
            auto image = [&]() { return day == kDays - 1 && s == 1 && now >= 12 * 3600 ? 1 : 0; };
            auto run = [&](const Headset& headset, int failedStep) {
                records.push_back({At(day, now), headset.address, headset.trim, failedStep < 0, failedStep, image()});
            };
            // Why a run fails, as a line sees it: most at the burn, then the restores
            // after it.
            auto failure = [&]() {
                const int pick = line.Between(0, 99);
                return pick < 55 ? kBurn : pick < 75 ? kRestoreAddress : pick < 90 ? kReconnect : kBurn + 3;
            };
            // One station's fixture goes bad after lunch on the second day: five headsets
            // in a row fail until the operator cleans the pogo pins; each passes later.
            bool badFixture = day == 1 && s == 1;
            std::vector<Headset> failedInStreak;
            while (now < kShiftEnd) {
                Headset headset = line.NextHeadset();
                if (badFixture && now >= 13 * 3600 && failedInStreak.size() < 5) {
                    run(headset, kBurn);
                    failedInStreak.push_back(headset);
                    now += line.Between(240, 420);
                    if (failedInStreak.size() == 5) {
                        now += 900;  // the fixture is cleaned
                        for (const Headset& again : failedInStreak) {
                            run(again, -1);
                            now += line.Between(200, 300);
                        }
                    }
                    continue;
                }
                // Now and then the debug adapter or the headset's contact fails before the
                // burn: nothing changed on the headset, no record file, only the run record.
                if (line.Chance(0.04)) {
                    run(headset, line.Chance(0.6) ? kOpenEngine : kReadTrim);
                    now += line.Between(30, 90);
                }
                // About one headset in ten fails its first run and is run again at once;
                // a few need a third run.
                if (line.Chance(0.1)) {
                    run(headset, failure());
                    now += line.Between(90, 200);
                    if (line.Chance(0.25)) {
                        run(headset, failure());
                        now += line.Between(90, 200);
                    }
                }
                run(headset, -1);
                if (day == 0 && s == 0 && duplicated.address.empty()) duplicated = headset;
                now += line.Between(300, 900);
            }
        }
    }
    // A station folder copied with its remembered identity: on the last day the third
    // station gives the first station's first headset's address to another headset.
    stations[2].push_back({At(kDays - 1, 15 * 3600 + 17 * 60 + 3), duplicated.address, duplicated.trim, true});
    // An image's blank address that passed: the headset left the line without identity.
    stations[0].push_back({At(kDays - 1, 10 * 3600 + 41 * 60 + 30), "6B2D90000000", "26;-1", true});
    return stations;
}

// The RF line's trim calibration of every headset before its first update, written by
// trim-station's own writer into ROOT/trim-records: residuals spread about zero, and
// RF-1's port 2 drifting upward on the last day (its tester's cable going bad).
bool WriteDemoTrims(const std::string& root, const std::vector<std::vector<Record>>& stations)
{
    std::mt19937 random(20261217);
    std::normal_distribution<double> residual(0.0, 350.0);
    const std::string folder = root + platform::kPathSeparator + "trim-records";
    std::vector<std::string> seen;
    int written = 0, drift = 0;
    for (const std::vector<Record>& records : stations) {
        for (const Record& update : records) {
            if (update.address == "6B2D90000000" || std::find(seen.begin(), seen.end(), update.address) != seen.end())
                continue;
            seen.push_back(update.address);
            const int port = 1 + written % 2;
            trimstation::CalibrationRecord record;
            record.address = update.address;
            record.haveTrimBefore = record.haveTrimAfter = true;
            record.trimBefore = 30;
            record.trimAfter = 24 + static_cast<int>(random() % 14);
            double offset = std::round(residual(random));
            if (port == 2 && update.time.day == kFirstDay + kDays - 1) offset = 500.0 + 25.0 * drift++ + offset / 4;
            record.verified = true;
            record.residualHz = offset;
            record.pass = std::fabs(offset) <= 2000.0;
            record.reason = record.pass ? "" : "residual outside the limit";
            record.steps = {{30, 6200.0}, {record.trimAfter, offset}};
            trimstation::RecordContext context;
            context.station = "RF-1";
            std::string why, path;
            if (!trimstation::ParseHeadsetSpec("name=bay" + std::to_string(port) + ",rf=" + std::to_string(port), 1,
                                               context.headset, why))
            {
                std::cerr << why << "\n";
                return false;
            }
            context.tester = "192.168.0.10";
            context.time = update.time;
            context.time.minute = (context.time.minute + 59) % 60;  // a few minutes before the update
            if (context.time.minute == 59) context.time.hour -= 1;
            // The run's start on a station at UTC, so that its local time is the one above.
            context.envelope = records::BeginEnvelope(records::kTrimKind, context.station);
            char start[32];
            std::snprintf(start, sizeof start, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", context.time.year,
                          context.time.month, context.time.day, context.time.hour, context.time.minute,
                          context.time.second);
            int64_t startMs = 0;
            if (!records::ParseUtcText(start, startMs)) {
                std::cerr << "no such time: " << start << "\n";
                return false;
            }
            context.envelope.start = context.envelope.end = {startMs, 0};
            if (!trimstation::WriteRecordFile(folder, trimstation::RecordLine(record, context), context, path, why)) {
                std::cerr << why << "\n";
                return false;
            }
            ++written;
        }
    }
    std::cout << folder << ": " << written << " trim records\n";
    return true;
}

int WriteDemo(const std::string& root)
{
    if (!platform::IsDirectory(root) && !platform::MakeDirectory(root)) {
        std::cerr << root << ": cannot be made\n";
        return 1;
    }
    std::vector<std::vector<Record>> stations = DemoTraffic();
    for (int s = 0; s < kStations; ++s) {
        std::string dir = root + platform::kPathSeparator + "station-" + std::to_string(s + 1);
        if (!WriteRecords(dir, stations[s], "ST" + std::to_string(s + 1))) return 1;
        std::cout << dir << ": " << stations[s].size() << " runs\n";
    }
    return WriteDemoTrims(root, stations) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--demo") return WriteDemo(argv[2]);
    if (argc == 2 && argv[1][0] != '-') return WritePlan(argv[1]);
    std::cerr << "usage: write-station-records DIR < records\n"
                 "       write-station-records --demo ROOT\n";
    return 2;
}
