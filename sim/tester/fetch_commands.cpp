// Fetch replies: comma-separated fields with the results at the positions a station
// reads. Every reply ends with one more field, so no result is the last field (which
// would carry the line terminator). Fields without a valid result read nan; the first
// field is the result status (0 valid, 1 no result). What the results are depends on
// the analysis the station set up, as the device's signal is the same.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "command_table.h"

namespace simtester {
namespace {

const char* const kInvalid = "nan";
// DSSS EVM measured without the Gaussian receive filter that 802.11b transmitters use
// reads worse by this much.
constexpr double kUnfilteredDsssEvmDb = 3.0;
// OFDM channel estimation over the whole packet averages out more noise than over the
// long training sequence alone.
constexpr double kFullPacketEstimationGainDb = 0.5;

std::string Number(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

bool Selected(const Context& ctx, const char* key)
{
    auto it = ctx.instance.analyzer.settings.find(key);
    return it != ctx.instance.analyzer.settings.end() && (it->second == "ON" || it->second == "1");
}

// A finished measurement of that kind that caught the device's signal.
bool CaughtOneOf(const Context& ctx, const char* first, const char* second = nullptr)
{
    const AnalyzerState& analyzer = ctx.instance.analyzer;
    if (analyzer.phase != AnalyzerPhase::kDone || !analyzer.captureFault.empty()) return false;
    return analyzer.measured == first || (second != nullptr && analyzer.measured == second);
}

std::string EvmPercent(double evmDb) { return Number(100.0 * std::pow(10.0, evmDb / 20.0)); }

// Result indices are small integers: "1", "1,1", "1,1,0".
bool FetchArgsValid(Context& ctx)
{
    if (ctx.command.args.empty() || ctx.command.args.size() > 3) {
        ctx.Error(ctx.command.args.empty() ? kErrMissingParameter : kErrParameterNotAllowed, "Parameter error");
        return false;
    }
    for (const std::string& arg : ctx.command.args) {
        long index = 0;
        if (!ReadInteger(arg, index) || index < 0 || index > 1000) {
            ctx.Error(kErrIllegalValue, "Illegal parameter value");
            return false;
        }
    }
    return true;
}

// The external loss table puts back the loss of the path to the device: the reading is
// the device's power less the cable, plus the table's entry nearest the frequency.
double AtDevice(const Context& ctx, double powerDbm)
{
    return powerDbm - ctx.tester.settings.signal.cableLossDb +
           LossTableEntryDb(ctx.instance, ctx.instance.analyzer.measuredFrequencyHz);
}

// Sends `fields` (status field first) as the reply, with the nan fault applied.
void ReplyFields(Context& ctx, std::vector<std::string> fields, bool valid)
{
    fields.insert(fields.begin(), valid ? "0" : "1");
    if (!valid)
        for (size_t i = 2; i < fields.size(); ++i)
            if (fields[i] != "0") fields[i] = kInvalid;
    fields.push_back("0");
    const FaultSettings& faults = ctx.tester.settings.faults;
    std::string header = Upper(ctx.command.header);
    if (faults.nanField >= 0 && static_cast<size_t>(faults.nanField) < fields.size() &&
        header.compare(0, faults.nanQuery.size(), Upper(faults.nanQuery)) == 0)
        fields[faults.nanField] = kInvalid;
    std::string reply;
    for (const std::string& field : fields) {
        if (!reply.empty()) reply += ',';
        reply += field;
    }
    ctx.Reply(reply);
}

std::string PacketIdentity(const Context& ctx)
{
    if (CaughtOneOf(ctx, "BT")) return "BT";
    if (CaughtOneOf(ctx, "DSSS", "OFDM")) return ctx.tester.settings.signal.wlanPacket;
    return "NONE";
}

}  // namespace

void FetchBtPower(Context& ctx)
{
    if (!FetchArgsValid(ctx)) return;
    const SignalSettings& signal = ctx.tester.settings.signal;
    bool valid = CaughtOneOf(ctx, "BT") && Selected(ctx, "CONFigure:SRWireless:SELect:BT:POWer");
    double average = AtDevice(ctx, signal.btAveragePowerDbm);
    double peak = AtDevice(ctx, signal.btPeakPowerDbm);
    // packets, average, peak, minimum, deviation, peak to average, relative power
    ReplyFields(ctx,
                {"10", Number(average), Number(peak), Number(average - 0.30), Number(0.12), Number(peak - average),
                 Number(signal.btRelativePowerDb)},
                valid);
}

void FetchCwFrequency(Context& ctx)
{
    if (!FetchArgsValid(ctx)) return;
    bool valid = CaughtOneOf(ctx, "CW") && Selected(ctx, "CONFigure:SRWireless:SELect:CW:FREQuency");
    const double carrierHz = ctx.instance.analyzer.measuredCarrierHz;
    char carrier[48];
    std::snprintf(carrier, sizeof carrier, "%.1f", carrierHz);
    // count, carrier frequency (Hz), offset from the set frequency (Hz)
    ReplyFields(ctx, {"1", carrier, Number(carrierHz - ctx.instance.analyzer.measuredFrequencyHz)}, valid);
}

void FetchPacketIdentity(Context& ctx)
{
    if (!FetchArgsValid(ctx)) return;
    bool valid = CaughtOneOf(ctx, "BT", "DSSS") || CaughtOneOf(ctx, "OFDM");
    // count, packet index, start time, identification, length
    std::vector<std::string> fields{"1", "0", "1.000E-05", PacketIdentity(ctx), "1024"};
    fields.insert(fields.begin(), valid ? "0" : "1");
    fields.push_back("0");
    std::string reply;
    for (const std::string& field : fields) reply += (reply.empty() ? "" : ",") + field;
    ctx.Reply(reply);
}

void FetchWlanPower(Context& ctx)
{
    if (!FetchArgsValid(ctx)) return;
    bool valid = CaughtOneOf(ctx, "DSSS", "OFDM") && Selected(ctx, "CONFigure:SRWireless:SELect:WLAN:POWer");
    double power = AtDevice(ctx, ctx.tester.settings.signal.wlanPowerDbm);
    // count, peak, minimum, maximum, crest factor, mean power
    ReplyFields(ctx, {"1", Number(power + 8.0), Number(power - 0.4), Number(power + 0.4), Number(8.0), Number(power)},
                valid);
}

void FetchDsssEvm(Context& ctx)
{
    if (!FetchArgsValid(ctx)) return;
    const SignalSettings& signal = ctx.tester.settings.signal;
    bool valid = CaughtOneOf(ctx, "DSSS") && Selected(ctx, "CONFigure:SRWireless:SELect:WLAN:EVM");
    const bool filtered = AnalyzerSetting(ctx.instance.analyzer, kDsssFilter) == "GAUSSIAN";
    const double evmDb = signal.wlanEvmDb + (filtered ? 0.0 : kUnfilteredDsssEvmDb);
    // count, frequency error, clock error, phase error, IQ offset, EVM peak (%), EVM (%),
    // EVM peak (dB), EVM (dB)
    ReplyFields(ctx,
                {"1", Number(-1520.0), Number(-0.65), Number(0.80), Number(-42.0), EvmPercent(evmDb + 6),
                 EvmPercent(evmDb), Number(evmDb + 6), Number(evmDb)},
                valid);
}

void FetchOfdmEvm(Context& ctx)
{
    if (!FetchArgsValid(ctx)) return;
    const SignalSettings& signal = ctx.tester.settings.signal;
    bool valid = CaughtOneOf(ctx, "OFDM") && Selected(ctx, "CONFigure:SRWireless:SELect:WLAN:EVM");
    const bool fullPacket = AnalyzerSetting(ctx.instance.analyzer, kOfdmChannelEstimation) == "FULLPACKET";
    const double evmDb = signal.wlanEvmDb - (fullPacket ? kFullPacketEstimationGainDb : 0.0);
    // count, frequency error, clock error, symbol clock error, IQ offset, IQ imbalance,
    // EVM (dB), pilot EVM, data EVM, peak EVM, phase error, gain imbalance, EVM (%)
    ReplyFields(ctx,
                {"1", Number(-1520.0), Number(-0.65), Number(-0.66), Number(-41.0), Number(0.10), Number(evmDb),
                 Number(evmDb - 1), Number(evmDb + 0.2), Number(evmDb + 5), Number(0.70), Number(0.05),
                 EvmPercent(evmDb)},
                valid);
}

void FetchWlanSpectrum(Context& ctx)
{
    if (!FetchArgsValid(ctx)) return;
    bool valid = CaughtOneOf(ctx, "DSSS", "OFDM") && Selected(ctx, "CONFigure:SRWireless:SELect:WLAN:SPECtrum:NUMeric");
    // 802.11n packets are judged against the 802.11n mask, the others against the
    // tester's own.
    const SignalSettings& signal = ctx.tester.settings.signal;
    const double outerLimitDb = signal.wlanPacket == "WLN" ? ctx.instance.analyzer.wlnMaskOuterDb : kDefaultMaskOuterDb;
    // count, then 31 mask points (offset, margin pairs and the judgement), then the
    // worst margin at field 33.
    std::vector<std::string> fields{"1"};
    for (int point = 0; point < 31; ++point) fields.push_back(Number(-45.0 + point * 0.5));
    fields.push_back(Number(signal.wlanOutOfChannelDb - outerLimitDb));
    ReplyFields(ctx, fields, valid);
}

}  // namespace simtester
