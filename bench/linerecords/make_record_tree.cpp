// Record trees of any size for the line-records benchmarks.
//
//   make_record_tree ROOT FILES [FIRST_ADDRESS [FIRST_DAY]]
//       one station's BT_Update_Log tree of FILES record files, as a busy line makes
//       them: a run every few seconds, one in ten a FAIL that is run again; FIRST_DAY
//       counts days after 2026-1-1, so that trees of one station can follow each other
//
//   make_record_tree --line ROOT STATIONS DAYS RUNS_PER_DAY [FIRST_DAY]
//       a line: ROOT/station-01..STATIONS, each with its BT_Update_Log records and the
//       BT_Update_Runs run records beside them (linked to them, the steps with their
//       durations, a FAIL with its failing step and the message the operator saw), and
//       ROOT/trim-records/RF-01..05 with trim-station's run record of every headset a
//       few minutes before its first update: residuals about zero, but RF-03's port 2
//       drifting upward for 30 days at a time (its cable wearing until it is changed).
//       Days count from 2026-01-01 (FIRST_DAY, default 0, is the first one written), and
//       a headset's address follows from its day, station and run, so that trees made
//       for DAYS days at a time from FIRST_DAY on add up to one line without a headset
//       given twice. Times are the stations' local time at +08:00.
//
// The run records are the text of records/'s own writer (RunRecordText of UpdateRunJson
// and TrimRunJson, in files named by RunRecordFileName); only the durable write of each
// file is left out, which changes no byte.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "run_record.h"
#include "trim_run_record.h"
#include "update_run_record.h"

namespace {

const char kSeparator[] = "\r\r\n\r\r\n";

bool WriteFile(const std::string& path, const std::string& content)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

std::string LegacyContent(const std::string& address, const std::string& trim, bool passed)
{
    return address + kSeparator + trim + kSeparator + (passed ? "PASS" : "FAIL");
}

// --- One station's legacy tree ------------------------------------------------------

int LegacyTree(const char* rootArg, long files, long address, long firstDay)
{
    constexpr int kRunsPerDay = 2000;
    constexpr int kSecondsPerRun = 40;
    std::string root = std::string(rootArg) + "/BT_Update_Log";
    ::mkdir(rootArg, 0755);
    ::mkdir(root.c_str(), 0755);
    int year = 2026, month = 1, day = 1;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto nextDay = [&]() {
        if (++day > kDays[month - 1]) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    };
    for (long skipped = 0; skipped < firstDay; ++skipped) nextDay();
    bool retest = false;
    for (long i = 0; i < files; ++i) {
        long inDay = i % kRunsPerDay;
        if (i > 0 && inDay == 0) nextDay();
        char date[32];
        std::snprintf(date, sizeof date, "%d-%d-%d", year, month, day);
        std::string folder = root + "/" + date;
        if (inDay == 0) ::mkdir(folder.c_str(), 0755);
        long second = 8 * 3600 + inDay * kSecondsPerRun;
        bool passed = retest || (i % 10 != 7);
        if (!retest) ++address;
        retest = !passed;
        char addressText[16], trim[16], name[96];
        std::snprintf(addressText, sizeof addressText, "6B2D90%06lX", address & 0xFFFFFF);
        std::snprintf(trim, sizeof trim, "%ld;%ld", 24 + address % 5, address % 13 - 6);
        std::snprintf(name, sizeof name, "%s%s-%ld-%ld-%ld.txt", addressText, date, second / 3600 % 24,
                      second / 60 % 60, second % 60);
        if (!WriteFile(folder + "/" + name, LegacyContent(addressText, trim, passed))) return 1;
    }
    return 0;
}

// --- A line ---------------------------------------------------------------------------

constexpr int kUtcOffsetMinutes = 8 * 60;
constexpr int kTrimStations = 5;
constexpr int kTrimPorts = 4;
constexpr double kLimitHz = 2000.0;
constexpr int64_t kMsPerDay = 86400000;
const char kTransport[] = "SPITRANS=DBG SPIPORT=1";
const char kImageName[] = "headset-fw-3.2.1.xuv";
const char kImageSha256[] = "3f79bb7b435b05321651daefd374cdc681dc06faa65e374e38337b88ca046dea";
constexpr uint64_t kImageSize = 1048576;

// The update station's steps as it runs them, with their usual length in milliseconds;
// the burn takes most of a run.
struct StepShape {
    const char* name;
    int typicalMs;
    int spreadMs;
};
const StepShape kSteps[] = {
    {"hold burn lock", 1, 1},        {"open engine", 180, 40}, {"init cache", 60, 15},      {"load cache", 420, 80},
    {"read address", 35, 8},         {"read trim", 30, 6},     {"read license", 40, 8},     {"remember identity", 2, 1},
    {"keep identity on disk", 6, 3}, {"size image", 210, 30},  {"burn", 31000, 2500},       {"reconnect", 2100, 150},
    {"restore address", 45, 10},     {"restore trim", 45, 10}, {"restore license", 55, 12},
};
constexpr int kBurnStep = 10;

// Why a run fails, as a line sees it: most at the burn, then the restores after it and
// the odd headset that does not answer at all. The message is what the operator saw.
struct FailureShape {
    int step;
    int weight;
    const char* message;
};
const FailureShape kFailures[] = {
    {10, 34,
     "Burn firmware.......\r\nError: no headset answers on USB debug\r\nFailed\r\nBurn firmware fail!Try again"},
    {10, 14, "Burn firmware.......\r\nError: flash write failed\r\nFailed\r\nBurn firmware fail!Try again"},
    {12, 16, "restore address fail, Try again!"},
    {11, 11, "restore address fail,Try again!"},
    {1, 9, " open USB debug fail,Try again"},
    {5, 7, "read device trim fail"},
    {3, 5, "read cache fail"},
    {14, 4, "restore license fail!Try again"},
};

// Days from 2026-01-01 to the calendar day.
void CalendarDay(int dayIndex, int& year, int& month, int& day)
{
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 1 + dayIndex;
    tm.tm_hour = 12;
    const time_t t = timegm(&tm);
    gmtime_r(&t, &tm);
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
}

// Local station time of `unixMs` (UTC), as the older records name their files.
std::tm LocalOf(int64_t unixMs)
{
    const time_t t = static_cast<time_t>(unixMs / 1000 + kUtcOffsetMinutes * 60);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A version 4 UUID that follows from `seed`, so that a tree made again is the same tree.
std::string RunId(uint64_t seed)
{
    const uint64_t a = Mix(seed), b = Mix(seed ^ 0x5DEECE66Dull);
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>(a >> 16 & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | (b >> 48 & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

class Line {
public:
    Line(std::string root, int stations, int runsPerDay)
        : m_root(std::move(root)), m_stations(stations), m_runsPerDay(runsPerDay)
    {}

    bool Day(int dayIndex)
    {
        int year, month, day;
        CalendarDay(dayIndex, year, month, day);
        char date[32];
        std::snprintf(date, sizeof date, "%d-%d-%d", year, month, day);
        m_date = date;
        // Midnight of the day, local time, in UTC milliseconds.
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        m_midnightMs = static_cast<int64_t>(timegm(&tm)) * 1000 - int64_t(kUtcOffsetMinutes) * 60000;
        m_dayIndex = dayIndex;
        for (int s = 0; s < m_stations; ++s)
            if (!Station(s)) return false;
        return true;
    }

    bool Prepare()
    {
        ::mkdir(m_root.c_str(), 0755);
        ::mkdir((m_root + "/trim-records").c_str(), 0755);
        for (int t = 0; t < kTrimStations; ++t) ::mkdir(TrimFolder(t).c_str(), 0755);
        for (int s = 0; s < m_stations; ++s) {
            ::mkdir(StationFolder(s).c_str(), 0755);
            ::mkdir((StationFolder(s) + "/BT_Update_Log").c_str(), 0755);
            ::mkdir((StationFolder(s) + "/" + records::kUpdateRunFolder).c_str(), 0755);
        }
        return true;
    }

    long Runs() const { return m_runs; }
    long Trims() const { return m_trims; }

private:
    std::string StationFolder(int s) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "/station-%02d", s + 1);
        return m_root + name;
    }
    std::string TrimFolder(int t) const
    {
        char name[40];
        std::snprintf(name, sizeof name, "/trim-records/RF-%02d", t + 1);
        return m_root + name;
    }
    static std::string StationName(int s)
    {
        char name[16];
        std::snprintf(name, sizeof name, "ST%02d", s + 1);
        return name;
    }

    bool Station(int s)
    {
        const std::string legacyDay = StationFolder(s) + "/BT_Update_Log/" + m_date;
        ::mkdir(legacyDay.c_str(), 0755);
        std::mt19937_64 random(Mix((uint64_t(m_dayIndex) << 16) | uint64_t(s)));
        // The runs of a day spread over its first 23 hours, a slot each with some play, so
        // that a day's last retest ends before midnight.
        const int64_t slotMs = (kMsPerDay - 3600000) / m_runsPerDay;
        const uint64_t firstSerial = (uint64_t(m_dayIndex) * m_stations + s) * m_runsPerDay;
        int run = 0, headset = 0;
        while (run < m_runsPerDay) {
            const uint64_t serial = firstSerial + headset++;
            char address[16], trim[16];
            std::snprintf(address, sizeof address, "6B2D90%06llX", static_cast<unsigned long long>(serial & 0xFFFFFF));
            std::normal_distribution<double> load(26.0, 0.8), frequency(-1.0, 2.5);
            std::snprintf(trim, sizeof trim, "%d;%d", std::min(31, std::max(0, int(std::lround(load(random))))),
                          int(std::lround(frequency(random))));
            int64_t startMs = m_midnightMs + run * slotMs + int64_t(random() % uint64_t(slotMs / 3));
            if (!Trim(serial, address, startMs - 240000 - int64_t(random() % 120000), random)) return false;
            // About one headset in twelve fails its first run and is run again at once; a
            // few need a third run.
            int tries = 1;
            if (random() % 12 == 0) tries = random() % 5 == 0 ? 3 : 2;
            for (int t = 0; t < tries && run < m_runsPerDay; ++t, ++run) {
                const bool passed = t == tries - 1;
                int64_t endMs = 0;
                if (!Update(s, legacyDay, serial * 4 + t, address, trim, passed, startMs, endMs, random)) return false;
                startMs = endMs + 20000 + int64_t(random() % 40000);
            }
        }
        return true;
    }

    bool Update(int s, const std::string& legacyDay, uint64_t seed, const char* address, const char* trim, bool passed,
                int64_t startMs, int64_t& endMs, std::mt19937_64& random)
    {
        records::UpdateRunRecord record;
        record.envelope.kind = records::kUpdateKind;
        record.envelope.runId = RunId(seed);
        record.envelope.station = StationName(s);
        record.envelope.programVersion = records::ProgramVersion();
        record.transport = kTransport;
        int failedStep = -1;
        const FailureShape* failure = nullptr;
        if (!passed) {
            int total = 0;
            for (const FailureShape& f : kFailures) total += f.weight;
            int pick = int(random() % uint64_t(total));
            for (const FailureShape& f : kFailures) {
                if (pick < f.weight) {
                    failure = &f;
                    break;
                }
                pick -= f.weight;
            }
            failedStep = failure->step;
        }
        int64_t now = startMs + 1;
        std::normal_distribution<double> spread(0.0, 1.0);
        for (int i = 0; i < int(sizeof kSteps / sizeof kSteps[0]); ++i) {
            const StepShape& shape = kSteps[i];
            int64_t took = std::max<int64_t>(0, std::lround(shape.typicalMs + shape.spreadMs * spread(random)));
            const bool failed = i == failedStep;
            if (failed && i == kBurnStep) took /= 3;  // the burn gives up part of the way
            record.steps.push_back({shape.name, now, took, !failed});
            now += took + 1;
            if (i == 4 || i == 5 || i == 6) {
                if (!record.identityRead) record.identityRead.emplace();
                if (i == 4) record.identityRead->address = address;
                if (i == 5 && !failed) record.identityRead->trim = trim;
                if (i == 6 && !failed) record.identityRead->licenseFingerprint = records::LicenseFingerprint(address);
            }
            if (i == 9) record.image = records::ImageFacts{kImageName, kImageSize, kImageSha256};
            if (i == 11)
                record.identityWritten = records::IdentityFacts{address, trim, record.identityRead->licenseFingerprint};
            if (failed) break;
        }
        endMs = now + 3;
        record.envelope.start = {startMs, kUtcOffsetMinutes};
        record.envelope.end = {endMs, kUtcOffsetMinutes};
        record.passed = passed;
        if (failure) {
            record.failedStep = kSteps[failure->step].name;
            record.message = failure->message;
        }
        // The older record is written from the burn on, at the run's end.
        if (passed || failedStep >= kBurnStep) {
            const std::tm local = LocalOf(endMs);
            char name[96];
            std::snprintf(name, sizeof name, "%s%s-%d-%d-%d.txt", address, m_date.c_str(), local.tm_hour, local.tm_min,
                          local.tm_sec);
            if (!WriteFile(legacyDay + "/" + name, LegacyContent(address, trim, passed))) return false;
            record.legacyRecord = std::string("BT_Update_Log/") + m_date + "/" + name;
        }
        ++m_runs;
        const std::string folder = StationFolder(s) + "/" + records::kUpdateRunFolder;
        return WriteFile(folder + "/" + records::RunRecordFileName(record.envelope),
                         records::RunRecordText(records::UpdateRunJson(record)));
    }

    bool Trim(uint64_t serial, const char* address, int64_t startMs, std::mt19937_64& random)
    {
        const int station = int(serial % kTrimStations);
        const int port = int(serial / kTrimStations % kTrimPorts) + 1;
        records::TrimRunRecord record;
        record.envelope.kind = records::kTrimKind;
        record.envelope.runId = RunId(serial * 4 + 3);
        char stationName[16];
        std::snprintf(stationName, sizeof stationName, "RF-%02d", station + 1);
        record.envelope.station = stationName;
        record.envelope.programVersion = records::ProgramVersion();
        record.address = address;
        record.headset = "bay" + std::to_string(port);
        record.device = "usb:" + std::to_string(255 + port);
        record.tester = "192.168.0." + std::to_string(10 + station);
        record.rfPort = port;
        record.cableLossDb = 0.5;
        record.frequencyMhz = 2441.0;
        record.limitHz = kLimitHz;
        record.trimMin = 0;
        record.trimMax = 63;
        record.trimBefore = 30;
        std::normal_distribution<double> residual(0.0, 350.0);
        double mean = 0.0;
        if (station == 2 && port == 2) mean = 25.0 * (m_dayIndex % 30);
        const double offset = std::round(mean + residual(random));
        const int trimAfter = 24 + int(random() % 14);
        int64_t at = startMs + 400;
        record.measurements.push_back({at, records::kPurposeSearch, 30, 6200.0 + 40.0 * (trimAfter - 30)});
        at += 350;
        record.measurements.push_back({at, records::kPurposeSearch, trimAfter, offset});
        at += 350;
        record.measurements.push_back({at, records::kPurposeVerify, trimAfter, offset});
        record.passed = std::fabs(offset) <= kLimitHz;
        if (record.passed) {
            record.trimAfter = trimAfter;
            record.store = "persistent store key 502";
        } else {
            record.reason = "residual outside the limit";
        }
        record.residualHz = offset;
        record.envelope.start = {startMs, kUtcOffsetMinutes};
        record.envelope.end = {at + 200, kUtcOffsetMinutes};
        ++m_trims;
        return WriteFile(TrimFolder(station) + "/" + records::RunRecordFileName(record.envelope),
                         records::RunRecordText(records::TrimRunJson(record)));
    }

    std::string m_root;
    int m_stations;
    int m_runsPerDay;
    std::string m_date;
    int64_t m_midnightMs = 0;
    int m_dayIndex = 0;
    long m_runs = 0, m_trims = 0;
};

int LineTree(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s --line ROOT STATIONS DAYS RUNS_PER_DAY [FIRST_DAY]\n", argv[0]);
        return 2;
    }
    const int stations = std::atoi(argv[3]), days = std::atoi(argv[4]), perDay = std::atoi(argv[5]);
    const int firstDay = argc > 6 ? std::atoi(argv[6]) : 0;
    // A headset's address holds its day, station and run in 24 bits.
    if (stations < 1 || stations > 99 || days < 1 || perDay < 1 || perDay > 2000 || firstDay < 0 ||
        (uint64_t(firstDay) + days) * stations * perDay > 0xFFFFFF)
    {
        std::fprintf(stderr, "%s: 1..99 stations, 1..2000 runs a day, at most 16777215 runs from day 0\n", argv[0]);
        return 2;
    }
    Line line(argv[2], stations, perDay);
    line.Prepare();
    for (int d = firstDay; d < firstDay + days; ++d)
        if (!line.Day(d)) return 1;
    std::printf("%ld update runs, %ld trim records\n", line.Runs(), line.Trims());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--line") return LineTree(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s ROOT FILES [FIRST_ADDRESS [FIRST_DAY]]\n"
                     "       %s --line ROOT STATIONS DAYS RUNS_PER_DAY [FIRST_DAY]\n",
                     argv[0], argv[0]);
        return 2;
    }
    return LegacyTree(argv[1], std::atol(argv[2]), argc > 3 ? std::atol(argv[3]) : 0x100000,
                      argc > 4 ? std::atol(argv[4]) : 0);
}
