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
// pulling falls with its load (about 1.00 ppm per step at -16, 0.88 at 0 and 0.76 at 15:
// from +15.3 ppm down to -12.3 ppm over the range). The relation is monotonic and mildly
// curved, so a secant search needs a step or two more than a straight line would.
//
// A trim of t corrects crystal errors near -pull_ppm(t): errors from -15.3 to +12.3 ppm
// are cancelled by some step (to within half a step, 0.50 ppm or less); beyond that
// the headset is out of the trim's reach. Crystal errors of the model lie within
// ±kCrystalErrorLimitPpm; a line's crystals spread as a normal distribution of
// kCrystalErrorSpreadPpm, of which about 1 in 1000 lies beyond the reach (above +3 of
// its standard deviations).
//
// The trim in effect: the radio-test trim (radiotestCfgXtalFtrim) while one is set;
// otherwise the trim the chip loaded at its last reset (or set by teMcSetXtalFreqTrim);
// a headset never reset since it was made runs on its stored trim. The stored trim is
// persistent-store key 502 (its first word, signed) when present, else the
// configuration store's frequency-trim item, else 0. Writing key 502 changes the
// carrier only after the next reset.
//
// The noise is the tester's reading spread, drawn afresh for every reading: roughly
// normal with `carrier_noise_hz` as its standard deviation (the sum of three uniform
// draws), never beyond three of them. It is seeded by the headset, its trim and channel
// and the reading's number on the tester's port, so a run that reads the same things
// in the same order reads the same values, while two readings of one trim differ as a
// tester's do.
#pragma once

#include <string>

#include "headset_state.h"

namespace simheadset {

// The frequency trim's range, as the configuration store's item holds it.
constexpr int kMinFreqTrim = -16;
constexpr int kMaxFreqTrim = 15;
// Pull of the trim: pull_ppm(t) = -span * t / (knee + t); 0.88 ppm per step at trim 0.
constexpr double kTrimPullSpanPpm = 176.0;
constexpr double kTrimPullKneeSteps = 200.0;
// Crystal errors of the model, and the spread of a line's crystals (one standard
// deviation) that the demo draws from.
constexpr double kCrystalErrorLimitPpm = 20.0;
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

// The headset's carrier now, as reading number `reading` of a tester port sees it;
// `transmitting` false when it sends nothing.
RadioCarrier CarrierOf(const HeadsetState& state, unsigned long long reading = 0);

}  // namespace simheadset
