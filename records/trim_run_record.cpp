/*
 * Turns a TrimRunRecord into the JSON of the trim station's run file and reads such a file back.
 * TrimRunJson writes the envelope and then each field, with unknown optionals as null and the pass
 * flag as "PASS" or "FAIL". ReadTrimRun checks the envelope and kind, reads every field through
 * the json_fields helpers and ReadMeasurements, and then applies the rules that tie result, limit
 * and the optional fields together.
 */
#include "trim_run_record.h"

#include "json_fields.h"

namespace records {

namespace {

using namespace fields;

// Appends each entry of "measurements" to the given vector in file order. It stops with false at
// the first bad entry, and any entries already appended stay in the vector.
bool ReadMeasurements(const Json& object, std::vector<TrimMeasurement>& measurements, std::string& why)
{
    auto field = object.find("measurements");
    if (field == object.end() || !field->is_array()) return why = "\"measurements\" is not a list", false;
    for (const Json& entry : *field) {
        TrimMeasurement m;
        std::string time;
        // Any helper failure here is replaced by this one message, so why names the expected shape
        // of an entry rather than the exact field that failed.
        if (!entry.is_object() || !Text(entry, "time", time, why) || !Text(entry, "purpose", m.purpose, why) ||
            !Whole(entry, "trim", m.trim, why) || !Number(entry, "offset_hz", m.offsetHz, why))
            return why = "a measurement is not {\"time\", \"purpose\", \"trim\", \"offset_hz\"}", false;
        if (!ParseUtcText(time, m.timeMs)) return why = "a measurement's \"time\" is not a UTC time", false;
        // Only the two purpose constants pass, compared exactly, so "Search" or "VERIFY" is
        // refused.
        if (m.purpose != kPurposeSearch && m.purpose != kPurposeVerify)
            return why = "a measurement's \"purpose\" is neither search nor verify", false;
        measurements.push_back(m);
    }
    return true;
}

}  // namespace

Json TrimRunJson(const TrimRunRecord& record)
{
    Json json = Json::object();
    WriteEnvelope(record.envelope, json);
    json["address"] = record.address;
    json["headset"] = record.headset;
    json["device"] = record.device;
    json["tester"] = record.tester;
    json["tester_identity"] = record.testerIdentity;
    json["rf_port"] = record.rfPort;
    json["cable_loss_db"] = record.cableLossDb;
    json["frequency_mhz"] = record.frequencyMhz;
    json["limit_hz"] = record.limitHz;
    json["trim_min"] = record.trimMin;
    json["trim_max"] = record.trimMax;
    json["trim_before"] = OrNull(record.trimBefore);
    json["trim_after"] = OrNull(record.trimAfter);
    json["store"] = record.store;
    Json measurements = Json::array();
    for (const TrimMeasurement& m : record.measurements)
        measurements.push_back(
            Json{{"time", UtcText(m.timeMs)}, {"purpose", m.purpose}, {"trim", m.trim}, {"offset_hz", m.offsetHz}});
    json["measurements"] = std::move(measurements);
    json["residual_hz"] = OrNull(record.residualHz);
    // Only these two spellings are ever written, and they are the only two that ReadTrimRun
    // accepts.
    json["result"] = record.passed ? "PASS" : "FAIL";
    json["reason"] = record.reason;
    return json;
}

bool ReadTrimRun(const Json& json, TrimRunRecord& record, std::string& why)
{
    // Everything is read into a local record and moved into the caller's only at the end, so on
    // any false return the caller's record is left as it was.
    TrimRunRecord read;
    if (!ReadEnvelope(json, read.envelope, why)) return false;
    if (read.envelope.kind != kTrimKind) return why = "\"kind\" is not \"trim\"", false;
    std::string result;
    if (!Text(json, "address", read.address, why) || !Text(json, "headset", read.headset, why) ||
        !Text(json, "device", read.device, why) || !Text(json, "tester", read.tester, why) ||
        !Text(json, "tester_identity", read.testerIdentity, why) || !Whole(json, "rf_port", read.rfPort, why) ||
        !Number(json, "cable_loss_db", read.cableLossDb, why) ||
        !Number(json, "frequency_mhz", read.frequencyMhz, why) || !Number(json, "limit_hz", read.limitHz, why) ||
        !Whole(json, "trim_min", read.trimMin, why) || !Whole(json, "trim_max", read.trimMax, why) ||
        !Optional(json, "trim_before", read.trimBefore, why) || !Optional(json, "trim_after", read.trimAfter, why) ||
        !Text(json, "store", read.store, why) || !ReadMeasurements(json, read.measurements, why) ||
        !Optional(json, "residual_hz", read.residualHz, why) || !Text(json, "result", result, why) ||
        !Text(json, "reason", read.reason, why))
        return false;
    if (result != "PASS" && result != "FAIL") return why = "\"result\" is neither PASS nor FAIL", false;
    // Written as a negation so that NaN, which compares false with everything, is refused along
    // with zero and negative limits.
    if (!(read.limitHz > 0)) return why = "\"limit_hz\" is not a positive number", false;
    read.passed = result == "PASS";
    // A FAIL may keep trim_after and residual_hz null, but a PASS with either one null is refused.
    if (read.passed && (!read.trimAfter || !read.residualHz))
        return why = "a PASS without its trim and residual", false;
    record = std::move(read);
    return true;
}

}  // namespace records
