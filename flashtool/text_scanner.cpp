/*
 * Implements the byte classes declared in text_scanner.h. A 128-entry table built at compile time
 * holds each 7-bit character's class bits. CharClass, MatchesSpec and the two scanners all look
 * bytes up through their low seven bits.
 */
#include "text_scanner.h"

namespace flashtool {

namespace {

struct ClassTable {
    uint16_t entry[128];
};

constexpr ClassTable BuildClassTable()
{
    ClassTable table{};
    for (int c = 0; c < 128; ++c) {
        uint16_t bits = 0;
        // The else keeps NUL, LF and CR as line ends only; the other controls below 0x20, and
        // space, are blanks.
        if (c == 0 || c == '\n' || c == '\r') bits |= CLS_EOL;
        else if (c < 0x20 || c == ' ') bits |= CLS_BLANK;
        if (c == '#' || c == '*' || c == '+' || c == '-' || c == '=') bits |= CLS_MARK;
        if (c == '/') bits |= CLS_SLASH;
        if (c == '&') bits |= CLS_AMP;
        if (c >= '0' && c <= '9') bits |= CLS_DIGIT | CLS_XDIGIT;
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= CLS_XDIGIT;
        // Space is both blank and printable, and 0x7F is printable.
        if (c >= 0x20) bits |= CLS_PRINT;
        table.entry[c] = bits;
    }
    return table;
}

constexpr ClassTable kClassTable = BuildClassTable();

}  // namespace

// The mask keeps the index within 0 to 127 for any byte.
uint16_t CharClass(unsigned char byte) { return kClassTable.entry[byte & 0x7F]; }

bool MatchesSpec(unsigned char byte, uint16_t spec)
{
    // A class spec drops its low byte: CLS_DIGIT | 0x41 matches '5' but not 'A'.
    if (spec >= 0x0100) return (CharClass(byte) & (spec & 0xFF00)) != 0;
    // A character spec from 0x80 to 0xFF never matches, because the masked byte is at most 0x7F.
    return (byte & 0x7F) == spec;
}

const char* SkipMatching(const char* p, const char* end, uint16_t spec)
{
    // An empty or null range gives null rather than end, so callers can tell "nothing to scan"
    // from "scanned to the end".
    if (!p || !end || p >= end) return nullptr;
    while (p < end && MatchesSpec(static_cast<unsigned char>(*p), spec)) ++p;
    return p;
}

const char* FindMatching(const char* p, const char* end, uint16_t spec)
{
    if (!p || !end || p >= end) return nullptr;
    while (p < end && !MatchesSpec(static_cast<unsigned char>(*p), spec)) ++p;
    return p;
}

}  // namespace flashtool
