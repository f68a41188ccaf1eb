// What a calibration leaves behind: one run record per headset (records/trim_run_record.h,
// docs/RUN_RECORDS.md), written whole into the station's folder of records, and the
// one-line summary the station prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calibration.h"
#include "headset_spec.h"
#include "platform.h"
#include "run_record.h"

namespace trimstation {

// What the record tells besides the calibration itself.
struct RecordContext {
    records::RunEnvelope envelope;  // kind "trim": the station, the run id, start and end
    std::string station;            // as the station was named (the journal, the golden record)
    platform::LocalTime time{};     // the station's clock at the start (the journal, the golden record)
    HeadsetSpec headset;
    std::string tester;
    std::string testerIdentity;  // the tester's *IDN? reply, when it gave one
    double cableLossDb = 0.0;
    double frequencyMhz = 0.0;
    SearchSettings search;
    // When each successful measurement came (UTC), in order: the search's, then the
    // verifying one.
    std::vector<int64_t> measurementTimes;
};

// The record's text, one line of JSON with its line feed.
std::string RecordLine(const CalibrationRecord& record, const RecordContext& context);

// Writes `line` as a new file in `folder` (made when missing), named for the run's start
// and id, so that stations and processes sharing one folder never write the same file.
// The file appears whole or not at all. `path` names it.
bool WriteRecordFile(const std::string& folder, const std::string& line, const RecordContext& context,
                     std::string& path, std::string& why);
// The golden unit's record, which is no run record: a new file named for the local time, the
// address, the headset and the process (trim-<time>-<address>-<headset>-<process>.jsonl).
bool WriteRecordFile(const std::string& folder, const std::string& line, const CalibrationRecord& record,
                     const RecordContext& context, std::string& path, std::string& why);

// "bay1 A4E3171234AB PASS trim 30 -> 33, residual -412 Hz, 3 steps" (FAIL: the reason after
// a colon), or with `json` one object on one line. `recordProblem`, when the record could
// not be written, ends it ("; record not written: ...", or "record_error" in JSON).
std::string SummaryLine(const CalibrationRecord& record, const RecordContext& context, bool json,
                        const std::string& recordProblem = "");

}  // namespace trimstation
