/*
 * Turns a transport string such as "SPITRANS=U 3" into the tool's option text: the vocabulary text
 * for the first kind letter after the "=", a space, then the first run of decimal digits after
 * that letter. Every failure returns FLASH_FAIL before optionText is assigned, so the caller's
 * string keeps its value.
 */
#include "csr_wrapper.h"

#include <cstdio>
#include <cstring>

namespace flashtool {

namespace {

constexpr char kTransportPrefix[] = "SPITRANS";
constexpr size_t kTransportPrefixLength = sizeof kTransportPrefix - 1;
// The tool's option text is composed in a buffer of this size, terminating NUL included.
constexpr size_t kOptionTextBuffer = 32;
// The largest int, so the cast in the option text never changes the port.
constexpr long long kLargestPort = 0x7FFFFFFF;

struct TransportKind {
    char letter;
    VocabularyKey key;
};

const TransportKind kTransportKinds[] = {
    {'L', kTransportLpt},
    {'U', kTransportUsb},
    {'D', kTransportUsbDebug},
    {'T', kTransportTrbDebug},
};

const TransportKind* FindKind(char c)
{
    for (const TransportKind& kind : kTransportKinds) {
        if (kind.letter == c) return &kind;
    }
    return nullptr;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t csrWrapper::ParseTransport(const char* transport, std::string& optionText)
{
    if (!transport) return FLASH_FAIL;
    const size_t length = std::strlen(transport);
    // A string that is only the prefix is refused here, before any "=" is looked for.
    if (length <= kTransportPrefixLength || std::strncmp(transport, kTransportPrefix, kTransportPrefixLength) != 0)
        return FLASH_FAIL;

    const char* p = std::strchr(transport + kTransportPrefixLength, '=');
    if (!p) return FLASH_FAIL;

    // Every character after the "=" other than a kind letter is passed over.
    const TransportKind* kind = nullptr;
    for (++p; *p; ++p) {
        kind = FindKind(*p);
        if (kind) break;
    }
    if (!kind) return FLASH_FAIL;

    while (*p && !IsDecimalDigit(*p)) ++p;
    // Characters between the letter and the digits are passed over; with no digit anywhere after
    // the letter, the string fails.
    if (!*p) return FLASH_FAIL;
    long long port = 0;
    for (; IsDecimalDigit(*p); ++p) {
        port = port * 10 + (*p - '0');
        // Checked after every digit, so the sum never overflows: "SPITRANS=U2147483648" fails on
        // its last digit.
        if (port > kLargestPort) return FLASH_FAIL;
    }

    char text[kOptionTextBuffer];
    int written = std::snprintf(text, sizeof text, "%s %d", CommandText(kind->key), static_cast<int>(port));
    // A text cut short at 31 characters is refused rather than passed to the tool.
    if (written < 0 || static_cast<size_t>(written) >= sizeof text) return FLASH_FAIL;
    optionText = text;
    return FLASH_OK;
}

}  // namespace flashtool
