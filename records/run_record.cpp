/*
 * Builds and checks the envelope that every run record starts with, and names and writes the
 * record's file. BeginEnvelope stamps a new random run id, the start time and the station, and
 * EndEnvelope stamps the end. WriteEnvelope puts the envelope's keys into a JSON object,
 * RunRecordText makes that object one line, and WriteRunRecord stores it under a name built from
 * the kind, the start in UTC and the run id. Readers go back through ParseRunRecordText and
 * ReadEnvelope, and IsRunRecordFileName tells record names from temporary and other files. UTC and
 * offset texts have a fixed width and are parsed strictly, with the calendar worked out from day
 * counts by the helpers at the top.
 */
#include "run_record.h"

#include <cstdio>
#include <cstring>

#include "build_version.h"
#include "digest.h"
#include "json_fields.h"

namespace records {

namespace {

const char kRecordExtension[] = ".json";
const char kUnnamedStation[] = "unnamed";
// Sixteen random bytes print as 32 hex digits and 4 dashes, the 36 characters that IsRunId and the
// file-name check expect.
constexpr size_t kUuidBytes = 16;
constexpr size_t kUuidTextLength = 36;
constexpr size_t kStampLength = 20;  // 20261217T215523.120Z
// So "+18:00" is read and "+19:00" is refused.
constexpr int kMostOffsetMinutes = 18 * 60;

// Days since 1970-01-01 of a civil date and back (the proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years counted from March put the leap day last, so January and February count toward the
    // previous year. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 ×
    // 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
    // Inverse of DaysFromCivil: shift back to the March-based origin, split off the 400-year era
    // (with floor division for negative days), the year of the era and the day of that year, then
    // find the month by the same 153/5 rule. January and February move up one year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

struct UtcParts {
    int year, month, day, hour, minute, second, millisecond;
};

// C++ division truncates toward zero, so a time before the epoch gives a negative remainder, and
// borrowing one day brings it into 0..86399999. For -1 ms, days 0 and remainder -1 become -1 and
// 86399999, which is 23:59:59.999 on the day before the epoch.
UtcParts PartsOf(int64_t unixMs)
{
    int64_t days = unixMs / 86400000;
    int64_t msOfDay = unixMs % 86400000;
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    UtcParts p{};
    CivilFromDays(days, p.year, p.month, p.day);
    p.hour = static_cast<int>(msOfDay / 3600000);
    p.minute = static_cast<int>(msOfDay / 60000 % 60);
    p.second = static_cast<int>(msOfDay / 1000 % 60);
    p.millisecond = static_cast<int>(msOfDay % 1000);
    return p;
}

// Reads exactly `count` digits starting at `at`; a sign, a space or a text that is too short
// fails.
bool Digits(const std::string& text, size_t at, size_t count, int& value)
{
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Only lower-case hex, with dashes where NewRunId puts them; upper case is refused, and the
// version and variant digits are not checked.
bool IsRunId(const std::string& text)
{
    if (text.size() != kUuidTextLength) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !IsLowerHex(text[i])) return false;
    }
    return true;
}

bool TimeField(const nlohmann::ordered_json& object, const char* key, int64_t& unixMs, std::string& why)
{
    std::string text;
    if (!fields::Text(object, key, text, why)) return false;
    if (!ParseUtcText(text, unixMs)) return why = std::string("\"") + key + "\" is not yyyy-mm-ddThh:mm:ss.mmmZ", false;
    return true;
}

}  // namespace

const char* ProgramVersion() { return kBuildVersion; }

std::string DefaultStationName()
{
    // Never empty, since ReadEnvelope refuses a record without a station.
    const std::string host = platform::HostName();
    return host.empty() ? kUnnamedStation : host;
}

std::string NewRunId()
{
    unsigned char bytes[kUuidBytes];
    // An empty id makes WriteRunRecord refuse to write, rather than name a file without one.
    if (!platform::RandomBytes(bytes, sizeof bytes)) return "";
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4: random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += kHex[bytes[i] >> 4];
        id += kHex[bytes[i] & 0xF];
    }
    return id;
}

RunEnvelope BeginEnvelope(const std::string& kind, const std::string& station)
{
    RunEnvelope envelope;
    envelope.kind = kind;
    envelope.runId = NewRunId();
    envelope.start = platform::UtcNow();
    // The end starts equal to the start, so an envelope that is never ended still reads back;
    // ReadEnvelope refuses only an end before the start.
    envelope.end = envelope.start;
    envelope.station = station.empty() ? DefaultStationName() : station;
    envelope.programVersion = ProgramVersion();
    return envelope;
}

void EndEnvelope(RunEnvelope& envelope) { envelope.end = platform::UtcNow(); }

std::string UtcText(int64_t unixMs)
{
    const UtcParts p = PartsOf(unixMs);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
    return text;
}

bool ParseUtcText(const std::string& text, int64_t& unixMs)
{
    UtcParts p{};
    // The fixed layout is checked first, so Digits only sees digit positions; any other length, a
    // space in place of T, or a missing Z fails.
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || text[23] != 'Z')
        return false;
    if (!Digits(text, 0, 4, p.year) || !Digits(text, 5, 2, p.month) || !Digits(text, 8, 2, p.day) ||
        !Digits(text, 11, 2, p.hour) || !Digits(text, 14, 2, p.minute) || !Digits(text, 17, 2, p.second) ||
        !Digits(text, 20, 3, p.millisecond))
        return false;
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.hour > 23 || p.minute > 59 || p.second > 59) return false;
    const int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day));
    int year = 0, month = 0, day = 0;
    // An impossible day counts on into the next month: 29 February of a non-leap year comes back
    // as 1 March, and the mismatch refuses it.
    CivilFromDays(days, year, month, day);
    if (day != p.day || month != p.month) return false;  // 31 April and its kin
    unixMs = ((days * 24 + p.hour) * 60 + p.minute) * 60000 + p.second * 1000 + p.millisecond;
    return true;
}

std::string OffsetText(int minutes)
{
    const int magnitude = minutes < 0 ? -minutes : minutes;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60 % 100, magnitude % 60);
    return text;
}

bool ParseOffsetText(const std::string& text, int& minutes)
{
    int hours = 0, rest = 0;
    // Sign, two hour digits, colon, two minute digits and nothing else; "+8:00", "08:00" and
    // "+0800" all fail.
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' || !Digits(text, 1, 2, hours) ||
        !Digits(text, 4, 2, rest) || rest > 59)
        return false;
    const int magnitude = hours * 60 + rest;
    if (magnitude > kMostOffsetMinutes) return false;
    minutes = text[0] == '-' ? -magnitude : magnitude;
    return true;
}

void WriteEnvelope(const RunEnvelope& envelope, nlohmann::ordered_json& record)
{
    // On an empty object these become its first keys, since ordered_json keeps insertion order.
    // Only the start's offset is stored, and the reader gives the end that same offset.
    record[kKeySchema] = envelope.schema;
    record[kKeyKind] = envelope.kind;
    record[kKeyRunId] = envelope.runId;
    record[kKeyStart] = UtcText(envelope.start.unixMs);
    record[kKeyEnd] = UtcText(envelope.end.unixMs);
    record[kKeyUtcOffset] = OffsetText(envelope.start.utcOffsetMinutes);
    record[kKeyStation] = envelope.station;
    record[kKeyProgramVersion] = envelope.programVersion;
}

bool ReadEnvelope(const nlohmann::ordered_json& record, RunEnvelope& envelope, std::string& why)
{
    // The schema comes before every other field, so a record of an unknown schema is refused for
    // that alone and never read by this schema's rules. It is compared as a 64-bit number, and
    // dump() shows the value as it was found.
    if (!record.is_object()) return why = "not a JSON object", false;
    auto schema = record.find(kKeySchema);
    if (schema == record.end() || !schema->is_number_integer()) return why = "\"schema\" is not a whole number", false;
    if (schema->get<int64_t>() != kRunRecordSchema)
        return why = "schema " + schema->dump() + " is not known (this reader knows " +
                     std::to_string(kRunRecordSchema) + ")",
               false;
    // Fields go into a local copy and reach `envelope` only when every check passes, so a refused
    // record leaves the caller's envelope as it was.
    RunEnvelope read;
    std::string offset;
    if (!fields::Text(record, kKeyKind, read.kind, why) || !fields::Text(record, kKeyRunId, read.runId, why) ||
        !TimeField(record, kKeyStart, read.start.unixMs, why) || !TimeField(record, kKeyEnd, read.end.unixMs, why) ||
        !fields::Text(record, kKeyUtcOffset, offset, why) || !fields::Text(record, kKeyStation, read.station, why) ||
        !fields::Text(record, kKeyProgramVersion, read.programVersion, why))
        return false;
    if (!IsRunId(read.runId)) return why = "\"run_id\" is not a UUID in lower case", false;
    if (!ParseOffsetText(offset, read.start.utcOffsetMinutes))
        return why = "\"utc_offset\" is not +hh:mm or -hh:mm", false;
    read.end.utcOffsetMinutes = read.start.utcOffsetMinutes;
    if (read.end.unixMs < read.start.unixMs) return why = "\"end\" is before \"start\"", false;
    if (read.station.empty()) return why = "no station", false;
    envelope = std::move(read);
    return true;
}

std::string RunRecordText(const nlohmann::ordered_json& record)
{
    // Indent -1 gives compact JSON, and control characters inside strings are escaped, so the only
    // line feed is the one added here.
    return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool ParseRunRecordText(const std::string& text, nlohmann::ordered_json& record, std::string& why)
{
    std::string line = text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty()) return why = "empty", false;
    // Without exceptions, bad text or text with anything after the JSON gives a discarded value
    // instead of a throw.
    record = nlohmann::ordered_json::parse(line, nullptr, false);
    if (record.is_discarded()) return why = "not JSON", false;
    return true;
}

std::string RunRecordFileName(const RunEnvelope& envelope)
{
    // Zero-padded fields of fixed width make the names of one kind sort as their start times do.
    const UtcParts p = PartsOf(envelope.start.unixMs);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d.%03dZ", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
    return envelope.kind + "-" + stamp + "-" + envelope.runId + kRecordExtension;
}

bool IsRunRecordFileName(const std::string& name, const std::string& kind)
{
    // For kind "update", stampAt is 7, idAt is 7 + 20 + 1 = 28, and the whole name is 28 + 36 + 5
    // = 69 characters. A ".<process>.tmp" suffix makes the name longer, so it fails here.
    const std::string extension = kRecordExtension;
    const size_t stampAt = kind.size() + 1;
    const size_t idAt = stampAt + kStampLength + 1;
    if (name.size() != idAt + kUuidTextLength + extension.size()) return false;
    if (name.compare(0, kind.size(), kind) != 0 || name[kind.size()] != '-' || name[idAt - 1] != '-') return false;
    const std::string stamp = name.substr(stampAt, kStampLength);
    // The stamp gets its dashes and colons back as 24-character UTC text, so ParseUtcText checks
    // its digits and its date.
    const std::string asUtc = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) +
                              stamp.substr(8, 3) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 7);
    int64_t unixMs = 0;
    return ParseUtcText(asUtc, unixMs) && IsRunId(name.substr(idAt, kUuidTextLength)) &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

bool WriteRunRecord(const std::string& folder, const RunEnvelope& envelope, const std::string& text, std::string& path,
                    std::string& error, NewFileWriter writer)
{
    if (envelope.runId.empty()) return error = "no run id: the system gave no random bytes", false;
    // The second IsDirectory covers MakeDirectory failing because another process made the folder
    // in between.
    if (!platform::IsDirectory(folder) && !platform::MakeDirectory(folder) && !platform::IsDirectory(folder))
        return error = "the folder " + folder + " cannot be made", false;
    const std::string file = folder + platform::kPathSeparator + RunRecordFileName(envelope);
    std::string why;
    // kTaken and kFailed both leave `path` unchanged; kFailed leaves the switch so the error
    // carries the writer's own reason.
    switch (writer(file, text, why)) {
    case platform::NewName::kDone: path = file; return true;
    case platform::NewName::kTaken: error = file + ": a file of that name is there already"; return false;
    case platform::NewName::kFailed: break;
    }
    error = file + ": " + why;
    return false;
}

}  // namespace records
