// trim-station's golden unit record: one measurement of the headset kept on the line
// with a known carrier offset, one file per measurement in the station's records folder.
//
//   {<envelope, kind "golden">,"address":"A4E3171234AB","headset":"golden","device":"usb:257",
//    "tester":"192.168.0.10","rf_port":2,"reference_hz":310.0,"drift_limit_hz":500.0,
//    "offset_hz":352.0,"result":"PASS","reason":""}
//
// offset_hz is null when the unit could not be measured; FAIL means the station stopped.
#pragma once

#include <optional>
#include <string>

#include "run_record.h"

namespace records {

inline const char kGoldenKind[] = "golden";

struct GoldenRunRecord {
    RunEnvelope envelope;
    std::string address;
    std::string headset;
    std::string device;
    std::string tester;
    int rfPort = 0;
    double referenceHz = 0.0;
    double driftLimitHz = 0.0;
    std::optional<double> offsetHz;
    bool passed = false;
    std::string reason;
};

nlohmann::ordered_json GoldenRunJson(const GoldenRunRecord& record);
// False with the reason: the envelope refused, kind other than "golden", a field missing
// or of the wrong form, a PASS without its offset.
bool ReadGoldenRun(const nlohmann::ordered_json& json, GoldenRunRecord& record, std::string& why);

}  // namespace records
