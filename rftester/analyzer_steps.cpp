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

void Append(std::vector<ScpiStep>& steps, const std::vector<ScpiStep>& more)
{
    steps.insert(steps.end(), more.begin(), more.end());
}

}  // namespace heron
