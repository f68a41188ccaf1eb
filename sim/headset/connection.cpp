// Opening and closing the engine, resets and test modes.
#include <algorithm>
#include <cstring>

#include "engine_core.h"

using namespace simheadset;

namespace {

std::string DebugTransport(int32_t transport) { return "debug:" + std::to_string(transport); }

// Sets a chip property; the usual body of a mode call on an open connection.
int64_t SetMode(const char* function, TeHandle handle, const std::string& arguments, const char* prop,
                const std::string& value)
{
    return RunOn(function, handle, arguments, [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
        state.SetProp(prop, value);
        changed = true;
        return 1;
    });
}

// Every kind of reset restarts the chip the same way here: the RAM store is lost. A
// headset with a boot time takes the caller's wait and then its boot before the call
// returns; one without boots at once and skips the wait too.
int64_t ResetChipOn(const char* function, TeHandle handle, const std::string& arguments, uint32_t wait)
{
    uint32_t takes = 0;
    int64_t status =
        RunOn(function, handle, arguments, [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
            ResetChip(state);
            changed = true;
            if (state.props.count(simheadset::kPropTimingResetMs))
                takes = std::min(wait, simheadset::kMaxTimingMs) +
                        simheadset::TimingMs(state, simheadset::kPropTimingResetMs);
            return 1;
        });
    TakeTime(takes);
    return status;
}

}  // namespace

TE_API TeHandle TE_CALL openTestEngine(int32_t transport, const char* device, int32_t dataRate, int32_t retryTimeout,
                                       int32_t usbTimeout)
{
    return Open(__func__, Arguments(transport, device, dataRate, retryTimeout, usbTimeout), std::to_string(transport));
}

TE_API TeHandle TE_CALL openTestEngineDebug(int32_t port, int32_t multiSpiMask, int32_t transport)
{
    return Open(__func__, Arguments(port, multiSpiMask, transport), DebugTransport(transport));
}

TE_API TeStatus TE_CALL closeTestEngine(TeHandle handle)
{
    // The connection is released in any case; the status tells whether it was open.
    int64_t status =
        Run(__func__, Arguments(handle), [&](HeadsetState&, bool&) -> int64_t { return Close(handle) ? 1 : 0; });
    Close(handle);
    return static_cast<TeStatus>(status);
}

TE_API TeStatus TE_CALL teGetVersion(char* text)
{
    static const char kVersion[] = "simulated TestEngine 1.0";
    if (text) std::memcpy(text, kVersion, sizeof kVersion);
    return 1;
}

TE_API TeStatus TE_CALL bccmdSetWarmReset(TeHandle handle, uint32_t wait)
{
    return ResetChipOn(__func__, handle, Arguments(handle, wait), wait);
}

TE_API TeStatus TE_CALL bccmdSetColdReset(TeHandle handle, uint32_t wait)
{
    return ResetChipOn(__func__, handle, Arguments(handle, wait), wait);
}

TE_API TeStatus TE_CALL teChipReset(TeHandle handle, uint32_t mode)
{
    return ResetChipOn(__func__, handle, Arguments(handle, mode), 0);
}

TE_API TeStatus TE_CALL teAppDisable(TeHandle handle, uint16_t disable)
{
    return SetMode(__func__, handle, Arguments(handle, disable), "app.disabled", disable ? "1" : "0");
}

TE_API TeStatus TE_CALL hciSlave(TeHandle handle)
{
    return SetMode(__func__, handle, Arguments(handle), "host.link", "hci");
}

TE_API TeStatus TE_CALL bccmdEnableDeviceConnect(TeHandle handle)
{
    return SetMode(__func__, handle, Arguments(handle), "connectable", "1");
}

TE_API TeStatus TE_CALL bccmdEnableDeviceUnderTestMode(TeHandle handle)
{
    return SetMode(__func__, handle, Arguments(handle), "mode", "dut");
}

TE_API TeStatus TE_CALL hciEnableDeviceUnderTestMode(TeHandle handle)
{
    return SetMode(__func__, handle, Arguments(handle), "mode", "dut");
}
