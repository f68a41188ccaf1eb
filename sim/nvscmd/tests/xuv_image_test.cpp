/*
 * Checks that ReadImage accepts images made of "@address word" lines mixed with comments and blank
 * lines, counts their data lines as words, and keeps the file's bytes unchanged in content. It
 * also checks that empty, malformed, foreign, missing and unreadable images are refused with a
 * reason.
 */
#include "xuv_image.h"

#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace simnvscmd {
namespace {

TEST(XuvImage, ImagesAreCheckedLineByLine)
{
    struct Case {
        const char* name;
        std::string content;
        bool valid;
        long words;
        const char* reason;
    };
    // The examples pin down the accepted form: CRLF line ends and a missing final line end are
    // fine, an address may be a single hex digit, and a word has at most four hex digits. "12345"
    // is refused, and so is a line with no word at all.
    const Case cases[] = {
        {"data with comments and blank lines", "// fw 1.2\r\n@000000 1234\r\n\r\n@000001 abcd\r\n", true, 2, ""},
        {"last line without line end", "@0 1\n@1 FFFF", true, 2, ""},
        {"no data", "// empty\n\n", false, 0, "holds no data"},
        {"empty file", "", false, 0, "holds no data"},
        {"word too long", "@000000 12345\n", false, 0, "line 1 is not an address and a word"},
        {"no word", "@000000\n", false, 0, "line 1 is not an address and a word"},
        {"not hex", "@0 1\n@00zz 1\n", false, 0, "line 2 is not an address and a word"},
        {"foreign line", "@0 1\nhello\n", false, 0, "line 2 is not image data"},
    };
    // One scratch file in the current directory is rewritten for every case and removed at the
    // end.
    const std::string path = platform::CurrentDirectory() + "/xuv_image_test.xuv";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileBytes(path, c.content));
        FlashImage image;
        std::string error;
        EXPECT_EQ(c.valid, ReadImage(path, image, error));
        if (c.valid) {
            EXPECT_EQ(c.words, image.words);
            // The content must match the file byte for byte, CRLF and comments included, not just
            // the data lines.
            EXPECT_EQ(c.content, image.content);
        } else {
            EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
        }
    }
    std::remove(path.c_str());
}

TEST(XuvImage, MissingOrUnreadableImageIsRefused)
{
    FlashImage image;
    std::string error;
    EXPECT_FALSE(ReadImage(platform::CurrentDirectory() + "/no_such_image.xuv", image, error));
    EXPECT_NE(std::string::npos, error.find("does not exist"));
    // A directory exists but cannot be read as a file, so it gets the "cannot be read" reason
    // rather than "does not exist".
    EXPECT_FALSE(ReadImage(platform::CurrentDirectory(), image, error));
    EXPECT_NE(std::string::npos, error.find("cannot be read"));
}

}  // namespace
}  // namespace simnvscmd
