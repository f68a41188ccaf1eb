// The tester's state: what one box holds for all its LAN instances, and what each
// instance (one station's view) holds for itself.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim_tester.h"

namespace simtester {

enum class Language { Scpi, Native };

// SCPI error queue with the standard event status bits it sets.
class ErrorQueue {
public:
    static constexpr size_t kCapacity = 32;

    void Push(int code, const char* text);
    // "0,\"No error\"" when empty.
    std::string Pop();
    std::string PopAll();
    void Clear() { m_entries.clear(); }
    std::vector<std::string> Entries() const { return {m_entries.begin(), m_entries.end()}; }
    unsigned esr = 0;

private:
    std::deque<std::string> m_entries;
};

enum class AnalyzerPhase { Idle, AutoLevel, AutoLevelDone, Measuring, Done };

struct AnalyzerState {
    std::vector<std::string> segments;  // CONF:SRW:SEGM:APP, in order
    std::map<std::string, std::string> settings;  // plain settings by pattern
    double frequencyHz = 2402e6;
    double referenceLevelDbm = 0;
    bool wlnMask = false;  // an 802.11n spectrum mask is set since the last segment clear
    std::string routing = "PORT1,PORT2";
    AnalyzerPhase phase = AnalyzerPhase::Idle;
    unsigned pollsLeft = 0;
    unsigned autoLevelRuns = 0;
    // What the last completed measurement measured ("BT", "CW", "DSSS", "OFDM").
    std::string measured;
    double measuredFrequencyHz = 0;
};

struct WaveformPattern {
    std::string waveform;
    long repeat = 1;
};

struct GeneratorState {
    std::string mode = "NORMAL";
    bool on = false;
    std::map<std::string, std::string> settings;
    std::map<long, WaveformPattern> patterns;  // pattern index → waveform
    double levelDbm = -120;
    double frequencyHz = 2402e6;
    std::string output = "PORT1";
    bool running = false;
    unsigned pollsLeft = 0;
    std::vector<SequenceRun> runs;
    // Waveform load of this instance: 0 done, 1 loading, 2 failed.
    int loadStatus = 0;
    std::string loading;
    unsigned loadPollsLeft = 0;
};

struct InstanceState {
    Language language = Language::Scpi;
    std::string application;
    ErrorQueue errors;
    AnalyzerState analyzer;
    GeneratorState generator;
    bool lossTableOn = false;
    long lossTableNumber = 1;
    std::vector<LossEntry> lossTable;
    // Link faults.
    unsigned messages = 0;
    unsigned queries = 0;
    bool lateReplyHeld = false;
    std::string lateReply;
    unsigned lateReadsLeft = 0;
};

struct WaveformFile {
    bool loaded = false;
};

struct TesterState {
    TesterSettings settings;
    std::string rfMode = "NORMAL";
    std::string rfPort = "FIXED";
    unsigned lockMask[Mt8870aModel::kInstances] = {};
    int rfLockHolder = -1;  // native RFLOCK SASG
    unsigned bandCalibrations = 0;
    unsigned bandCalibrationFailuresLeft = 0;
    std::map<std::string, WaveformFile> waveforms;  // files on disk, by exact name
    InstanceState instances[Mt8870aModel::kInstances];
};

struct TesterCore {
    std::mutex mutex;
    TesterState state;
};

}  // namespace simtester
