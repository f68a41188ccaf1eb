// Radio test modes and the crystal. The chip is in one radio test mode at a time
// (radio.mode: "txstart", "cw", "txdata1", "ber1", "pause"; the audio loopbacks set
// their own).
#include <cmath>

#include "carrier_model.h"
#include "chip_props.h"

using namespace simheadset;

namespace {

// The Bluetooth band (carrier_model.h): channel k is at 2402 + k MHz.
constexpr uint16_t kChannelCount = kLastChannelMhz - kFirstChannelMhz + 1;
// Crystal trim: load capacitance steps 0..31, frequency trim -16..15 (as the
// configuration store's items); how a trim step pulls the carrier is the carrier
// model's (carrier_model.h).
constexpr int kMaxLoadCapacitance = 31;
// Transmit power: the PA level runs 0..63 in half-dB steps from -20 dBm.
constexpr int kMaxPaLevel = 63;
// Level 0 is -20 dBm and level 63 is -20 + 63 x 0.5 = 11.5 dBm.
constexpr double kPaFloorDbm = -20.0;
constexpr double kDbPerPaLevel = 0.5;
// Packet types 0 to 15 are accepted; radiotestCfgPkt refuses higher ones.
constexpr uint16_t kMaxPacketType = 15;

// Both band edges count as in the band.
bool InBand(uint16_t frequency) { return frequency >= kFirstChannelMhz && frequency <= kLastChannelMhz; }

// The time a started transmission takes before the call returns: the synthesiser's
// lock and the PA's ramp.
uint32_t StartTime(const HeadsetState& state)
{
    // TimingMs gives 0 when the prop is unset or not positive, and caps it at kMaxTimingMs.
    return simheadset::TimingMs(state, simheadset::kPropTimingRadioStartMs);
}

// Body of a call that starts a transmission: refuses frequencies outside the band.
int64_t StartTransmit(HeadsetState& state, bool& changed, const char* mode, uint16_t frequency, uint16_t internalPa,
                      uint16_t externalPa, uint32_t& takes)
{
    // The band check comes before any Store. A refused frequency therefore leaves the mode and the
    // previous settings as they were, and takes stays 0.
    if (!InBand(frequency)) return 0;
    // takes is only filled in here; the caller waits it out with TakeTime after RunOn has
    // returned.
    takes = StartTime(state);
    Store(state, changed, "radio.mode", mode);
    Store(state, changed, "radio.frequency", frequency);
    Store(state, changed, "radio.pa.internal", internalPa);
    Store(state, changed, "radio.pa.external", externalPa);
    return 1;
}

}  // namespace

// No range check here: the word is reinterpreted as int16_t and stored, so 0xFFFF is stored as -1.
TE_API TeStatus TE_CALL radiotestCfgXtalFtrim(TeHandle handle, uint16_t trim)
{
    return RunOn(__func__, handle, Arguments(handle, trim),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     // The trim is a signed step, passed as a word.
                     Store(state, changed, "radio.xtal.ftrim", static_cast<int16_t>(trim));
                     return 1;
                 });
}

// Takes no handle, so it runs through Run with no connection.
TE_API TeStatus TE_CALL radiotestCalcXtalOffset(double nominal, double measured, int16_t* offset)
{
    return static_cast<TeStatus>(
        Run(__func__, Arguments(nominal, measured, offset), [&](HeadsetState&, bool&) -> int64_t {
            // !(nominal > 0.0) also refuses a NaN nominal.
            if (!offset || !(nominal > 0.0) || !std::isfinite(measured)) return 0;
            // A high carrier needs a positive correction: a higher trim lowers it.
            const double steps = std::round(NominalTrimCorrection(nominal, measured));
            // The rounded step is range-checked before the cast, so a result outside int16_t is
            // refused rather than converted.
            if (steps < -32768.0 || steps > 32767.0) return 0;
            *offset = static_cast<int16_t>(steps);
            return 1;
        }));
}

// Stores the step in the xtal.loadCapacitance prop; 31 is accepted and 32 refused.
TE_API TeStatus TE_CALL teMcSetXtalLoadCapacitance(TeHandle handle, uint16_t capacitance)
{
    return RunOn(__func__, handle, Arguments(handle, capacitance),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     if (capacitance > kMaxLoadCapacitance) return 0;
                     Store(state, changed, "xtal.loadCapacitance", capacitance);
                     return 1;
                 });
}

// The word is read as signed before the range check, so 0xFFF0 passes as -16. changed is set only
// after SetLiveTrim succeeds, and applied is optional.
TE_API TeStatus TE_CALL teMcSetXtalFreqTrim(TeHandle handle, uint16_t trim, int16_t* applied)
{
    return RunOn(__func__, handle, Arguments(handle, trim, applied),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     // The live trim of a QCC chip (carrier_model.h); a BlueCore chip has none.
                     int value = static_cast<int16_t>(trim);
                     if (value < kMinFreqTrim || value > kMaxFreqTrim || !SetLiveTrim(state, value)) return 0;
                     changed = true;
                     if (applied) *applied = static_cast<int16_t>(value);
                     return 1;
                 });
}

// The modulation is stored only after StartTransmit accepts the frequency. TakeTime runs on both
// outcomes; after a refusal takes is still 0.
TE_API TeStatus TE_CALL radiotestTxstart(TeHandle handle, uint16_t frequency, uint16_t internalPa, uint16_t externalPa,
                                         int16_t modulation)
{
    uint32_t takes = 0;
    int64_t status = RunOn(__func__, handle, Arguments(handle, frequency, internalPa, externalPa, modulation),
                           [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                               if (!StartTransmit(state, changed, "txstart", frequency, internalPa, externalPa, takes))
                                   return 0;
                               Store(state, changed, "radio.modulation", modulation);
                               return 1;
                           });
    TakeTime(takes);
    return status;
}

// channel is an index from the start of the band, not a frequency: by the band comment, channel 10
// is stored as 2412 MHz. kChannelCount or more is refused before any Store. The power goes to
// radio.power rather than the PA props.
TE_API TeStatus TE_CALL teRadTxCwStart(TeHandle handle, uint16_t channel, uint16_t power)
{
    uint32_t takes = 0;
    int64_t status = RunOn(__func__, handle, Arguments(handle, channel, power),
                           [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                               if (channel >= kChannelCount) return 0;
                               Store(state, changed, "radio.mode", "cw");
                               Store(state, changed, "radio.frequency", kFirstChannelMhz + channel);
                               Store(state, changed, "radio.power", power);
                               takes = StartTime(state);
                               return 1;
                           });
    TakeTime(takes);
    return status;
}

// Only the mode changes; the frequency, PA and packet props stay for a later start.
TE_API TeStatus TE_CALL radiotestPause(TeHandle handle)
{
    return RunOn(__func__, handle, Arguments(handle), [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
        Store(state, changed, "radio.mode", "pause");
        return 1;
    });
}

// size is stored unchecked.
TE_API TeStatus TE_CALL radiotestCfgPkt(TeHandle handle, uint16_t type, uint16_t size)
{
    return RunOn(__func__, handle, Arguments(handle, type, size),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     if (type > kMaxPacketType) return 0;
                     Store(state, changed, "radio.packet.type", type);
                     Store(state, changed, "radio.packet.size", size);
                     return 1;
                 });
}

// All three values are stored unchecked.
TE_API TeStatus TE_CALL radiotestCfgFreq(TeHandle handle, uint16_t txrxInterval, uint16_t loopbackOffset,
                                         uint16_t reportInterval)
{
    return RunOn(__func__, handle, Arguments(handle, txrxInterval, loopbackOffset, reportInterval),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     Store(state, changed, "radio.cfg.txrxInterval", txrxInterval);
                     Store(state, changed, "radio.cfg.loopbackOffset", loopbackOffset);
                     Store(state, changed, "radio.cfg.reportInterval", reportInterval);
                     return 1;
                 });
}

// Same start as radiotestTxstart without the modulation, including the start wait.
TE_API TeStatus TE_CALL radiotestTxdata1(TeHandle handle, uint16_t frequency, uint16_t internalPa, uint16_t externalPa)
{
    uint32_t takes = 0;
    int64_t status =
        RunOn(__func__, handle, Arguments(handle, frequency, internalPa, externalPa),
              [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                  return StartTransmit(state, changed, "txdata1", frequency, internalPa, externalPa, takes);
              });
    TakeTime(takes);
    return status;
}

// Unlike the transmit starts, this returns without a start wait. A sample size of 0 is refused
// together with the band check, before any Store.
TE_API TeStatus TE_CALL radiotestBer1(TeHandle handle, uint16_t frequency, uint8_t highSide, uint16_t attenuation,
                                      uint32_t sampleSize)
{
    return RunOn(__func__, handle, Arguments(handle, frequency, highSide, attenuation, sampleSize),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     if (!InBand(frequency) || sampleSize == 0) return 0;
                     Store(state, changed, "radio.mode", "ber1");
                     Store(state, changed, "radio.frequency", frequency);
                     Store(state, changed, "radio.ber.highSide", highSide);
                     Store(state, changed, "radio.ber.attenuation", attenuation);
                     Store(state, changed, "radio.ber.samples", sampleSize);
                     return 1;
                 });
}

// Refused unless radio.mode is ber1, so after radiotestPause or a transmit start no report is
// given. The count is radio.ber.errors, or 0 when that prop is unset.
TE_API TeStatus TE_CALL hqGetBer(TeHandle handle, int32_t timeout, uint32_t* ber)
{
    return RunOn(__func__, handle, Arguments(handle, timeout, ber),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     // A bit error report exists only while a bit error test runs.
                     if (!ber || state.Prop("radio.mode") != "ber1") return 0;
                     *ber = Reading<uint32_t>(state, "radio.ber.errors", 0);
                     return 1;
                 });
}

// Picks the level nearest the wanted power and reports the power that level gives. Examples: 0 dBm
// gives (0 + 20) / 0.5 = 40 and 0.0 dBm; 0.3 dBm gives 40.6, rounded to 41 and 0.5 dBm; 20 dBm
// gives 80, clamped to 63 and 11.5 dBm.
TE_API TeStatus TE_CALL refEpGetPaLevel(TeHandle handle, uint16_t frequency, double power, uint16_t* paLevel,
                                        double* actualPower)
{
    return RunOn(__func__, handle, Arguments(handle, frequency, power, paLevel, actualPower),
                 [&](HeadsetState&, Connection&, bool&) -> int64_t {
                     // The frequency is only checked to be in the band; it does not change the
                     // result, and the state is not read.
                     if (!paLevel || !actualPower || !InBand(frequency) || !std::isfinite(power)) return 0;
                     double level = std::round((power - kPaFloorDbm) / kDbPerPaLevel);
                     if (level < 0) level = 0;
                     if (level > kMaxPaLevel) level = kMaxPaLevel;
                     *paLevel = static_cast<uint16_t>(level);
                     *actualPower = kPaFloorDbm + level * kDbPerPaLevel;
                     return 1;
                 });
}
