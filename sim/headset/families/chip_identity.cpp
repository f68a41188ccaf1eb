// Chip identity: revision, version, analogue version, id and display name.
#include <cstring>

#include "chip_props.h"

using namespace simheadset;

namespace {

// The chip of the factory headset.
constexpr int64_t kDefaultRevision = 0x204A;
// Fallbacks for when the chip.* prop is unset or is not a number; a prop that is set may be
// decimal or 0x-prefixed hex, since PropNumber parses with base 0.
constexpr int64_t kDefaultVersion = 0x1234;
constexpr int64_t kDefaultId = 0x12345678;
const char kDefaultName[] = "QCC5141";

}  // namespace

// Copies the name with its terminator, so a name of n characters needs maxLength of at least n +
// 1. A 7-character name passes with 8 and is refused with 7, and a refusal leaves the buffer
// untouched.
TE_API TeStatus TE_CALL teGetChipDisplayName(TeHandle handle, uint32_t maxLength, char* name)
{
    // The body's 1 or 0 is its result, handed back to RunOn along with the function name and the
    // arguments.
    return RunOn(__func__, handle, Arguments(handle, maxLength, static_cast<const void*>(name)),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     std::string text = state.Prop("chip.name", kDefaultName);
                     // The engine refuses a buffer that cannot hold the whole name and its NUL.
                     if (!name || text.size() + 1 > maxLength) return 0;
                     std::memcpy(name, text.c_str(), text.size() + 1);
                     return 1;
                 });
}

TE_API TeStatus TE_CALL bccmdGetChipRevision(TeHandle handle, uint16_t* revision)
{
    // Reading casts the stored number to uint16_t, so a prop wider than 16 bits keeps only its low
    // bits: 0x1204A reads as 0x204A.
    return RunOn(__func__, handle, Arguments(handle, revision),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     if (!revision) return 0;
                     *revision = Reading<uint16_t>(state, "chip.revision", kDefaultRevision);
                     return 1;
                 });
}

TE_API TeStatus TE_CALL bccmdGetChipVersion(TeHandle handle, uint16_t* version)
{
    return RunOn(__func__, handle, Arguments(handle, version), [&](HeadsetState& state, Connection&, bool&) -> int64_t {
        if (!version) return 0;
        *version = Reading<uint16_t>(state, "chip.version", kDefaultVersion);
        return 1;
    });
}

// All three pointers are checked before any is written, so a refusal leaves each one untouched;
// unset props give 2, 1 and 0.
TE_API TeStatus TE_CALL bccmdGetChipAnaVer(TeHandle handle, uint8_t* major, uint8_t* minor, uint8_t* variant)
{
    return RunOn(__func__, handle, Arguments(handle, major, minor, variant),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     if (!major || !minor || !variant) return 0;
                     *major = Reading<uint8_t>(state, "chip.ana.major", 2);
                     *minor = Reading<uint8_t>(state, "chip.ana.minor", 1);
                     *variant = Reading<uint8_t>(state, "chip.ana.variant", 0);
                     return 1;
                 });
}

TE_API TeStatus TE_CALL teGetChipId(TeHandle handle, uint32_t* id)
{
    return RunOn(__func__, handle, Arguments(handle, id), [&](HeadsetState& state, Connection&, bool&) -> int64_t {
        if (!id) return 0;
        *id = Reading<uint32_t>(state, "chip.id", kDefaultId);
        return 1;
    });
}
