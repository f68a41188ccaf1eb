/*
 * Checks the classes and scanners of text_scanner against tables of bytes. CharClass gives each
 * byte the union of its class bits, judged by the low seven bits. MatchesSpec treats specs below
 * 0x0100 as characters and the rest as class masks. SkipMatching and FindMatching stop at the
 * first byte that does not match, or that does.
 */
#include "text_scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace flashtool {
namespace {

struct ClassCase {
    unsigned char byte;
    uint16_t classes;
};

// High bytes are masked to their low seven bits: 0x80 becomes NUL, 0x8A a line feed, 0xB5 the
// digit '5', and 0xC0 an at sign.
const ClassCase kClassCases[] = {
    {0x00, CLS_EOL},
    {'\n', CLS_EOL},
    {'\r', CLS_EOL},
    {0x01, CLS_BLANK},
    {'\t', CLS_BLANK},
    {0x0B, CLS_BLANK},
    {0x0C, CLS_BLANK},
    {0x0E, CLS_BLANK},
    {0x1F, CLS_BLANK},
    {' ', CLS_BLANK | CLS_PRINT},
    {'#', CLS_MARK | CLS_PRINT},
    {'*', CLS_MARK | CLS_PRINT},
    {'+', CLS_MARK | CLS_PRINT},
    {'-', CLS_MARK | CLS_PRINT},
    {'=', CLS_MARK | CLS_PRINT},
    {'/', CLS_SLASH | CLS_PRINT},
    {'&', CLS_AMP | CLS_PRINT},
    {'0', CLS_DIGIT | CLS_XDIGIT | CLS_PRINT},
    {'9', CLS_DIGIT | CLS_XDIGIT | CLS_PRINT},
    {'A', CLS_XDIGIT | CLS_PRINT},
    {'f', CLS_XDIGIT | CLS_PRINT},
    {'G', CLS_PRINT},
    {'@', CLS_PRINT},
    {0x7F, CLS_PRINT},
    // Judged by the low seven bits.
    {0x80, CLS_EOL},
    {0x8A, CLS_EOL},
    {0xB5, CLS_DIGIT | CLS_XDIGIT | CLS_PRINT},
    {0xC0, CLS_PRINT},
};

TEST(CharClass, EachCharacterHasTheUnionOfItsClassesAndAZeroLowByte)
{
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
        EXPECT_EQ(c.classes, CharClass(c.byte));
    }
    // All 256 bytes have a zero low byte, so a class entry used as a spec is never read as a
    // character.
    for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(0, CharClass(static_cast<unsigned char>(byte)) & 0xFF);
}

struct MatchCase {
    unsigned char byte;
    uint16_t spec;
    bool matches;
};

// Spec 0 matches any byte whose low seven bits are 0, 0x80 included. Spec 0xC0 can never match,
// because a masked byte is at most 0x7F.
const MatchCase kMatchCases[] = {
    {0x00, 0, true},
    {0x80, 0, true},
    {'a', 0, false},
    {'@', '@', true},
    {0xC0, '@', true},
    {'A', '@', false},
    {'5', CLS_DIGIT, true},
    {'x', CLS_DIGIT, false},
    {'5', CLS_DIGIT | 0x41, true},  // the low byte of a class spec is ignored
    {'A', CLS_DIGIT | 0x41, false},
    {'\n', CLS_EOL | CLS_BLANK, true},
    {' ', CLS_EOL | CLS_BLANK, true},
    {'x', CLS_EOL | CLS_BLANK, false},
    {'@', 0xC0, false},  // 0x80 to 0xFF names no character and no class
};

TEST(MatchesSpec, CharacterAndClassSpecsJudgeLowSevenBits)
{
    for (const MatchCase& c : kMatchCases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte) << " spec 0x" << c.spec);
        EXPECT_EQ(c.matches, MatchesSpec(c.byte, c.spec));
    }
}

struct ScanCase {
    std::string text;
    uint16_t spec;
    size_t skipTo;
    size_t findAt;
};

// skipTo and findAt are offsets into text; an offset equal to the text's length means the scan
// reached end.
const ScanCase kScanCases[] = {
    {"@@@x", '@', 3, 0},
    {"abc@", '@', 0, 3},
    {"\r\n\r\nline", CLS_EOL, 4, 0},
    {"line", CLS_EOL, 0, 4},  // nothing matches: FindMatching gives end
    {"\n\n", CLS_EOL, 2, 0},  // everything matches: SkipMatching gives end
    {"ab 12", CLS_DIGIT, 0, 3},
    {std::string("\xC0\xC0z"), '@', 2, 0},
};

TEST(Scanner, SkipAndFindStopAtTheFirstDifferentByteOrAtEnd)
{
    for (const ScanCase& c : kScanCases) {
        SCOPED_TRACE("text '" + c.text + "'");
        const char* p = c.text.data();
        const char* end = p + c.text.size();
        EXPECT_EQ(p + c.skipTo, SkipMatching(p, end, c.spec));
        EXPECT_EQ(p + c.findAt, FindMatching(p, end, c.spec));
    }
}

TEST(Scanner, NullOrEmptyRangeGivesNull)
{
    const char text[] = "abc";
    EXPECT_EQ(nullptr, SkipMatching(nullptr, text + 3, 'a'));
    EXPECT_EQ(nullptr, FindMatching(text, nullptr, 'a'));
    EXPECT_EQ(nullptr, SkipMatching(text + 3, text + 3, 'a'));
    // A start after end also counts as an empty range and gives null.
    EXPECT_EQ(nullptr, FindMatching(text + 2, text + 1, 'c'));
}

}  // namespace
}  // namespace flashtool
