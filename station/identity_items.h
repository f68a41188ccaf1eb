// The headset's identity items as the station offers them, in one table: the item
// selector's entry, the console's name, where the item lives in the chip, how the manual
// commands read and write it, and what Read shows when the read fails. The dialog fills
// its selector from it, Read and Write switch on it, and the console names items by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marlin_dlg.h"

namespace station {

// Where the items live in the chip's configuration store.
constexpr char kAddressKey[] = "bt2:BD_ADDRESS";
constexpr char kCapacitanceKey[] = "curator3:XtalLoadCapacitance";
constexpr char kFreqTrimKey[] = "curator3:XtalFreqTrim";
constexpr char kDeviceNameKey[] = "app5:DeviceName";
constexpr char kLicenseKey[] = "app3:FeatureLicenseKey";
// The software version is a persistent-store key of 64 words.
constexpr uint32_t kSoftwareVersionKey = 10193;

struct IdentityItem {
    Item item;                // item data of the selector entry
    const char* label;        // the selector entry's text
    const char* consoleName;  // marlin-console --item
    const char* storeKey;     // configuration-store key(s); null for a persistent-store key
    const char* secondStoreKey;
    uint32_t persistentStoreKey;
    // The item's text as Read shows it.
    bool (*read)(CMarlinDlg& dialog, std::string& text);
    // Null for an item that cannot be written.
    bool (CMarlinDlg::*write)(const char* text);
    const char* readFailure;  // Read's text when the read fails; null leaves the view as it was
    size_t longestWritten;    // longest value Write takes; 0 leaves it to the write itself
};

// In the selector's order.
const std::vector<IdentityItem>& IdentityItems();
// Null for item data that names no item (nothing selected, for one).
const IdentityItem* FindIdentityItem(intptr_t item);
// By the console name or the selector's text.
const IdentityItem* FindIdentityItem(const std::string& name);

}  // namespace station
