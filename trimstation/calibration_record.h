// What a calibration leaves behind: one JSON line per headset, written whole into the
// station's folder of records, and the one-line summary the station prints.
//
// A record line, in this order:
//   {"kind":"trim","address":"A4E3171234AB","station":"RF-3","headset":"bay1",
//    "device":"usb:256","tester":"192.168.0.10","rf_port":1,"time":"2026-12-17T06:50:00",
//    "limit_hz":2000,"trim_min":0,"trim_max":63,"trim_before":30,"trim_after":33,
//    "steps":[{"trim":30,"offset_hz":7310.0},...],"residual_hz":-412.0,
//    "result":"PASS","reason":""}
// trim_before, trim_after and residual_hz are null when they are not known.
#pragma once

#include <string>

#include "calibration.h"
#include "headset_spec.h"
#include "platform.h"

namespace trimstation {

struct RecordContext {
    std::string station;
    HeadsetSpec headset;
    std::string tester;
    SearchSettings search;
    platform::LocalTime time{};
};

std::string RecordLine(const CalibrationRecord& record, const RecordContext& context);

// Writes `line` as a new file in `folder` (made when missing), named for the time, the
// address, the headset and the process, so that stations and processes sharing one folder
// never write the same file. The file appears whole or not at all. `path` names it.
bool WriteRecordFile(const std::string& folder, const std::string& line, const CalibrationRecord& record,
                     const RecordContext& context, std::string& path, std::string& why);

// "bay1 A4E3171234AB PASS trim 30 -> 33, residual -412 Hz, 3 steps" (FAIL: the reason after
// a colon), or with `json` one object on one line.
std::string SummaryLine(const CalibrationRecord& record, const RecordContext& context, bool json);

}  // namespace trimstation
