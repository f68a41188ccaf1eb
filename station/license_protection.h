// How BT_Update_Pending keeps the licence key, per platform (license_protection_posix.cpp,
// license_protection_win32.cpp). On Windows the key is protected with the system's data
// protection for the station's account: only a program running as that user on that
// machine can read it back. On Linux the file is for the station's user alone (mode
// 0600) and the key lies in it as it is.
#pragma once

#include <string>

namespace station {

// Whether this platform writes the key protected.
bool ProtectsLicenseKey();
// The protected form of key; false with the reason in `error`.
bool ProtectLicenseKey(const std::string& key, std::string& protectedKey, std::string& error);
// The key back from its protected form; false with the reason in `error` (another
// account's file, an altered one, or a platform that cannot read it).
bool UnprotectLicenseKey(const std::string& protectedKey, std::string& key, std::string& error);

}  // namespace station
