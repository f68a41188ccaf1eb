/*
 * Leaves the licence key unprotected on this platform: ProtectsLicenseKey reports false, and both
 * conversions fail with only a reason set in error.
 */
#include "license_protection.h"

namespace station {

bool ProtectsLicenseKey() { return false; }

bool ProtectLicenseKey(const std::string&, std::string&, std::string& error)
{
    error = "no data protection on this platform";
    return false;
}

bool UnprotectLicenseKey(const std::string&, std::string&, std::string& error)
{
    error = "a protected licence key is read only on the Windows account that wrote it";
    return false;
}

}  // namespace station
