// The short-range-wireless analyser: plain settings, segments, frequency, reference
// level, routing, auto-level and measurement with their status, and the external loss
// table.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "command_table.h"

namespace simtester {
namespace {

// The MT8870A's analyser range.
constexpr double kMinFrequencyHz = 400e6;
constexpr double kMaxFrequencyHz = 6e9;
constexpr double kMinReferenceDbm = -60;
constexpr double kMaxReferenceDbm = 30;
constexpr int kPorts = 4;
// Twelve limits: six offsets either side of the carrier.
constexpr size_t kMaskLimits = 12;

// Status answers of STAT:SRW:MEAS?.
const char* const kStatusBusy = "0";
const char* const kStatusComplete = "1";
const char* const kStatusNoResult = "2";

// The values spec picks the check. "#low:high" takes a number in that range and stores the
// argument as typed. A leading quote takes a quoted string and stores its text. Anything else is a
// '|' list of keywords, matched case-insensitively and stored in capitals: for "PACKET|TIME",
// "time" stores "TIME" and "PACK" fails, because the lengths must match.
bool ValueAllowed(const char* values, const std::string& arg, std::string& stored)
{
    if (values[0] == '#') {
        double low = 0, high = 0, number = 0;
        if (std::sscanf(values + 1, "%lf:%lf", &low, &high) != 2) return false;
        if (!ReadNumber(arg, number) || number < low || number > high) return false;
        stored = arg;
        return true;
    }
    if (values[0] == '\'') {
        std::string text;
        if (!Unquote(arg, text)) return false;
        stored = text;
        return true;
    }
    std::string upper = Upper(arg);
    const char* start = values;
    for (;;) {
        const char* bar = std::strchr(start, '|');
        size_t length = bar ? static_cast<size_t>(bar - start) : std::strlen(start);
        if (upper.size() == length && upper.compare(0, length, start, length) == 0) {
            stored = upper;
            return true;
        }
        if (!bar) return false;
        start = bar + 1;
    }
}

// The query pattern and its command share one key: the pattern without '?'.
std::string SettingKey(const CommandRow& row)
{
    std::string key(row.pattern);
    if (!key.empty() && key.back() == '?') key.pop_back();
    return key;
}

bool ReadPort(const std::string& arg, int& port)
{
    std::string upper = Upper(arg);
    // Takes only PORT1 to PORT4, in any case. "PORT10" fails on length, and a non-digit fifth
    // character gives a number outside 1 to 4.
    if (upper.size() != 5 || upper.compare(0, 4, "PORT") != 0) return false;
    port = upper[4] - '0';
    return port >= 1 && port <= kPorts;
}

bool ReadFrequency(Context& ctx, const std::string& arg, double& hz)
{
    if (!ReadNumber(arg, hz) || hz < kMinFrequencyHz || hz > kMaxFrequencyHz) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; frequency");
        return false;
    }
    return true;
}

// Only the last appended segment decides the kind: AUTOBT gives BT, CW gives CW, and no segments
// give an empty kind.
std::string MeasurementKind(const AnalyzerState& analyzer)
{
    if (analyzer.segments.empty()) return std::string();
    const std::string& segment = analyzer.segments.back();
    if (segment == "BT" || segment == "AUTOBT") return "BT";
    if (segment == "AUTODSSS") return "DSSS";
    if (segment == "AUTOOFDM") return "OFDM";
    return "CW";
}

}  // namespace

void StoreSetting(Context& ctx)
{
    if (!ctx.ExpectArgs(1)) return;
    std::string stored;
    if (!ValueAllowed(ctx.row.values, ctx.command.args[0], stored)) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value");
        return;
    }
    std::string key = SettingKey(ctx.row);
    // Keys beginning "SOURce" go to the generator's map and all others to the analyser's, so one
    // StoreSetting serves rows of both instruments.
    if (key.compare(0, 6, "SOURce") == 0) ctx.instance.generator.settings[key] = stored;
    else ctx.instance.analyzer.settings[key] = stored;
}

void RecallSetting(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    std::string key = SettingKey(ctx.row);
    if (key.compare(0, 6, "SOURce") != 0) {
        ctx.Reply(AnalyzerSetting(ctx.instance.analyzer, key.c_str()));
        return;
    }
    const auto& settings = ctx.instance.generator.settings;
    auto it = settings.find(key);
    // A generator key that was never stored answers NONE.
    ctx.Reply(it == settings.end() ? std::string("NONE") : it->second);
}

void SegmentClear(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    // New segments make the old result meaningless.
    AnalyzerState& analyzer = ctx.instance.analyzer;
    // Clearing also drops the phase, the result and the capture fault, so a status poll answers 2
    // until a new start.
    analyzer.segments.clear();
    analyzer.wlnMaskOuterDb = kDefaultMaskOuterDb;
    analyzer.phase = AnalyzerPhase::kIdle;
    analyzer.measured.clear();
    analyzer.captureFault.clear();
}

void SegmentAppend(Context& ctx)
{
    static const char* const kSegments = "BT|AUTOBT|CW|AUTODSSS|AUTOOFDM";
    if (!ctx.ExpectArgs(1)) return;
    std::string segment;
    if (!ValueAllowed(kSegments, ctx.command.args[0], segment)) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; segment");
        return;
    }
    ctx.instance.analyzer.segments.push_back(segment);
}

void AnalyzerFrequency(Context& ctx)
{
    double hz = 0;
    // When ReadFrequency refuses the value it has already raised the error, so the stored
    // frequency stays as it was.
    if (ctx.ExpectArgs(1) && ReadFrequency(ctx, ctx.command.args[0], hz)) ctx.instance.analyzer.frequencyHz = hz;
}

void AnalyzerFrequencyQuery(Context& ctx)
{
    char text[48];
    // Answers in whole hertz without an exponent: 2.402e9 is answered as 2402000000.
    std::snprintf(text, sizeof text, "%.0f", ctx.instance.analyzer.frequencyHz);
    if (ctx.ExpectArgs(0)) ctx.Reply(text);
}

void ReferenceLevel(Context& ctx)
{
    double level = 0;
    if (!ctx.ExpectArgs(1)) return;
    if (!ReadNumber(ctx.command.args[0], level) || level < kMinReferenceDbm || level > kMaxReferenceDbm) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; level");
        return;
    }
    ctx.instance.analyzer.referenceLevelDbm = level;
}

void ReferenceLevelQuery(Context& ctx)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ctx.instance.analyzer.referenceLevelDbm);
    if (ctx.ExpectArgs(0)) ctx.Reply(text);
}

void WlnSpectrumMask(Context& ctx)
{
    // All twelve limits must lie between -100 and 0 dB before anything is stored, so a single
    // positive limit rejects the whole command.
    if (!ctx.ExpectArgs(kMaskLimits)) return;
    double limits[kMaskLimits] = {};
    for (size_t i = 0; i < kMaskLimits; ++i) {
        if (!ReadNumber(ctx.command.args[i], limits[i]) || limits[i] > 0 || limits[i] < -100) {
            ctx.Error(kErrIllegalValue, "Illegal parameter value; mask limit");
            return;
        }
    }
    // The first limit is the outermost offset below the carrier.
    ctx.instance.analyzer.wlnMaskOuterDb = limits[0];
}

void PortRouting(Context& ctx)
{
    int from = 0, to = 0;
    if (!ctx.ExpectArgs(2)) return;
    if (!ReadPort(ctx.command.args[0], from) || !ReadPort(ctx.command.args[1], to)) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; port");
        return;
    }
    // Both ports are checked before either is stored, so a bad second port leaves the routing as
    // it was.
    ctx.instance.analyzer.inputPort = from;
    ctx.instance.analyzer.partnerPort = to;
}

// Auto-level and measurement both run on the configured segments, for a number of polls.
bool StartPhase(Context& ctx, AnalyzerPhase phase, unsigned polls)
{
    // Returns whether the phase started. On any refusal the phase falls back to idle, so the next
    // status poll does not report an earlier finished result as complete.
    if (!ctx.ExpectArgs(0)) return false;
    AnalyzerState& analyzer = ctx.instance.analyzer;
    if (analyzer.segments.empty()) {
        ctx.Error(kErrSettingsConflict, "Settings conflict; no segment");
        analyzer.phase = AnalyzerPhase::kIdle;
        return false;
    }
    if (!HoldsUserLock(ctx, kLockAnalyzer, analyzer.frequencyHz)) {
        analyzer.phase = AnalyzerPhase::kIdle;
        return false;
    }
    analyzer.phase = phase;
    // pollsLeft counts the busy answers that MeasurementStatus gives before it completes.
    analyzer.pollsLeft = polls;
    return true;
}

void StartAutoLevel(Context& ctx) { StartPhase(ctx, AnalyzerPhase::kAutoLevel, ctx.tester.settings.autoLevelPolls); }

void StartMeasurement(Context& ctx)
{
    // The old result and capture fault are cleared only when the start succeeds.
    if (StartPhase(ctx, AnalyzerPhase::kMeasuring, ctx.tester.settings.measurementPolls)) {
        ctx.instance.analyzer.measured.clear();
        ctx.instance.analyzer.captureFault.clear();
    }
}

void AbortMeasurement(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    // Why it caught nothing stays readable after the abort.
    ctx.instance.analyzer.phase = AnalyzerPhase::kIdle;
    ctx.instance.analyzer.measured.clear();
}

void MeasurementStatus(Context& ctx)
{
    if (!ctx.ExpectArgs(0)) return;
    AnalyzerState& analyzer = ctx.instance.analyzer;
    const TesterSettings& settings = ctx.tester.settings;
    switch (analyzer.phase) {
    case AnalyzerPhase::kIdle: ctx.Reply(kStatusNoResult); return;
    case AnalyzerPhase::kAutoLevel:
        // With 3 polls, the first three status queries answer 0 and the fourth completes. A
        // never-finish fault keeps answering 0 even after the count has reached zero.
        if (settings.faults.neverFinishAutoLevel || analyzer.pollsLeft > 0) {
            if (analyzer.pollsLeft > 0) --analyzer.pollsLeft;
            ctx.Reply(kStatusBusy);
            return;
        }
        if (!settings.autoLevelReferences.empty()) {
            // Each run takes its reference level from the list in turn and repeats the last entry
            // once the runs pass the list's end. With {-10, -5}, run 0 sets -10 and every later
            // run sets -5.
            size_t run = analyzer.autoLevelRuns < settings.autoLevelReferences.size()
                             ? analyzer.autoLevelRuns
                             : settings.autoLevelReferences.size() - 1;
            analyzer.referenceLevelDbm = settings.autoLevelReferences[run];
        }
        // Runs are counted even when no reference list is set.
        ++analyzer.autoLevelRuns;
        analyzer.phase = AnalyzerPhase::kAutoLevelDone;
        ctx.Reply(kStatusComplete);
        return;
    case AnalyzerPhase::kMeasuring: {
        // A level trigger that the device's signal never reaches keeps the measurement
        // waiting for its packet.
        const std::string kind = MeasurementKind(analyzer);
        if (settings.faults.neverFinishMeasurement || analyzer.pollsLeft > 0) {
            if (analyzer.pollsLeft > 0) --analyzer.pollsLeft;
            ctx.Reply(kStatusBusy);
            return;
        }
        // What the input carries is looked at once per poll, as a cabled headset may
        // change between polls.
        const InputSignal input = SignalAtInput(ctx);
        // Without a trigger the phase stays Measuring, so each later poll looks at the input
        // again. The stored fault keeps a "no signal" reason as it is, and otherwise says that the
        // signal stays below the trigger level.
        if (!TriggerFires(ctx, kind, input)) {
            const std::string why = CaptureFault(ctx, kind, input);
            analyzer.captureFault = "no trigger: " +
                                    (why.rfind("no signal", 0) == 0 ? why : "the signal stays below the trigger level");
            ctx.Reply(kStatusBusy);
            return;
        }
        analyzer.phase = AnalyzerPhase::kDone;
        analyzer.measured = kind;
        // A triggered capture still records whatever CaptureFault finds for this kind and input.
        analyzer.captureFault = CaptureFault(ctx, kind, input);
        analyzer.measuredFrequencyHz = analyzer.frequencyHz;
        analyzer.measuredCarrierHz = input.carrierHz;
        // readings counts the completed measurements on this instance.
        ++ctx.instance.readings;
        ctx.Reply(kStatusComplete);
        return;
    }
    case AnalyzerPhase::kAutoLevelDone:
    // Finished phases keep answering 1 until a new start, a segment clear or an abort.
    case AnalyzerPhase::kDone: ctx.Reply(kStatusComplete); return;
    }
}

void LossTableSwitch(Context& ctx)
{
    std::string state;
    if (!ctx.ExpectArgs(1)) return;
    if (!ValueAllowed("ON|OFF|1|0", ctx.command.args[0], state)) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value");
        return;
    }
    // ValueAllowed stores keywords in capitals, so "on" and "1" both switch the table on.
    ctx.instance.lossTableOn = state == "ON" || state == "1";
}

void LossTableSelect(Context& ctx)
{
    long number = 0;
    if (!ctx.ExpectArgs(1)) return;
    // Table numbers run from 1 to 8.
    if (!ReadInteger(ctx.command.args[0], number) || number < 1 || number > 8) {
        ctx.Error(kErrIllegalValue, "Illegal parameter value; table");
        return;
    }
    ctx.instance.lossTableNumber = number;
}

void LossTableDelete(Context& ctx)
{
    if (ctx.ExpectArgs(0)) ctx.instance.lossTable.clear();
}

void LossTableValue(Context& ctx)
{
    if (!ctx.ExpectArgs(4)) return;
    LossEntry entry{};
    // The frequency must lie in the analyser's range, and ReadFrequency reports its own error if
    // it does not. All three losses must then lie within 100 dB either way before the entry is
    // appended. A second entry for a frequency already in the table is appended beside the first.
    bool good = ReadFrequency(ctx, ctx.command.args[0], entry.frequencyHz);
    if (!good) return;
    for (int column = 0; column < 3; ++column) {
        if (!ReadNumber(ctx.command.args[column + 1], entry.loss[column]) || std::fabs(entry.loss[column]) > 100) {
            ctx.Error(kErrIllegalValue, "Illegal parameter value; loss");
            return;
        }
    }
    ctx.instance.lossTable.push_back(entry);
}

}  // namespace simtester
