/*
 * Supplies the fixed SCPI step lists that prepare the analyser for a transmitter measurement, and
 * builds the tuning list for each call. Steps are plain send or query entries run in list order.
 * AnalyzerTuning puts the frequency first, then the caller's steps, then the port routing and the
 * auto-level time.
 */
#include "analyzer_steps.h"

namespace heron {

const std::vector<ScpiStep> kAnalyzerPreamble = {
    {ScpiStep::kSend, "*CLS"},
    {ScpiStep::kQuery, "SYST:ERR:ALL?"},
    {ScpiStep::kQuery, "*OPC?"},
    {ScpiStep::kSend, "CONF:SRW:SEGM:CLE"},
};

const std::vector<ScpiStep> kPacketTrigger = {
    {ScpiStep::kSend, "CONF:SRW:TRIG LEVEL"},
    {ScpiStep::kSend, "CONF:SRW:TDEL -1E-05"},
    {ScpiStep::kSend, "CONF:SRW:TLEV -20"},
};

std::vector<ScpiStep> AnalyzerTuning(const CTesterSession& session, double frequencyMHz,
                                     const std::vector<ScpiStep>& beforeRouting)
{
    std::vector<ScpiStep> steps = {{ScpiStep::kSend, FormatCommand("CONF:SRW:FREQ %fMHZ", frequencyMHz)}};
    Append(steps, beforeRouting);
    Append(steps, {
                      {ScpiStep::kSend, FormatCommand("ROUT:PORT:CONN:DIR PORT%d,PORT%d", session.m_nPort,
                                                      session.AnalyzerPartnerPort())},
                      {ScpiStep::kSend, "CONF:SRW:ALEV:TIME 0.01"},
                  });
    return steps;
}

// Copies more onto the end of steps, keeping its order, and leaves more unchanged.
void Append(std::vector<ScpiStep>& steps, const std::vector<ScpiStep>& more)
{
    steps.insert(steps.end(), more.begin(), more.end());
}

}  // namespace heron
