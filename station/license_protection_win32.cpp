#include "license_protection.h"

#include <windows.h>

#include <dpapi.h>

namespace station {

namespace {

// Bound into the protection, so that a blob protected by another program of the same
// account for its own use is not taken for a licence key.
const char kPurpose[] = "BT_Update_Pending licence key";

// Points into bytes, which must outlive the blob.
DATA_BLOB BlobOf(const std::string& bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

std::string Failed(const char* step) { return std::string(step) + " failed, error " + std::to_string(GetLastError()); }

}  // namespace

bool ProtectsLicenseKey() { return true; }

bool ProtectLicenseKey(const std::string& key, std::string& protectedKey, std::string& error)
{
    DATA_BLOB in = BlobOf(key);
    const std::string purposeText(kPurpose);
    DATA_BLOB purpose = BlobOf(purposeText);
    DATA_BLOB out{0, nullptr};
    if (!CryptProtectData(&in, nullptr, &purpose, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        error = Failed("protecting the licence key");
        return false;
    }
    protectedKey.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

bool UnprotectLicenseKey(const std::string& protectedKey, std::string& key, std::string& error)
{
    DATA_BLOB in = BlobOf(protectedKey);
    const std::string purposeText(kPurpose);
    DATA_BLOB purpose = BlobOf(purposeText);
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, &purpose, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        error = Failed("reading the protected licence key (another account's file?)");
        return false;
    }
    key.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

}  // namespace station
