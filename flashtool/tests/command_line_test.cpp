/*
 * Table tests for SplitCommandLine, QuoteArgument and QuoteProgramPath. The split cases pin the
 * argument vector for each line, and quoting is checked by splitting the quoted text back.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Arguments arguments;
};

// In arguments, backslashes are plain unless they precede a quote. An even run before a quote
// halves and the quote toggles quoting, so \\"a b" gives \a b. An odd run halves and leaves a
// literal quote. Inside quotes, "" gives one literal quote and quoting goes on. Shell characters
// stay plain text.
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

TEST(SplitCommandLineTest, FollowsTheWindowsRuntimeRules)
{
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.arguments, SplitCommandLine(c.line));
    }
}

// Each entry is an edge case: the empty argument, a trailing backslash that a closing quote would
// otherwise escape, lone quotes, a tab, and shell metacharacters.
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

TEST(QuoteArgumentTest, EveryArgumentReadsBackUnchanged)
{
    for (const char* argument : kAwkwardArguments) {
        SCOPED_TRACE(argument);
        // Plain neighbours on both sides show that the quoted form neither swallows nor leaks into
        // the next argument.
        std::string line = "tool " + QuoteArgument(argument) + " next";
        EXPECT_EQ((Arguments{"tool", argument, "next"}), SplitCommandLine(line));
    }
}

TEST(QuoteArgumentTest, OrdinaryPathIsOnlyEnclosedInQuotes)
{
    // A path with no quote and no trailing backslash only gains enclosing quotes.
    EXPECT_EQ("\"C:\\images\\fw 1.xuv\"", QuoteArgument("C:\\images\\fw 1.xuv"));
}

TEST(QuoteProgramPathTest, PathWithSpacesReadsBackAsOneProgramName)
{
    std::string quoted;
    ASSERT_TRUE(QuoteProgramPath("/opt/flash tools/nvscmd.exe", quoted));
    EXPECT_EQ((Arguments{"/opt/flash tools/nvscmd.exe", "burn"}), SplitCommandLine(quoted + "  burn"));
}

TEST(QuoteProgramPathTest, PathWithAQuoteCannotBeWritten)
{
    std::string quoted = "untouched";
    // In the program name backslashes are plain and quotes only toggle, so a quote cannot be
    // written. The path is refused and the output is left unchanged.
    EXPECT_FALSE(QuoteProgramPath("/opt/a\"b/nvscmd.exe", quoted));
    EXPECT_EQ("untouched", quoted);
}

}  // namespace
