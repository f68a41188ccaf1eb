// The SPI lock. The chip takes a 128-bit customer key, then locks its SPI port; once
// locked it refuses a new key. The state keeps only a fingerprint of the key
// (spilock.key), never the key itself, so a state file or journal does not give it away.
#include "chip_props.h"
#include "sim_headset_control.h"

using namespace simheadset;

namespace {

constexpr int64_t kUnlocked = 0;
constexpr int64_t kLocked = 1;

}  // namespace

TE_API TeStatus TE_CALL bccmdGetSpiLockStatus(TeHandle handle, uint16_t* status)
{
    return RunOn(__func__, handle, Arguments(handle, status), [&](HeadsetState& state, Connection&, bool&) -> int64_t {
        if (!status) return 0;
        *status = Reading<uint16_t>(state, "spilock.status", kUnlocked);
        return 1;
    });
}

TE_API TeStatus TE_CALL bccmdSpiLockInitiateLock(TeHandle handle)
{
    return RunOn(__func__, handle, Arguments(handle), [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
        if (state.Prop("spilock.key").empty()) return 0;
        Store(state, changed, "spilock.status", kLocked);
        return 1;
    });
}

TE_API TeStatus TE_CALL bccmdSetSpiLockCustomerKey(TeHandle handle, const uint32_t key[4])
{
    // The journal shows the key only as a pointer.
    return RunOn(__func__, handle, Arguments(handle, key),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     if (!key || state.PropNumber("spilock.status", kUnlocked) == kLocked) return 0;
                     Store(state, changed, "spilock.key", SpiLockKeyFingerprint(key));
                     return 1;
                 });
}
