// The persistent store: words per key in the persistent store (1) and the RAM store (8).
// The engine's default selection (0) reads the RAM store first, as a RAM value
// overrides the persistent one until the next reset, and writes the persistent store.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine_core.h"

using namespace simheadset;

namespace {

// The device address lives in this configuration-store item, not in the persistent store.
// psReadBdAddr and psWriteBdAddr go through its store form.
const char kAddressKey[] = "bt2:BD_ADDRESS";

// Only the default selection and the persistent and RAM stores are accepted. Every entry point
// returns status 0 for any other store number and leaves the state untouched.
bool ValidStore(uint16_t store)
{
    return store == kPsStoreDefault || store == kPsStorePersistent || store == kPsStoreRam;
}

// With the default selection, a RAM entry shadows the persistent one; any other store is looked up
// alone. The returned pointer points into state.ps and is null when the key is absent.
const std::vector<uint16_t>* FindKey(const HeadsetState& state, uint16_t store, uint32_t key)
{
    auto lookup = [&](uint16_t s) -> const std::vector<uint16_t>* {
        auto it = state.ps.find({s, key});
        return it == state.ps.end() ? nullptr : &it->second;
    };
    if (store == kPsStoreDefault) {
        const std::vector<uint16_t>* ram = lookup(kPsStoreRam);
        return ram ? ram : lookup(kPsStorePersistent);
    }
    return lookup(store);
}

// Delivers at most maxWords words. For example, a key holding 3 words read with maxWords 2 gives
// count 2 and status 1. A missing key returns 0 and leaves count as it was.
int64_t ReadWords(HeadsetState& state, uint16_t store, uint32_t key, uint16_t maxWords, uint16_t* words,
                  uint16_t* count)
{
    if (!ValidStore(store) || !words || !count) return 0;
    const std::vector<uint16_t>* value = FindKey(state, store, key);
    if (!value) return 0;
    size_t delivered = std::min<size_t>(value->size(), maxWords);
    std::copy(value->begin(), value->begin() + static_cast<std::ptrdiff_t>(delivered), words);
    *count = static_cast<uint16_t>(delivered);
    return 1;
}

// `takes` is the time the write costs the chip: a page of flash for the persistent
// store, nothing for RAM.
int64_t WriteWords(HeadsetState& state, uint16_t store, uint32_t key, uint16_t count, const uint16_t* words,
                   bool& changed, uint32_t& takes)
{
    // A zero-length write may pass null words. It stores an empty entry that later reads back with
    // status 1 and count 0.
    if (!ValidStore(store) || (count > 0 && !words)) return 0;
    // The default selection writes the persistent store, so a RAM value for the same key still
    // wins on a later default read until it is cleared.
    uint16_t target = store == kPsStoreDefault ? kPsStorePersistent : store;
    state.ps[{target, key}] = std::vector<uint16_t>(words, words + count);
    changed = true;
    // Only persistent writes cost time. The value is taken from the state while it is held, and
    // the caller sleeps it afterwards.
    if (target == kPsStorePersistent) takes = simheadset::TimingMs(state, simheadset::kPropTimingPsWriteMs);
    return 1;
}

}  // namespace

TE_API TeStatus TE_CALL psRead(TeHandle handle, uint16_t key, uint16_t store, uint16_t maxWords, uint16_t* words,
                               uint16_t* count)
{
    // The lambda never raises the changed flag, so a read leaves the file as it was.
    return RunOn(__func__, handle, Arguments(handle, key, store, maxWords),
                 [&](HeadsetState& state, Connection&, bool&) {
                     return ReadWords(state, store, key, maxWords, words, count);
                 });
}

TE_API TeStatus TE_CALL psWrite(TeHandle handle, uint16_t key, uint16_t store, uint16_t count, const uint16_t* words)
{
    // takes is filled inside the lambda, and TakeTime runs only after RunOn returns, so the
    // write's delay is slept outside the file lock.
    uint32_t takes = 0;
    int64_t status = RunOn(__func__, handle, Arguments(handle, key, store, count),
                           [&](HeadsetState& state, Connection&, bool& changed) {
                               return WriteWords(state, store, key, count, words, changed, takes);
                           });
    TakeTime(takes);
    return status;
}

TE_API TeStatus TE_CALL psClear(TeHandle handle, uint16_t key, uint16_t store)
{
    return RunOn(__func__, handle, Arguments(handle, key, store),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     if (!ValidStore(store)) return 0;
                     // The default selection clears both stores, so no older value can show
                     // through afterwards.
                     if (store == kPsStoreDefault || store == kPsStoreRam) state.ps.erase({kPsStoreRam, key});
                     if (store == kPsStoreDefault || store == kPsStorePersistent)
                         state.ps.erase({kPsStorePersistent, key});
                     changed = true;
                     return 1;
                 });
}

TE_API TeStatus TE_CALL psReadBdAddr(TeHandle handle, uint32_t* lap, uint8_t* uap, uint16_t* nap)
{
    return RunOn(__func__, handle, Arguments(handle), [&](HeadsetState& state, Connection&, bool&) -> int64_t {
        uint8_t octets[6];
        auto item = state.config.find(kAddressKey);
        // octets[0] is the least significant. Octets BC 9A 78 56 34 12 give lap 0x789ABC, uap 0x56
        // and nap 0x1234. A missing or unparsable item returns 0.
        if (!lap || !uap || !nap || item == state.config.end() || !simheadset::ParseStoreAddress(item->second, octets))
            return 0;
        *lap = octets[0] | (octets[1] << 8) | (octets[2] << 16);
        *uap = octets[3];
        *nap = static_cast<uint16_t>(octets[4] | (octets[5] << 8));
        return 1;
    });
}

TE_API TeStatus TE_CALL psWriteBdAddr(TeHandle handle, uint32_t lap, uint8_t uap, uint16_t nap)
{
    return RunOn(__func__, handle, Arguments(handle, lap, uap, nap),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     char text[16];
                     // Builds the NAP UAP LAP text that StoreAddressForm takes. For example, nap
                     // 0x1234, uap 0x56 and lap 0x789ABC give "123456789ABC", 12 digits plus the
                     // terminator within 16 bytes.
                     std::snprintf(text, sizeof text, "%04X%02X%06X", nap, uap, lap & 0xFFFFFFu);
                     // The check comes after formatting, so a LAP above 24 bits returns 0 with
                     // nothing stored.
                     if (lap > 0xFFFFFF) return 0;
                     state.config[kAddressKey] = simheadset::StoreAddressForm(text);
                     changed = true;
                     return 1;
                 });
}

TE_API TeStatus TE_CALL psReadVmDisable(TeHandle handle, uint8_t* disabled)
{
    return RunOn(__func__, handle, Arguments(handle), [&](HeadsetState& state, Connection&, bool&) -> int64_t {
        if (!disabled) return 0;
        *disabled = static_cast<uint8_t>(state.PropNumber("vm.disabled", 0));
        return 1;
    });
}

TE_API TeStatus TE_CALL psWriteVmDisable(TeHandle handle, uint16_t disable)
{
    return RunOn(__func__, handle, Arguments(handle, disable),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     // The full 16-bit value is kept as given; psReadVmDisable narrows it when
                     // read.
                     state.SetPropNumber("vm.disabled", disable);
                     changed = true;
                     return 1;
                 });
}

TE_API TeStatus TE_CALL tePsRead(TeHandle handle, uint32_t key, uint16_t maxWords, uint16_t* words, uint16_t* count)
{
    return RunOn(__func__, handle, Arguments(handle, key, maxWords), [&](HeadsetState& state, Connection&, bool&) {
        // Reads through the default selection, RAM first, with a 32-bit key instead of psRead's
        // 16-bit one.
        return ReadWords(state, kPsStoreDefault, key, maxWords, words, count);
    });
}

TE_API TeStatus TE_CALL tePsWrite(TeHandle handle, uint32_t key, uint16_t count, const uint16_t* words)
{
    uint32_t takes = 0;
    int64_t status =
        RunOn(__func__, handle, Arguments(handle, key, count), [&](HeadsetState& state, Connection&, bool& changed) {
            // Always writes the persistent store, so each call costs the configured ps_write_ms.
            return WriteWords(state, kPsStoreDefault, key, count, words, changed, takes);
        });
    TakeTime(takes);
    return status;
}
