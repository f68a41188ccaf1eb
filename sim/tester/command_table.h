// The tester's vocabulary: one table of header patterns and their handlers, for the
// SCPI language and the native one. Handlers live by family in their own files.
#pragma once

#include <string>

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
    void Error(int code, const char* text) { instance.errors.Push(code, text); }
    // True when the command has exactly `count` parameters; otherwise raises the error.
    bool ExpectArgs(size_t count);
};

using Handler = void (*)(Context&);

enum class Languages { Scpi, Native, Both };

struct CommandRow {
    const char* pattern;  // ends with '?' for a query
    Languages languages;
    Handler handler;
    // For the plain setting handlers: the accepted values ("LEVEL|FREE"), or a numeric
    // range ("#-150:30"); null for the others.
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
