// The configuration store: the station's identity items, through a per-connection cache.
//
// Item values are texts in the forms the engine shows them. A write is checked against
// the item's form, as the engine checks it against the configuration database, so a
// malformed value is refused instead of reaching the chip.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "carrier_model.h"
#include "engine_core.h"

using namespace simheadset;

namespace {

// Items with their own form: the station address, its legacy view, and the crystal load
// capacitance and frequency trim that NormaliseValue range-checks.
const char kAddressKey[] = "bt2:BD_ADDRESS";
// Never stored on its own: reads derive it from kAddressKey, and writes are turned into
// kAddressKey.
const char kLegacyAddressKey[] = "bt:PSKEY_BDADDR";
const char kCapacitanceKey[] = "curator3:XtalLoadCapacitance";
const char kFreqTrimKey[] = "curator3:XtalFreqTrim";

// Decimal, or hexadecimal after 0x, as the engine shows some items.
bool ParseInteger(const char* text, long& value)
{
    // The leading minus is skipped only to spot the 0x prefix; strtol still parses the whole text,
    // so "-0x10" gives -16.
    if (!text || !*text) return false;
    const char* digits = text[0] == '-' ? text + 1 : text;
    int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
    char* end = nullptr;
    value = std::strtol(text, &end, base);
    // Fails when nothing was parsed or characters follow the number, so "12a" is refused.
    return end != text && *end == '\0';
}

bool IsQuoted(const std::string& value) { return value.size() >= 2 && value.front() == '"' && value.back() == '"'; }

// "{0x563412, 0x78, 0x9abc}": LAP, UAP and NAP of the address.
std::string LegacyAddressForm(const std::string& storeAddress)
{
    uint8_t octets[6];
    if (!simheadset::ParseStoreAddress(storeAddress, octets)) return std::string();
    // octets[0] is the LAP's low byte: octets 12 34 56 78 bc 9a (hex) give LAP 0x563412, UAP 0x78
    // and NAP 0x9abc, the form shown above.
    unsigned lap = octets[0] | (octets[1] << 8) | (octets[2] << 16);
    char text[48];
    std::snprintf(text, sizeof text, "{0x%06x, 0x%02x, 0x%04x}", lap, octets[3], octets[4] | (octets[5] << 8));
    return text;
}

bool ParseLegacyAddress(const std::string& value, std::string& storeAddress)
{
    unsigned lap = 0, uap = 0, nap = 0;
    // Spaces are allowed around braces and commas; each field must fit 24, 8 and 16 bits, or
    // storeAddress is left untouched.
    if (std::sscanf(value.c_str(), " { 0x%x , 0x%x , 0x%x }", &lap, &uap, &nap) != 3 || lap > 0xFFFFFF || uap > 0xFF ||
        nap > 0xFFFF)
        return false;
    char text[16];
    // Twelve hex digits, NAP first: the example above becomes "9ABC78563412", which fits the
    // buffer with its terminator.
    std::snprintf(text, sizeof text, "%04X%02X%06X", nap, uap, lap);
    storeAddress = simheadset::StoreAddressForm(text);
    return true;
}

// Canonical form of a value written under `key`, or false when the engine refuses it.
bool NormaliseValue(const std::string& key, const std::string& value, std::string& stored)
{
    long number = 0;
    if (key == kAddressKey) {
        uint8_t octets[6];
        if (!simheadset::ParseStoreAddress(value, octets)) return false;
        stored = value;
    } else if (key == kCapacitanceKey) {
        if (!ParseInteger(value.c_str(), number) || number < 0 || number > 31) return false;
        // Only 0 to 31, in decimal or 0x form, which is then stored in the capacitance form.
        stored = simheadset::CapacitanceForm(static_cast<int>(number));
    } else if (key == kFreqTrimKey) {
        if (!ParseInteger(value.c_str(), number) || number < -16 || number > 15) return false;
        // Range -16 to 15, stored as plain decimal, so "0x0f" is kept as "15".
        stored = std::to_string(number);
    } else if (key.find("DeviceName") != std::string::npos || key.find("device_name") != std::string::npos) {
        if (!IsQuoted(value)) return false;
        stored = value;
    } else {
        stored = value;
    }
    return true;
}

std::string ShownValue(const std::map<std::string, std::string>& items, const std::string& key)
{
    // Computed from the current address on every read, so a write to either key shows in both;
    // with no address item it reads empty.
    if (key == kLegacyAddressKey) {
        auto address = items.find(kAddressKey);
        return address == items.end() ? std::string() : LegacyAddressForm(address->second);
    }
    // Throws for an absent key; teConfigCacheReadItem checks that the key is cached before
    // calling.
    return items.at(key);
}

std::string DatabaseFile(const char* database)
{
    std::string text = database ? database : "";
    size_t colon = text.rfind(':');
    // A drive letter's colon is not the separator of the configuration set.
    if (colon == std::string::npos || colon <= 1 || colon + 1 == text.size()) return std::string();
    return text.substr(0, colon);
}

}  // namespace

TE_API TeStatus TE_CALL teConfigCacheInit(TeHandle handle, const char* database)
{
    return RunOn(__func__, handle, Arguments(handle, database), [&](HeadsetState&, Connection& c, bool&) -> int64_t {
        std::string file = DatabaseFile(database);
        if (file.empty() || !platform::PathExists(file) || platform::IsDirectory(file)) return 0;
        c.cacheInitialised = true;
        // A new init drops loaded items and pending changes; teConfigCacheRead must run before
        // items can be read or written.
        c.cacheLoaded = false;
        c.cache.clear();
        c.changed.clear();
        return 1;
    });
}

TE_API TeStatus TE_CALL teConfigCacheRead(TeHandle handle, const char* file, uint16_t flags)
{
    return RunOn(__func__, handle, Arguments(handle, file, flags),
                 [&](HeadsetState& state, Connection& c, bool&) -> int64_t {
                     if (!c.cacheInitialised) return 0;
                     // File and flags are only journalled; the cache becomes a copy of the
                     // headset's configuration, discarding uncommitted edits.
                     c.cache = state.config;
                     // A BlueCore chip keeps its frequency trim in key 502, which its store shows as the item.
                     if (FamilyOf(state) == ChipFamily::kBlueCore && c.cache.count(kFreqTrimKey))
                         c.cache[kFreqTrimKey] = std::to_string(StoredTrim(state));
                     c.changed.clear();
                     c.cacheLoaded = true;
                     return 1;
                 });
}

TE_API TeStatus TE_CALL teConfigCacheReadItem(TeHandle handle, const char* key, char* value, uint32_t* length)
{
    return RunOn(__func__, handle, Arguments(handle, key, value, length ? *length : 0),
                 [&](HeadsetState&, Connection& c, bool&) -> int64_t {
                     // *length carries the buffer size in and the bytes written, terminator
                     // included, out.
                     if (!c.cacheLoaded || !key || !value || !length || !c.cache.count(key)) return 0;
                     std::string shown = ShownValue(c.cache, key);
                     // E.g. "15" needs *length of at least 3; a smaller buffer fails and leaves
                     // *length as it was.
                     if (shown.size() + 1 > *length) return 0;
                     std::memcpy(value, shown.c_str(), shown.size() + 1);
                     *length = static_cast<uint32_t>(shown.size() + 1);
                     return 1;
                 });
}

TE_API TeStatus TE_CALL teConfigCacheWriteItem(TeHandle handle, const char* key, const char* value)
{
    return RunOn(__func__, handle, Arguments(handle, key, value), [&](HeadsetState&, Connection& c, bool&) -> int64_t {
        if (!c.cacheLoaded || !key || !value || !c.cache.count(key)) return 0;
        std::string stored;
        // A legacy write is converted and recorded under kAddressKey, the key teConfigCacheWrite
        // then commits.
        if (key == std::string(kLegacyAddressKey)) {
            if (!ParseLegacyAddress(value, stored)) return 0;
            c.cache[kAddressKey] = stored;
            c.changed.insert(kAddressKey);
            return 1;
        }
        if (!NormaliseValue(key, value, stored)) return 0;
        c.cache[key] = stored;
        c.changed.insert(key);
        return 1;
    });
}

TE_API TeStatus TE_CALL teConfigCacheWrite(TeHandle handle, const char* file, uint16_t flags)
{
    return RunOn(__func__, handle, Arguments(handle, file, flags),
                 [&](HeadsetState& state, Connection& c, bool& changed) -> int64_t {
                     if (!c.cacheLoaded) return 0;
                     // Only pending items are copied back, so other configuration items in the
                     // headset are left as they are.
                     for (const std::string& key : c.changed) {
                         state.config[key] = c.cache[key];
                         // On BlueCore the trim also goes to the stored trim, which is where
                         // teConfigCacheRead takes it from.
                         if (key == kFreqTrimKey && FamilyOf(state) == ChipFamily::kBlueCore)
                             SetStoredTrimOfBlueCore(state, std::atoi(c.cache[key].c_str()));
                     }
                     changed = changed || !c.changed.empty();
                     c.changed.clear();
                     return 1;
                 });
}
