// Charger switch and analogue readings: battery voltage, ADC channels, the ADC
// reference and the analogue I/O lines. Readings come from props (battery.voltage,
// adc.<channel>, adc.vref, adc.vref.constant, aio.<line>) with a charged headset's
// values as defaults.
#include "chip_props.h"

using namespace simheadset;

namespace {

// Used, in millivolts, when battery.voltage is not set.
constexpr int64_t kDefaultBatteryMillivolts = 3850;
// Channels 0 to 15; others fail.
constexpr uint16_t kAdcChannels = 16;
constexpr int64_t kDefaultAdcReading = 0x200;  // mid-scale of the 10-bit converter
constexpr int64_t kDefaultVrefReading = 0x2D0;
// Reported as the resolution of both the reference and the AIO readings.
constexpr int64_t kAdcResolutionBits = 10;
constexpr int64_t kDefaultVrefMillivolts = 1250;
constexpr uint16_t kAioLines = 4;

}  // namespace

TE_API TeStatus TE_CALL bccmdChargerDisable(TeHandle handle, uint16_t disable)
{
    return RunOn(__func__, handle, Arguments(handle, disable),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     // Any nonzero value is kept as 1.
                     Store(state, changed, "charger.disabled", disable ? 1 : 0);
                     return 1;
                 });
}

TE_API TeStatus TE_CALL bccmdBC5MMGetBatteryVoltage(TeHandle handle, uint16_t* voltage)
{
    // A null pointer fails with 0; the reading does not depend on the charger switch.
    return RunOn(__func__, handle, Arguments(handle, voltage), [&](HeadsetState& state, Connection&, bool&) -> int64_t {
        if (!voltage) return 0;
        *voltage = Reading<uint16_t>(state, "battery.voltage", kDefaultBatteryMillivolts);
        return 1;
    });
}

TE_API TeStatus TE_CALL bccmdGetAdc(TeHandle handle, uint16_t channel, uint16_t* value)
{
    return RunOn(__func__, handle, Arguments(handle, channel, value),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     if (!value || channel >= kAdcChannels) return 0;
                     *value = Reading<uint16_t>(state, "adc." + std::to_string(channel), kDefaultAdcReading);
                     return 1;
                 });
}

TE_API TeStatus TE_CALL bccmdGetVrefAdc(TeHandle handle, uint16_t* value, uint8_t* resolution)
{
    return RunOn(__func__, handle, Arguments(handle, value, resolution),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     // Both outputs are needed; with either one null nothing is written.
                     if (!value || !resolution) return 0;
                     *value = Reading<uint16_t>(state, "adc.vref", kDefaultVrefReading);
                     *resolution = static_cast<uint8_t>(kAdcResolutionBits);
                     return 1;
                 });
}

TE_API TeStatus TE_CALL bccmdGetVrefConstant(TeHandle handle, uint16_t* value)
{
    return RunOn(__func__, handle, Arguments(handle, value), [&](HeadsetState& state, Connection&, bool&) -> int64_t {
        if (!value) return 0;
        *value = Reading<uint16_t>(state, "adc.vref.constant", kDefaultVrefMillivolts);
        return 1;
    });
}

TE_API TeStatus TE_CALL bccmdGetAio(TeHandle handle, uint16_t line, uint16_t* value, uint16_t* resolution)
{
    return RunOn(__func__, handle, Arguments(handle, line, value, resolution),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     // Both outputs and a valid line are needed before anything is written.
                     if (!value || !resolution || line >= kAioLines) return 0;
                     *value = Reading<uint16_t>(state, "aio." + std::to_string(line), 0);
                     *resolution = static_cast<uint16_t>(kAdcResolutionBits);
                     return 1;
                 });
}
