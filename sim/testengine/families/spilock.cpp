// The SPI lock. The chip takes a 128-bit customer key, then locks its SPI port; once
// locked it refuses a new key. The state keeps only a fingerprint of the key
// (spilock.key), never the key itself, so a state file or journal does not give it away.
#include <cstdio>

#include "chip_props.h"

using namespace simengine;

namespace {

constexpr int64_t kUnlocked = 0;
constexpr int64_t kLocked = 1;

// FNV-1a over the key's sixteen bytes, least significant byte of word 0 first.
std::string SpiLockKeyFingerprint(const uint32_t key[4])
{
    uint32_t hash = 2166136261u;
    for (int word = 0; word < 4; ++word)
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (key[word] >> (8 * byte)) & 0xFFu;
            hash *= 16777619u;
        }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
    return text;
}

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
    return RunOn(__func__, handle, Arguments(handle, key), [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
        if (!key || state.PropNumber("spilock.status", kUnlocked) == kLocked) return 0;
        Store(state, changed, "spilock.key", SpiLockKeyFingerprint(key));
        return 1;
    });
}
