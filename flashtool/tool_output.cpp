// What is read of the tool's output: its last word, and the flash size that identify
// prints on a "Flash identity:" line (in kilobytes) or a "Total Size:" line (in hex).
#include "csr_wrapper.h"

#include "text_scanner.h"

#include <cstring>

namespace flashtool {

namespace {

constexpr char kSuccessWord[] = "Success";
constexpr char kIdentityPrefix[] = "Flash identity:";
constexpr char kTotalSizePrefix[] = "Total Size:";
constexpr int32_t kBytesPerKilobyte = 1024;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool StartsWith(const char* p, const char* end, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return static_cast<size_t>(end - p) >= length && std::memcmp(p, prefix, length) == 0;
}

// Position of the first byte matching spec in [p, end), or null when there is none.
const char* FindBeforeEnd(const char* p, const char* end, uint16_t spec)
{
    const char* found = FindMatching(p, end, spec);
    return found == end ? nullptr : found;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The kilobyte count is a 16-bit number on the tool's side; a longer one wraps.
uint32_t ReadDecimalModulo16Bits(const char* p, const char* end)
{
    uint32_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) value = (value * 10 + static_cast<uint32_t>(*p - '0')) & 0xFFFF;
    return value;
}

uint32_t ReadHex32(const char* p, const char* end)
{
    uint32_t value = 0;
    for (; p < end && HexValue(*p) >= 0; ++p) value = (value << 4) | static_cast<uint32_t>(HexValue(*p));
    return value;
}

// "Flash identity: ... (2048 ...)": the kilobytes follow the first "(".
bool ReadIdentityLine(const char* s, const char* end, int32_t& size)
{
    const char* open = FindBeforeEnd(s + std::strlen(kIdentityPrefix), end, '(');
    const char* digit = open ? FindBeforeEnd(open, end, CLS_DIGIT) : nullptr;
    const char* close = digit ? FindBeforeEnd(digit, end, ')') : nullptr;
    if (!close) return false;
    size = static_cast<int32_t>(ReadDecimalModulo16Bits(digit, end)) * kBytesPerKilobyte;
    return true;
}

// "Total Size: 0x00100000 S...": the hexadecimal size follows the first "x" and is read
// from its first decimal digit on.
bool ReadTotalSizeLine(const char* s, const char* end, int32_t& size)
{
    const char* x = FindBeforeEnd(s + std::strlen(kTotalSizePrefix), end, 'x');
    const char* digit = x ? FindBeforeEnd(x, end, CLS_DIGIT) : nullptr;
    const char* unit = digit ? FindBeforeEnd(digit, end, 'S') : nullptr;
    if (!unit) return false;
    size = static_cast<int32_t>(ReadHex32(digit, end));
    return true;
}

}  // namespace

int32_t csrWrapper::CheckSuccess(const char* text)
{
    if (!text || !*text) return FLASH_FAIL;
    const char* wordEnd = text + std::strlen(text);
    while (wordEnd > text && !IsAsciiLetter(wordEnd[-1])) --wordEnd;
    if (wordEnd == text) return FLASH_FAIL;
    const char* wordStart = wordEnd;
    while (wordStart > text && IsAsciiLetter(wordStart[-1])) --wordStart;
    const size_t length = static_cast<size_t>(wordEnd - wordStart);
    return length == std::strlen(kSuccessWord) && std::memcmp(wordStart, kSuccessWord, length) == 0 ? FLASH_OK
                                                                                                    : FLASH_FAIL;
}

int32_t csrWrapper::ParseFlashInfo(const char* text, int32_t& size)
{
    size = 0;
    if (!text || !*text) return FLASH_FAIL;
    const char* end = text + std::strlen(text);
    const char* s = text;
    // A last line without a line end after it is never examined; the first line with
    // either prefix decides, readable or not.
    for (;;) {
        const char* eol = FindMatching(s, end, CLS_EOL);
        if (!eol || eol == end) return FLASH_FAIL;
        if (StartsWith(s, end, kIdentityPrefix)) return ReadIdentityLine(s, end, size) ? FLASH_OK : FLASH_FAIL;
        if (StartsWith(s, end, kTotalSizePrefix)) return ReadTotalSizeLine(s, end, size) ? FLASH_OK : FLASH_FAIL;
        s = SkipMatching(eol, end, CLS_EOL);
    }
}

}  // namespace flashtool
