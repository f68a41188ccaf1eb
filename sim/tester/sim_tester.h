// The simulated MT8870A universal wireless test set, for tests and demos.
//
// One `Mt8870aModel` is one tester box: its user locks, RF mode, band calibration and
// waveform files are shared by all its LAN instances; each instance (one per RF port,
// inst0 to inst3) has its own language, error queue, analyser, generator and loss
// table, as a station sees them. Register instances with the VISA stand-in:
//
//     auto tester = std::make_shared<simtester::Mt8870aModel>();
//     simvisa::RegisterInstrument("TCPIP0::127.0.0.1::inst0::INSTR", tester->Instance(0));
//     simvisa::RegisterInstrument("TCPIP0::127.0.0.1::inst1::INSTR", tester->Instance(1));
//
// Two stations on inst0 and inst1 then contend for the same user locks. The fault
// switches of `FaultSettings` make the tester misbehave in the ways a station must
// survive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim_visa_control.h"

namespace simtester {

struct FaultSettings {
    // The n-th message an instance receives (counted from 1) drops its link; 0 never.
    unsigned dropLinkAtMessage = 0;
    // The reply to the n-th query message of an instance comes late: that many reads
    // time out first (kNever: it never comes). 0 never.
    unsigned lateReplyAtQuery = 0;
    unsigned lateReplyReads = kNever;
    // Field `nanField` of every fetch reply whose header starts with `nanQuery` (as
    // sent, e.g. "FETC:SRW:SUMM:BT:POW"; empty: every fetch) is answered nan.
    std::string nanQuery;
    int nanField = -1;
    bool refuseLocks = false;
    // SYST:ERR? reports -310 (a system error) for as long as this is set.
    bool reportError310 = false;
    bool neverFinishAutoLevel = false;
    bool neverFinishMeasurement = false;
    // Band calibration attempts that fail (the status register reads non-zero) before
    // one succeeds.
    unsigned bandCalibrationFailures = 0;

    static constexpr unsigned kNever = 0xFFFFFFFFu;
};

// What the device under test transmits, as the tester would measure it at the device
// (the loss of the cable between them is `cableLossDb`; the external loss table
// compensates it).
struct SignalSettings {
    double btAveragePowerDbm = 4.25;
    double btPeakPowerDbm = 5.10;
    double btRelativePowerDb = -0.75;
    double cwOffsetHz = 1250.0;
    double wlanPowerDbm = 15.50;
    double wlanEvmDb = -30.20;
    double wlanEvmPercent = 3.09;
    double wlanSpectrumMarginDb = -35.40;
    double cableLossDb = 0.0;
    // Packet identification ("WLB", "WLG", "WLA", "WLN", "WLAC", "BT"); empty: what the
    // analyser set-up expects (DSSS → WLB; OFDM → WLN with an 802.11n mask, else WLA
    // at 5 GHz and WLG below).
    std::string packetIdentity;
};

struct TesterSettings {
    FaultSettings faults;
    SignalSettings signal;
    // Status queries answered "busy" before auto-level, a measurement, a waveform load or
    // a generator sequence is done.
    unsigned autoLevelPolls = 2;
    unsigned measurementPolls = 2;
    unsigned waveformLoadPolls = 2;
    unsigned sequencePolls = 3;
    // Reference levels (dBm) that successive auto-levels of an instance choose; the last
    // one repeats.
    std::vector<int> autoLevelReferences{12};
    // User waveform files on the tester's disk at power-on.
    std::vector<std::string> waveformFiles{"BT_DH1_PRBS9", "WLAN_OFDM_54M"};
};

// Reads fault switches from a text such as "drop_at=12,refuse_locks,nan=FETC:SRW:SUMM:BT:POW:2"
// (keys: drop_at=N, late_query=N, late_reads=N, nan=[QUERY:]FIELD, refuse_locks, error310,
// stuck_alev, stuck_meas, bandcal_failures=N). False on an unknown key or a bad number;
// `faults` then holds the switches read before it.
bool ParseFaultSettings(const std::string& text, FaultSettings& faults);

struct LossEntry {
    double frequencyHz;
    double loss[3];
};

struct SequenceRun {
    std::vector<std::pair<std::string, long>> patterns;  // waveform and repeat count
    std::string output;                                   // "PORT2"
    double levelDbm;
    double frequencyHz;
};

class Mt8870aInstance;
struct TesterCore;

class Mt8870aModel {
public:
    static constexpr unsigned kInstances = 4;

    explicit Mt8870aModel(TesterSettings settings = TesterSettings());
    ~Mt8870aModel();
    Mt8870aModel(const Mt8870aModel&) = delete;
    Mt8870aModel& operator=(const Mt8870aModel&) = delete;

    // The device model of LAN instance n (0 to 3; GPIB serves instance 0), the same
    // object on every call; null for another n. An instance keeps the tester's state
    // alive, so a registered instance outlives this object safely.
    std::shared_ptr<simvisa::Instrument> Instance(unsigned n);

    TesterSettings Settings() const;
    void SetSettings(const TesterSettings& settings);

    // What tests look at.
    unsigned LockMask(unsigned instance) const;  // user locks held by an instance
    unsigned BandCalibrations() const;            // successful calibrations
    bool WaveformOnDisk(const std::string& name) const;
    bool WaveformLoaded(const std::string& name) const;
    std::vector<std::string> ErrorQueue(unsigned instance) const;  // oldest first
    std::vector<LossEntry> LossTable(unsigned instance) const;
    std::vector<SequenceRun> SequenceRuns(unsigned instance) const;
    std::string Language(unsigned instance) const;  // "SCPI" or "NAT"
    std::string RfMode() const;                     // "NORMAL" or "RFSEMAPHORE"
    double ReferenceLevel(unsigned instance) const;

private:
    std::shared_ptr<TesterCore> m_core;
    std::shared_ptr<Mt8870aInstance> m_instances[kInstances];
};

}  // namespace simtester
