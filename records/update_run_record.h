// The update station's run record: what one press of "update" did, PASS, FAIL or a run
// that ended before the burn. It lies in BT_Update_Runs beside BT_Update_Log, so that
// nothing that lists the older record folder meets it.
//
//   {<envelope, kind "update">,"transport":"SPITRANS=DBG SPIPORT=1",
//    "image":{"name":"firmware.xuv","size":1048576,"sha256":"9f86d0..."},
//    "identity_read":{"address":"6B2D90123456","trim":"26;-3","license_fingerprint":"5e884898"},
//    "identity_written":{...},
//    "steps":[{"name":"open engine","start":"2026-12-17T21:55:23.121Z","duration_ms":12,"outcome":"pass"},...],
//    "outcome":"FAIL","failed_step":"burn","message":"<what the operator saw>",
//    "legacy_record":"BT_Update_Log/2026-12-18/6B2D901234562026-12-18-5-55-31.txt",
//    "legacy_record_error":""}
//
// image, identity_read and identity_written are null when the run ended before it had
// them; failed_step and message are empty on PASS; legacy_record is empty when the run
// writes none (it ended before the burn) or it could not be written (the reason is in
// legacy_record_error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run_record.h"

namespace records {

inline const char kUpdateRunFolder[] = "BT_Update_Runs";

inline const char kOutcomePass[] = "PASS";
inline const char kOutcomeFail[] = "FAIL";
inline const char kStepPassed[] = "pass";
inline const char kStepFailed[] = "fail";

struct ImageFacts {
    std::string name;    // the file name, without its folder
    uint64_t size = 0;   // bytes
    std::string sha256;  // 64 lower-case hexadecimal digits
};

struct IdentityFacts {
    std::string address;
    std::string trim;
    // The first 8 hexadecimal digits of the licence key's SHA-256: enough to tell two
    // keys apart, nothing of the key itself. Empty when there was no key.
    std::string licenseFingerprint;
};

struct StepRecord {
    std::string name;
    int64_t startMs = 0;  // UTC, as RunEnvelope's times
    int64_t durationMs = 0;
    bool passed = false;
};

struct UpdateRunRecord {
    RunEnvelope envelope;
    std::string transport;
    std::optional<ImageFacts> image;
    std::optional<IdentityFacts> identityRead;
    std::optional<IdentityFacts> identityWritten;
    std::vector<StepRecord> steps;
    bool passed = false;
    std::string failedStep;
    std::string message;
    std::string legacyRecord;  // relative to the start-up folder, '/' between names
    std::string legacyRecordError;
};

// The licence key's fingerprint as IdentityFacts keeps it.
std::string LicenseFingerprint(const std::string& licenseKey);

nlohmann::ordered_json UpdateRunJson(const UpdateRunRecord& record);
// False with the reason: the envelope refused, kind other than "update", a field missing
// or of the wrong form.
bool ReadUpdateRun(const nlohmann::ordered_json& json, UpdateRunRecord& record, std::string& why);

}  // namespace records
