// trim-station's run record: the calibration of one headset's crystal trim, one file per
// headset in the station's records folder.
//
//   {<envelope, kind "trim">,"address":"A4E3171234AB","headset":"bay1","device":"usb:256",
//    "tester":"192.168.0.10","tester_identity":"<the tester's *IDN? reply>","rf_port":1,
//    "cable_loss_db":0.5,"frequency_mhz":2441.0,"limit_hz":2000.0,"trim_min":0,"trim_max":63,
//    "trim_before":30,"trim_after":33,"store":"<where the trim was written>",
//    "measurements":[{"time":"2026-12-17T06:50:00.512Z","purpose":"search","trim":30,"offset_hz":7310.0},
//                    ...,{"time":...,"purpose":"verify","trim":33,"offset_hz":-412.0}],
//    "residual_hz":-412.0,"result":"PASS","reason":""}
//
// trim_before, trim_after and residual_hz are null when they are not known; store is
// empty when nothing was written to the chip; tester_identity is empty when the tester
// gave no reply.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run_record.h"

namespace records {

inline const char kPurposeSearch[] = "search";
inline const char kPurposeVerify[] = "verify";

struct TrimMeasurement {
    int64_t timeMs = 0;   // UTC, when the reading came
    std::string purpose;  // kPurposeSearch or kPurposeVerify
    int trim = 0;
    double offsetHz = 0.0;
};

struct TrimRunRecord {
    RunEnvelope envelope;
    std::string address;
    std::string headset;
    std::string device;
    std::string tester;
    std::string testerIdentity;
    int rfPort = 0;
    double cableLossDb = 0.0;
    double frequencyMhz = 0.0;
    double limitHz = 0.0;
    int trimMin = 0, trimMax = 0;
    std::optional<int> trimBefore, trimAfter;
    std::string store;
    std::vector<TrimMeasurement> measurements;
    std::optional<double> residualHz;
    bool passed = false;
    std::string reason;
};

nlohmann::ordered_json TrimRunJson(const TrimRunRecord& record);
// False with the reason: the envelope refused, kind other than "trim", a field missing or
// of the wrong form, a PASS without its trim and residual.
bool ReadTrimRun(const nlohmann::ordered_json& json, TrimRunRecord& record, std::string& why);

}  // namespace records
