// What reaches whom: whether the analyser's routing, tuning, trigger and capture settings
// catch the device under test, and whether the generator's sequence reaches it. A
// station that leaves one of these settings wrong gets no result, or another one.
#include <cmath>
#include <cstdlib>

#include "command_table.h"

namespace simtester {
namespace {

// How far off the channel the analyser or generator may be tuned and still meet the
// device: a Bluetooth channel is 1 MHz wide.
constexpr double kTuningToleranceHz = 0.5e6;
// The peak of a WLAN packet above its mean power.
constexpr double kWlanCrestFactorDb = 8.0;

// The analyser's settings after a reset, for those a station may leave alone.
struct SettingDefault {
    const char* key;
    const char* value;
};
const SettingDefault kAnalyzerDefaults[] = {
    {kTriggerSource, "FREE"},
    {kTriggerDelay, "0"},
    {kTriggerLevel, "-40"},
    {kCaptureTime, "0.02"},
    {kCaptureMode, "TIME"},
    {kPacketCount, "1"},
    {kBtMode, "STANDARD"},
    {kBtAddress, ""},
    {kBtPacketType, "DH1"},
    {kBtPayloadLength, "27"},
    {kBtPayload, "PRBS9"},
    {kDsssFilter, "NONE"},
    {kOfdmChannelEstimation, "LTSEQUENCE"},
};

// Time from one packet of the device to the next, in seconds: a Bluetooth packet takes
// 1, 3 or 5 slots of 625 us and its answer slot; WLAN packets come at the rate of the
// device's test mode, 802.11b ones slower for their longer preamble.
double PacketIntervalS(const std::string& kind, const SignalSettings& signal)
{
    constexpr double kSlotS = 625e-6;
    if (kind == "BT") {
        const char slots = signal.btPacketType.empty() ? '1' : signal.btPacketType.back();
        return (slots == '5' ? 6 : slots == '3' ? 4 : 2) * kSlotS;
    }
    return signal.wlanPacket == "WLB" ? 2.5e-3 : 1.0e-3;
}

double SettingNumber(const AnalyzerState& analyzer, const char* key)
{
    return std::strtod(AnalyzerSetting(analyzer, key).c_str(), nullptr);
}

int DevicePort(const Context& ctx)
{
    const std::vector<int>& ports = ctx.tester.settings.devicePorts;
    return ctx.holder < ports.size() ? ports[ctx.holder] : static_cast<int>(ctx.holder) + 1;
}

bool SegmentCatchesWlan(const std::string& kind, const std::string& packet)
{
    if (kind == "DSSS") return packet == "WLB";
    return packet == "WLG" || packet == "WLA" || packet == "WLN" || packet == "WLAC";
}

InputSignal Absent(const std::string& why)
{
    InputSignal input;
    input.absent = why;
    return input;
}

bool OnChannel(const AnalyzerState& analyzer, double carrierHz)
{
    return std::fabs(analyzer.frequencyHz - carrierHz) <= kTuningToleranceHz;
}

// The signal's peak power at the analyser's input. A radio-test carrier is unmodulated:
// its peak is its power whatever the analysis.
double PeakAtInputDbm(const Context& ctx, const std::string& kind, const InputSignal& input)
{
    const SignalSettings& signal = ctx.tester.settings.signal;
    double peakDbm = 0;
    if (kind == "CW" || input.fromHeadset) peakDbm = signal.cwPowerDbm;
    else if (kind == "BT") peakDbm = signal.btPeakPowerDbm;
    else peakDbm = signal.wlanPowerDbm + kWlanCrestFactorDb;
    return peakDbm - signal.cableLossDb;
}

}  // namespace

std::string AnalyzerSetting(const AnalyzerState& analyzer, const char* key)
{
    auto it = analyzer.settings.find(key);
    if (it != analyzer.settings.end()) return it->second;
    for (const SettingDefault& entry : kAnalyzerDefaults)
        if (std::string(entry.key) == key) return entry.value;
    return std::string();
}

InputSignal SignalAtInput(const Context& ctx)
{
    const AnalyzerState& analyzer = ctx.instance.analyzer;
    const std::string port = "PORT" + std::to_string(analyzer.inputPort);
    auto cable = ctx.tester.settings.headsetPorts.find(analyzer.inputPort);
    if (cable != ctx.tester.settings.headsetPorts.end()) {
        simheadset::RadioCarrier carrier;
        if (!CabledCarrier(cable->second, ctx.instance.readings, carrier))
            return Absent("no signal at " + port + ": no headset at " + cable->second);
        if (!carrier.transmitting) return Absent("no signal at " + port + ": its headset does not transmit");
        if (!OnChannel(analyzer, carrier.frequencyHz))
            return Absent("no signal at the tuned frequency: the headset transmits on " +
                          std::to_string(carrier.channelMHz) + " MHz");
        InputSignal input;
        input.present = input.fromHeadset = true;
        input.carrierHz = carrier.frequencyHz;
        return input;
    }
    const SignalSettings& signal = ctx.tester.settings.signal;
    if (analyzer.inputPort != DevicePort(ctx)) return Absent("no signal at " + port);
    if (!OnChannel(analyzer, signal.carrierMHz * 1e6)) return Absent("no signal at the tuned frequency");
    InputSignal input;
    input.present = true;
    input.carrierHz = signal.carrierMHz * 1e6 + signal.cwOffsetHz;
    return input;
}

bool TriggerFires(const Context& ctx, const std::string& kind, const InputSignal& input)
{
    const AnalyzerState& analyzer = ctx.instance.analyzer;
    if (AnalyzerSetting(analyzer, kTriggerSource) != "LEVEL") return true;
    return input.present && PeakAtInputDbm(ctx, kind, input) >= SettingNumber(analyzer, kTriggerLevel);
}

std::string CaptureFault(const Context& ctx, const std::string& kind, const InputSignal& input)
{
    const AnalyzerState& analyzer = ctx.instance.analyzer;
    const SignalSettings& signal = ctx.tester.settings.signal;
    if (!input.present) return input.absent;
    const GeneratorState& generator = ctx.instance.generator;
    if (generator.on && generator.output == "PORT" + std::to_string(analyzer.inputPort))
        return "the generator is on at the analysed port";
    if (kind == "CW") return std::string();
    if (input.fromHeadset) return "a radio-test carrier holds no packets";

    // Packet analysis: the capture starts on a packet and holds the packets asked for.
    if (AnalyzerSetting(analyzer, kCaptureMode) != "PACKET") return "capture is not in packet mode";
    if (AnalyzerSetting(analyzer, kTriggerSource) != "LEVEL") return "a free-running capture is not aligned to packets";
    if (SettingNumber(analyzer, kTriggerDelay) >= 0) return "the trigger delay misses the start of the packet";
    const double packets = SettingNumber(analyzer, kPacketCount);
    if (packets * PacketIntervalS(kind, signal) > SettingNumber(analyzer, kCaptureTime))
        return "the capture time is too short for the packets asked for";

    if (kind == "BT") {
        // Automatic detection takes the packets as they come; a fixed analysis finds
        // only packets of the address, type, length and payload it was given.
        if (analyzer.segments.back() != "BT") return std::string();
        if (AnalyzerSetting(analyzer, kBtAddress) != signal.btAddress) return "no packet from the set address";
        if (AnalyzerSetting(analyzer, kBtPacketType) != signal.btPacketType) return "no packet of the set type";
        if (SettingNumber(analyzer, kBtPayloadLength) != signal.btPayloadLength) return "no packet of the set length";
        if (AnalyzerSetting(analyzer, kBtPayload) != signal.btPayload) return "no packet with the set payload";
        return std::string();
    }
    if (!SegmentCatchesWlan(kind, signal.wlanPacket)) return "no " + kind + " packet in the capture";
    return std::string();
}

double LossTableEntryDb(const InstanceState& instance, double frequencyHz)
{
    if (!instance.lossTableOn || instance.lossTable.empty()) return 0;
    const LossEntry* nearest = &instance.lossTable.front();
    for (const LossEntry& entry : instance.lossTable)
        if (std::fabs(entry.frequencyHz - frequencyHz) < std::fabs(nearest->frequencyHz - frequencyHz))
            nearest = &entry;
    return nearest->loss[0];
}

bool SequenceReachesDevice(const Context& ctx)
{
    const GeneratorState& generator = ctx.instance.generator;
    const SignalSettings& signal = ctx.tester.settings.signal;
    return generator.output == "PORT" + std::to_string(DevicePort(ctx)) &&
           std::fabs(generator.frequencyHz - signal.carrierMHz * 1e6) <= kTuningToleranceHz;
}

}  // namespace simtester
