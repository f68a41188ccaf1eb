// The analyser set-up steps that every transmitter measurement shares, as data: each
// measurement's own set-up is these lists with its own steps between them.
#pragma once

#include <vector>

#include "tester_session.h"

namespace heron {

// Clears what the last measurement left (status, error queue), waits for the tester to
// finish it, and drops the old analysis segments.
extern const std::vector<ScpiStep> kAnalyzerPreamble;

// A level trigger at -20 dBm that starts the capture 10 us before the packet.
extern const std::vector<ScpiStep> kPacketTrigger;

// Tuning the analyser to the transmitter: the frequency, then `beforeRouting`, then the
// routing from the session's port to the analyser and the auto-level time.
std::vector<ScpiStep> AnalyzerTuning(const CTesterSession& session, double frequencyMHz,
                                     const std::vector<ScpiStep>& beforeRouting = {});

// `steps` with `more` appended.
void Append(std::vector<ScpiStep>& steps, const std::vector<ScpiStep>& more);

}  // namespace heron
