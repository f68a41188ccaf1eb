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
// Where the chip keeps its trim depends on its family, told by its display name
// (prop chip.name; the factory headset's is QCC5141):
//   QCC family (a name that begins with QCC): at every start or reset the chip loads the
//     configuration store's items curator3:XtalFreqTrim and curator3:XtalLoadCapacitance;
//     teMcSetXtalFreqTrim sets the live trim, at once and without a reset, until the
//     next reset. Persistent-store key 502 means nothing to the crystal.
//   BlueCore family (any other name): the chip loads key 502 (its first word, signed) at
//     a reset; writing the key changes the carrier only after the next reset. Its
//     configuration store shows key 502 as the item curator3:XtalFreqTrim, so a station
//     that reads and writes that item reads and writes the key. It has no live trim.
// The trim in effect: the radio-test trim (radiotestCfgXtalFtrim) while one is set; else
// the live trim, which a reset loads from the store (or teMcSetXtalFreqTrim sets); a
// headset never reset since it was made runs on its stored trim. Without any stored
// trim the chip runs on 0.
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

enum class ChipFamily { kQcc, kBlueCore };
constexpr char kQccNamePrefix[] = "QCC";
ChipFamily FamilyOf(const HeadsetState& state);

// The stored trim, as the chip of the headset's family loads it at a reset (not clamped).
int StoredTrim(const HeadsetState& state);
// Writes the trim of a BlueCore chip (key 502), as its store and its configuration view hold it.
void SetStoredTrimOfBlueCore(HeadsetState& state, int trim);
// The trim the crystal runs on now (not clamped; the pull clamps).
int TrimInEffect(const HeadsetState& state);
// What a chip reset does to the trim: the radio-test trim is gone and the stored trim
// (on a QCC chip the load capacitance too) is loaded.
void LoadTrimAtReset(HeadsetState& state);
// The live trim of a QCC chip (teMcSetXtalFreqTrim): in effect at once, over any
// radio-test trim, until the next reset. False on a chip of another family.
bool SetLiveTrim(HeadsetState& state, int trim);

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
