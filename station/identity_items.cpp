/*
 * Builds the identity-item table that the selector, Read, Write and the console share, and looks
 * items up in it. Each read hook adapts a CMarlinDlg reader to one string-out signature:
 * buffer-filling readers go through ReadIntoBuffer with a buffer sized for their item, while the
 * name and version readers fill the string directly. Lookups scan in table order and return the
 * first match or null.
 */
#include "identity_items.h"

namespace station {

namespace {

// Read's buffers: an address text of 12 digits, a trim text of at most 15 characters,
// a licence key of at most 1023.
constexpr size_t kAddressBuffer = 64;
// Fifteen characters plus the terminator; ReadTrim fails rather than truncate when its text would
// need all 16 bytes.
constexpr size_t kTrimBuffer = 16;
constexpr size_t kLicenseBuffer = 1024;

// The Write command takes a licence key of at most this many characters.
constexpr size_t kLongestWrittenLicenseKey = 127;

// The buffer is zeroed before the reader runs, and text changes only on success, so a failed read
// leaves the caller's string as it was.
template <size_t N, typename Read>
bool ReadIntoBuffer(std::string& text, Read read)
{
    char buffer[N] = {};
    if (!read(buffer, N)) return false;
    text = buffer;
    return true;
}

const std::vector<IdentityItem> kIdentityItems = {
    {kItemDeviceName, "device name", "name", kDeviceNameKey, nullptr, 0,
     [](CMarlinDlg& d, std::string& text) { return d.ReadDeviceName(text); }, &CMarlinDlg::WriteDeviceName, nullptr, 0},
    {kItemAddress, "device address", "address", kAddressKey, nullptr, 0,
     [](CMarlinDlg& d, std::string& text) {
         // ReadBdAddress takes no size; it writes at most 13 bytes, 12 digits and the terminator.
         return ReadIntoBuffer<kAddressBuffer>(text, [&](char* out, size_t) { return d.ReadBdAddress(out); });
     },
     &CMarlinDlg::WriteBdAddress, "read addr fail", 0},
    {kItemSoftwareVersion, "software version", "version", nullptr, nullptr, kSoftwareVersionKey,
     [](CMarlinDlg& d, std::string& text) { return d.ReadSoftwareVersion(text); }, nullptr, nullptr, 0},
    {kItemTrim, "trim", "trim", kCapacitanceKey, kFreqTrimKey, 0,
     [](CMarlinDlg& d, std::string& text) {
         return ReadIntoBuffer<kTrimBuffer>(text, [&](char* out, size_t size) { return d.ReadTrim(out, size); });
     },
     &CMarlinDlg::WriteTrim, "read trim fail", 0},
    {kItemFeatureKey, "Feature Key", "key", kLicenseKey, nullptr, 0,
     [](CMarlinDlg& d, std::string& text) {
         return ReadIntoBuffer<kLicenseBuffer>(text,
                                               [&](char* out, size_t size) { return d.ReadLicenseKey(out, size); });
     },
     &CMarlinDlg::WriteLicenseKey, "read feature fail", kLongestWrittenLicenseKey},
};

}  // namespace

const std::vector<IdentityItem>& IdentityItems() { return kIdentityItems; }

const IdentityItem* FindIdentityItem(intptr_t item)
{
    for (const IdentityItem& entry : kIdentityItems)
        if (entry.item == item) return &entry;
    return nullptr;
}

// Both names of an entry match, so "address" and "device address" find the same item; no two
// entries share a name.
const IdentityItem* FindIdentityItem(const std::string& name)
{
    for (const IdentityItem& entry : kIdentityItems)
        if (name == entry.consoleName || name == entry.label) return &entry;
    return nullptr;
}

}  // namespace station
