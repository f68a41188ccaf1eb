/*
 * Builds and checks the update log records. RecordDayFolder, RecordFileName and RecordContent give
 * a record's folder, file name and bytes. ParseRecord reads such a file back and returns either
 * the record or the first Refusal it meets, checking in order the path, the name, the folder
 * against the name's date, the size and then the content. Numbers in names and folders are
 * unpadded decimal, as "%d" writes them, and the parser refuses any other spelling, so a name that
 * parses is the one RecordFileName would build. RefusalText gives the line shown for a refusal.
 */
#include "update_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace station {

namespace {

// An address is exactly 12 upper-case hexadecimal digits, both at the start of a file name and as
// the first field of the content.
constexpr size_t kAddressLength = 12;
constexpr size_t kMaxTrimLength = 15;  // the station keeps a trim text in 16 bytes
constexpr int kMaxLoadCapacitance = 31;
// Years outside 1900 to 9999 are refused as kBadDate; the upper bound keeps a year within the four
// digits a name may hold.
constexpr int kMinYear = 1900;
constexpr int kMaxYear = 9999;

struct RefusalEntry {
    Refusal refusal;
    const char* text;
};
// A refusal with no entry here is shown as "refused" by RefusalText.
const RefusalEntry kRefusalTexts[] = {
    {Refusal::kNotInDayFolder, "not in a day folder"},
    {Refusal::kBadName, "name is not [address]y-m-d-h-m-s[_n].txt"},
    {Refusal::kBadDate, "date or time in the name does not exist"},
    {Refusal::kFolderMismatch, "day folder differs from the date in the name"},
    {Refusal::kEmpty, "empty file"},
    {Refusal::kTooLarge, "larger than a record can be"},
    {Refusal::kTruncated, "truncated record"},
    {Refusal::kWrongSeparator, "separator is not CR CR LF CR CR LF"},
    {Refusal::kBadAddress, "address is not 12 upper-case hexadecimal digits"},
    {Refusal::kAddressMismatch, "address in the file differs from the address in the name"},
    {Refusal::kBadTrim, "trim is not capacitance;frequency trim"},
    {Refusal::kBadResult, "result is neither PASS nor FAIL"},
    {Refusal::kTrailingBytes, "bytes after the result"},
    {Refusal::kNotRegularFile, "not a regular file"},
    {Refusal::kUnreadable, "cannot be read"},
};

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as "%d" writes a non-negative one: no sign, no leading zero, at most
// `maxDigits` digits. Advances `at` past it.
bool ReadPlainNumber(const std::string& text, size_t& at, size_t maxDigits, int& value)
{
    size_t start = at;
    while (at < text.size() && IsDigit(text[at]) && at - start <= maxDigits) ++at;
    size_t digits = at - start;
    if (digits == 0 || digits > maxDigits) return false;
    if (digits > 1 && text[start] == '0') return false;
    value = 0;
    for (size_t i = start; i < at; ++i) value = value * 10 + (text[i] - '0');
    return true;
}

bool Expect(const std::string& text, size_t& at, char c)
{
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // This is only reached after IsCalendarDate has checked that month is 1 to 12, so the index
    // stays in range.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::string DateText(const UpdateRecord& r)
{
    char text[48];
    // Unpadded, so 7 March 2024 gives "2024-3-7". This text is both the day folder's name and the
    // date inside a file name.
    std::snprintf(text, sizeof text, "%d-%d-%d", r.year, r.month, r.day);
    return text;
}

bool IsAddressText(const std::string& text)
{
    if (text.size() != kAddressLength) return false;
    for (char c : text)
        if (!IsUpperHex(c)) return false;
    return true;
}

// An optionally signed decimal number that fits an int with room to spare.
std::optional<int> SignedNumber(const std::string& text)
{
    size_t at = 0;
    bool negative = at < text.size() && text[at] == '-';
    if (negative) ++at;
    // At most six digits after the sign keep the value below one million, so it cannot overflow. A
    // lone "-" or an empty text gives no number.
    if (at == text.size() || text.size() - at > 6) return std::nullopt;
    int value = 0;
    for (; at < text.size(); ++at) {
        if (!IsDigit(text[at])) return std::nullopt;
        value = value * 10 + (text[at] - '0');
    }
    return negative ? -value : value;
}

// The trim text: empty (a run that never read one), or the capacitance 0 to 31 as the
// station formats it, a semicolon and the frequency trim as the chip's store gave it
// (printable characters; a decimal number on every chip we know).
bool ParseTrim(const std::string& trim, UpdateRecord& record)
{
    if (trim.empty()) return true;
    if (trim.size() > kMaxTrimLength) return false;
    size_t at = 0;
    int capacitance = 0;
    // The capacitance is one or two digits, up to 31. For example, "12;-345" gives 12 here and
    // -345 as the frequency trim.
    if (!ReadPlainNumber(trim, at, 2, capacitance) || capacitance > kMaxLoadCapacitance) return false;
    if (!Expect(trim, at, ';') || at == trim.size()) return false;
    std::string frequency = trim.substr(at);
    // The frequency part must be non-empty, with every character printable and not a space. A text
    // such as "0x1F" passes but leaves frequencyTrim empty, since SignedNumber takes only decimal.
    for (char c : frequency)
        if (c <= ' ' || c > '~') return false;
    record.loadCapacitance = capacitance;
    record.frequencyTrim = SignedNumber(frequency);
    return true;
}

// "<address><y-m-d>-<h>-<m>-<s>[_<n>].txt"
std::optional<Refusal> ParseName(const std::string& name, UpdateRecord& record)
{
    size_t at = 0;
    // The address is taken only when the first 12 characters are upper-case hex. A name without
    // one starts with the year, and the '-' after that year falls within the first 12 characters,
    // so it is never read as an address.
    if (name.size() > kAddressLength && IsAddressText(name.substr(0, kAddressLength))) {
        record.address = name.substr(0, kAddressLength);
        at = kAddressLength;
    }
    UpdateRecord& r = record;
    bool ok = ReadPlainNumber(name, at, 4, r.year) && Expect(name, at, '-') && ReadPlainNumber(name, at, 2, r.month) &&
              Expect(name, at, '-') && ReadPlainNumber(name, at, 2, r.day) && Expect(name, at, '-') &&
              ReadPlainNumber(name, at, 2, r.hour) && Expect(name, at, '-') && ReadPlainNumber(name, at, 2, r.minute) &&
              Expect(name, at, '-') && ReadPlainNumber(name, at, 2, r.second);
    if (!ok) return Refusal::kBadName;
    r.sequence = 1;
    // The first record of a second has no suffix. Later ones carry _2 up to kMaxSameSecondRecords,
    // as RecordFileName writes them, so "_1" or "_0" is refused.
    if (at < name.size() && name[at] == '_') {
        ++at;
        if (!ReadPlainNumber(name, at, 3, r.sequence)) return Refusal::kBadName;
        if (r.sequence < 2 || r.sequence > kMaxSameSecondRecords) return Refusal::kBadName;
    }
    // Whatever follows the time or suffix must be exactly the extension, with nothing before or
    // after it.
    if (name.compare(at, std::string::npos, kRecordExtension) != 0) return Refusal::kBadName;
    if (!IsCalendarDate(r.year, r.month, r.day) || r.hour > 23 || r.minute > 59 || r.second > 59)
        return Refusal::kBadDate;
    return std::nullopt;
}

// A record with fewer than two separators: cut short (whatever is left of it ends, if
// anywhere, inside a separator), or written with line ends of another kind.
Refusal ShortOfSeparators(std::string bytes, const std::string& separator)
{
    // Cuts the longest tail that is a proper beginning of the separator (a separator cut short at
    // the end of the file) and then removes every whole separator. A CR or LF still left means the
    // lines end some other way.
    for (size_t keep = std::min(bytes.size(), separator.size() - 1); keep > 0; --keep) {
        if (bytes.compare(bytes.size() - keep, keep, separator, 0, keep) == 0) {
            bytes.resize(bytes.size() - keep);
            break;
        }
    }
    for (size_t at; (at = bytes.find(separator)) != std::string::npos;) bytes.erase(at, separator.size());
    return bytes.find_first_of("\r\n") == std::string::npos ? Refusal::kTruncated : Refusal::kWrongSeparator;
}

std::optional<Refusal> ParseContent(const std::string& bytes, UpdateRecord& record)
{
    const std::string separator = kRecordSeparator;
    if (bytes.empty()) return Refusal::kEmpty;
    size_t first = bytes.find(separator);
    size_t second = first == std::string::npos ? first : bytes.find(separator, first + separator.size());
    if (second == std::string::npos) return ShortOfSeparators(bytes, separator);
    std::string address = bytes.substr(0, first);
    std::string trim = bytes.substr(first + separator.size(), second - first - separator.size());
    std::string result = bytes.substr(second + separator.size());
    // An empty address passes this check, but the next one still requires it to equal the name's
    // address, so it is accepted only when the name carries no address either.
    if (!address.empty() && !IsAddressText(address)) return Refusal::kBadAddress;
    if (address != record.address) return Refusal::kAddressMismatch;
    if (!ParseTrim(trim, record)) return Refusal::kBadTrim;
    record.trim = trim;
    for (const char* word : {kRecordPass, kRecordFail}) {
        size_t length = std::strlen(word);
        // A result that is a beginning of either result word, including an empty result, counts as
        // a cut-off write rather than a wrong word.
        if (result.size() < length && result.compare(0, result.size(), word, result.size()) == 0)
            return Refusal::kTruncated;
        if (result.compare(0, length, word) == 0) {
            if (result.size() > length) return Refusal::kTrailingBytes;
            record.passed = word == kRecordPass;
            return std::nullopt;
        }
    }
    return Refusal::kBadResult;
}

}  // namespace

bool IsCalendarDate(int year, int month, int day)
{
    return year >= kMinYear && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

const char* RefusalText(Refusal refusal)
{
    for (const RefusalEntry& entry : kRefusalTexts)
        if (entry.refusal == refusal) return entry.text;
    return "refused";
}

std::string UpdateRecord::Time() const
{
    char text[64];
    // Zero-padded for display, unlike the unpadded date and time in the folder and file name.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

ParseOutcome ParseRecord(const std::string& relativePath, const std::string& bytes)
{
    ParseOutcome outcome;
    auto refuse = [&outcome](Refusal refusal) {
        outcome.refusal = refusal;
        return outcome;
    };
    // The path must be exactly folder/name. A path with no slash, a leading slash or a second
    // slash is refused.
    size_t slash = relativePath.find('/');
    if (slash == std::string::npos || slash == 0 || relativePath.find('/', slash + 1) != std::string::npos)
        return refuse(Refusal::kNotInDayFolder);
    UpdateRecord& record = outcome.record;
    record.folder = relativePath.substr(0, slash);
    record.name = relativePath.substr(slash + 1);
    if (std::optional<Refusal> refusal = ParseName(record.name, record)) return refuse(*refusal);
    // The folder must be the name's date as DateText spells it, so a record placed in another
    // day's folder is refused.
    if (record.folder != DateText(record)) return refuse(Refusal::kFolderMismatch);
    // The size is checked before any content is scanned.
    if (bytes.size() > kMaxRecordBytes) return refuse(Refusal::kTooLarge);
    if (std::optional<Refusal> refusal = ParseContent(bytes, record)) return refuse(*refusal);
    outcome.ok = true;
    return outcome;
}

std::string RecordDayFolder(const UpdateRecord& record) { return DateText(record); }

std::string RecordFileName(const UpdateRecord& record)
{
    char time[48];
    // For example, address A1B2C3D4E5F6 at 9:05:30 on 7 March 2024, as the second record of that
    // second, gives A1B2C3D4E5F62024-3-7-9-5-30_2 plus the extension.
    std::snprintf(time, sizeof time, "-%d-%d-%d", record.hour, record.minute, record.second);
    std::string name = record.address + DateText(record) + time;
    if (record.sequence > 1) name += "_" + std::to_string(record.sequence);
    return name + kRecordExtension;
}

std::string RecordRelativePath(const UpdateRecord& record)
{
    return RecordDayFolder(record) + "/" + RecordFileName(record);
}

std::string RecordContent(const UpdateRecord& record)
{
    // Address, separator, trim, separator and the result word, with nothing after it: the layout
    // ParseContent requires.
    return record.address + kRecordSeparator + record.trim + kRecordSeparator +
           (record.passed ? kRecordPass : kRecordFail);
}

}  // namespace station
