/*
 * Turns an UpdateRunRecord into the JSON of the update station's run file, reads that file back,
 * and derives the short licence-key fingerprint that IdentityFacts stores. UpdateRunJson writes an
 * absent image or identity as null, each step with its start as UTC text and a lower-case pass or
 * fail, and the run outcome as PASS or FAIL. ReadUpdateRun reverses this through ReadImage,
 * ReadIdentity and ReadSteps, which accept null for the optional parts but refuse a missing key.
 * It then requires a FAIL to name its failed step.
 */
#include "update_run_record.h"

#include "digest.h"
#include "json_fields.h"

namespace records {

namespace {

constexpr size_t kFingerprintDigits = 8;

using namespace fields;

// An absent identity becomes JSON null, and ReadIdentity turns that back into an empty optional.
Json IdentityJson(const std::optional<IdentityFacts>& identity)
{
    if (!identity) return nullptr;
    return Json{{"address", identity->address},
                {"trim", identity->trim},
                {"license_fingerprint", identity->licenseFingerprint}};
}

bool ReadIdentity(const Json& object, const char* key, std::optional<IdentityFacts>& identity, std::string& why)
{
    auto field = object.find(key);
    // A missing key is an error even though its value may be null, because UpdateRunJson always
    // writes both identity keys.
    if (field == object.end()) return why = std::string("no \"") + key + "\"", false;
    if (field->is_null()) {
        identity.reset();
        return true;
    }
    if (!field->is_object()) return why = std::string("\"") + key + "\" is neither an object nor null", false;
    IdentityFacts facts;
    if (!Text(*field, "address", facts.address, why) || !Text(*field, "trim", facts.trim, why) ||
        !Text(*field, "license_fingerprint", facts.licenseFingerprint, why))
        return false;
    identity = facts;
    return true;
}

bool ReadImage(const Json& object, std::optional<ImageFacts>& image, std::string& why)
{
    auto field = object.find("image");
    if (field == object.end()) return why = "no \"image\"", false;
    if (field->is_null()) {
        image.reset();
        return true;
    }
    ImageFacts facts;
    if (!field->is_object()) return why = "\"image\" is neither an object nor null", false;
    // Unlike ReadSteps, a failing field here does not have why overwritten with a general message.
    if (!Text(*field, "name", facts.name, why) || !Text(*field, "sha256", facts.sha256, why)) return false;
    auto size = field->find("size");
    // Only an unsigned JSON integer is taken, so a negative, fractional or text size is refused;
    // the uint64_t that UpdateRunJson writes has that form.
    if (size == field->end() || !size->is_number_unsigned())
        return why = "\"image\".\"size\" is not a whole number", false;
    facts.size = size->get<uint64_t>();
    image = facts;
    return true;
}

bool ReadSteps(const Json& object, std::vector<StepRecord>& steps, std::string& why)
{
    auto field = object.find("steps");
    if (field == object.end() || !field->is_array()) return why = "\"steps\" is not a list", false;
    for (const Json& step : *field) {
        StepRecord read;
        std::string start, outcome;
        // duration_ms is looked up only for an object, so that the single condition below can test
        // it; a non-object gets end() and fails together with the other checks.
        auto duration = step.is_object() ? step.find("duration_ms") : step.end();
        if (!step.is_object() || !Text(step, "name", read.name, why) || !Text(step, "start", start, why) ||
            !Text(step, "outcome", outcome, why) || duration == step.end() || !duration->is_number_integer())
            return why = "a step is not {\"name\", \"start\", \"duration_ms\", \"outcome\"}", false;
        if (!ParseUtcText(start, read.startMs)) return why = "a step's \"start\" is not a UTC time", false;
        if (outcome != kStepPassed && outcome != kStepFailed)
            return why = "a step's \"outcome\" is neither pass nor fail", false;
        // Any integer is taken here, including a negative one, because only the form of the value
        // is checked.
        read.durationMs = duration->get<int64_t>();
        read.passed = outcome == kStepPassed;
        steps.push_back(read);
    }
    return true;
}

}  // namespace

// An empty key gives an empty fingerprint. Otherwise the 64-digit hexadecimal SHA-256 digest is
// cut to its first kFingerprintDigits, which is 8.
std::string LicenseFingerprint(const std::string& licenseKey)
{
    if (licenseKey.empty()) return "";
    platform::Sha256 hash;
    hash.Update(licenseKey.data(), licenseKey.size());
    return hash.FinalHex().substr(0, kFingerprintDigits);
}

Json UpdateRunJson(const UpdateRunRecord& record)
{
    Json json = Json::object();
    WriteEnvelope(record.envelope, json);
    json["transport"] = record.transport;
    json["image"] =
        record.image
            ? Json{{"name", record.image->name}, {"size", record.image->size}, {"sha256", record.image->sha256}}
            : Json(nullptr);
    json["identity_read"] = IdentityJson(record.identityRead);
    json["identity_written"] = IdentityJson(record.identityWritten);
    Json steps = Json::array();
    for (const StepRecord& step : record.steps)
        steps.push_back(Json{{"name", step.name},
                             {"start", UtcText(step.startMs)},
                             {"duration_ms", step.durationMs},
                             {"outcome", step.passed ? kStepPassed : kStepFailed}});
    json["steps"] = std::move(steps);
    // The run outcome is written as "PASS" or "FAIL", while each step uses the lower-case "pass"
    // or "fail".
    json["outcome"] = record.passed ? kOutcomePass : kOutcomeFail;
    json["failed_step"] = record.failedStep;
    json["message"] = record.message;
    json["legacy_record"] = record.legacyRecord;
    json["legacy_record_error"] = record.legacyRecordError;
    return json;
}

bool ReadUpdateRun(const Json& json, UpdateRunRecord& record, std::string& why)
{
    // The record is read into a local and moved out only on success, so a refused file leaves the
    // caller's record unchanged.
    UpdateRunRecord read;
    if (!ReadEnvelope(json, read.envelope, why)) return false;
    if (read.envelope.kind != kUpdateKind) return why = "\"kind\" is not \"update\"", false;
    std::string outcome;
    if (!Text(json, "transport", read.transport, why) || !ReadImage(json, read.image, why) ||
        !ReadIdentity(json, "identity_read", read.identityRead, why) ||
        !ReadIdentity(json, "identity_written", read.identityWritten, why) || !ReadSteps(json, read.steps, why) ||
        !Text(json, "outcome", outcome, why) || !Text(json, "failed_step", read.failedStep, why) ||
        !Text(json, "message", read.message, why) || !Text(json, "legacy_record", read.legacyRecord, why) ||
        !Text(json, "legacy_record_error", read.legacyRecordError, why))
        return false;
    if (outcome != kOutcomePass && outcome != kOutcomeFail) return why = "\"outcome\" is neither PASS nor FAIL", false;
    read.passed = outcome == kOutcomePass;
    // A PASS that carries a non-empty failed_step is still accepted; only a FAIL must name one.
    if (!read.passed && read.failedStep.empty()) return why = "a FAIL without its failed step", false;
    record = std::move(read);
    return true;
}

}  // namespace records
