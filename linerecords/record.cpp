/*
 * Classifies addresses for the report and escapes file names into the form the database keeps.
 */
#include "record.h"

#include "address_rules.h"

namespace linerecords {

AddressClass ClassifyAddress(const std::string& address)
{
    // Empty is tested first, then blank, and only then the prefix, so each address gets exactly
    // one class.
    if (address.empty()) return AddressClass::kEmpty;
    if (station::IsBlankAddress(address.c_str())) return AddressClass::kBlank;
    if (!station::HasPermittedPrefix(address.c_str())) return AddressClass::kForeignPrefix;
    return AddressClass::kOrdinary;
}

std::string EscapeName(const std::string& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(name.size());
    for (unsigned char c : name) {
        if (c == '\\') {
            // Doubling the backslash keeps forms apart: byte 0x0A becomes \x0A, while a name
            // spelling backslash, x, 0, A becomes \\x0A.
            escaped += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            escaped += static_cast<char>(c);
        } else {
            escaped += "\\x";
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
    }
    return escaped;
}

}  // namespace linerecords
