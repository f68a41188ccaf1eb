// The seven flat exports, and three beside them for lock bounds, fault reasons and the
// tester's identity. Each copies its arguments into the procedure's parameter
// record, runs the procedure on the caller's session and turns the internal status into
// 0 or 1 and a failure text. Nothing thrown inside gets past an export.
#include "Heron.h"

#include <new>
#include <string>

#include "bt_tx.h"
#include "heron_status.h"
#include "rx_signal.h"
#include "tester_session.h"
#include "wlan_tx.h"

using namespace heron;

namespace {

// The only two values any export returns; internal negative statuses never pass through.
constexpr int kExportOk = 0;
constexpr int kExportFailed = 1;

// The four failure texts the exports write; which one is chosen depends on whether the configure
// step, the measure step or an exception failed.
const char* const kAnalyzerConfigFail = "MT8870A VSA Config Fail";
const char* const kAnalyzerMeasureFail = "MT8870A VSA Measure Fail";
const char* const kGeneratorConfigFail = "MT8870A VSG Config Fail";
const char* const kGeneratorTestFail = "MT8870A VSG Test Fail";

// The text is written only when failure is non-null, so a call with a null failure pointer still
// returns 1 but writes nothing.
int Fail(CString* failure, const char* text)
{
    if (failure) *failure = text;
    return kExportFailed;
}

// The bdAddress CString is copied into a std::string; ConfigureBtAnalyzer later checks that it can
// go inside a quoted command.
BtTxParams MakeBtTxParams(int mode, int ignored3, float frequencyMHz, float ignored5, int packetType, int ignored7,
                          int payloadLength, int pattern, const CString& bdAddress, float lossDb)
{
    BtTxParams params;
    params.mode = mode;
    params.carried3 = ignored3;
    params.frequencyMHz = frequencyMHz;
    params.carried5 = ignored5;
    params.packetType = packetType;
    params.carried7 = ignored7;
    params.payloadLength = payloadLength;
    params.pattern = pattern;
    params.address = bdAddress.GetString();
    params.lossDb = lossDb;
    return params;
}

// Loss and level are narrowed to float, while the frequency stays double.
RxParams MakeRxParams(int ignored2, double frequencyMHz, double lossDb, const char* waveform, int repeatCount,
                      double levelDbm)
{
    RxParams params;
    params.carried2 = ignored2;
    params.frequencyMHz = frequencyMHz;
    params.lossDb = static_cast<float>(lossDb);
    params.waveform = waveform;
    params.levelDbm = static_cast<float>(levelDbm);
    params.repeatCount = repeatCount;
    return params;
}

// A waveform that fails to load reports the config text; a sequence that fails, or anything
// thrown, reports the test text.
int RxMeasure(MT8870A_HANDLE handle, RxVariant variant, int ignored2, double frequencyMHz, double lossDb,
              const char* waveform, int repeatCount, double levelDbm, CString* failure)
{
    if (!handle || !waveform || !failure) return Fail(failure, kGeneratorConfigFail);
    try {
        const RxParams params = MakeRxParams(ignored2, frequencyMHz, lossDb, waveform, repeatCount, levelDbm);
        if (LoadRxWaveforms(*handle, params, variant) != kOk) return Fail(failure, kGeneratorConfigFail);
        if (RunRxSequence(*handle, params, variant) != kOk) return Fail(failure, kGeneratorTestFail);
        return kExportOk;
    } catch (...) {
        return Fail(failure, kGeneratorTestFail);
    }
}

// It resets *handle to null first, so a failure before the session exists leaves no stale handle.
int Connect(const char* address, int port, bool shared, int lockWaitMs, MT8870A_HANDLE* handle)
{
    if (!handle) return kExportFailed;
    *handle = nullptr;
    try {
        // A failed allocation throws, is caught below and returns 1 with *handle still null.
        CTesterSession* session = new CTesterSession;
        // The caller owns the handle from here on, whatever happens next.
        *handle = session;
        session->m_bShared = shared;
        session->m_nPort = port;
        session->m_nLockWaitMs = lockWaitMs;
        // The port names the tester's RF connector and, when shared, the LAN instance.
        if (port < kMinPort || port > kMaxPort) return kExportFailed;
        // A null address is passed as an empty one, which the open reports as kOpenNoManager.
        if (session->OpenLink(address ? address : "") != kOk) return kExportFailed;
        return session->SetUp() == kOk ? kExportOk : kExportFailed;
    } catch (...) {
        return kExportFailed;
    }
}

// A reply of the tester without its line terminator.
std::string TrimReply(std::string reply)
{
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    // Removes every trailing CR or LF, so "ABC\r\n" becomes "ABC".
    return reply;
}

}  // namespace

extern "C" {

int MT8870A_fnConnet(const char* address, int port, bool shared, MT8870A_HANDLE* handle)
{
    // -1 means the lock wait has no bound.
    return Connect(address, port, shared, -1, handle);
}

int MT8870A_fnConnetLockWait(const char* address, int port, bool shared, int lockWaitMs, MT8870A_HANDLE* handle)
{
    // Every negative bound is turned into -1, the unbounded value.
    return Connect(address, port, shared, lockWaitMs < 0 ? -1 : lockWaitMs, handle);
}

int MT8870A_fnLastFault(MT8870A_HANDLE handle, int* fault, CString* testerErrors)
{
    if (!handle || !fault || !testerErrors) return kExportFailed;
    try {
        *testerErrors = "";
        // A closed link is reported as a fault kind with status 0; status 1 means only bad
        // pointers or an exception.
        if (!handle->m_pLink || !handle->m_pLink->IsOpen()) {
            *fault = MT8870A_FAULT_LINK_CLOSED;
            return kExportOk;
        }
        switch (handle->LastFault()) {
        // No fault returns at once, without reading the tester's error queue.
        case CTesterSession::Fault::kNone: *fault = MT8870A_FAULT_NONE; return kExportOk;
        case CTesterSession::Fault::kLockRefused: *fault = MT8870A_FAULT_LOCK_REFUSED; break;
        case CTesterSession::Fault::kNotFinished: *fault = MT8870A_FAULT_NOT_FINISHED; break;
        }
        // For a lock refusal or an unfinished measurement, the whole error queue is read. A failed
        // query closes the link, so the fault is then reported as a closed link instead.
        if (handle->Query("SYST:ERR:ALL?") == kOk) *testerErrors = TrimReply(handle->GetReply()).c_str();
        else *fault = MT8870A_FAULT_LINK_CLOSED;
        return kExportOk;
    } catch (...) {
        return kExportFailed;
    }
}

int MT8870A_fnIdentity(MT8870A_HANDLE handle, CString* identity)
{
    if (!handle || !identity) return kExportFailed;
    try {
        if (!handle->m_pLink || !handle->m_pLink->IsOpen()) return kExportFailed;
        // The identity reply replaces *identity only when the query succeeds.
        if (handle->Query("*IDN?") != kOk) return kExportFailed;
        *identity = TrimReply(handle->GetReply()).c_str();
        return kExportOk;
    } catch (...) {
        return kExportFailed;
    }
}

// After this call the handle is freed and must not be used again; a null handle is accepted and
// returns 0.
int MT8870A_fnDisConnet(MT8870A_HANDLE handle)
{
    if (!handle) return kExportOk;
    handle->CloseLink();
    delete handle;
    return kExportOk;
}

int MT8870A_BT_fnTxMeasurePower(MT8870A_HANDLE handle, int mode, int ignored3, float frequencyMHz, float ignored5,
                                int packetType, int ignored7, int payloadLength, int pattern, CString bdAddress,
                                float lossDb, double* result1, double* result2, double* result3, CString* failure)
{
    // With a null failure pointer Fail writes nothing and only returns 1.
    if (!handle || !result1 || !result2 || !result3 || !failure) return Fail(failure, kAnalyzerConfigFail);
    try {
        const BtTxParams params = MakeBtTxParams(mode, ignored3, frequencyMHz, ignored5, packetType, ignored7,
                                                 payloadLength, pattern, bdAddress, lossDb);
        if (ConfigureBtAnalyzer(*handle, params) != kOk) return Fail(failure, kAnalyzerConfigFail);
        // The caller's outputs are widened to double and written only after both steps succeed; on
        // any failure they keep their old values.
        float power1 = 0, power2 = 0, power3 = 0;
        if (MeasureBtPower(*handle, &power1, &power2, &power3) != kOk) return Fail(failure, kAnalyzerMeasureFail);
        *result1 = power1;
        *result2 = power2;
        *result3 = power3;
        return kExportOk;
    } catch (...) {
        return Fail(failure, kAnalyzerMeasureFail);
    }
}

int MT8870A_BT_fnMeasureOffset(MT8870A_HANDLE handle, int mode, int ignored3, float frequencyMHz, float ignored5,
                               int packetType, int ignored7, int payloadLength, int pattern, CString bdAddress,
                               float lossDb, float cwLevelDbm, float cwFrequencyMHz, float* offset, CString* failure)
{
    if (!handle || !offset || !failure) return Fail(failure, kAnalyzerConfigFail);
    try {
        const BtTxParams params = MakeBtTxParams(mode, ignored3, frequencyMHz, ignored5, packetType, ignored7,
                                                 payloadLength, pattern, bdAddress, lossDb);
        // Only a failure of the packet analyser set-up is reported as a failure here.
        if (ConfigureBtAnalyzer(*handle, params) != kOk) return Fail(failure, kAnalyzerConfigFail);
        // A CW measurement that fails is reported by its value: 999, the invalid value.
        float frequency = kInvalidValue;
        // The status is ignored. MeasureCwFrequency writes only on success, so a failed
        // measurement leaves 999 in frequency and the export still returns 0.
        MeasureCwFrequency(*handle, cwLevelDbm, cwFrequencyMHz, &frequency);
        *offset = frequency;
        return kExportOk;
    } catch (...) {
        return Fail(failure, kAnalyzerMeasureFail);
    }
}

int MT8870A_BT_fnRxMeasure(MT8870A_HANDLE handle, int ignored2, double frequencyMHz, double lossDb,
                           const char* waveform, int repeatCount, double levelDbm, CString* failure)
{
    return RxMeasure(handle, RxVariant::kBluetooth, ignored2, frequencyMHz, lossDb, waveform, repeatCount, levelDbm,
                     failure);
}

int MT8870A_WLAN_fnRxMeasure(MT8870A_HANDLE handle, int ignored2, double frequencyMHz, double lossDb,
                             const char* waveform, int repeatCount, double levelDbm, CString* failure)
{
    return RxMeasure(handle, RxVariant::kWlan, ignored2, frequencyMHz, lossDb, waveform, repeatCount, levelDbm,
                     failure);
}

int MT8870A_WLAN_fnTxMeasureAll(MT8870A_HANDLE handle, int standard, double frequencyMHz, double lossDb,
                                bool measurePower, bool measureEvm, bool measureEvmToo, bool measureSpectrum,
                                double* power, double* evmB, double* evmA, double* spectrum, CString* failure,
                                bool fullPacketEstimation, bool ignored15)
{
    if (!handle || !power || !evmB || !evmA || !spectrum || !failure) return Fail(failure, kAnalyzerConfigFail);
    try {
        WlanTxParams params;
        params.standard = standard;
        params.frequencyMHz = frequencyMHz;
        params.lossDb = static_cast<float>(lossDb);
        params.measurePower = measurePower;
        params.measureEvm1 = measureEvm;
        params.measureEvm2 = measureEvmToo;
        params.measureSpectrum = measureSpectrum;
        params.fullPacketEstimation = fullPacketEstimation;
        // The fifteenth argument is stored in the record like the other carried fields.
        params.carried15 = ignored15;
        if (ConfigureWlanAnalyzer(*handle, params) != kOk) return Fail(failure, kAnalyzerConfigFail);
        // A result that was not requested reads as the invalid value.
        WlanTxResults results{kInvalidValue, kInvalidValue, kInvalidValue, kInvalidValue};
        // If the measurement fails, the outputs are left untouched and the caller gets the
        // measure-fail text.
        if (MeasureWlanAll(*handle, params, results) != kOk) return Fail(failure, kAnalyzerMeasureFail);
        *power = results.power;
        *evmB = results.evmB;
        *evmA = results.evmA;
        *spectrum = results.spectrum;
        return kExportOk;
    } catch (...) {
        return Fail(failure, kAnalyzerMeasureFail);
    }
}

}  // extern "C"
