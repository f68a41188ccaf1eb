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

// A record is whole or absent: it is written beside its place, flushed and then given
// its name, never over an earlier record. A station that dies meanwhile leaves no record
// of the run. A record that cannot be written is said in the message view; the status
// box keeps the run's result.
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

    const std::string stem = path + platform::kPathSeparator + m_savedAddress + date + time;
    std::string record = m_savedAddress;
    record += kRecordSeparator;
    record += m_savedTrim;
    record += kRecordSeparator;
    record += passed ? kRecordPass : kRecordFail;

    std::string error;
    for (int n = 1; n <= kMaxSameSecondRecords; ++n) {
        const std::string file = n == 1 ? stem + ".txt" : stem + "_" + std::to_string(n) + ".txt";
        if (file.size() >= kPathLimit) {
            AppendMessage("write log record fail: path longer than " + std::to_string(kPathLimit - 1) + " characters: " + file);
            return;
        }
        switch (platform::WriteNewFileDurably(file, record, error)) {
        case platform::NewName::kDone: return;
        case platform::NewName::kTaken: continue;
        case platform::NewName::kFailed: AppendMessage("write log record fail: " + file + ": " + error); return;
        }
    }
    AppendMessage("write log record fail: " + std::to_string(kMaxSameSecondRecords) + " records of " + stem +
                  " in one second already");
}

}  // namespace station
