#include "bt_tx.h"

#include <vector>

#include "analyzer_cycle.h"
#include "analyzer_steps.h"
#include "heron_status.h"
#include "quoted_text.h"
#include "tester_session.h"

namespace heron {

namespace {

// Fields of the power summary that become the export's three results, and the field of
// the CW frequency summary that holds the carrier's offset.
constexpr int kPowerResult1Field = 2;
constexpr int kPowerResult2Field = 3;
constexpr int kPowerResult3Field = 7;
constexpr int kCwOffsetField = 3;

const char* const kPacketTypes[] = {"DH1", "DH3", "DH5", "2DH1", "2DH3", "2DH5", "3DH1", "3DH3", "3DH5"};

struct BtPattern {
    const char* mode;
    const char* payload;
};
const BtPattern kPatterns[] = {
    {"STANDARD", "10101010"},
    {"SPEED", "11110000"},
    {"HDREXCLUDE", "PRBS9"},
};

template <typename T, size_t N>
const T* Lookup(const T (&table)[N], int index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? &table[index] : nullptr;
}

// CW routing pairs ports 3 and 4 and loops ports 1 and 2 back on themselves.
int CwPartnerPort(int port)
{
    if (port == 3) return 4;
    if (port == 4) return 3;
    return port;
}

}  // namespace

const char* BtPacketTypeText(int index)
{
    const char* const* text = Lookup(kPacketTypes, index);
    return text ? *text : "";
}

const char* BtPatternModeText(int index)
{
    const BtPattern* pattern = Lookup(kPatterns, index);
    return pattern ? pattern->mode : "";
}

const char* BtPatternPayloadText(int index)
{
    const BtPattern* pattern = Lookup(kPatterns, index);
    return pattern ? pattern->payload : "";
}

int ConfigureBtAnalyzer(CTesterSession& session, const BtTxParams& params)
{
    if (params.mode == kBtModeFixedPacket && !IsQuotableText(params.address)) return kProcedureFailed;

    std::vector<ScpiStep> steps = kAnalyzerPreamble;
    if (params.mode == kBtModeAutomatic) steps.push_back({ScpiStep::kSend, "CONF:SRW:SEGM:APP AUTOBT"});
    if (params.mode == kBtModeFixedPacket) steps.push_back({ScpiStep::kSend, "CONF:SRW:SEGM:APP BT"});
    Append(steps, kPacketTrigger);
    steps.insert(steps.end(),
                 {
                     {ScpiStep::kSend, "CONF:SRW:CAPT:MODE PACKET"},
                     {ScpiStep::kSend, "CONF:SRW:TTIM 1"},
                     {ScpiStep::kSend, "CONF:SRW:PACK 10"},
                     {ScpiStep::kSend, FormatCommand("CONF:SRW:BT:MODE %s", BtPatternModeText(params.pattern))},
                 });
    if (params.mode == kBtModeFixedPacket) {
        // A known transmitter is analysed in standard mode whatever the pattern says;
        // the pattern still chooses the payload.
        steps.insert(steps.end(),
                     {
                         {ScpiStep::kSend, FormatCommand("CONF:SRW:BT:ADDR '%s'", params.address.c_str())},
                         {ScpiStep::kSend, "CONF:SRW:BT:MODE STANDARD"},
                         {ScpiStep::kSend, FormatCommand("CONF:SRW:BT:PACK %s", BtPacketTypeText(params.packetType))},
                         {ScpiStep::kSend, FormatCommand("CONF:SRW:BT:PLEN %d", params.payloadLength)},
                         {ScpiStep::kSend, FormatCommand("CONF:SRW:BT:PAYL %s", BtPatternPayloadText(params.pattern))},
                     });
    }
    // The generator stays off while a transmitter is measured. The auto-level time is
    // set here and once more after the routing, as the Bluetooth set-up has always sent
    // it. No rule of the tester's asks for it (the WLAN set-up sends it once); the repeat
    // only sets the same value again.
    Append(steps, AnalyzerTuning(session, params.frequencyMHz,
                                 {
                                     {ScpiStep::kSend, "SOUR:GPRF:GEN:STAT OFF"},
                                     {ScpiStep::kSend, "CONF:SRW:ALEV:TIME 0.01"},
                                 }));
    int status = session.RunSteps(steps);
    if (status != kOk) return status;
    if ((status = session.WriteLossTable(params.frequencyMHz, params.lossDb)) != kOk) return status;
    return session.Query("*OPC?");
}

int MeasureBtPower(CTesterSession& session, float* result1, float* result2, float* result3)
{
    int status = session.Send("CONF:SRW:SEL:BT:POW ON");
    if (status != kOk) return status;
    if ((status = RunAnalyzerCycle(session, kPacketReferenceFloor, {kLockAnalyzer24})) != kOk) return status;
    // The summary refers to the packet identified first.
    if ((status = session.Query("FETC:SRW:PACK:IDEN? 1,1,0")) != kOk) return status;
    if ((status = session.Query("FETC:SRW:SUMM:BT:POW? 1")) != kOk) return status;
    FieldArray fields;
    SplitFields(session.GetReply(), ',', fields);
    *result1 = ReadValue(fields, kPowerResult1Field);
    *result2 = ReadValue(fields, kPowerResult2Field);
    *result3 = ReadValue(fields, kPowerResult3Field);
    return kOk;
}

int MeasureCwFrequency(CTesterSession& session, float levelDbm, float frequencyMHz, float* result)
{
    const std::vector<ScpiStep> steps = {
        {ScpiStep::kSend, "SYSSEL SRW"},
        {ScpiStep::kQuery, "*OPC?"},
        {ScpiStep::kSend, "CONF:SRW:SEGM:CLE"},
        {ScpiStep::kSend, "CONF:SRW:SEGM:APP CW"},
        {ScpiStep::kSend,
         FormatCommand("ROUT:PORT:CONN:DIR PORT%d,PORT%d", session.m_nPort, CwPartnerPort(session.m_nPort))},
        {ScpiStep::kSend, FormatCommand("CONF:SRW:FREQ %fMHZ", frequencyMHz)},
        {ScpiStep::kSend, "CONF:SRW:SEL:CW:POW 1"},
        {ScpiStep::kSend, "CONF:SRW:SEL:CW:FREQ 1"},
        {ScpiStep::kSend, FormatCommand("CONF:SRW:POW %f", levelDbm)},
    };
    int status = session.RunSteps(steps);
    if (status != kOk) return status;
    if ((status = RunAnalyzerCycle(session, kCwReferenceFloor, {kLockAnalyzer24})) != kOk) return status;
    if ((status = session.Query("FETC:SRW:SUMM:CW:FREQ? 1, 1")) != kOk) return status;
    FieldArray fields;
    SplitFields(session.GetReply(), ',', fields);
    *result = ReadValue(fields, kCwOffsetField);
    return kOk;
}

}  // namespace heron
