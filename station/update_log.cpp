// The update record: one small file per run under BT_Update_Log in the start-up
// directory, a folder per day, named after the headset's address and the local time.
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
    std::string relativePath, error;
    WriteUpdateLog(passed, relativePath, error);
}

bool CMarlinDlg::WriteUpdateLog(bool passed, std::string& relativePath, std::string& error)
{
    relativePath.clear();
    error.clear();
    std::string path = std::string(m_workDir) + platform::kPathSeparator + kRecordFolder;
    EnsureDirectory(path);

    const platform::LocalTime now = m_clock();
    UpdateRecord record;
    record.address = m_savedAddress;
    record.trim = m_savedTrim;
    record.passed = passed;
    record.year = now.year;
    record.month = now.month;
    record.day = now.day;
    record.hour = now.hour;
    record.minute = now.minute;
    record.second = now.second;
    path += platform::kPathSeparator + RecordDayFolder(record);
    EnsureDirectory(path);

    const std::string content = RecordContent(record);
    for (record.sequence = 1; record.sequence <= kMaxSameSecondRecords; ++record.sequence) {
        const std::string file = path + platform::kPathSeparator + RecordFileName(record);
        if (file.size() >= kPathLimit) {
            error = "path longer than " + std::to_string(kPathLimit - 1) + " characters: " + file;
            break;
        }
        std::string why;
        const platform::NewName named = platform::WriteNewFileDurably(file, content, why);
        if (named == platform::NewName::kDone) {
            relativePath = std::string(kRecordFolder) + "/" + RecordRelativePath(record);
            return true;
        }
        if (named == platform::NewName::kTaken) continue;
        error = file + ": " + why;
        break;
    }
    if (error.empty()) {
        record.sequence = 1;
        error = std::to_string(kMaxSameSecondRecords) + " records of " + path + platform::kPathSeparator +
                RecordFileName(record) + " in one second already";
    }
    AppendMessage("write log record fail: " + error);
    return false;
}

}  // namespace station
