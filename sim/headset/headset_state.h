// The simulated headset's state: one small text file that is the only truth about the
// headset. Every engine call of the simulated TestEngine, the simulated flash tool and
// the tests' control functions read it, change it and write it back at once, under a
// file lock; nothing keeps a copy across calls. Several processes (the station, the
// flash tool) therefore see one headset.
//
// File form, one entry a line ('#' starts a comment line):
//   transport = 256                     attached on openTestEngine transport 256 (USB debug);
//                                       "debug:2" means openTestEngineDebug transport 2
//   config bt2:BD_ADDRESS = [ BC 9A 78 56 34 12 ]   configuration-store item
//   ps 1 10193 = 1ABC 0002              persistent-store key 10193 in store 1, words in hex
//   prop chip.revision = 0x204A         any other chip state, by name
//   crystal_error_ppm = 4.25            the crystal's own frequency error, trim 0
//   carrier_noise_hz = 25               spread of a tester's carrier reading (one
//                                       standard deviation; carrier_model.h)
//   fault teConfigCacheWrite 2 0        the 2nd call of teConfigCacheWrite returns 0
//   journal = on                        record every engine call as a "call" line
//   call teConfigCacheInit(4097, "x.sdb:SET") = 1
// Values are the rest of the line; a backslash, CR or LF inside one is written \\ \r \n.
//
// What the headset transmits in radio test, as a tester cabled to it reads it
// (carrier_model.h):
//   prop radio.mode = cw                txstart, cw and txdata1 transmit; pause, ber1
//                                       and the audio loopbacks do not; gone after a reset
//   prop radio.frequency = 2441         the channel it transmits on, in MHz
//   prop radio.xtal.ftrim = -2          the radio-test trim, while one is set (until a reset)
//   prop xtal.freqTrim = -3             the live trim: loaded at the last reset, or set
//                                       by teMcSetXtalFreqTrim
//   config curator3:XtalFreqTrim = -3   the stored trim of a QCC chip (prop chip.name QCC...)
//   ps 1 502 = FFFD                     the stored trim of a BlueCore chip (any other name)
//
// How long the chip's slow operations take, in milliseconds; the engine call returns
// only after that long, slept outside every lock so that other headsets and the tester
// go on meanwhile. Without these entries the headset does everything at once, as every
// test wants. Each is bounded by kMaxTimingMs.
//   prop timing.open_ms = 300           opening the engine: the transport's enumeration
//                                       and the first exchange with the chip
//   prop timing.reset_ms = 400          a reset's boot; with this entry present a warm or
//                                       cold reset also honours its own wait value, so it
//                                       takes wait + reset_ms (without it, neither)
//   prop timing.ps_write_ms = 20        one persistent-store write (a flash page write)
//   prop timing.radio_start_ms = 50     starting a transmission (txstart, cw, txdata1):
//                                       the synthesiser's lock and the PA ramp
// marlin-demo-setup --realistic-timing writes the values above (kRealisticTiming).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace simheadset {

struct Fault {
    std::string function;
    int nth = 1;         // which call of the function fails (1 = the next one)
    int64_t status = 0;  // what it returns instead of doing its work
    int seen = 0;        // calls of the function since the fault was armed
};

struct HeadsetState {
    std::string transport = "256";
    double crystalErrorPpm = 0;
    double carrierNoiseHz = 25;
    std::map<std::string, std::string> config;
    std::map<std::pair<uint16_t, uint32_t>, std::vector<uint16_t>> ps;  // (store, key) -> words
    std::map<std::string, std::string> props;
    std::vector<Fault> faults;
    bool journal = false;
    std::vector<std::string> calls;

    std::string Prop(const std::string& name, const std::string& fallback = "") const;
    int64_t PropNumber(const std::string& name, int64_t fallback = 0) const;
    void SetProp(const std::string& name, const std::string& value) { props[name] = value; }
    void SetPropNumber(const std::string& name, int64_t value);
};

// Path of the state file: $SIM_HEADSET_STATE, or sim_headset.txt in the current directory.
std::string StatePath();

// Text form of the file, and back. Parse returns false (with a reason) on a malformed file.
std::string Serialize(const HeadsetState& state);
bool Parse(const std::string& text, HeadsetState& state, std::string& error);

enum class Access { kAttached, kNoHeadset };

// Runs `change` on the headset in `path` under the file lock and writes the state back
// when `change` returns true. Returns kNoHeadset (and does not call `change`) when the
// file does not exist or cannot be read or parsed; a malformed file is reported on
// standard error once per process.
Access WithState(const std::string& path, const std::function<bool(HeadsetState&)>& change);

// Writes `state` as a new headset file, replacing any earlier one.
bool WriteHeadset(const std::string& path, const HeadsetState& state);

// The timing entries, and the longest any one may make a call take: a mistyped value
// must not hang a station.
constexpr char kPropTimingOpenMs[] = "timing.open_ms";
constexpr char kPropTimingResetMs[] = "timing.reset_ms";
constexpr char kPropTimingPsWriteMs[] = "timing.ps_write_ms";
constexpr char kPropTimingRadioStartMs[] = "timing.radio_start_ms";
constexpr uint32_t kMaxTimingMs = 10000;
// The value of a timing entry in milliseconds, 0 when absent, clamped to 0..kMaxTimingMs.
uint32_t TimingMs(const HeadsetState& state, const char* prop);

// Plausible times of a real chip on a USB debug transport, for benchmarks of a line:
// open 300 ms (enumeration and the first exchange), reset 400 ms of boot on top of the
// caller's wait, 20 ms a persistent-store write (erase-free page write), 50 ms to start
// a carrier (synthesiser lock and PA ramp).
struct TimingModel {
    uint32_t openMs, resetMs, psWriteMs, radioStartMs;
};
constexpr TimingModel kRealisticTiming{300, 400, 20, 50};
void SetTiming(HeadsetState& state, const TimingModel& timing);

// A pause point: with the property pause.at_call = n, the call that becomes the
// journal's nth entry - an engine call of the station, or a run of the flash tool - is
// the last thing its process does. Its change is written, the call is put into the file
// PausePath(statePath), and the process waits until it is ended. A test ends the station
// there, at an instant it chose.
constexpr char kPropPauseAtCall[] = "pause.at_call";
std::string PausePath(const std::string& statePath);
// Whether the call just journaled in `state` is the pause point.
bool PausesHere(const HeadsetState& state);
[[noreturn]] void PauseForever(const std::string& statePath, const std::string& call);

// A headset as it leaves the factory floor: identity, store items of the station's
// configuration set, software version, chip readings. Tests and demos start from it.
struct Identity {
    std::string address = "A4E3171234AB";  // address text, NAP UAP LAP
    int loadCapacitance = 26;
    int freqTrim = -3;
    std::string licenseKey = "3F2A-91C4-77B0-E5D8";
    std::string deviceName = "Headset";
    double crystalErrorPpm = 0;
    std::string chipName = "QCC5141";  // the family that keeps the trim (carrier_model.h)
};
HeadsetState FactoryHeadset(const Identity& identity = Identity());

// Store forms of the identity items.
std::string StoreAddressForm(const std::string& addressText);         // "[ BC 9A 78 56 34 12 ]"
bool ParseStoreAddress(const std::string& value, uint8_t octets[6]);  // octets[0] is the LSB
std::string CapacitanceForm(int value);                               // "0x1a"

}  // namespace simheadset
