/*
 * Sets up the tester's signal analyser for one WLAN standard and measures one transmitted packet
 * over a CTesterSession. ConfigureWlanAnalyzer assembles a step list from the shared preamble,
 * DSSS or OFDM capture settings, an 802.11n spectrum mask, the packet trigger and tuning. It runs
 * that list, writes the frequency's loss value and ends with *OPC?. MeasureWlanAll switches the
 * power, EVM and spectrum result groups on, runs an analyser cycle and rejects a packet whose
 * identification does not fit the standard. It then fetches only the requested results and
 * switches the groups off again. Each function returns the first status that is not kOk,
 * unchanged.
 */
#include "wlan_tx.h"

#include <string>
#include <vector>

#include "analyzer_cycle.h"
#include "analyzer_steps.h"
#include "heron_status.h"
#include "heron_wait.h"
#include "lock_values.h"
#include "tester_session.h"

namespace heron {

namespace {

constexpr unsigned kSpectrumSettleMs = 10;
// These are positions in a split fetch reply; the DSSS and OFDM EVM replies put their two values
// at different positions.
constexpr int kIdentificationField = 4;
constexpr int kPowerField = 6;
constexpr int kDsssEvmAField = 9;
constexpr int kDsssEvmBField = 7;
constexpr int kOfdmEvmAField = 7;
constexpr int kOfdmEvmBField = 13;
constexpr int kSpectrumField = 33;

// Above the 2.4 GHz band OFDM channel estimation is chosen explicitly; in it the
// tester's default stands.
bool IsAbove24GHzBand(double frequencyMHz) { return frequencyMHz > kBand24LastTxMHz; }

// The identifications that the packet check accepts for each standard; a standard
// outside the table is not checked.
struct StandardIdentities {
    int standard;
    const char* accepted[2];
};
const StandardIdentities kIdentities[] = {
    {kWlan11b, {"WLB", nullptr}},
    {kWlan11ga, {"WLG", "WLA"}},
    {kWlan11n, {"WLN", nullptr}},
    {kWlan11ac, {"WLAC", nullptr}},
};

// With kWlan11ga, "WLA" or "WLG" passes and "WLN" fails. A standard value of 7 is absent from the
// table, so it passes whatever the identification. Null slots are skipped.
bool PacketMatchesStandard(int standard, const std::string& identification)
{
    for (const StandardIdentities& entry : kIdentities) {
        if (entry.standard != standard) continue;
        for (const char* accepted : entry.accepted)
            if (accepted && identification == accepted) return true;
        // The first entry for the standard decides, so later entries are never consulted.
        return false;
    }
    return true;
}

// Spectrum mask upper limits of 802.11n; the 2.4 GHz band has the stricter outer limits.
const char* const kMask5GHz =
    "CONFigure:SRWireless:WLN:SMASk:ULIMit "
    "-40.00,-28.00,-20.00,-20.00,-28.00,-40.00,-40.00,-28.00,-20.00,-20.00,-28.00,-40.00";
const char* const kMask24GHz =
    "CONFigure:SRWireless:WLN:SMASk:ULIMit "
    "-45.00,-28.00,-20.00,-20.00,-28.00,-45.00,-45.00,-28.00,-20.00,-20.00,-28.00,-45.00";

const std::vector<ScpiStep> kResultsOn = {
    {ScpiStep::kSend, "CONF:SRW:SEL:WLAN:POW ON"},
    {ScpiStep::kSend, "CONF:SRW:SEL:WLAN:EVM ON"},
    {ScpiStep::kSend, "CONF:SRW:SEL:WLAN:SPEC:NUM ON"},
};
const std::vector<ScpiStep> kResultsOff = {
    {ScpiStep::kSend, "CONF:SRW:SEL:WLAN:POW OFF"},
    {ScpiStep::kSend, "CONF:SRW:SEL:WLAN:EVM OFF"},
    {ScpiStep::kSend, "CONF:SRW:SEL:WLAN:SPEC:NUM OFF"},
};

// Queries one fetch and splits its reply into `fields`.
int Fetch(CTesterSession& session, const char* query, FieldArray& fields)
{
    const int status = session.Query(query);
    if (status != kOk) return status;
    SplitFields(session.GetReply(), ',', fields);
    return kOk;
}

}  // namespace

int ConfigureWlanAnalyzer(CTesterSession& session, const WlanTxParams& params)
{
    // The preamble is copied, so appending to it leaves the shared list untouched.
    std::vector<ScpiStep> steps = kAnalyzerPreamble;
    if (params.standard == kWlan11b) {
        steps.insert(steps.end(), {
                                      {ScpiStep::kSend, "CONF:SRW:SEGM:APP AUTODSSS"},
                                      {ScpiStep::kSend, "CONF:SRW:CAPT:MODE PACKET"},
                                      {ScpiStep::kSend, "CONF:SRW:PACK 2"},
                                      {ScpiStep::kSend, "CONF:SRW:WLB:FTYP GAUSSIAN"},
                                  });
    } else {
        steps.insert(steps.end(), {
                                      {ScpiStep::kSend, "CONF:SRW:SEGM:APP AUTOOFDM"},
                                      {ScpiStep::kSend, "CONF:SRW:CAPT:MODE PACKET"},
                                      {ScpiStep::kSend, "CONF:SRW:PACK 10"},
                                  });
        if (IsAbove24GHzBand(params.frequencyMHz))
            steps.push_back({ScpiStep::kSend, params.fullPacketEstimation ? "CONF:SRW:OFDM:CEST FULLPACKET"
                                                                          : "CONF:SRW:OFDM:CEST LTSEQUENCE"});
    }
    // Only 802.11n gets a mask, chosen by the same band test as channel estimation.
    if (params.standard == kWlan11n)
        steps.push_back({ScpiStep::kSend, IsAbove24GHzBand(params.frequencyMHz) ? kMask5GHz : kMask24GHz});
    Append(steps, kPacketTrigger);
    // Tuning is computed from the session and appended last, after the trigger steps.
    Append(steps, AnalyzerTuning(session, params.frequencyMHz));
    int status = session.RunSteps(steps);
    if (status != kOk) return status;
    // The loss table is written only after every step has succeeded, and the status of the closing
    // *OPC? query becomes the result.
    if ((status = session.WriteLossTable(params.frequencyMHz, params.lossDb)) != kOk) return status;
    return session.Query("*OPC?");
}

int MeasureWlanAll(CTesterSession& session, const WlanTxParams& params, WlanTxResults& results)
{
    // The result groups are switched on before the cycle runs.
    int status = session.RunSteps(kResultsOn);
    if (status != kOk) return status;
    status = RunAnalyzerCycle(session, kPacketReferenceFloor, WlanAnalyzerLocks(params.frequencyMHz));
    if (status != kOk) return status;

    FieldArray fields;
    if ((status = Fetch(session, "FETC:SRW:PACK:IDEN? 1,1,0", fields)) != kOk) return status;
    // A reply with too few fields gives an empty identification, which fails the check for every
    // standard in the table.
    std::string identification = kIdentificationField < fields.stored ? fields.slots[kIdentificationField] : "";
    // The identification may be the reply's last field, which still carries the terminator.
    while (!identification.empty() && (identification.back() == '\n' || identification.back() == '\r'))
        identification.pop_back();
    // A mismatch returns before any fetch, so results keeps its earlier values and kResultsOff is
    // not sent.
    if (!PacketMatchesStandard(params.standard, identification)) return kProcedureFailed;

    if (params.measurePower) {
        if ((status = Fetch(session, "FETC:SRW:SUMM:WLAN:POW? 1,1", fields)) != kOk) return status;
        results.power = ReadValue(fields, kPowerField);
    }
    // Either EVM flag triggers one fetch and sets both evmA and evmB.
    if (params.measureEvm1 || params.measureEvm2) {
        if (params.standard == kWlan11b) {
            if ((status = Fetch(session, "FETC:SRW:SUMM:WLAN:DSSS:EVM? 1,1", fields)) != kOk) return status;
            results.evmA = ReadValue(fields, kDsssEvmAField);
            results.evmB = ReadValue(fields, kDsssEvmBField);
        } else {
            if ((status = Fetch(session, "FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1", fields)) != kOk) return status;
            results.evmA = ReadValue(fields, kOfdmEvmAField);
            results.evmB = ReadValue(fields, kOfdmEvmBField);
        }
    }
    if (params.measureSpectrum) {
        Wait(kSpectrumSettleMs);
        if ((status = Fetch(session, "FETC:SRW:PACK:WLAN:SPEC:NUM? 1,1,7", fields)) != kOk) return status;
        results.spectrum = ReadValue(fields, kSpectrumField);
    }
    // The groups are switched off only when every fetch has succeeded; an earlier failure returns
    // first.
    return session.RunSteps(kResultsOff);
}

}  // namespace heron
