// Run records: one JSON file per run of a station, written beside the station's older
// record files and never instead of them, for the line's tools to read without asking
// anyone what happened. docs/RUN_RECORDS.md describes every field.
//
// Every run record begins with the same envelope:
//
//   {"schema":1,"kind":"update","run_id":"0b6f2c6e-1f0e-4a53-9d2c-5b1e7f3a9c41",
//    "start":"2026-12-17T21:55:23.120Z","end":"2026-12-17T21:55:31.004Z",
//    "utc_offset":"+08:00","station":"LINE2-UPD1","program_version":"1.0.0+3f2a9c1", ...}
//
// and lies in a file of its own, named "<kind>-<start, UTC>-<run id>.json":
//
//   update-20261217T215523.120Z-0b6f2c6e-1f0e-4a53-9d2c-5b1e7f3a9c41.json
//
// The names of one kind sort as their start times do, and the run id keeps two runs of
// one millisecond apart. A file is given its name only once it is whole and on the disk:
// until then it bears a further suffix (".<process>.tmp") that no reader takes for a record.
//
// Writing (a station):
//   records::RunEnvelope envelope = records::BeginEnvelope(records::kUpdateKind, station);
//   ... the run ...
//   records::EndEnvelope(envelope);
//   records::WriteRunRecord(folder, envelope, records::RunRecordText(json), path, error);
// Reading (a line tool): ReadEnvelope refuses a schema it does not know; it never guesses.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform.h"

namespace records {

// The one version of the run records' layout; a reader refuses any other.
constexpr int kRunRecordSchema = 1;

inline const char kUpdateKind[] = "update";
inline const char kTrimKind[] = "trim";

// The envelope's keys.
inline const char kKeySchema[] = "schema";
inline const char kKeyKind[] = "kind";
inline const char kKeyRunId[] = "run_id";
inline const char kKeyStart[] = "start";
inline const char kKeyEnd[] = "end";
inline const char kKeyUtcOffset[] = "utc_offset";
inline const char kKeyStation[] = "station";
inline const char kKeyProgramVersion[] = "program_version";

struct RunEnvelope {
    int schema = kRunRecordSchema;
    std::string kind;
    std::string runId;  // a random UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
    platform::UtcTime start{};
    platform::UtcTime end{};
    std::string station;
    std::string programVersion;
};

// The version this program was built as (the project's version and the commit).
const char* ProgramVersion();
// The station's name when none is set: the computer's name, or "unnamed" without one.
std::string DefaultStationName();

// A random (version 4) UUID in lower case; empty when the system gave no random bytes.
std::string NewRunId();
// A new envelope of `kind` for `station` that starts now.
RunEnvelope BeginEnvelope(const std::string& kind, const std::string& station);
void EndEnvelope(RunEnvelope& envelope);

// "2026-12-17T21:55:23.120Z" and back; ParseUtcText takes exactly that form.
std::string UtcText(int64_t unixMs);
bool ParseUtcText(const std::string& text, int64_t& unixMs);
// "+08:00", "-05:30", "+00:00" and back.
std::string OffsetText(int minutes);
bool ParseOffsetText(const std::string& text, int& minutes);

// Puts the envelope's fields into `record` (a JSON object), first in the order above.
void WriteEnvelope(const RunEnvelope& envelope, nlohmann::ordered_json& record);
// Reads the envelope of a run record; false with the reason in `why`: not an object, a
// schema other than kRunRecordSchema, a field missing or of the wrong form.
bool ReadEnvelope(const nlohmann::ordered_json& record, RunEnvelope& envelope, std::string& why);

// The one way a record becomes text: one line of JSON and a line feed. Texts are UTF-8;
// a byte that is not (a station message in another code page) becomes U+FFFD.
std::string RunRecordText(const nlohmann::ordered_json& record);
// Parses one record's text (a trailing line feed allowed); false with the reason.
bool ParseRunRecordText(const std::string& text, nlohmann::ordered_json& record, std::string& why);

// "<kind>-<yyyymmddThhmmss.mmmZ>-<run id>.json" for the envelope's start and run id.
std::string RunRecordFileName(const RunEnvelope& envelope);
// Whether `name` is a run record's file name of `kind` (a temporary name never is).
bool IsRunRecordFileName(const std::string& name, const std::string& kind);

// Most bytes a reader takes of one run record file: a run of many steps with a long
// flash tool output is a few tens of kilobytes.
constexpr size_t kMostRunRecordBytes = 1024 * 1024;

// The step that puts a new file in place; tests give one that fails.
using NewFileWriter = platform::NewName (*)(const std::string& path, const std::string& content, std::string& error);

// Writes `text` as a new file named by RunRecordFileName in `folder` (made when missing),
// whole and durably, never over another file; `path` names it. False with the reason.
bool WriteRunRecord(const std::string& folder, const RunEnvelope& envelope, const std::string& text, std::string& path,
                    std::string& error, NewFileWriter writer = platform::WriteNewFileDurably);

}  // namespace records
