#include "analyzer_cycle.h"

#include "heron_status.h"
#include "heron_wait.h"
#include "tester_session.h"

namespace heron {

namespace {

constexpr int kAutoLevelPolls = 50;
constexpr int kMeasurementPolls = 50;
constexpr unsigned kPollWaitMs = 50;
// STAT:SRW:MEAS? answers 1 when the started action is complete and 0 while it runs;
// anything else is a state that must not be aborted.
constexpr int kStateComplete = 1;
constexpr int kStateRunning = 0;

// Releases the locks in the order taken, stopping at the first that fails.
int ReleaseLocks(CTesterSession& session, const LockValues& locks, size_t taken)
{
    for (size_t i = 0; i < taken; ++i)
        if (session.UnlockUser(locks[i]) != kOk) return kProcedureFailed;
    return kOk;
}

// After a wait that ran out: stop a measurement still running, then give the locks back.
int GiveUp(CTesterSession& session, const LockValues& locks)
{
    session.NoteFault(CTesterSession::Fault::kNotFinished);
    if (ReadInteger(session.GetReply()) == kStateRunning) session.Send(":ABOR:SRW");
    ReleaseLocks(session, locks, locks.size());
    return kProcedureFailed;
}

int AutoLevel(CTesterSession& session, int referenceFloor, bool& levelled)
{
    levelled = false;
    int status = session.Send("INIT:SRW:ALEV");
    if (status != kOk) return status;
    for (int poll = 0; poll < kAutoLevelPolls; ++poll) {
        if ((status = session.Query("STAT:SRW:MEAS?")) != kOk) return status;
        if (ReadInteger(session.GetReply()) == kStateComplete) {
            if ((status = session.Query("CONF:SRW:POW?")) != kOk) return status;
            const int level = ReadInteger(session.GetReply());
            if (level >= 0) {
                if (level < referenceFloor &&
                    (status = session.Send(FormatCommand("CONF:SRW:POW %d", referenceFloor))) != kOk)
                    return status;
                levelled = true;
                return kOk;
            }
            // A negative level means auto-level found no signal yet: start it again.
            if ((status = session.Send("INIT:SRW:ALEV")) != kOk) return status;
            if ((status = session.Query("STAT:SRW:MEAS?")) != kOk) return status;
        }
        Wait(kPollWaitMs);
    }
    return kOk;
}

int Measure(CTesterSession& session, bool& complete)
{
    complete = false;
    int status = session.Send("INIT:SRW");
    if (status != kOk) return status;
    for (int poll = 0; poll < kMeasurementPolls; ++poll) {
        if ((status = session.Query("STAT:SRW:MEAS?")) != kOk) return status;
        if (ReadInteger(session.GetReply()) == kStateComplete) {
            complete = true;
            return kOk;
        }
        Wait(kPollWaitMs);
    }
    return kOk;
}

}  // namespace

int RunAnalyzerCycle(CTesterSession& session, int referenceFloor, const LockValues& locks)
{
    for (size_t i = 0; i < locks.size(); ++i) {
        if (session.LockUser(locks[i]) != kOk) {
            ReleaseLocks(session, locks, i);
            return kProcedureFailed;
        }
    }

    bool levelled = false;
    int status = AutoLevel(session, referenceFloor, levelled);
    if (status != kOk) return status;
    if (!levelled) return GiveUp(session, locks);

    bool complete = false;
    status = Measure(session, complete);
    if (status != kOk) return status;
    if (!complete) return GiveUp(session, locks);

    return ReleaseLocks(session, locks, locks.size());
}

}  // namespace heron
