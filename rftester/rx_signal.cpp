/*
 * Prepares and plays the generator signal of a receiver test in two calls that must come in this
 * order. LoadRxWaveforms checks the waveform name, takes the generator lock for the band, switches
 * the generator to normal mode and makes sure the caller's waveform and then the zero waveform sit
 * in waveform memory, creating the zero waveform when the tester lacks it. RunRxSequence programs
 * the sequence, writes the loss table, routes the sequence to the station's port and starts it. It
 * then waits for the sequence to stop playing, switches the generator off and gives the lock back.
 */
#include "rx_signal.h"

#include <vector>

#include "heron_status.h"
#include "heron_wait.h"
#include "lock_values.h"
#include "quoted_text.h"
#include "tester_session.h"

namespace heron {

// The same name is queried, generated, loaded and placed in sequence segments 1 and 3, so this one
// constant ties all of those commands together.
const char* const kZeroWaveform = "ZERO_200000000Hz_100000p";

namespace {

// The load wait polls up to 60 times with a 1 s pause after each unfinished answer; the sequence
// wait polls up to 100 times with 50 ms pauses.
constexpr int kLoadStatusPolls = 60;
constexpr unsigned kLoadStatusWaitMs = 1000;
constexpr int kSequencePolls = 100;
constexpr unsigned kSequenceWaitMs = 50;

// Answers of "SOUR:GPRF:GEN:ARB:FILE:LOAD? 'name'".
constexpr int kWaveformLoaded = 0;
constexpr int kWaveformOnDisk = 1;
// Only the zero waveform is created when missing; LoadZeroWaveform sends any answer other than
// loaded or missing straight on to the load.
constexpr int kWaveformMissing = 3;
// Answer of the load status query once a load has finished.
constexpr int kLoadFinished = 0;
// Answer of "SOUR:GPRF:GEN:SEQ:STAT?" while the sequence plays.
constexpr int kSequenceRunning = 1;

// Bluetooth always takes the 2.4 GHz generator lock (6), whatever the frequency. WLAN goes by
// frequency: 2437 MHz gives {6}, 5500 MHz gives {10}, and 3000 or 2484 MHz give an empty list, so
// no lock is taken or released.
LockValues RxLocks(const RxParams& params, RxVariant variant)
{
    if (variant == RxVariant::kBluetooth) return {kLockGenerator24};
    return WlanGeneratorLocks(params.frequencyMHz);
}

// Stops at the first lock that is not granted and reports kProcedureFailed rather than LockUser's
// own status; in unshared mode LockUser grants without sending anything.
int TakeLocks(CTesterSession& session, const LockValues& locks)
{
    for (int lock : locks)
        if (session.LockUser(lock) != kOk) return kProcedureFailed;
    return kOk;
}

int ReleaseLocks(CTesterSession& session, const LockValues& locks)
{
    for (int lock : locks)
        if (session.UnlockUser(lock) != kOk) return kProcedureFailed;
    return kOk;
}

// Starts loading `name` into the generator's waveform memory and waits for the load to
// end. kProcedureFailed when it has not ended after the polls; a failing send or query
// gives its status.
int LoadWaveform(CTesterSession& session, const std::string& name, bool& sendFailed)
{
    // Cleared first, so the caller can tell a failing load command (true) from a failing status
    // query (false); both return that call's status.
    sendFailed = false;
    int status = session.Send(FormatCommand("SOUR:GPRF:GEN:ARB:FILE:LOAD '%s'", name.c_str()));
    if (status != kOk) {
        sendFailed = true;
        return status;
    }
    for (int poll = 0; poll < kLoadStatusPolls; ++poll) {
        if ((status = session.Query("SOUR:GPRF:GEN:ARB:FILE:LOAD:STAT?")) != kOk) return status;
        if (ReadInteger(session.GetReply()) == kLoadFinished) break;
        Wait(kLoadStatusWaitMs);
    }
    // One more query after the loop decides the result, so an early break and running out of polls
    // are both judged on a fresh answer.
    if ((status = session.Query("SOUR:GPRF:GEN:ARB:FILE:LOAD:STAT?")) != kOk) return status;
    return ReadInteger(session.GetReply()) == kLoadFinished ? kOk : kProcedureFailed;
}

// A failure that leaves the link open gives the lock back before it is reported.
int ReleaseAndFail(CTesterSession& session, const LockValues& locks, int status)
{
    // Keeps the caller's status when the unlock works; a failing unlock replaces it with
    // kProcedureFailed.
    return ReleaseLocks(session, locks) != kOk ? kProcedureFailed : status;
}

int LoadUserWaveform(CTesterSession& session, const std::string& name, const LockValues& locks)
{
    int status = session.Query(FormatCommand("SOUR:GPRF:GEN:ARB:FILE:LOAD? '%s'", name.c_str()));
    if (status != kOk) return status;
    const int state = ReadInteger(session.GetReply());
    if (state == kWaveformLoaded) return kOk;
    // Any state other than loaded or on disk, such as 3 (missing), gives the lock back and fails,
    // since only the zero waveform is ever created here.
    if (state != kWaveformOnDisk) return ReleaseAndFail(session, locks, kProcedureFailed);
    bool sendFailed = false;
    status = LoadWaveform(session, name, sendFailed);
    if (status == kOk) return kOk;
    if (sendFailed || status == kProcedureFailed) return ReleaseAndFail(session, locks, status);
    return status;  // a status query failed: the link is closed
}

int LoadZeroWaveform(CTesterSession& session, const LockValues& locks)
{
    int status = session.Query(FormatCommand("SOUR:GPRF:GEN:ARB:FILE:LOAD? '%s'", kZeroWaveform));
    if (status != kOk) return status;
    const int state = ReadInteger(session.GetReply());
    if (state == kWaveformLoaded) return kOk;
    if (state == kWaveformMissing) {
        // Created with the sample rate and length its name spells, so the load that follows finds
        // it by that name.
        status = session.RunSteps({
            {ScpiStep::kSend, FormatCommand("SOUR:GPRF:GEN:ARB:WAV:GEN:ZVSP '%s',200000000HZ,100000", kZeroWaveform)},
            {ScpiStep::kSend, "*WAI"},  // the load must not start before the waveform exists
        });
        if (status != kOk) return status;
    }
    bool sendFailed = false;
    status = LoadWaveform(session, kZeroWaveform, sendFailed);
    // Only a load that did not finish gives the lock back here; a failing creation, load command
    // or query returns its status with the lock still held.
    if (status == kProcedureFailed) return ReleaseAndFail(session, locks, status);
    return status;
}

}  // namespace

int LoadRxWaveforms(CTesterSession& session, const RxParams& params, RxVariant variant)
{
    // Checked before the lock and before any command, so a name with a quote or control character
    // sends nothing and leaves no lock held.
    if (!IsQuotableText(params.waveform)) return kProcedureFailed;
    const LockValues locks = RxLocks(params, variant);
    if (TakeLocks(session, locks) != kOk) return kProcedureFailed;
    int status = session.Send("SOUR:GPRF:GEN:MODE NORMAL");
    if (status != kOk) return status;
    if ((status = LoadUserWaveform(session, params.waveform, locks)) != kOk) return status;
    return LoadZeroWaveform(session, locks);
}

// Expects the same params and variant that LoadRxWaveforms succeeded with: the waveform name goes
// into a quoted command without a second check, and the lock to release is recomputed from them.
int RunRxSequence(CTesterSession& session, const RxParams& params, RxVariant variant)
{
    const std::string zero = kZeroWaveform;
    // Segment 1 plays the zero waveform once, segment 2 the user waveform the requested
    // number of times, segment 3 closes with the zero waveform.
    const std::vector<ScpiStep> programme = {
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:REIN 0"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:STAT 1"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:BBM CW"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:RFS:LEV -120"},
        {ScpiStep::kSend, "*WAI"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:GEN:SST 1,1,2"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:GEN:REP 1,SINGLE"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:GEN:GOTO 1,1"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:ENDC 1,1,TRIGGER"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:ENDC 1,2,SNUMBER"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:TRIG:SOUR 1,1,WFGEND"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:TRIG:SOUR 1,2,WFGEND"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:TRIG:DEL 1,1,0.000"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:TRIG:DEL 1,2,0.000"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:NSLC 1,1,NSEGMENT"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:NSLC 1,2,LOOP"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:BBM 1,1,ARB"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:BBM 1,2,ARB"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:WCTR 1,1,OFF"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:WCTR 1,2,OFF"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:GEN:DM:POL 1,NORMAL"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:RX:LEV 1,2,-120.0DBM"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL 1,1,'" + zero + "',1"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:ENDC 1,1,REPEAT"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:IREP 1,1,1"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:GETR 1,1,0"},
        {ScpiStep::kSend, FormatCommand("SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL 1,2,'%s',1", params.waveform.c_str())},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:ENDC 1,2,REPEAT"},
        {ScpiStep::kSend, FormatCommand("SOUR:GPRF:GEN:SEQ:WAV:IREP 1,2,%d", params.repeatCount)},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:GETR 1,2,1"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:PATT:SEL 1,3,'" + zero + "',1"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:ENDC 1,3,REPEAT"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:GETR 1,3,0"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:WAV:PATT:DEL 1,4"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:COMB:PATT 1,1"},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:MODE SEQUENCE"},
        {ScpiStep::kSend, FormatCommand("SOUR:GPRF:GEN:SEQ:RX:LEV 1,1,%.2lfDBM", static_cast<double>(params.levelDbm))},
        {ScpiStep::kSend, FormatCommand("SOUR:GPRF:GEN:SEQ:RX:FREQ 1,1,%fMHZ", params.frequencyMHz)},
        {ScpiStep::kSend, FormatCommand("SOUR:GPRF:GEN:SEQ:RX:FREQ 1,2,%fMHZ", params.frequencyMHz)},
    };
    // Kept apart from programme so the loss table is in place before both entries are routed to
    // the station's port (port 2 gives PORT2) and EXEC starts the sequence.
    const std::vector<ScpiStep> output = {
        {ScpiStep::kSend, FormatCommand("SOUR:GPRF:GEN:SEQ:RX:OUTP:STAT 1,1,PORT%d", session.m_nPort)},
        {ScpiStep::kSend, FormatCommand("SOUR:GPRF:GEN:SEQ:RX:OUTP:STAT 1,2,PORT%d", session.m_nPort)},
        {ScpiStep::kSend, "SOUR:GPRF:GEN:SEQ:EXEC"},
    };

    int status = session.RunSteps(programme);
    if (status != kOk) return status;
    if ((status = session.WriteLossTable(params.frequencyMHz, params.lossDb)) != kOk) return status;
    if ((status = session.RunSteps(output)) != kOk) return status;

    // The device under test counts the packets; the library only waits for the end.
    for (int poll = 0; poll < kSequencePolls; ++poll) {
        if ((status = session.Query("SOUR:GPRF:GEN:SEQ:STAT?")) != kOk) return status;
        // Any answer other than 1 ends the wait, 0 or an unexpected 2 alike; if all 100 polls read
        // 1, the code still switches the generator off and releases the lock as if the sequence
        // had ended.
        if (ReadInteger(session.GetReply()) != kSequenceRunning) break;
        Wait(kSequenceWaitMs);
    }
    if ((status = session.Send("SOUR:GPRF:GEN:STAT 0")) != kOk) return status;
    return ReleaseLocks(session, RxLocks(params, variant));
}

}  // namespace heron
