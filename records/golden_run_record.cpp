/*
 * Converts a golden-run record to JSON and back. Writing puts the envelope and the record's fields
 * into a JSON object. Reading checks the envelope kind, each field's type, the result word, the
 * drift limit and the PASS offset rule before it changes the caller's record.
 */
#include "golden_run_record.h"

#include "json_fields.h"

namespace records {

using namespace fields;

Json GoldenRunJson(const GoldenRunRecord& record)
{
    Json json = Json::object();
    WriteEnvelope(record.envelope, json);
    json["address"] = record.address;
    json["headset"] = record.headset;
    json["device"] = record.device;
    json["tester"] = record.tester;
    json["rf_port"] = record.rfPort;
    json["reference_hz"] = record.referenceHz;
    json["drift_limit_hz"] = record.driftLimitHz;
    json["offset_hz"] = OrNull(record.offsetHz);
    json["result"] = record.passed ? "PASS" : "FAIL";
    json["reason"] = record.reason;
    return json;
}

bool ReadGoldenRun(const Json& json, GoldenRunRecord& record, std::string& why)
{
    // Reads into a local record, so the caller's record is left untouched when any check fails.
    GoldenRunRecord read;
    if (!ReadEnvelope(json, read.envelope, why)) return false;
    // The comma expression sets `why` and returns false in a single statement.
    if (read.envelope.kind != kGoldenKind) return why = "\"kind\" is not \"golden\"", false;
    std::string result;
    if (!Text(json, "address", read.address, why) || !Text(json, "headset", read.headset, why) ||
        !Text(json, "device", read.device, why) || !Text(json, "tester", read.tester, why) ||
        !Number(json, "reference_hz", read.referenceHz, why) ||
        !Number(json, "drift_limit_hz", read.driftLimitHz, why) || !Text(json, "result", result, why) ||
        !Text(json, "reason", read.reason, why))
        return false;
    // When a field is missing or has the wrong type, `why` keeps the reason set by the helper that
    // failed.
    if (!Whole(json, "rf_port", read.rfPort, why) || !Optional(json, "offset_hz", read.offsetHz, why)) return false;
    if (result != "PASS" && result != "FAIL") return why = "\"result\" is neither PASS nor FAIL", false;
    // Written as !(x >= 0) so that every value that is not at least zero is refused.
    if (!(read.driftLimitHz >= 0)) return why = "\"drift_limit_hz\" is negative", false;
    read.passed = result == "PASS";
    // Only a PASS needs its offset; a FAIL may come without one.
    if (read.passed && !read.offsetHz) return why = "a PASS without its offset", false;
    record = std::move(read);
    return true;
}

}  // namespace records
