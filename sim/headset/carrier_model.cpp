/*
 * Implements the carrier model declared in carrier_model.h: the trim's pull curve, the search for
 * the best trim, where each chip family keeps and loads its trim, and the carrier a tester reads.
 * The trim lives in three places of HeadsetState: the stored trim (persistent-store key or
 * configuration item), the loaded prop, and the radio-test prop. TrimInEffect reads them in
 * priority order, while LoadTrimAtReset and SetLiveTrim rewrite them, so CarrierOf follows the
 * last reset or live set.
 */
#include "carrier_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace simheadset {
namespace {

// Where the chip keeps its trims (see carrier_model.h).
constexpr uint16_t kPersistentStore = 1;
constexpr uint32_t kTrimKey = 502;
const char kFreqTrimItem[] = "curator3:XtalFreqTrim";
const char kLoadCapacitanceItem[] = "curator3:XtalLoadCapacitance";
const char kChipName[] = "chip.name";
const char kRadioTestTrim[] = "radio.xtal.ftrim";
const char kLoadedTrim[] = "xtal.freqTrim";
const char kLoadedCapacitance[] = "xtal.loadCapacitance";

// Only these modes emit a carrier; any other mode leaves CarrierOf not transmitting.
bool Transmits(const std::string& mode) { return mode == "txstart" || mode == "cw" || mode == "txdata1"; }

// Mixes in each byte by xor, then multiply, so equal key strings always give the same seed.
uint64_t Fnv1a(const std::string& text)
{
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Advances the caller's state in place by a fixed increment and scrambles it; each call returns
// the next 64-bit value of the sequence.
uint64_t SplitMix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The sum of three uniform draws on [-1, 1] has variance 1 and never leaves [-3, 3].
double ReadingSpread(const HeadsetState& state, const RadioCarrier& carrier, unsigned long long reading)
{
    auto address = state.config.find("bt2:BD_ADDRESS");
    char key[192];
    // Every input that should change the draw goes into the key: address, crystal error to six
    // decimals, trim, channel, mode and reading number. Repeating all of them repeats the spread.
    std::snprintf(key, sizeof key, "%s|%.6f|%d|%d|%s|%llu",
                  address == state.config.end() ? "" : address->second.c_str(), state.crystalErrorPpm, carrier.trim,
                  carrier.channelMHz, carrier.mode.c_str(), reading);
    uint64_t seed = Fnv1a(key);
    double sum = 0;
    // The top 53 bits times 2^-53 give a double in [0, 1); doubling it and subtracting 1 maps that
    // to [-1, 1).
    for (int draw = 0; draw < 3; ++draw) sum += static_cast<double>(SplitMix(seed) >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    return sum * state.carrierNoiseHz;
}

}  // namespace

double TrimPullPpm(int trim)
{
    // Out-of-range trims get the pull of the nearest end. Example: t = 15 gives -176*15/215 =
    // -12.28 ppm, t = -16 gives +15.30 ppm, and t = 0 gives 0.
    const double t = std::clamp(trim, kMinFreqTrim, kMaxFreqTrim);
    return -kTrimPullSpanPpm * t / (kTrimPullKneeSteps + t);
}

double NominalTrimCorrection(double nominalMHz, double measuredMHz)
{
    // Converts the offset to ppm and divides by 0.88 ppm per step. Example: 2402 MHz nominal read
    // as 2402.0024 MHz is +1.0 ppm, about +1.14 steps.
    return (measuredMHz - nominalMHz) / nominalMHz * 1e6 / kNominalPpmPerTrimStep;
}

int BestTrim(double errorPpm, double* residualPpm)
{
    // Tries all 32 trims; the strict < keeps the lower trim on a tie. Example: errorPpm 5 picks 6
    // (pull -5.13, residual -0.13) over 5 (residual +0.71).
    int best = kMinFreqTrim;
    for (int trim = kMinFreqTrim; trim <= kMaxFreqTrim; ++trim)
        if (std::fabs(errorPpm + TrimPullPpm(trim)) < std::fabs(errorPpm + TrimPullPpm(best))) best = trim;
    if (residualPpm) *residualPpm = errorPpm + TrimPullPpm(best);
    return best;
}

ChipFamily FamilyOf(const HeadsetState& state)
{
    // The engine's display name of the chip; without one the headset is the factory's QCC chip.
    auto name = state.props.find(kChipName);
    if (name == state.props.end()) return ChipFamily::kQcc;
    // Only the prefix is compared, so QCC5141 and any other name starting QCC count as QCC.
    return name->second.compare(0, std::strlen(kQccNamePrefix), kQccNamePrefix) == 0 ? ChipFamily::kQcc
                                                                                     : ChipFamily::kBlueCore;
}

int StoredTrim(const HeadsetState& state)
{
    if (FamilyOf(state) == ChipFamily::kBlueCore) {
        auto key = state.ps.find({kPersistentStore, kTrimKey});
        // The first word is read as signed, so 0xFFFF loads as -1; a missing or empty key gives 0.
        if (key != state.ps.end() && !key->second.empty()) return static_cast<int16_t>(key->second.front());
        return 0;
    }
    auto item = state.config.find(kFreqTrimItem);
    // atoi gives 0 for text that is not a number, the same as a missing item.
    if (item != state.config.end()) return std::atoi(item->second.c_str());
    return 0;
}

void SetStoredTrimOfBlueCore(HeadsetState& state, int trim)
{
    // Replaces the whole key with one word; -1 is stored as 0xFFFF, and StoredTrim reads it back
    // as -1.
    state.ps[{kPersistentStore, kTrimKey}] = {static_cast<uint16_t>(trim)};
}

int TrimInEffect(const HeadsetState& state)
{
    // Priority: the radio-test trim, then the trim loaded at reset or set live, then the stored
    // trim for a never-reset headset.
    if (state.props.count(kRadioTestTrim)) return static_cast<int>(state.PropNumber(kRadioTestTrim));
    if (state.props.count(kLoadedTrim)) return static_cast<int>(state.PropNumber(kLoadedTrim));
    return StoredTrim(state);
}

void LoadTrimAtReset(HeadsetState& state)
{
    // The radio-test trim is dropped first because TrimInEffect would otherwise keep preferring it
    // over the loaded trim.
    state.props.erase(kRadioTestTrim);
    state.SetPropNumber(kLoadedTrim, StoredTrim(state));
    // BlueCore chips stop here; only a QCC chip loads the capacitance item.
    if (FamilyOf(state) != ChipFamily::kQcc) return;
    auto capacitance = state.config.find(kLoadCapacitanceItem);
    // strtol with base 0 lets the item be written in decimal or as 0x hex.
    if (capacitance != state.config.end())
        state.SetPropNumber(kLoadedCapacitance, std::strtol(capacitance->second.c_str(), nullptr, 0));
}

bool SetLiveTrim(HeadsetState& state, int trim)
{
    if (FamilyOf(state) != ChipFamily::kQcc) return false;
    // Erased so that the new live trim, not an older radio-test trim, is in effect at once.
    state.props.erase(kRadioTestTrim);
    state.SetPropNumber(kLoadedTrim, trim);
    return true;
}

RadioCarrier CarrierOf(const HeadsetState& state, unsigned long long reading)
{
    RadioCarrier carrier;
    carrier.mode = state.Prop("radio.mode");
    carrier.channelMHz = static_cast<int>(state.PropNumber("radio.frequency", 0));
    carrier.trim = TrimInEffect(state);
    // Outside 2402..2480 MHz, or in any other mode, nothing is sent and frequencyHz stays 0.
    carrier.transmitting = Transmits(carrier.mode) && carrier.channelMHz >= kFirstChannelMhz &&
                           carrier.channelMHz <= kLastChannelMhz;
    if (!carrier.transmitting) return carrier;
    const double errorPpm = state.crystalErrorPpm + TrimPullPpm(carrier.trim);
    // Example: channel 2441 at +10 ppm total error reads 2441e6 + 24410 Hz, plus the spread.
    carrier.frequencyHz = carrier.channelMHz * 1e6 * (1.0 + errorPpm * 1e-6) + ReadingSpread(state, carrier, reading);
    return carrier;
}

}  // namespace simheadset
