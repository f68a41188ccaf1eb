// The update record file, the one definition of its name and content: the station
// writes through it (update_log.cpp), the line's tools read and re-form through it.
//
// A record lies in a day folder under BT_Update_Log and is named and filled like this:
//
//   2021-4-30/123456789ABC2021-4-30-8-12-42.txt     a record of the address 123456789ABC
//   2021-4-30/2021-4-30-8-12-42_2.txt               the second record of that second, no address
//   content: 123456789ABC CR CR LF CR CR LF 26;-3 CR CR LF CR CR LF PASS   (nothing after)
//
// Names are written with "%d-%d-%d" (no leading zeros) and the content as raw bytes; the
// reader accepts exactly that and nothing looser, so that a record that parses forms
// back to the same path and bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace station {

inline const char kRecordFolder[] = "BT_Update_Log";
// What a text-mode stream makes of "\r\n\r\n": every LF gets a CR before it. Written
// as bytes, so the records are the same on every platform.
inline const char kRecordSeparator[] = "\r\r\n\r\r\n";
constexpr size_t kRecordSeparatorLength = sizeof kRecordSeparator - 1;
// Two records of one address within one second get numbered names: _2, _3, ... up to
// this number; a further record of that second is not written.
constexpr int kMaxSameSecondRecords = 100;
// The writer puts a record whole under its name: it writes a temporary file of the
// record's name with a suffix ending in this one beside it and renames it. A file of
// such a name is a record in the making, never a record.
inline const char kRecordTemporarySuffix[] = ".tmp";
inline const char kRecordPass[] = "PASS";
inline const char kRecordFail[] = "FAIL";
inline const char kRecordExtension[] = ".txt";

// A record holds at most 12 + 6 + 15 + 6 + 4 bytes; a reader takes one byte more than
// this bound from a file and refuses the file when it gets it.
constexpr size_t kMaxRecordBytes = 256;

// Why a file is not a record. Each has one text (RefusalText).
enum class Refusal {
    kNotInDayFolder,
    kBadName,
    kBadDate,
    kFolderMismatch,
    kEmpty,
    kTooLarge,
    kTruncated,
    kWrongSeparator,
    kBadAddress,
    kAddressMismatch,
    kBadTrim,
    kBadResult,
    kTrailingBytes,
    kNotRegularFile,
    kUnreadable,
};
const char* RefusalText(Refusal refusal);

struct UpdateRecord {
    std::string folder;   // the day folder, "2021-4-30"
    std::string name;     // the file name
    std::string address;  // 12 upper-case hexadecimal digits, or empty
    std::string trim;     // the trim text as the station kept it ("26;-3"), or empty
    bool passed = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // local time
    int sequence = 1;                                                    // 1, or n of a name ending in _n
    // The trim's two numbers, when the trim text holds them as decimal numbers.
    std::optional<int> loadCapacitance;
    std::optional<int> frequencyTrim;

    std::string Path() const { return folder + "/" + name; }
    // "2021-04-30 08:12:42": sorts as the time does.
    std::string Time() const;
    std::string Day() const { return Time().substr(0, 10); }
};

// "2021-4-30" of the record's date.
std::string RecordDayFolder(const UpdateRecord& record);
// "<address><y-m-d>-<h>-<m>-<s>[_<n>].txt" of the record's address, time and sequence.
std::string RecordFileName(const UpdateRecord& record);
// "<day folder>/<file name>".
std::string RecordRelativePath(const UpdateRecord& record);
std::string RecordContent(const UpdateRecord& record);

struct ParseOutcome {
    bool ok = false;
    UpdateRecord record;  // when ok
    Refusal refusal{};    // when not ok
};
// `relativePath` is "<day folder>/<file name>" with '/' between them; `bytes` the file's.
ParseOutcome ParseRecord(const std::string& relativePath, const std::string& bytes);

// True for a day that exists in the years a station's clock may show (1900 to 9999).
bool IsCalendarDate(int year, int month, int day);

}  // namespace station
