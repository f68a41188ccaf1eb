// The update record: one small file per run under BT_Update_Log in the start-up
// directory, a folder per day, named after the headset's address and the local time.
#include <cstdio>
#include <cstring>

#include "marlin_dlg.h"
#include "platform.h"

namespace station {

namespace {

const char kLogFolder[] = "BT_Update_Log";
// What a text-mode stream makes of "\r\n\r\n": every LF gets a CR before it. Written
// as bytes, so the records are the same on every platform.
const char kRecordSeparator[] = "\r\r\n\r\r\n";
constexpr size_t kPathLimit = 1024;
// Two records of one address within one second get numbered names.
constexpr int kMaxSameSecondRecords = 100;

bool EnsureDirectory(const std::string& path) { return platform::IsDirectory(path) || platform::MakeDirectory(path); }

}  // namespace

void CMarlinDlg::WriteUpdateLog(bool passed)
{
    std::string path = std::string(m_workDir) + platform::kPathSeparator + kLogFolder;
    EnsureDirectory(path);

    platform::LocalTime now = m_clock();
    char date[48], time[48];
    std::snprintf(date, sizeof date, "%d-%d-%d", now.year, now.month, now.day);
    std::snprintf(time, sizeof time, "-%d-%d-%d", now.hour, now.minute, now.second);
    path += platform::kPathSeparator;
    path += date;
    EnsureDirectory(path);

    std::string stem = path + platform::kPathSeparator + m_savedAddress + date + time;
    std::string file = stem + ".txt";
    for (int n = 2; platform::PathExists(file); ++n) {
        if (n > kMaxSameSecondRecords) return;
        file = stem + "_" + std::to_string(n) + ".txt";
    }
    if (file.size() >= kPathLimit) return;

    std::FILE* record = std::fopen(file.c_str(), "wb");
    if (!record) return;
    std::fputs(m_savedAddress, record);
    std::fputs(kRecordSeparator, record);
    std::fputs(m_savedTrim, record);
    std::fputs(kRecordSeparator, record);
    std::fputs(passed ? "PASS" : "FAIL", record);
    std::fclose(record);
}

}  // namespace station
