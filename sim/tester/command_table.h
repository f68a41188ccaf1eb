// The tester's vocabulary: one table of header patterns and their handlers, for the
// SCPI language and the native one. Handlers live by family in their own files.
#pragma once

#include <string>

#include "carrier_model.h"
#include "scpi_grammar.h"
#include "tester_state.h"

namespace simtester {

// SCPI errors the model raises.
constexpr int kErrUndefinedHeader = -113;
constexpr int kErrParameterNotAllowed = -108;
constexpr int kErrMissingParameter = -109;
constexpr int kErrIllegalValue = -224;
constexpr int kErrSettingsConflict = -221;
constexpr int kErrFileNotFound = -256;
constexpr int kErrSystem = -310;

struct CommandRow;

// User lock bits: the RF units and bands of the box.
constexpr unsigned kLockAnalyzer = 1;
constexpr unsigned kLockGenerator = 2;
constexpr unsigned kLockBand24 = 4;
constexpr unsigned kLockBand5 = 8;

// Analyser settings that shape what a measurement catches, by their command pattern.
constexpr const char* kTriggerSource = "CONFigure:SRWireless:TRIGger[:SOURce]";
constexpr const char* kTriggerDelay = "CONFigure:SRWireless:TDELay";
constexpr const char* kTriggerLevel = "CONFigure:SRWireless:TLEVel";
constexpr const char* kCaptureTime = "CONFigure:SRWireless:TTIMe";
constexpr const char* kCaptureMode = "CONFigure:SRWireless:CAPTure:MODE";
constexpr const char* kPacketCount = "CONFigure:SRWireless:PACKet";
constexpr const char* kBtMode = "CONFigure:SRWireless:BT:MODE";
constexpr const char* kBtAddress = "CONFigure:SRWireless:BT:ADDRess";
constexpr const char* kBtPacketType = "CONFigure:SRWireless:BT:PACKet";
constexpr const char* kBtPayloadLength = "CONFigure:SRWireless:BT:PLENgth";
constexpr const char* kBtPayload = "CONFigure:SRWireless:BT:PAYLoad";
constexpr const char* kDsssFilter = "CONFigure:SRWireless:WLB:FTYPe";
constexpr const char* kOfdmChannelEstimation = "CONFigure:SRWireless:OFDM:CESTimation";

// A parsed command as text again ("CONF:SRW:PACK 10"), for the record of raised errors.
std::string Describe(const ParsedCommand& command);

// One command being executed on one instance, with the tester lock held.
struct Context {
    TesterState& tester;
    InstanceState& instance;
    unsigned holder;  // the instance number: the user-lock holder
    const ParsedCommand& command;
    const CommandRow& row;
    std::string reply;  // the query's response; empty for commands
    bool replied = false;

    void Reply(const std::string& text)
    {
        reply = text;
        replied = true;
    }
    void Error(int code, const char* text) { instance.Raise(code, text, Describe(command)); }
    // True when the command has exactly `count` parameters; otherwise raises the error.
    bool ExpectArgs(size_t count);
};

// In RF semaphore mode a station starts RF work only under its user lock of the unit and
// of the band the work is tuned to; otherwise it raises a settings conflict. In normal
// mode the station has the box to itself and needs no lock.
bool HoldsUserLock(Context& ctx, unsigned unit, double frequencyHz);

using Handler = void (*)(Context&);

// What reaches whom (signal_capture.cpp). `kind` is what the measurement analyses:
// "BT", "CW", "DSSS" or "OFDM".
// A setting's value, or the tester's own after a reset when the station set none.
std::string AnalyzerSetting(const AnalyzerState& analyzer, const char* key);
// What reaches the analyser's input when it measures: the device of the settings on its
// station's port, or the headset cabled to the input port (read from its state now).
struct InputSignal {
    bool present = false;
    bool fromHeadset = false;  // a cabled headset's radio-test carrier
    double carrierHz = 0;      // the carrier's frequency
    std::string absent;        // why nothing arrives ("no signal ..."), when not present
};
InputSignal SignalAtInput(const Context& ctx);
// Whether a level trigger fires on the input's signal (always true when free-running).
bool TriggerFires(const Context& ctx, const std::string& kind, const InputSignal& input);
// Why a measurement of `kind` catches nothing of the device, or "" when it catches it.
std::string CaptureFault(const Context& ctx, const std::string& kind, const InputSignal& input);
// The loss of the external loss table's entry nearest the frequency (0 when off).
double LossTableEntryDb(const InstanceState& instance, double frequencyHz);
// Whether the generator's output port and frequency meet the device.
bool SequenceReachesDevice(const Context& ctx);
// The carrier of the headset whose state file is `statePath`, read under its lock, as
// the port's reading number `reading` sees it; false when no headset is there
// (headset_cabling.cpp).
bool CabledCarrier(const std::string& statePath, unsigned long long reading, simheadset::RadioCarrier& carrier);

enum class Languages { kScpi, kNative, kBoth };

struct CommandRow {
    const char* pattern;  // ends with '?' for a query
    Languages languages;
    Handler handler;
    // What the handler accepts, in one of four forms: the words a setting takes
    // ("LEVEL|FREE"), a numeric range ("#-150:30"), a quoted text ("'"), or, for a
    // generator sequence setting, its parameter count ("3"); null when the handler
    // reads its parameters itself.
    const char* values;
};

// The row for a command in the instance's language, or null.
const CommandRow* FindCommand(const ParsedCommand& command, Language language);

// Family handlers (system_commands.cpp, analyzer_commands.cpp, fetch_commands.cpp,
// generator_commands.cpp).
void StoreSetting(Context& ctx);
void RecallSetting(Context& ctx);

void CommonReset(Context& ctx);
void CommonClear(Context& ctx);
void CommonOperationComplete(Context& ctx);
void CommonWait(Context& ctx);
void CommonEventStatus(Context& ctx);
void CommonIdentify(Context& ctx);
void SystemErrorNext(Context& ctx);
void SystemErrorAll(Context& ctx);
void SystemLanguage(Context& ctx);
void SystemLanguageQuery(Context& ctx);
void SelectApplication(Context& ctx);
void SelectApplicationQuery(Context& ctx);
void RfMode(Context& ctx);
void RfModeQuery(Context& ctx);
void RfPort(Context& ctx);
void UserLockQuery(Context& ctx);
void UserUnlock(Context& ctx);
void NativeRfLock(Context& ctx);
void NativeRfUnlock(Context& ctx);
void NativeBandCalibration(Context& ctx);

void SegmentClear(Context& ctx);
void SegmentAppend(Context& ctx);
void AnalyzerFrequency(Context& ctx);
void AnalyzerFrequencyQuery(Context& ctx);
void ReferenceLevel(Context& ctx);
void ReferenceLevelQuery(Context& ctx);
void WlnSpectrumMask(Context& ctx);
void PortRouting(Context& ctx);
void StartAutoLevel(Context& ctx);
void StartMeasurement(Context& ctx);
void AbortMeasurement(Context& ctx);
void MeasurementStatus(Context& ctx);
void LossTableSwitch(Context& ctx);
void LossTableSelect(Context& ctx);
void LossTableDelete(Context& ctx);
void LossTableValue(Context& ctx);

void FetchBtPower(Context& ctx);
void FetchCwFrequency(Context& ctx);
void FetchPacketIdentity(Context& ctx);
void FetchWlanPower(Context& ctx);
void FetchDsssEvm(Context& ctx);
void FetchOfdmEvm(Context& ctx);
void FetchWlanSpectrum(Context& ctx);

void GeneratorMode(Context& ctx);
void GeneratorOnOff(Context& ctx);
void GeneratorOnOffQuery(Context& ctx);
void WaveformStatusQuery(Context& ctx);
void WaveformLoad(Context& ctx);
void WaveformLoadStatus(Context& ctx);
void WaveformGenerateZero(Context& ctx);
void SequenceReinitialise(Context& ctx);
void SequenceSetting(Context& ctx);
void SequenceLevel(Context& ctx);
void SequenceFrequency(Context& ctx);
void SequenceOutput(Context& ctx);
void PatternSelect(Context& ctx);
void PatternRepeat(Context& ctx);
void PatternDelete(Context& ctx);
void SequenceExecute(Context& ctx);
void SequenceStatus(Context& ctx);

}  // namespace simtester
