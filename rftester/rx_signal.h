// Receiver test signal: the tester's generator plays the caller's waveform a given
// number of times between gaps of the zero waveform, into the device under test, which
// counts what it receives. The generator's user lock is taken when the waveforms are
// loaded and released when the sequence has run.
#pragma once

#include <string>

class CTesterSession;

namespace heron {

enum class RxVariant { kBluetooth, kWlan };

struct RxParams {
    int carried2 = 0;  // export argument 2, not read
    double frequencyMHz = 0;
    float lossDb = 0;
    std::string waveform;
    float levelDbm = 0;
    int repeatCount = 0;
};

// The silent waveform played before and after the user waveform; its name spells its
// sample rate and length, the values it is generated with.
extern const char* const kZeroWaveform;

// 0 with the variant's lock held, or kProcedureFailed / a failing status.
int LoadRxWaveforms(CTesterSession& session, const RxParams& params, RxVariant variant);
// 0 with the lock released, or kProcedureFailed / a failing status.
int RunRxSequence(CTesterSession& session, const RxParams& params, RxVariant variant);

}  // namespace heron
