/*
 * Tests command-line splitting against a table of lines under the Windows runtime's rules, and
 * checks that every awkward argument QuoteArgument writes splits back unchanged. A lead-byte test
 * for code page 936, passed to both, extends the round trip to double-byte characters whose second
 * byte is the backslash byte; a byte-by-byte reader shows how the split differs without it.
 * QuoteProgramPath must refuse a path it cannot write.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

using Arguments = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Arguments arguments;
};

// Rows are C++ literals. In arguments, 2n backslashes before a quote give n and the quote toggles
// quoting, 2n+1 give n and a literal quote, backslashes elsewhere stay; a doubled quote inside
// quotes gives one quote and stays quoted.
const SplitCase kSplitCases[] = {
    {"", {}},
    {"   \t ", {}},
    {"tool", {"tool"}},
    {"  tool  a   b  ", {"tool", "a", "b"}},
    {"tool\ta\tb", {"tool", "a", "b"}},
    // The program name: quotes switch quoting, backslashes are plain.
    {"\"C:\\Program Files\\x\\nvscmd.exe\"  burn", {"C:\\Program Files\\x\\nvscmd.exe", "burn"}},
    {"C:\\dir\\tool.exe a", {"C:\\dir\\tool.exe", "a"}},
    {"\"/a b/tool\"x y", {"/a b/toolx", "y"}},
    {"/a\" b\"/tool y", {"/a b/tool", "y"}},
    // Arguments.
    {"t \"a b\" c", {"t", "a b", "c"}},
    {"t a\"b c\"d", {"t", "ab cd"}},
    {"t \"\"", {"t", ""}},
    {"t \\\"a", {"t", "\"a"}},
    {"t \\\\\"a b\"", {"t", "\\a b"}},
    {"t \\\\\\\"a", {"t", "\\\"a"}},
    {"t a\\\\b", {"t", "a\\\\b"}},
    {"t \"a\\\\\"", {"t", "a\\"}},
    {"t a\"b\"\" c d", {"t", "ab\" c d"}},
    {"t \"unterminated arg", {"t", "unterminated arg"}},
    {"t ;|&$(x)`y`", {"t", ";|&$(x)`y`"}},
};

TEST(SplitCommandLine, FollowsTheWindowsRuntimeRules)
{
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.line);
        // The trace names the row whose split differs.
        EXPECT_EQ(c.arguments, SplitCommandLine(c.line));
    }
}

const char* const kAwkwardArguments[] = {
    "",
    "plain",
    "with space",
    "C:\\images\\fw.xuv",
    "C:\\dir with space\\",
    "ends in two \\\\",
    "a b;$(touch x)&|\"q\".xuv",
    "\"",
    "\\\"",
    "tab\there",
    "'single' `back` *?[]~#",
};

TEST(QuoteArgument, EveryArgumentReadsBackUnchanged)
{
    for (const char* argument : kAwkwardArguments) {
        SCOPED_TRACE(argument);
        // Each argument sits between two others, so a quote that swallowed or leaked into a
        // neighbour shows as a changed first or last argument.
        std::string line = "tool " + QuoteArgument(argument) + " next";
        EXPECT_EQ((Arguments{"tool", argument, "next"}), SplitCommandLine(line));
    }
}

TEST(QuoteArgument, OrdinaryPathIsOnlyEnclosedInQuotes)
{
    // The backslashes are not before a quote, so they stay single inside the quotes.
    EXPECT_EQ("\"C:\\images\\fw 1.xuv\"", QuoteArgument("C:\\images\\fw 1.xuv"));
}

// Code page 936 texts whose double-byte characters end in 0x5C, the backslash byte:
// "\x81\x5C" and "\xD5\x5C" are each one character.
bool CodePage936(unsigned char c) { return platform::IsLeadByteInCodePage(platform::kChineseCodePage, c); }

struct DoubleByteCase {
    const char* name;
    const char* argument;
    const char* quoted;
};

// Each quoted form doubles only real backslashes that end up before the closing or an escaped
// quote; the 0x5C inside a double-byte character is never doubled.
const DoubleByteCase kDoubleByteCases[] = {
    {"path ending in the character", "D:\\fw\\\x81\x5C", "\"D:\\fw\\\x81\x5C\""},
    {"the character, then a real backslash", "D:\\\xD5\x5C\\", "\"D:\\\xD5\x5C\\\\\""},
    {"the character before a quote", "\x81\x5C\"x", "\"\x81\x5C\\\"x\""},
    {"two characters in a row", "\xD5\x5C\x81\x5C", "\"\xD5\x5C\x81\x5C\""},
    {"the character between real backslashes", "\\\x81\x5C\\", "\"\\\x81\x5C\\\\\""},
};

TEST(QuoteArgument, DoubleByteCharacterEndingInTheBackslashByteIsOneCharacter)
{
    for (const DoubleByteCase& c : kDoubleByteCases) {
        SCOPED_TRACE(c.name);
        // The same lead-byte test goes to quoting and to splitting; they must agree for the round
        // trip to hold.
        EXPECT_EQ(c.quoted, QuoteArgument(c.argument, CodePage936));
        const std::string line = std::string("tool ") + c.quoted + " next";
        EXPECT_EQ((Arguments{"tool", c.argument, "next"}), SplitCommandLine(line, CodePage936));
    }
}

TEST(SplitCommandLine, DoubleByteCharacterBeforeAQuoteDoesNotEscapeIt)
{
    const std::string line = "tool \"a\x81\x5C\" b";
    EXPECT_EQ((Arguments{"tool", "a\x81\x5C", "b"}), SplitCommandLine(line, CodePage936));
    // Read byte by byte the 0x5C escapes the quote, and the rest runs into one argument.
    EXPECT_EQ((Arguments{"tool", "a\x81\" b"}), SplitCommandLine(line, [](unsigned char) { return false; }));
}

TEST(QuoteProgramPath, PathWithSpacesReadsBackAsOneProgramName)
{
    std::string quoted;
    ASSERT_TRUE(QuoteProgramPath("/opt/flash tools/nvscmd.exe", quoted));
    EXPECT_EQ((Arguments{"/opt/flash tools/nvscmd.exe", "burn"}), SplitCommandLine(quoted + "  burn"));
}

TEST(QuoteProgramPath, PathWithAQuoteCannotBeWritten)
{
    std::string quoted = "untouched";
    // A quote in the program name only switches quoting and has no escape, so such a path has no
    // written form.
    EXPECT_FALSE(QuoteProgramPath("/opt/a\"b/nvscmd.exe", quoted));
    EXPECT_EQ("untouched", quoted);
}

}  // namespace
}  // namespace runner
