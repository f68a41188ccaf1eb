#include "tester_session.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "heron_status.h"
#include "heron_wait.h"

using namespace heron;

namespace {

constexpr int kLockTries = 4999;
constexpr unsigned kLockRetryWaitMs = 5;
constexpr int kBandCalibrationTries = 1000;
constexpr unsigned kBandCalibrationWaitMs = 5;
// The error queue reports a failed application selection with error number 310.
constexpr const char* kSelectionErrorMark = "310";

}  // namespace

namespace heron {

std::string FormatCommand(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list probe;
    va_copy(probe, args);
    const int needed = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    return text;
}

}  // namespace heron

int CTesterSession::OpenLink(const std::string& address)
{
    m_pLink = std::make_unique<CVisaLink>(address);
    return m_pLink->Open(m_nPort, m_bShared);
}

void CTesterSession::CloseLink()
{
    if (m_pLink) m_pLink->Close();
}

int CTesterSession::Send(const std::string& command) { return m_pLink ? m_pLink->Write(command) : kWriteFailed; }

int CTesterSession::Query(const std::string& command, unsigned delayMs)
{
    return m_pLink ? m_pLink->Query(command, delayMs) : kQueryFailed;
}

std::string CTesterSession::GetReply() const { return m_pLink ? m_pLink->GetReply() : std::string(); }

int CTesterSession::RunSteps(const std::vector<ScpiStep>& steps)
{
    for (const ScpiStep& step : steps) {
        const int status = step.kind == ScpiStep::kQuery ? Query(step.text) : Send(step.text);
        if (status != kOk) return status;
    }
    return kOk;
}

int CTesterSession::AnalyzerPartnerPort() const { return m_nPort + 1 > kMaxPort ? 1 : m_nPort + 1; }

int CTesterSession::CheckErrorAndSetRfMode()
{
    const int status = Query("SYST:ERR?");
    if (status != kOk) return status;  // the stored reply would be an older answer
    if (GetReply().find(kSelectionErrorMark) != std::string::npos) return kProcedureFailed;
    if (m_bShared)
        return RunSteps(
            {{ScpiStep::kSend, "SYSTem:RF:MODE RFSEMAPHORE"}, {ScpiStep::kSend, "SYSTem:RF:PORT  NONFIXED"}});
    return Send("SYSTem:RF:MODE NORMAL");
}

int CTesterSession::LockUser(int lockValue)
{
    if (!m_bShared) return kOk;
    m_lastFault = Fault::kNone;  // a lock request begins a new piece of RF work
    const std::string command = FormatCommand("SYST:USER:LOCK? %d", lockValue);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nLockWaitMs);
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        // A dead link leaves an older reply stored, which must never pass for a grant.
        if (Query(command) != kOk) return kProcedureFailed;
        if (ReadInteger(GetReply()) == 1) return kOk;
        if (m_nLockWaitMs >= 0 && Clock::now() >= deadline) break;
        Wait(kLockRetryWaitMs);
    }
    m_lastFault = Fault::kLockRefused;
    return kProcedureFailed;
}

int CTesterSession::UnlockUser(int lockValue)
{
    if (!m_bShared) return kOk;
    return Send(FormatCommand("SYST:USER:UNL %d", lockValue));
}

int CTesterSession::WriteLossTable(double frequencyMHz, float lossDb)
{
    // One entry replaces the whole table; the loss applies to all three columns.
    return RunSteps({{ScpiStep::kSend, "EXTL:TABL:SWIT ON"},
                     {ScpiStep::kSend, "CALC:EXTL:TABL:SETT 1"},
                     {ScpiStep::kSend, "CALC:EXTL:TABL:DEL"},
                     {ScpiStep::kSend,
                      FormatCommand("CALC:EXTL:TABL:VAL %fMHz,%.2f,%.2f,%.2f", frequencyMHz, lossDb, lossDb, lossDb)}});
}

int CTesterSession::SetUp()
{
    static const std::vector<ScpiStep> kSelectApplication = {
        {ScpiStep::kSend, "SYST:LANG SCPI"},
        {ScpiStep::kQuery, "INST:SEL SRW;*OPC?"},
        {ScpiStep::kQuery, "*RST;*OPC?"},
    };
    // Band calibration is a command of the native language, run with the RF hardware
    // locked against the tester's own use.
    static const std::vector<ScpiStep> kEnterCalibration = {
        {ScpiStep::kSend, "SYST:LANG NAT"},
        {ScpiStep::kSend, "RFLOCK SASG"},
    };
    static const std::vector<ScpiStep> kLeaveCalibration = {
        {ScpiStep::kSend, "RFUNLOCK SASG"},
        {ScpiStep::kSend, "SYST:LANG SCPI"},
    };

    int status = RunSteps(kSelectApplication);
    if (status != kOk) return status;
    if (CheckErrorAndSetRfMode() != kOk) return kProcedureFailed;

    LockUser(kLockEverything);  // calibration goes ahead even when another station holds a lock
    status = RunSteps(kEnterCalibration);
    if (status != kOk) return status;
    for (int attempt = 0; attempt < kBandCalibrationTries; ++attempt) {
        if (Query("BANDCAL_TEMP 2;*ESR?") != kOk) break;  // the link is closed; the next send reports it
        if (ReadInteger(GetReply()) == 0) break;          // event status 0: calibration done
        Wait(kBandCalibrationWaitMs);
    }
    status = RunSteps(kLeaveCalibration);
    if (status != kOk) return status;
    UnlockUser(kLockEverything);
    return kOk;
}
