// The tester's state: what one box holds for all its LAN instances, and what each
// instance (one station's view) holds for itself.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim_tester.h"

namespace simtester {

enum class Language { kScpi, kNative };

// SCPI error queue with the standard event status bits it sets.
class ErrorQueue {
public:
    static constexpr size_t kCapacity = 32;

    void Push(int code, const char* text);
    // Pushes a report that changes no event status bit (a refused lock: the station is
    // told why, but made no mistake), unless it is already the newest entry.
    void PushReport(int code, const char* text);
    // "0,\"No error\"" when empty.
    std::string Pop();
    std::string PopAll();
    void Clear() { m_entries.clear(); }
    std::vector<std::string> Entries() const { return {m_entries.begin(), m_entries.end()}; }

    // The standard event status register: every pushed error sets its bit.
    unsigned EventStatus() const { return m_eventStatus; }
    void SetEventStatusBits(unsigned bits) { m_eventStatus |= bits; }
    void ClearEventStatus() { m_eventStatus = 0; }

private:
    static std::string Entry(int code, const char* text);
    void Append(std::string entry);

    std::deque<std::string> m_entries;
    unsigned m_eventStatus = 0;
};

// The outer limit of the spectrum mask a station has not set.
constexpr double kDefaultMaskOuterDb = -40.0;

enum class AnalyzerPhase { kIdle, kAutoLevel, kAutoLevelDone, kMeasuring, kDone };

struct AnalyzerState {
    std::vector<std::string> segments;            // CONF:SRW:SEGM:APP, in order
    std::map<std::string, std::string> settings;  // plain settings by pattern
    double frequencyHz = 2402e6;
    double referenceLevelDbm = 0;
    // Outer limit of the 802.11n spectrum mask (dB); a segment clear brings back the
    // tester's own.
    double wlnMaskOuterDb = kDefaultMaskOuterDb;
    // ROUT:PORT:CONN:DIR: the port the analyser listens on, and its partner.
    int inputPort = 1;
    int partnerPort = 2;
    AnalyzerPhase phase = AnalyzerPhase::kIdle;
    unsigned pollsLeft = 0;
    unsigned autoLevelRuns = 0;
    // What the last completed measurement measured ("BT", "CW", "DSSS", "OFDM"), and
    // why it caught nothing ("" when it caught the device's signal).
    std::string measured;
    std::string captureFault;
    double measuredFrequencyHz = 0;
    // The carrier that the last completed measurement caught.
    double measuredCarrierHz = 0;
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
    // The run under way: its length in status polls and what it delivers when it ends.
    unsigned sequenceLength = 0;
    long fullDelivery = 0;
    // Waveform load of this instance: 0 done, 1 loading, 2 failed.
    int loadStatus = 0;
    std::string loading;
    unsigned loadPollsLeft = 0;
};

struct InstanceState {
    Language language = Language::kScpi;
    std::string application;
    ErrorQueue errors;
    std::vector<RaisedError> raised;  // every error pushed into `errors`, never cleared
    AnalyzerState analyzer;
    GeneratorState generator;
    bool lossTableOn = false;
    long lossTableNumber = 1;
    std::vector<LossEntry> lossTable;
    // Measurements this instance finished since power-on: a cabled headset's reading
    // noise is drawn afresh for each (a reset keeps the count).
    unsigned long long readings = 0;
    // Link faults.
    unsigned messages = 0;
    unsigned queries = 0;
    bool lateReplyHeld = false;
    std::string lateReply;
    unsigned lateReadsLeft = 0;

    // Raises an error: into the queue, which a station reads and clears, and into the
    // record of raised errors, which it cannot clear.
    // The record is bounded as the queue is: it keeps its oldest errors and ends with
    // the overflow mark.
    void Raise(int code, const char* text, const std::string& command)
    {
        errors.Push(code, text);
        if (raised.size() >= kRaisedErrorsKept) raised.back() = RaisedError{-350, "Queue overflow", std::string()};
        else raised.push_back(RaisedError{code, text, command});
    }
    static constexpr size_t kRaisedErrorsKept = 1000;
};

struct WaveformFile {
    bool loaded = false;
    bool silent = false;  // made by ARB:WAV:GEN:ZVSP: zero samples, nothing to receive
};

struct TesterState {
    TesterSettings settings;
    std::string rfMode = "NORMAL";
    std::string rfPort = "FIXED";
    unsigned lockMask[Mt8870aModel::kInstances] = {};
    std::vector<LockHold> lockHolds;
    std::vector<size_t> openHolds;  // indices into lockHolds of the holds not yet released
    unsigned long long lockEvents = 0;
    // The box's clock for the lock record, and when each instance's current run of
    // refused lock requests began (-1: it is not waiting).
    std::chrono::steady_clock::time_point poweredOn = std::chrono::steady_clock::now();
    long long waitingSinceUs[Mt8870aModel::kInstances] = {-1, -1, -1, -1};
    long long NowUs() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - poweredOn)
            .count();
    }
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
