// Which Bluetooth addresses a headset of ours may carry, shared by the update station
// (which refuses the others before it burns) and the line's record reports (which flag
// any that passed nonetheless).
#pragma once

#include <cstddef>
#include <cstring>

namespace station {

// The four company prefixes (NAP and UAP, six hexadecimal digits), in the order they
// are checked.
inline const char* const kPermittedPrefixes[] = {"6B2D90", "A4E317", "5D0C8B", "C27A45"};
constexpr size_t kPrefixLength = 6;

// Addresses that a freshly burnt image carries. 5D0C8B has none.
inline const char* const kBlankAddresses[] = {"6B2D90000000", "A4E317000000", "6B2D90000001",
                                              "A4E317000001", "C27A45000000", "C27A45000001"};

inline bool HasPermittedPrefix(const char* address)
{
    for (const char* prefix : kPermittedPrefixes)
        if (std::strncmp(address, prefix, kPrefixLength) == 0) return true;
    return false;
}

inline bool IsBlankAddress(const char* address)
{
    for (const char* blank : kBlankAddresses)
        if (std::strcmp(address, blank) == 0) return true;
    return false;
}

}  // namespace station
