/*
 * Saves, loads and removes the remembered identity as one small text file. Save writes the licence
 * key as version 1 text or, where ProtectsLicenseKey is true, protected and hex-encoded as version
 * 2, and replaces the file durably. Load reads at most 4096 bytes; ParsePendingIdentity accepts
 * them only when the CRC-32 line matches, the version is known, the three items come in fixed
 * order and each value is within the dialog's limits. A file that fails is renamed aside, not
 * used.
 */
#include "pending_identity.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "license_protection.h"
#include "platform.h"

namespace station {

const char kPendingIdentityFileName[] = "BT_Update_Pending";

namespace {

const char kFormatName[] = "BT_Update_Pending";
// Version 1 holds the licence key as it is; version 2 holds it protected for the
// station's account (license_protection.h). Both are read.
constexpr unsigned kClearKeyVersion = 1;
constexpr unsigned kProtectedKeyVersion = 2;
const char kClearKeyItem[] = "license";
const char kProtectedKeyItem[] = "protected-license";
const char kCheckName[] = "crc32";
const char kDamagedSuffix[] = ".damaged";
// Damaged files set aside at most, a bound on the search for a free name; one more
// stays where it is.
constexpr int kMostDamagedKept = 1000;

// Limits of the dialog's fields: the address, trim and licence buffers of 64, 16 and
// 1024 bytes, each with its NUL.
constexpr size_t kAddressDigits = 12;
constexpr size_t kMaxTrim = 15;
constexpr size_t kMaxLicense = 1023;
// A whole file at the limits is some 1100 bytes; a larger one is not ours.
constexpr size_t kMaxFileSize = 4096;

// Reflected CRC-32 with polynomial 0xEDB88320, an all-ones start and an inverted result, so
// "123456789" gives CBF43926; 0u - (crc & 1u) is all ones when the low bit is set, applying the
// polynomial without a branch.
uint32_t Crc32(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Always 15 characters: "crc32", a space, 8 hex digits and a newline; the parser relies on this
// fixed length.
std::string CheckLine(const std::string& body)
{
    char line[32];
    std::snprintf(line, sizeof line, "%s %08X\n", kCheckName, static_cast<unsigned>(Crc32(body)));
    return line;
}

// Writes name, length, then value: trim "AB" becomes "trim 2 AB\n", so a value may hold spaces or
// newlines.
void AppendItem(std::string& out, const char* name, const std::string& value)
{
    out += name;
    out += ' ';
    out += std::to_string(value.size());
    out += ' ';
    out += value;
    out += '\n';
}

// Reads the decimal number at `pos` up to `end`; false when there is none or it is too
// long to be one of ours.
bool ReadNumber(const std::string& text, size_t& pos, char end, size_t& value)
{
    // Five digits reach 99999, above any length a 4096-byte file can hold; a sixth digit fails, as
    // it stands where end must be.
    constexpr size_t kMaxDigits = 5;
    size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < kMaxDigits)
        value = value * 10 + static_cast<size_t>(text[pos++] - '0');
    if (pos == start || pos >= text.size() || text[pos] != end) return false;
    ++pos;
    return true;
}

bool ReadItem(const std::string& body, size_t& pos, const char* name, std::string& value)
{
    size_t nameLength = std::strlen(name);
    if (body.compare(pos, nameLength, name) != 0 || pos + nameLength >= body.size() || body[pos + nameLength] != ' ')
        return false;
    pos += nameLength + 1;
    size_t length = 0;
    if (!ReadNumber(body, pos, ' ', length)) return false;
    // For "trim 2 AB\n", pos is at A after the length, and body[pos + 2] must be the newline, so a
    // length longer than what follows fails.
    if (length > body.size() - pos || pos + length >= body.size() || body[pos + length] != '\n') return false;
    value = body.substr(pos, length);
    pos += length + 1;
    return value.find('\0') == std::string::npos;
}

bool IsAddressText(const std::string& text)
{
    if (text.size() != kAddressDigits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

enum class FileRead { kMissing, kRead, kFailed };

FileRead ReadWholeFile(const std::string& path, std::string& bytes, std::string& problem)
{
    if (!platform::PathExists(path)) return FileRead::kMissing;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        problem = std::string("cannot open: ") + std::strerror(errno);
        return FileRead::kFailed;
    }
    // One byte beyond the limit is read, so an oversize file arrives as 4097 bytes and is refused
    // as too large rather than cut to a size that could pass.
    char buffer[kMaxFileSize + 1];
    size_t got = std::fread(buffer, 1, sizeof buffer, file);
    bool failed = std::ferror(file) != 0;
    int error = errno;
    std::fclose(file);
    if (failed) {
        problem = std::string("cannot read: ") + std::strerror(error);
        return FileRead::kFailed;
    }
    bytes.assign(buffer, got);
    return FileRead::kRead;
}

}  // namespace

namespace {

// The protected key is binary; it is carried as hexadecimal digits so the file stays text.
std::string ToHex(const std::string& bytes)
{
    // Upper-case only, matching FromHex: byte 0x3A becomes "3A".
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

bool FromHex(const std::string& hex, std::string& bytes)
{
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    // Odd length or any character outside 0-9 and A-F fails; bytes may then hold part of the
    // result.
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = value(hex[i]);
        int low = value(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

std::string FormatWithKeyItem(const RememberedIdentity& identity, unsigned version, const char* keyItem,
                              const std::string& keyValue)
{
    // A header line such as "BT_Update_Pending 2\n", then address, trim and key, then the check
    // line over all of them.
    std::string body = std::string(kFormatName) + ' ' + std::to_string(version) + '\n';
    AppendItem(body, "address", identity.address);
    AppendItem(body, "trim", identity.trim);
    AppendItem(body, keyItem, keyValue);
    return body + CheckLine(body);
}

}  // namespace

std::string FormatPendingIdentity(const RememberedIdentity& identity)
{
    return FormatWithKeyItem(identity, kClearKeyVersion, kClearKeyItem, identity.license);
}

bool FormatProtectedPendingIdentity(const RememberedIdentity& identity, std::string& bytes, std::string& error)
{
    std::string protectedKey;
    if (!ProtectLicenseKey(identity.license, protectedKey, error)) return false;
    bytes = FormatWithKeyItem(identity, kProtectedKeyVersion, kProtectedKeyItem, ToHex(protectedKey));
    // Bounds the result so that a file Save writes is never one that Load refuses as too large.
    if (bytes.size() <= kMaxFileSize) return true;
    error = "protected licence key too large";
    return false;
}

bool ParsePendingIdentity(const std::string& bytes, RememberedIdentity& identity, std::string& problem)
{
    if (bytes.size() > kMaxFileSize) {
        problem = "too large";
        return false;
    }
    // The check line comes last: a file cut short anywhere has none, or a wrong one.
    const size_t checkLength = CheckLine("").size();
    // Only the first five characters of the last 15 are compared here, which tells a missing line
    // apart from a wrong value.
    if (bytes.size() < checkLength ||
        bytes.compare(bytes.size() - checkLength, std::strlen(kCheckName), kCheckName) != 0) {
        problem = "incomplete: no check line at its end";
        return false;
    }
    std::string body = bytes.substr(0, bytes.size() - checkLength);
    // The whole stored line, its upper-case hex included, must equal the one computed over body.
    if (bytes.compare(body.size(), checkLength, CheckLine(body)) != 0) {
        problem = "check value does not match its content";
        return false;
    }

    size_t pos = 0;
    const size_t nameLength = std::strlen(kFormatName);
    size_t version = 0;
    if (body.compare(0, nameLength, kFormatName) != 0 || body.size() <= nameLength || body[nameLength] != ' ') {
        problem = "not a remembered identity file";
        return false;
    }
    pos = nameLength + 1;
    if (!ReadNumber(body, pos, '\n', version)) {
        problem = "no version";
        return false;
    }
    // Only versions 1 and 2 go on.
    if (version != kClearKeyVersion && version != kProtectedKeyVersion) {
        problem = "version " + std::to_string(version) + ", this station reads versions " +
                  std::to_string(kClearKeyVersion) + " and " + std::to_string(kProtectedKeyVersion);
        return false;
    }
    const bool protectedKey = version == kProtectedKeyVersion;
    RememberedIdentity read;
    std::string keyValue;
    // Items must be address, trim, then the key item named by the version, with nothing after
    // them: a version 2 file with a "license" item is refused.
    if (!ReadItem(body, pos, "address", read.address) || !ReadItem(body, pos, "trim", read.trim) ||
        !ReadItem(body, pos, protectedKey ? kProtectedKeyItem : kClearKeyItem, keyValue) || pos != body.size())
    {
        problem = "items not in the expected form";
        return false;
    }
    std::string blob;
    if (!protectedKey) {
        read.license = keyValue;
    } else if (!FromHex(keyValue, blob)) {
        problem = "items not in the expected form";
        return false;
    } else if (!UnprotectLicenseKey(blob, read.license, problem)) {
        return false;
    }
    if (!IsAddressText(read.address) || read.trim.empty() || read.trim.size() > kMaxTrim ||
        read.license.size() > kMaxLicense || read.license.find('\0') != std::string::npos)
    {
        problem = "an item outside what the station keeps";
        return false;
    }
    // identity changes only on full success, so a refused file leaves the caller's value as it
    // was.
    identity = read;
    return true;
}

PendingIdentityFile::PendingIdentityFile(const std::string& folder)
    : m_path(folder.empty() ? std::string() : folder + platform::kPathSeparator + kPendingIdentityFileName)
{}

PendingLoad PendingIdentityFile::Load(RememberedIdentity& identity, std::string& problem) const
{
    // An unknown start-up directory reads as no file, the same as a missing one.
    if (m_path.empty()) return PendingLoad::kNone;
    std::string bytes;
    switch (ReadWholeFile(m_path, bytes, problem)) {
    case FileRead::kMissing: return PendingLoad::kNone;
    case FileRead::kFailed: return PendingLoad::kUnreadable;
    case FileRead::kRead: break;
    }
    if (ParsePendingIdentity(bytes, identity, problem)) return PendingLoad::kLoaded;
    // Kept for whoever can still make something of it by hand, each under a name of its
    // own: the next run's file would otherwise replace it, and a later damaged one the
    // first.
    std::string error;
    // Tries .damaged, then .damaged.2 up to .damaged.1000; renaming never replaces, so files kept
    // earlier survive: with .damaged and .damaged.2 present, this one becomes .damaged.3.
    for (int n = 1; n <= kMostDamagedKept; ++n) {
        const std::string keptAs = m_path + kDamagedSuffix + (n == 1 ? std::string() : "." + std::to_string(n));
        switch (platform::RenameWithoutReplacing(m_path, keptAs, error)) {
        case platform::NewName::kDone: problem += "; kept as " + keptAs; return PendingLoad::kDamaged;
        case platform::NewName::kTaken: continue;
        case platform::NewName::kFailed: problem += "; could not be set aside: " + error; return PendingLoad::kDamaged;
        }
    }
    // The file stays under its own name, so the next Load finds it and refuses it again.
    problem += "; could not be set aside: " + std::to_string(kMostDamagedKept) + " damaged files kept already";
    return PendingLoad::kDamaged;
}

bool PendingIdentityFile::Save(const RememberedIdentity& identity, std::string& error) const
{
    if (m_path.empty()) {
        error = "no start-up directory";
        return false;
    }
    std::string bytes;
    // ProtectsLicenseKey decides between the clear version 1 and the protected version 2.
    if (!ProtectsLicenseKey()) bytes = FormatPendingIdentity(identity);
    else if (!FormatProtectedPendingIdentity(identity, bytes, error)) return false;
    return platform::ReplaceFileDurably(m_path, bytes, error);
}

bool PendingIdentityFile::Remove(std::string& error) const
{
    // With no path there is nothing to remove, so this reports success.
    return m_path.empty() || platform::RemoveFileDurably(m_path, error);
}

}  // namespace station
