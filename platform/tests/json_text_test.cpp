#include <gtest/gtest.h>

#include <string>

#include "json_text.h"

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsTheRest)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", R"("")"},
        {"plain text 123", R"("plain text 123")"},
        {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
        {"slash / stays", R"("slash / stays")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        // Control characters without a short escape, DEL, and a NUL inside the text.
        {"\x01\x1f\x7f"s, R"("\u0001\u001f\u007f")"},
        {"a\0b"s, R"("a\u0000b")"},
        // UTF-8 is passed through byte for byte.
        {"\xE8\xAE\xBE\xE5\xA4\x87 \xE2\x82\xAC", "\"\xE8\xAE\xBE\xE5\xA4\x87 \xE2\x82\xAC\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(platform::JsonString(c.text), c.quoted);
    }
}
