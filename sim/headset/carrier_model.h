// The headset's radio-test carrier as an RF tester on its cable sees it: which channel
// it transmits on, and how far its crystal puts the carrier off that channel.
//
// The model (numbers in the constants below, and in sim/tester/README.md):
//
//   carrier_Hz = channel_MHz * 1e6 * (1 + (crystal_error_ppm + pull_ppm(trim)) * 1e-6) + noise_Hz
//   pull_ppm(t) = -kTrimPullSpanPpm * t / (kTrimPullKneeSteps + t),  t clamped to -16..15
//
// The trim switches load capacitance onto the crystal: a higher trim adds capacitance
// and lowers the frequency, and each step pulls less than the one before, as a crystal's
// pulling falls with its load (about 0.62 ppm per step at -16, 0.50 at 0 and 0.42 at 15:
// from +8.9 ppm down to -6.9 ppm over the range). The relation is monotonic and mildly
// curved, so a secant search needs a step or two more than a straight line would.
//
// A trim of t corrects crystal errors near -pull_ppm(t): errors from -8.9 to +6.9 ppm
// are cancelled by some step (to within half a step, 0.31 ppm or less); beyond that
// the headset is out of the trim's reach. Crystal errors of the model lie within
// ±kCrystalErrorLimitPpm; a line's crystals spread as a normal distribution of
// kCrystalErrorSpreadPpm, so most, not all, headsets are within reach.
//
// The trim in effect: the radio-test trim (radiotestCfgXtalFtrim) while one is set;
// otherwise the trim the chip loaded at its last reset (or set by teMcSetXtalFreqTrim);
// a headset never reset since it was made runs on its stored trim. The stored trim is
// persistent-store key 502 (its first word, signed) when present, else the
// configuration store's frequency-trim item, else 0. Writing key 502 changes the
// carrier only after the next reset.
//
// The noise is the tester's reading spread: roughly normal with `carrier_noise_hz` as
// its standard deviation, never beyond three of them, and the same for the same
// headset, trim and channel, so that a test reads a repeatable value.
#pragma once

#include <string>

#include "headset_state.h"

namespace simheadset {

// The frequency trim's range, as the configuration store's item holds it.
constexpr int kMinFreqTrim = -16;
constexpr int kMaxFreqTrim = 15;
// Pull of the trim: pull_ppm(t) = -span * t / (knee + t); 0.5 ppm per step at trim 0.
constexpr double kTrimPullSpanPpm = 80.0;
constexpr double kTrimPullKneeSteps = 160.0;
// Crystal errors of the model, and the spread of a line's crystals (one standard
// deviation) that the demo draws from.
constexpr double kCrystalErrorLimitPpm = 12.0;
constexpr double kCrystalErrorSpreadPpm = 4.0;
// The Bluetooth band: channel k at 2402 + k MHz.
constexpr int kFirstChannelMhz = 2402;
constexpr int kLastChannelMhz = 2480;

// The carrier pulled by trim `trim` (clamped to the range), in ppm.
double TrimPullPpm(int trim);

// The engine's correction for a measured carrier (radiotestCalcXtalOffset): the trim
// steps to add to bring it back to nominal, worked out from the design's nominal pull
// (the pull per step at trim 0) rather than the crystal's own, so it misses by a step or
// so far from the middle of the range. Not rounded.
constexpr double kNominalPpmPerTrimStep = kTrimPullSpanPpm / kTrimPullKneeSteps;
double NominalTrimCorrection(double nominalMHz, double measuredMHz);

// The stored trim, as the chip loads it at a reset (not clamped).
int StoredTrim(const HeadsetState& state);
// The trim the crystal runs on now (not clamped; the pull clamps).
int TrimInEffect(const HeadsetState& state);
// What a chip reset does to the trim: the radio-test trim is gone and the stored trim
// is loaded.
void LoadTrimAtReset(HeadsetState& state);

// The trim that brings a crystal of `errorPpm` nearest its channel, and what is left of
// the error with it (ppm); a headset is out of the trim's reach when that residual is
// beyond the station's limit.
int BestTrim(double errorPpm, double* residualPpm = nullptr);

struct RadioCarrier {
    bool transmitting = false;  // a radio-test transmission is on
    std::string mode;           // radio.mode: "txstart", "cw" or "txdata1" when transmitting
    int channelMHz = 0;         // the channel it transmits on
    int trim = 0;               // the trim in effect
    double frequencyHz = 0;     // the carrier, crystal error, pull and noise included
};

// The headset's carrier now; `transmitting` false when it sends nothing.
RadioCarrier CarrierOf(const HeadsetState& state);

}  // namespace simheadset
