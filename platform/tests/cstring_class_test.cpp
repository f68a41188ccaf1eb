/*
 * Tests the CString class: copies that do not share storage, moves that empty their source,
 * appending a string to itself, Format, Find and slicing.
 */
#include <gtest/gtest.h>

#include "cstring_class.h"

TEST(CStringClass, GrowsCopiesAndMovesWithoutSharingStorage)
{
    CString a("abc");
    CString b = a;
    b += "def";
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "abcdef");
    CString c(static_cast<CString&&>(b));
    EXPECT_STREQ(c, "abcdef");
    EXPECT_TRUE(b.IsEmpty());
    std::string longText(1000, 'x');
    c = longText.c_str();
    EXPECT_EQ(c.GetLength(), 1000);
    c += c;  // appending its own storage
    EXPECT_EQ(c.GetLength(), 2000);
    EXPECT_EQ(c.GetAt(1999), 'x');
}

TEST(CStringClass, FormatFindAndSlices)
{
    CString s;
    s.Format("%s-%d-%05.1f", "x", 42, 3.14159);
    // "%05.1f" rounds 3.14159 to one decimal and zero-pads it to width 5, which gives "003.1".
    EXPECT_STREQ(s, "x-42-003.1");
    EXPECT_EQ(s.Find('-'), 1);
    EXPECT_EQ(s.Find('-', 2), 4);
    EXPECT_EQ(s.Find("42"), 2);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_STREQ(s.Mid(2, 2), "42");
    // A start past the end gives an empty string rather than failing.
    EXPECT_STREQ(s.Mid(50), "");
    EXPECT_STREQ(s.Left(1), "x");
    EXPECT_STREQ(s.Right(3), "3.1");
    EXPECT_TRUE(CString("a") + "b" == "ab");
    // On an empty string, index 0 reads the terminator.
    EXPECT_EQ(CString().GetAt(0), '\0');
}
