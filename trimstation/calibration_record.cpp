#include "calibration_record.h"

#include <cstdio>

#include "json_text.h"

namespace trimstation {

namespace {

constexpr const char kRecordKind[] = "trim";
constexpr int kMostRecordsInOneSecond = 1000;

std::string Number(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string OptionalInt(bool have, int value) { return have ? std::to_string(value) : "null"; }

std::string IsoTime(const platform::LocalTime& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

// The address in a file name only as the chip gives it, twelve hexadecimal digits.
std::string AddressForName(const std::string& address)
{
    if (address.size() != 12) return "unknown";
    for (char c : address)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return "unknown";
    return address;
}

}  // namespace

std::string RecordLine(const CalibrationRecord& record, const RecordContext& context)
{
    std::string line = "{\"kind\":" + platform::JsonString(kRecordKind) + ",\"address\":" + platform::JsonString(record.address) +
                       ",\"station\":" + platform::JsonString(context.station) + ",\"headset\":" + platform::JsonString(context.headset.label) +
                       ",\"device\":" + platform::JsonString(context.headset.deviceText) + ",\"tester\":" + platform::JsonString(context.tester) +
                       ",\"rf_port\":" + std::to_string(context.headset.rfPort) + ",\"time\":" + platform::JsonString(IsoTime(context.time)) +
                       ",\"limit_hz\":" + Number(context.search.limitHz) + ",\"trim_min\":" + std::to_string(context.search.range.min) +
                       ",\"trim_max\":" + std::to_string(context.search.range.max) +
                       ",\"trim_before\":" + OptionalInt(record.haveTrimBefore, record.trimBefore) +
                       ",\"trim_after\":" + OptionalInt(record.haveTrimAfter, record.trimAfter) + ",\"steps\":[";
    for (size_t i = 0; i < record.steps.size(); ++i)
        line += std::string(i ? "," : "") + "{\"trim\":" + std::to_string(record.steps[i].trim) +
                ",\"offset_hz\":" + Number(record.steps[i].offsetHz) + "}";
    line += "],\"residual_hz\":" + (record.verified ? Number(record.residualHz) : std::string("null")) +
            ",\"result\":" + platform::JsonString(record.pass ? "PASS" : "FAIL") + ",\"reason\":" + platform::JsonString(record.reason) + "}";
    return line;
}

bool WriteRecordFile(const std::string& folder, const std::string& line, const CalibrationRecord& record,
                     const RecordContext& context, std::string& path, std::string& why)
{
    if (!platform::IsDirectory(folder) && !platform::MakeDirectory(folder) && !platform::IsDirectory(folder)) {
        why = "the records folder " + folder + " cannot be made";
        return false;
    }
    const platform::LocalTime& t = context.time;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    const std::string base = folder + platform::kPathSeparator + "trim-" + stamp + "-" + AddressForName(record.address) +
                             "-" + context.headset.label + "-" + std::to_string(platform::ProcessId());
    for (int n = 1; n <= kMostRecordsInOneSecond; ++n) {
        const std::string candidate = base + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".jsonl";
        if (platform::PathExists(candidate)) continue;
        if (!platform::ReplaceFileDurably(candidate, line + "\n", why)) return false;
        path = candidate;
        return true;
    }
    why = "too many records of one headset in one second";
    return false;
}

std::string SummaryLine(const CalibrationRecord& record, const RecordContext& context, bool json)
{
    if (json) {
        return "{\"headset\":" + platform::JsonString(context.headset.label) + ",\"address\":" + platform::JsonString(record.address) +
               ",\"result\":" + platform::JsonString(record.pass ? "PASS" : "FAIL") +
               ",\"trim_before\":" + OptionalInt(record.haveTrimBefore, record.trimBefore) +
               ",\"trim_after\":" + OptionalInt(record.haveTrimAfter, record.trimAfter) +
               ",\"residual_hz\":" + (record.verified ? Number(record.residualHz) : std::string("null")) +
               ",\"steps\":" + std::to_string(record.steps.size()) + ",\"reason\":" + platform::JsonString(record.reason) + "}";
    }
    std::string line = context.headset.label + " " + (record.address.empty() ? "-" : record.address) + " " +
                       (record.pass ? "PASS" : "FAIL") + " trim " +
                       (record.haveTrimBefore ? std::to_string(record.trimBefore) : "?") + " -> " +
                       (record.haveTrimAfter ? std::to_string(record.trimAfter) : "?");
    if (record.verified) {
        char residual[48];
        std::snprintf(residual, sizeof residual, ", residual %+.0f Hz", record.residualHz);
        line += residual;
    }
    line += ", " + std::to_string(record.steps.size()) + (record.steps.size() == 1 ? " step" : " steps");
    if (!record.pass) line += ": " + record.reason;
    return line;
}

}  // namespace trimstation
