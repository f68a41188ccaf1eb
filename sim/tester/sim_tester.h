// The simulated MT8870A universal wireless test set, for tests and demos.
//
// One `Mt8870aModel` is one tester box: its user locks, RF mode, band calibration and
// waveform files are shared by all its LAN instances; each instance (one per RF port,
// inst0 to inst3) has its own language, error queue, analyser, generator and loss
// table, as a station sees them. Serve the instances through the simulated instruments
// on VISA (sim/visa_instruments/sim_visa_control.h) or the VXI-11 tester server:
//
//     auto tester = std::make_shared<simtester::Mt8870aModel>();
//     simvisainstruments::RegisterInstrument("TCPIP0::127.0.0.1::inst0::INSTR", tester->Instance(0));
//     simvisainstruments::RegisterInstrument("TCPIP0::127.0.0.1::inst1::INSTR", tester->Instance(1));
//
// Two stations on inst0 and inst1 then contend for the same user locks. The fault
// switches of `FaultSettings` make the tester misbehave in the ways a station must
// survive.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "instrument.h"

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

// The device under test of every station, as the tester would measure it at the
// device (the loss of the cable between them is `cableLossDb`; the external loss table
// compensates it). The analyser catches it only when the station routes, tunes, triggers
// and captures as this signal needs, and the generator reaches it only on its port and
// channel.
struct SignalSettings {
    // The channel the device transmits and listens on.
    double carrierMHz = 2402;
    // Bluetooth packets: what a fixed packet analysis must be set to.
    std::string btAddress = "001122334455";
    std::string btPacketType = "DH5";
    long btPayloadLength = 339;
    std::string btPayload = "PRBS9";
    double btAveragePowerDbm = 4.25;
    double btPeakPowerDbm = 5.10;
    double btRelativePowerDb = -0.75;
    // A continuous-wave carrier: its power and its distance from the channel.
    double cwPowerDbm = 0.0;
    double cwOffsetHz = 1250.0;
    // WLAN packets, by the identification the analyser gives them ("WLB" 802.11b,
    // "WLG" 802.11g, "WLA" 802.11a, "WLN" 802.11n, "WLAC" 802.11ac).
    std::string wlanPacket = "WLN";
    double wlanPowerDbm = 15.50;
    // EVM with the analysis the standard calls for (Gaussian filter for DSSS, channel
    // estimation on the long training sequence for OFDM).
    double wlanEvmDb = -30.20;
    // The strongest emission outside the channel, relative to the carrier; the spectrum
    // result is its margin to the outer limit of the spectrum mask.
    double wlanOutOfChannelDb = -80.40;
    double cableLossDb = 0.0;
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
    // The RF port that each instance's station has its device under test cabled to
    // (instance n on port n + 1 unless given here).
    std::vector<int> devicePorts{1, 2, 3, 4};
    // User waveform files on the tester's disk at power-on.
    std::vector<std::string> waveformFiles{"BT_DH1_PRBS9", "WLAN_OFDM_54M"};
    // RF ports (1 to 4) cabled to a simulated headset, by the path of its state file.
    // Such a port carries the headset instead of the device of `signal`: while it
    // transmits in radio test, an analyser tuned to its channel catches its carrier,
    // with the frequency its crystal and trim give it (sim/headset/carrier_model.h);
    // otherwise the port is silent. The state file is read at each measurement, so a
    // change made in another process is measured at once.
    std::map<int, std::string> headsetPorts;
};

// Reads cabling such as "1=/line/headset-1.txt" (one port) or, for a list,
// "1=a.txt;2=b.txt" into `ports`. False on a port outside 1 to 4, an empty path or a
// missing '='; `ports` then holds the entries read before it.
bool ParsePortHeadset(const std::string& text, std::map<int, std::string>& ports);
bool ParsePortHeadsets(const std::string& list, std::map<int, std::string>& ports);

// Reads fault switches from a text such as "drop_at=12,refuse_locks,nan=FETC:SRW:SUMM:BT:POW:2"
// (keys: drop_at=N, late_query=N, late_reads=N, nan=[QUERY:]FIELD, refuse_locks, error310,
// stuck_alev, stuck_meas, bandcal_failures=N). False on an unknown key or a bad number;
// `faults` then holds the switches read before it.
bool ParseFaultSettings(const std::string& text, FaultSettings& faults);

struct LossEntry {
    double frequencyHz;
    double loss[3];
};

// An error the tester raised: what went into the error queue, with the command that
// caused it. The tester keeps every one of them, whatever *CLS or SYST:ERR? do to the
// queue, so that a test can see each mistake a station made.
struct RaisedError {
    int code;
    std::string text;
    std::string command;
};

struct SequenceRun {
    std::vector<std::pair<std::string, long>> patterns;  // waveform and repeat count
    std::string output;                                  // "PORT2"
    double levelDbm;
    double frequencyHz;
    // What the device under test received: the plays of the waveforms that are not
    // silent (none when the output or the channel missed it, fewer when the sequence was
    // cut short), and at which level.
    long packetsDelivered = 0;
    double levelAtDeviceDbm = 0;
};

// One user lock held by one instance: from the query that granted it to the unlock that
// released the last of its bits. Sequence numbers order every grant and release of the
// box; a hold still open has `releasedAt` 0. The times are microseconds on the box's
// clock since power-on, so that a timeline of the tester's use can be drawn: how long
// each hold lasted, and how long the instance had been asked refused before it
// (`waitedUs`, from its first refused request since its previous grant; 0 when the
// first request was granted).
struct LockHold {
    unsigned instance;
    unsigned value;
    unsigned long long grantedAt;
    unsigned long long releasedAt;
    long long grantedUs = 0;
    long long releasedUs = 0;
    long long waitedUs = 0;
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
    std::shared_ptr<siminstrument::Instrument> Instance(unsigned n);

    TesterSettings Settings() const;
    void SetSettings(const TesterSettings& settings);
    // Cables RF port `port` (1 to 4) to the headset whose state file is `statePath`; an
    // empty path takes the cable away. False for another port.
    bool CableHeadset(int port, const std::string& statePath);

    // What tests look at.
    unsigned LockMask(unsigned instance) const;  // user locks held by an instance
    unsigned BandCalibrations() const;           // successful calibrations
    bool WaveformOnDisk(const std::string& name) const;
    bool WaveformLoaded(const std::string& name) const;
    std::vector<std::string> ErrorQueue(unsigned instance) const;  // oldest first
    // Every error an instance raised since power-on, oldest first; nothing clears it.
    std::vector<RaisedError> RaisedErrors(unsigned instance) const;
    std::vector<LossEntry> LossTable(unsigned instance) const;
    std::vector<SequenceRun> SequenceRuns(unsigned instance) const;
    std::string Language(unsigned instance) const;  // "SCPI" or "NAT"
    std::string RfMode() const;                     // "NORMAL" or "RFSEMAPHORE"
    // Why the last measurement of an instance caught nothing ("" when it caught the
    // device's signal, or none was taken).
    std::string CaptureFault(unsigned instance) const;
    double ReferenceLevel(unsigned instance) const;
    std::vector<LockHold> LockHolds() const;  // in the order they were granted
    long long ClockUs() const;                // the box's clock: microseconds since power-on

private:
    std::shared_ptr<TesterCore> m_core;
    std::shared_ptr<Mt8870aInstance> m_instances[kInstances];
};

}  // namespace simtester
