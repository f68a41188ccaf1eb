// RunAnalyzerCycle: the measurement cycle that every transmitter measurement runs once
// the analyser is configured. Under the given user locks the tester auto-levels, the
// reference level is raised to the floor when auto-level chose less, one measurement
// is triggered and awaited, and the locks are released again.
#pragma once

#include "lock_values.h"

class CTesterSession;

namespace heron {

// Lowest reference levels (dBm) that the users accept after auto-level.
constexpr int kPacketReferenceFloor = 10;  // Bluetooth power, WLAN
constexpr int kCwReferenceFloor = 2;       // CW carrier frequency

// 0, kProcedureFailed (lock refused, auto-level or measurement time-out, release
// failed) or the status of a failing command, which leaves the locks held on a link
// that is closed by then.
int RunAnalyzerCycle(CTesterSession& session, int referenceFloor, const LockValues& locks);

}  // namespace heron
