// The device's identity kept in keys: its Bluetooth device address and its local
// (friendly) name, the RAM product identifier, and the text-to-number conversion that
// station programs use on address digits.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine_status.h"

using namespace plover;

namespace {

// Address text: NAP (4 hex digits), UAP (2), LAP (6).
constexpr size_t kAddressDigits = 12;
constexpr size_t kNapDigits = 4;
constexpr size_t kUapDigits = 2;
constexpr uint32_t kLapMask = 0xFFFFFF;

constexpr int kAsciiBufferSize = 256;  // the text's NUL included

constexpr uint16_t kKeyLocalName = 264;
constexpr uint16_t kLocalNameReadWords = 30;  // so at most 60 characters read back
constexpr int kLocalNameMaxLength = 79;       // 80 bytes with the NUL
constexpr uint16_t kKeyDufProductId = 715;
constexpr uint16_t kDufProductIdAny = 0xFFFF;

// Length of `text`, or `limit` + 1 when it is longer than `limit`; reads no further.
size_t BoundedLength(const char* text, size_t limit)
{
    size_t length = 0;
    while (length <= limit && text[length] != '\0') ++length;
    return length;
}

// The conversion's digit value: 'A' to 'F' count 10 to 15, any other character its
// code minus '0'.
int32_t DigitValue(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'F') ? u - 55 : u - 48;
}

// value * 16 + digit for each character, wrapping at 32 bits.
uint32_t AccumulateHex(uint32_t value, const char* digits, size_t count)
{
    for (size_t i = 0; i < count; ++i) value = value * 16u + static_cast<uint32_t>(DigitValue(digits[i]));
    return value;
}

}  // namespace

int CVarro_CSRTestEngine::CSR_GetBDAddress(char* text)
{
    if (m_handle == 0 || !text) return kFailed;
    uint32_t lap = 0;
    uint8_t uap = 0;
    uint16_t nap = 0;
    if (!IsOne(psReadBdAddr(m_handle, &lap, &uap, &nap))) return kFailed;
    // Only the LAP's 24 bits belong to the address; more would overrun the 12 digits.
    char formatted[kAddressDigits + 4];
    std::snprintf(formatted, sizeof formatted, "%04X%02X%06X", static_cast<unsigned>(nap), static_cast<unsigned>(uap),
                  static_cast<unsigned>(lap & kLapMask));
    std::memcpy(text, formatted, kAddressDigits + 1);
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_SetBDAddress(const char* text)
{
    if (m_handle == 0 || !text || BoundedLength(text, kAddressDigits) != kAddressDigits) return kFailed;
    char digits[kAddressDigits];
    for (size_t i = 0; i < kAddressDigits; ++i) {
        // A character that is no hexadecimal digit would write some other headset's
        // address; the text is refused instead.
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return kFailed;
        digits[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    uint16_t nap = static_cast<uint16_t>(AccumulateHex(0, digits, kNapDigits));
    uint8_t uap = static_cast<uint8_t>(AccumulateHex(0, digits + kNapDigits, kUapDigits));
    uint32_t lap = AccumulateHex(0, digits + kNapDigits + kUapDigits, kAddressDigits - kNapDigits - kUapDigits) &
                   kLapMask;
    return IsPositive(psWriteBdAddr(m_handle, lap, uap, nap));
}

int CVarro_CSRTestEngine::CSR_ASCII2Bin(char* text, int count, int* value)
{
    if (!text || !value || count < 0 || count > kAsciiBufferSize) return kFailed;
    size_t length = BoundedLength(text, kAsciiBufferSize - 1);
    if (length > static_cast<size_t>(kAsciiBufferSize - 1)) return kFailed;
    // The caller's text is upper-cased in place: callers rely on seeing it so.
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (count == 0) return kSucceeded;
    // Characters past the text are NULs and still count (as -48): the count is the
    // caller's, not the text's.
    char buffer[kAsciiBufferSize] = {};
    std::memcpy(buffer, text, length);
    *value = static_cast<int>(AccumulateHex(static_cast<uint32_t>(*value), buffer, static_cast<size_t>(count)));
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_ReadLocalName(char* name)
{
    if (!name) return kFailed;
    uint16_t words[kLocalNameReadWords] = {};
    uint16_t count = 0;
    if (!IsOne(psRead(m_handle, kKeyLocalName, kPsStorePersistent, kLocalNameReadWords, words, &count))) return kFailed;
    if (count > kLocalNameReadWords) count = kLocalNameReadWords;
    // Two characters a word, the first in the low byte.
    char bytes[2 * kLocalNameReadWords + 1] = {};
    for (uint16_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<char>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(words[i] >> 8);
    }
    size_t length = std::strlen(bytes);
    std::memcpy(name, bytes, length + 1);
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_WriteLocalName(CString name)
{
    int length = name.GetLength();
    if (length > kLocalNameMaxLength) return kFailed;
    uint16_t words[(kLocalNameMaxLength + 1) / 2] = {};
    const char* bytes = name.GetString();
    for (int i = 0; i < length; ++i) {
        uint16_t byte = static_cast<unsigned char>(bytes[i]);
        words[i / 2] |= (i % 2 == 0) ? byte : static_cast<uint16_t>(byte << 8);
    }
    uint16_t count = static_cast<uint16_t>((length + 1) / 2);
    return IsOne(psWrite(m_handle, kKeyLocalName, kPsStorePersistent, count, words));
}

int CVarro_CSRTestEngine::CSR_RAMSetDUFProductID()
{
    const uint16_t word = kDufProductIdAny;
    return Low16IsOne(psWrite(m_handle, kKeyDufProductId, kPsStoreRam, 1, &word));
}
