// One update record file of a station, read back exactly as the station writes it.
//
// A record lies in a day folder under BT_Update_Log and is named and filled like this:
//
//   2021-4-30/123456789ABC2021-4-30-8-12-42.txt     a record of the address 123456789ABC
//   2021-4-30/2021-4-30-8-12-42_2.txt               the second record of that second, no address
//   content: 123456789ABC CR CR LF CR CR LF 26;-3 CR CR LF CR CR LF PASS   (nothing after)
//
// ParseRecord takes the path relative to BT_Update_Log and the file's bytes and gives
// the record or the reason it is refused; FormatRecordPath and FormatRecordContent give
// back the exact path and bytes of a record that parsed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace linerecords {

// A record holds at most 12 + 6 + 15 + 6 + 4 bytes; a reader takes one byte more than
// this bound from a file and refuses the file when it gets it.
constexpr size_t kMaxRecordBytes = 256;

// Why a file is not a record. Each has one text (RefusalText), kept in the refused table.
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

// What the report needs to know about an address.
enum class AddressClass { kOrdinary = 0, kForeignPrefix = 1, kBlank = 2, kEmpty = 3 };
AddressClass ClassifyAddress(const std::string& address);

struct Record {
    std::string folder;  // the day folder, "2021-4-30"
    std::string name;    // the file name
    std::string address; // 12 upper-case hexadecimal digits, or empty
    std::string trim;    // the trim text as the station kept it ("26;-3"), or empty
    bool passed = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int sequence = 1;    // 1, or n of a name ending in _n
    // The trim's two numbers, when the trim text holds them as decimal numbers.
    std::optional<int> loadCapacitance;
    std::optional<int> frequencyTrim;

    std::string Path() const { return folder + "/" + name; }
    // "2021-04-30 08:12:42": sorts as the time does.
    std::string Time() const;
    std::string Day() const { return Time().substr(0, 10); }
};

struct ParseOutcome {
    bool ok = false;
    Record record;         // when ok
    Refusal refusal{};     // when not ok
};

// `relativePath` is "<day folder>/<file name>" with '/' between them.
ParseOutcome ParseRecord(const std::string& relativePath, const std::string& bytes);

std::string FormatRecordPath(const Record& record);
std::string FormatRecordContent(const Record& record);

// True for a day that exists in the years a station's clock may show (1900 to 9999).
bool IsCalendarDate(int year, int month, int day);

// A file or folder name as it is kept in the database: printable ASCII stays, a
// backslash doubles, any other byte becomes \xHH. Two names never share a form.
std::string EscapeName(const std::string& name);

}  // namespace linerecords
