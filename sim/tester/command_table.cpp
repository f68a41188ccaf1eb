/*
 * Holds the tester's command table and finds the row for a parsed command. Each row pairs a header
 * pattern with the languages that accept it and its handler. For handlers such as StoreSetting and
 * SequenceSetting, the row also carries a value spec that the handler reads from ctx.row.
 * FindCommand scans the rows in table order and returns the first whose query form and language
 * fit and whose pattern HeaderMatches accepts, so where patterns could overlap the earlier row
 * wins. Handlers call Context::ExpectArgs before acting, and Describe turns a parsed command back
 * into text.
 */
#include "command_table.h"

namespace simtester {
namespace {

// One-letter names for the language sets keep each row on one line.
constexpr Languages S = Languages::kScpi;
constexpr Languages N = Languages::kNative;
constexpr Languages B = Languages::kBoth;

// Patterns in the SCPI manner: capitals are the short form, the whole node the long one.
const CommandRow kCommands[] = {
    // Common commands and system.
    {"*RST", B, CommonReset, nullptr},
    {"*CLS", B, CommonClear, nullptr},
    {"*OPC?", B, CommonOperationComplete, nullptr},
    {"*WAI", B, CommonWait, nullptr},
    {"*ESR?", B, CommonEventStatus, nullptr},
    {"*IDN?", B, CommonIdentify, nullptr},
    {"SYSTem:ERRor[:NEXT]?", S, SystemErrorNext, nullptr},
    {"SYSTem:ERRor:ALL?", S, SystemErrorAll, nullptr},
    {"SYSTem:LANGuage", B, SystemLanguage, nullptr},
    {"SYSTem:LANGuage?", B, SystemLanguageQuery, nullptr},
    {"INSTrument[:SELect]", S, SelectApplication, nullptr},
    {"INSTrument[:SELect]?", S, SelectApplicationQuery, nullptr},
    {"SYSSEL", B, SelectApplication, nullptr},
    {"SYSTem:RF:MODE", S, RfMode, nullptr},
    {"SYSTem:RF:MODE?", S, RfModeQuery, nullptr},
    {"SYSTem:RF:PORT", S, RfPort, nullptr},
    {"SYSTem:USER:LOCK?", S, UserLockQuery, nullptr},
    {"SYSTem:USER:UNLock", S, UserUnlock, nullptr},
    // Native language: the RF hardware lock and band calibration.
    {"RFLOCK", N, NativeRfLock, nullptr},
    {"RFUNLOCK", N, NativeRfUnlock, nullptr},
    {"BANDCAL_TEMP", N, NativeBandCalibration, nullptr},

    // Short-range-wireless analyser set-up.
    {"CONFigure:SRWireless:SEGMent:CLEar", S, SegmentClear, nullptr},
    {"CONFigure:SRWireless:SEGMent:APPend", S, SegmentAppend, nullptr},
    {kTriggerSource, S, StoreSetting, "LEVEL|FREE|IMMEDIATE|EXTERNAL"},
    {"CONFigure:SRWireless:TRIGger[:SOURce]?", S, RecallSetting, nullptr},
    {kTriggerDelay, S, StoreSetting, "#-1:1"},
    {kTriggerLevel, S, StoreSetting, "#-100:30"},
    {kCaptureTime, S, StoreSetting, "#0:100"},
    {kCaptureMode, S, StoreSetting, "PACKET|TIME"},
    {kPacketCount, S, StoreSetting, "#1:100"},
    {"CONFigure:SRWireless:PACKet?", S, RecallSetting, nullptr},
    {"CONFigure:SRWireless:ALEVel:TIME", S, StoreSetting, "#0.001:10"},
    {"CONFigure:SRWireless:FREQuency", S, AnalyzerFrequency, nullptr},
    {"CONFigure:SRWireless:FREQuency?", S, AnalyzerFrequencyQuery, nullptr},
    {"CONFigure:SRWireless:POWer", S, ReferenceLevel, nullptr},
    {"CONFigure:SRWireless:POWer?", S, ReferenceLevelQuery, nullptr},
    {kBtMode, S, StoreSetting, "STANDARD|SPEED|HDREXCLUDE"},
    {"CONFigure:SRWireless:BT:MODE?", S, RecallSetting, nullptr},
    {kBtAddress, S, StoreSetting, "'"},
    {kBtPacketType, S, StoreSetting, "DH1|DH3|DH5|2DH1|2DH3|2DH5|3DH1|3DH3|3DH5"},
    {"CONFigure:SRWireless:BT:PACKet?", S, RecallSetting, nullptr},
    {kBtPayloadLength, S, StoreSetting, "#0:1021"},
    {kBtPayload, S, StoreSetting, "10101010|11110000|PRBS9"},
    {kDsssFilter, S, StoreSetting, "GAUSSIAN|NONE"},
    {kOfdmChannelEstimation, S, StoreSetting, "FULLPACKET|LTSEQUENCE"},
    {"CONFigure:SRWireless:OFDM:CESTimation?", S, RecallSetting, nullptr},
    {"CONFigure:SRWireless:WLN:SMASk:ULIMit", S, WlnSpectrumMask, nullptr},
    {"CONFigure:SRWireless:SELect:BT:POWer", S, StoreSetting, "ON|OFF|1|0"},
    {"CONFigure:SRWireless:SELect:CW:POWer", S, StoreSetting, "ON|OFF|1|0"},
    {"CONFigure:SRWireless:SELect:CW:FREQuency", S, StoreSetting, "ON|OFF|1|0"},
    {"CONFigure:SRWireless:SELect:WLAN:POWer", S, StoreSetting, "ON|OFF|1|0"},
    {"CONFigure:SRWireless:SELect:WLAN:EVM", S, StoreSetting, "ON|OFF|1|0"},
    {"CONFigure:SRWireless:SELect:WLAN:SPECtrum:NUMeric", S, StoreSetting, "ON|OFF|1|0"},
    {"ROUTe:PORT:CONNect:DIRection", S, PortRouting, nullptr},
    {"INITiate:SRWireless:ALEVel", S, StartAutoLevel, nullptr},
    {"INITiate:SRWireless", S, StartMeasurement, nullptr},
    {"ABORt:SRWireless", S, AbortMeasurement, nullptr},
    {"STATus:SRWireless:MEASurement?", S, MeasurementStatus, nullptr},

    // External loss table.
    {"[CALCulate]:EXTLoss:TABLe:SWITch", S, LossTableSwitch, nullptr},
    {"CALCulate:EXTLoss:TABLe:SETTing", S, LossTableSelect, nullptr},
    {"CALCulate:EXTLoss:TABLe:DELete", S, LossTableDelete, nullptr},
    {"CALCulate:EXTLoss:TABLe:VALue", S, LossTableValue, nullptr},

    // Results.
    {"FETCh:SRWireless:SUMMary:BT:POWer?", S, FetchBtPower, nullptr},
    {"FETCh:SRWireless:SUMMary:CW:FREQuency?", S, FetchCwFrequency, nullptr},
    {"FETCh:SRWireless:PACKet:IDENtify?", S, FetchPacketIdentity, nullptr},
    {"FETCh:SRWireless:SUMMary:WLAN:POWer?", S, FetchWlanPower, nullptr},
    {"FETCh:SRWireless:SUMMary:WLAN:DSSS:EVM?", S, FetchDsssEvm, nullptr},
    {"FETCh:SRWireless:SUMMary:WLAN:OFDM:EVM?", S, FetchOfdmEvm, nullptr},
    {"FETCh:SRWireless:PACKet:WLAN:SPECtrum:NUMeric?", S, FetchWlanSpectrum, nullptr},

    // Signal generator, waveform memory and sequences.
    {"SOURce:GPRF:GENerator:MODE", S, GeneratorMode, nullptr},
    {"SOURce:GPRF:GENerator:STATe", S, GeneratorOnOff, nullptr},
    {"SOURce:GPRF:GENerator:STATe?", S, GeneratorOnOffQuery, nullptr},
    {"SOURce:GPRF:GENerator:BBMode", S, StoreSetting, "CW|ARB"},
    {"SOURce:GPRF:GENerator:RFSettings:LEVel", S, StoreSetting, "#-150:20"},
    {"SOURce:GPRF:GENerator:ARB:FILE:LOAD?", S, WaveformStatusQuery, nullptr},
    {"SOURce:GPRF:GENerator:ARB:FILE:LOAD", S, WaveformLoad, nullptr},
    {"SOURce:GPRF:GENerator:ARB:FILE:LOAD:STATus?", S, WaveformLoadStatus, nullptr},
    {"SOURce:GPRF:GENerator:ARB:WAVeform:GENerate:ZVSPace", S, WaveformGenerateZero, nullptr},
    {"SOURce:GPRF:GENerator:SEQuence:REINitialize", S, SequenceReinitialise, nullptr},
    {"SOURce:GPRF:GENerator:SEQuence:RX:GENerator:SSTep", S, SequenceSetting, "3"},
    {"SOURce:GPRF:GENerator:SEQuence:RX:GENerator:REPetition", S, SequenceSetting, "2"},
    {"SOURce:GPRF:GENerator:SEQuence:RX:GENerator:GOTO", S, SequenceSetting, "2"},
    {"SOURce:GPRF:GENerator:SEQuence:RX:ENDCondition", S, SequenceSetting, "3"},
    {"SOURce:GPRF:GENerator:SEQuence:RX:TRIGger:SOURce", S, SequenceSetting, "3"},
    {"SOURce:GPRF:GENerator:SEQuence:RX:TRIGger:DELay", S, SequenceSetting, "3"},
    {"SOURce:GPRF:GENerator:SEQuence:RX:NSLCondition", S, SequenceSetting, "3"},
    {"SOURce:GPRF:GENerator:SEQuence:RX:BBMode", S, SequenceSetting, "3"},
    {"SOURce:GPRF:GENerator:SEQuence:RX:WCTRl", S, SequenceSetting, "3"},
    {"SOURce:GPRF:GENerator:SEQuence:RX:LEVel", S, SequenceLevel, nullptr},
    {"SOURce:GPRF:GENerator:SEQuence:RX:FREQuency", S, SequenceFrequency, nullptr},
    {"SOURce:GPRF:GENerator:SEQuence:RX:OUTPut:STATe", S, SequenceOutput, nullptr},
    {"SOURce:GPRF:GENerator:SEQuence:WAVeform:GENerate:DModulation:POLarity", S, SequenceSetting, "2"},
    {"SOURce:GPRF:GENerator:SEQuence:WAVeform:PATTern:SELect", S, PatternSelect, nullptr},
    {"SOURce:GPRF:GENerator:SEQuence:WAVeform:PATTern:DELete", S, PatternDelete, nullptr},
    {"SOURce:GPRF:GENerator:SEQuence:WAVeform:ENDCondition", S, SequenceSetting, "3"},
    {"SOURce:GPRF:GENerator:SEQuence:WAVeform:IREPetition", S, PatternRepeat, nullptr},
    {"SOURce:GPRF:GENerator:SEQuence:WAVeform:GETRigger", S, SequenceSetting, "3"},
    {"SOURce:GPRF:GENerator:SEQuence:COMBine:PATTern", S, SequenceSetting, "2"},
    {"SOURce:GPRF:GENerator:SEQuence:EXECute", S, SequenceExecute, nullptr},
    {"SOURce:GPRF:GENerator:SEQuence:STATus?", S, SequenceStatus, nullptr},
};

// A kBoth row is accepted in either language. Any other row is SCPI-only or native-only and is
// accepted only in that language. For an N row such as RFLOCK, the native language gives false ==
// false, which is true, while SCPI gives false == true, which is false.
bool Speaks(Languages languages, Language language)
{
    if (languages == Languages::kBoth) return true;
    return (languages == Languages::kScpi) == (language == Language::kScpi);
}

// A pattern ending in '?' is a query row. Set and query rows that share a header, such as
// SYSTem:LANGuage and SYSTem:LANGuage?, are told apart by this test before any header matching.
bool IsQueryPattern(const char* pattern)
{
    std::string text(pattern);
    return !text.empty() && text.back() == '?';
}

}  // namespace

// Scans in table order and returns a pointer into the table itself, which lives for the whole
// program.
const CommandRow* FindCommand(const ParsedCommand& command, Language language)
{
    for (const CommandRow& row : kCommands) {
        // The query form and language are checked first, and a row failing either is skipped
        // without matching its header.
        if (IsQueryPattern(row.pattern) != command.query || !Speaks(row.languages, language)) continue;
        // The first row that HeaderMatches accepts ends the search, so a later row is reached only
        // when no earlier one fits.
        if (HeaderMatches(row.pattern, command.header)) return &row;
    }
    // Null when no row fits.
    return nullptr;
}

// Rebuilds the command as it was parsed, not as the pattern reads. It writes the header, '?' for a
// query, then the arguments, the first after a space and the rest after commas. Header X, as a
// query with arguments a and b, gives "X? a,b".
std::string Describe(const ParsedCommand& command)
{
    std::string text = command.header + (command.query ? "?" : "");
    for (size_t i = 0; i < command.args.size(); ++i) text += (i == 0 ? " " : ",") + command.args[i];
    return text;
}

// Checks for exactly count arguments: too few raises a missing-parameter error and too many a
// parameter-not-allowed error, one error either way. Handlers return on false before changing
// state, so WlnSpectrumMask given eleven limits stores nothing.
bool Context::ExpectArgs(size_t count)
{
    if (command.args.size() < count) {
        Error(kErrMissingParameter, "Missing parameter");
        return false;
    }
    // A count of zero makes any argument an error, which is how the query handlers reject a query
    // that carries a value.
    if (command.args.size() > count) {
        Error(kErrParameterNotAllowed, "Parameter not allowed");
        return false;
    }
    return true;
}

}  // namespace simtester
