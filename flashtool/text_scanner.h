// Byte scanners of the flash tool driver. The tool's output and the firmware images are
// judged by the low seven bits of each byte through one table of character classes, so
// a byte with the top bit set counts as its 7-bit character (0xC0 is an at sign, 0x8A a
// line end).
#pragma once

#include <cstdint>

namespace flashtool {

// Class bits live in the high byte of a table entry; the low byte is always 0.
constexpr uint16_t CLS_EOL = 0x0100;     // NUL, LF, CR
constexpr uint16_t CLS_BLANK = 0x0200;   // other control characters and space
constexpr uint16_t CLS_MARK = 0x0400;    // # * + - =
constexpr uint16_t CLS_SLASH = 0x0800;   // /
constexpr uint16_t CLS_AMP = 0x1000;     // &
constexpr uint16_t CLS_DIGIT = 0x2000;   // 0 to 9
constexpr uint16_t CLS_XDIGIT = 0x4000;  // 0 to 9, A to F, a to f
constexpr uint16_t CLS_PRINT = 0x8000;   // 0x20 to 0x7F

// Class entry of a byte, judged by its low seven bits.
uint16_t CharClass(unsigned char byte);

// A match spec of 0 matches a byte whose low seven bits are 0; 0x01 to 0x7F matches that
// 7-bit character; 0x0100 and above matches a byte sharing a class bit with the match spec's
// high byte (its low byte is then ignored).
bool MatchesSpec(unsigned char byte, uint16_t spec);

// Both scan [p, end). They return null when p or end is null or p is not before end.
// SkipMatching gives the first byte that does not match spec (or end); FindMatching the
// first byte that does (or end).
const char* SkipMatching(const char* p, const char* end, uint16_t spec);
const char* FindMatching(const char* p, const char* end, uint16_t spec);

}  // namespace flashtool
