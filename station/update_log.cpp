// The update record: one small file per run under BT_Update_Log in the start-up
// directory, a folder per day, named after the headset's address and the local time.
#include <cstdio>
#include <cstring>

#include "marlin_dlg.h"
#include "platform.h"
#include "update_record.h"

namespace station {

namespace {

constexpr size_t kPathLimit = 1024;

bool EnsureDirectory(const std::string& path) { return platform::IsDirectory(path) || platform::MakeDirectory(path); }

}  // namespace

void CMarlinDlg::WriteUpdateLog(bool passed)
{
    std::string path = std::string(m_workDir) + platform::kPathSeparator + kRecordFolder;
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
    std::fputs(passed ? kRecordPass : kRecordFail, record);
    std::fclose(record);
}

}  // namespace station
