/*
 * Tests csrWrapper::CountImageLines against image files written into the current directory. The
 * count covers lines whose first byte has an at sign as its low seven bits. The call fails with a
 * count of 0 when the file has no such line or cannot be read. The three-argument form also fills
 * ImageFacts with the file's size and SHA-256 hex digest, taken in the same pass. The ImageLines
 * fixture names each test's file after the test and removes it afterwards, while WriteImage
 * replaces the content, so table-driven cases reuse one path.
 */
#include "csr_wrapper.h"

#include "digest.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace flashtool {
namespace {

class ImageLines : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // The name comes from the test's name, so each test writes its own image file.
        m_path = platform::CurrentDirectory() + platform::kPathSeparator + "image_" + info->name() + ".xuv";
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    void WriteImage(const std::string& content)
    {
        // Binary mode keeps CR LF and high bytes exactly as given on every platform.
        std::FILE* file = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }

    std::string m_path;
};

struct ImageCase {
    const char* name;
    std::string content;
    int32_t result;
    int32_t count;
};

// Only a line's first byte decides: "@@@@" is one line, and "x@" and a line led by a blank count
// nothing.
const ImageCase kImageCases[] = {
    {"two data lines, an empty line and a comment", "@000000 1234\n@000001 5678\n\n// comment\n", FLASH_OK, 2},
    {"several at signs count once", "@@@@\n", FLASH_OK, 1},
    {"at sign not first", " @000000 1\nx@\n", FLASH_FAIL, 0},
    {"no data lines", "// image\n\n", FLASH_FAIL, 0},
    {"empty file", "", FLASH_FAIL, 0},
    {"CR LF line ends", "@0 1\r\n@1 2\r\n", FLASH_OK, 2},
    {"last line without line end", "@0 1\n@1 2", FLASH_OK, 2},
    {"byte 0xC0 reads as an at sign",
     "\xC0"
     "0 1\n",
     FLASH_OK, 1},
};

TEST_F(ImageLines, CountsLinesThatBeginWithAnAtSign)
{
    csrWrapper wrapper;
    for (const ImageCase& c : kImageCases) {
        SCOPED_TRACE(c.name);
        WriteImage(c.content);
        int32_t count = -1;
        EXPECT_EQ(c.result, wrapper.CountImageLines(m_path.c_str(), count));
        EXPECT_EQ(c.count, count);
    }
}

TEST_F(ImageLines, LinesAcrossReadBlocksCountOnce)
{
    // Lines of 7 bytes never align with the reader's blocks, so some begin in one block
    // and end in the next.
    std::string content;
    const int lines = 400000;
    // 400000 lines of 7 bytes, where odd i starts with '@', so 200000 should count.
    for (int i = 0; i < lines; ++i) content += i % 2 ? "@12345\n" : "#12345\n";
    WriteImage(content);
    csrWrapper wrapper;
    int32_t count = 0;
    EXPECT_EQ(FLASH_OK, wrapper.CountImageLines(m_path.c_str(), count));
    EXPECT_EQ(lines / 2, count);
}

// Line ends at every offset inside the 16- and 64-byte steps of the count, empty lines
// among them, against a count made line by line.
TEST_F(ImageLines, CountMatchesALineByLineCountAtEveryAlignment)
{
    // Picking '\n' makes an empty line. '\x40' is another at sign, so at signs are drawn more
    // often than the other bytes.
    const char firsts[] = {'@', '#', '\xC0', '\n', '@', 'x', '\x40', ' '};
    std::string content;
    int32_t expected = 0;
    unsigned seed = 1;
    for (int line = 0; line < 20000; ++line) {
        // A fixed linear congruential sequence from seed 1 makes the file the same on every run.
        // Different bits of each value choose the first byte, a length of 0 to 69, and a filler of
        // '@' or '5'.
        seed = seed * 1103515245u + 12345u;
        const char first = firsts[(seed >> 8) % sizeof firsts];
        const size_t length = (seed >> 16) % 70;
        if (first == '\n') {
            content += '\n';
            continue;
        }
        if (first == '@' || first == '\xC0') ++expected;
        content += first;
        // Filler at signs lie after the first byte, so they must not count.
        content.append(length, (seed >> 4) % 2 ? '@' : '5');
        content += '\n';
    }
    WriteImage(content);
    csrWrapper wrapper;
    int32_t count = 0;
    EXPECT_EQ(FLASH_OK, wrapper.CountImageLines(m_path.c_str(), count));
    EXPECT_EQ(expected, count);
}

TEST_F(ImageLines, MissingOrUnreadableImageFails)
{
    csrWrapper wrapper;
    int32_t count = -1;
    // Nothing has been written in this test yet, so the file is missing. A directory and a null
    // path follow, and each failure sets the count to 0.
    EXPECT_EQ(FLASH_FAIL, wrapper.CountImageLines(m_path.c_str(), count));
    EXPECT_EQ(0, count);
    count = -1;
    EXPECT_EQ(FLASH_FAIL, wrapper.CountImageLines(platform::CurrentDirectory().c_str(), count));
    EXPECT_EQ(0, count);
    count = -1;
    EXPECT_EQ(FLASH_FAIL, wrapper.CountImageLines(nullptr, count));
    EXPECT_EQ(0, count);
}

// The digest of the image, taken in the counting pass, against one computed apart: by
// sha256sum on Linux, by the platform's hash over the whole file in one piece on Windows.
std::string DigestComputedApart(const std::string& path, const std::string& content)
{
#ifdef _WIN32
    (void)path;
    platform::Sha256 hash;
    hash.Update(content.data(), content.size());
    return hash.FinalHex();
#else
    (void)content;
    // The path is wrapped in single quotes for the shell. sha256sum prints the 64 hex digits
    // before the file name, and only those are read.
    std::string command = "sha256sum '" + path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    // The buffer is zeroed and one byte longer than the largest read.
    char digest[65] = {};
    size_t got = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    return std::string(digest, got);
#endif
}

TEST_F(ImageLines, CountingPassTakesTheImagesSizeAndDigest)
{
    struct Case {
        const char* name;
        std::string content;
        int32_t result;
        int32_t count;
    } cases[] = {
        // Over two read blocks, with a data line across their border.
        {"three blocks", std::string((1 << 20) - 3, 'x') + "\n@0 1\n" + std::string(1 << 21, '@'), FLASH_OK, 2},
        {"no data lines", "// image\n", FLASH_FAIL, 0},
        {"empty", "", FLASH_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteImage(c.content);
        csrWrapper wrapper;
        int32_t count = -1;
        // The facts start at 7 and "stale", so each check shows a value written by the call, even
        // when the count fails.
        ImageFacts facts{7, "stale"};
        EXPECT_EQ(c.result, wrapper.CountImageLines(m_path.c_str(), count, facts));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(facts.size, c.content.size());
        const std::string apart = DigestComputedApart(m_path, c.content);
        ASSERT_EQ(apart.size(), 64u);
        EXPECT_EQ(facts.sha256, apart);
    }
    ImageFacts facts{7, "stale"};
    int32_t count = -1;
    csrWrapper wrapper;
    EXPECT_EQ(FLASH_FAIL, wrapper.CountImageLines(platform::CurrentDirectory().c_str(), count, facts));
    // A directory fails without producing a digest, so the digest is cleared.
    EXPECT_EQ(facts.sha256, "") << "a folder is not read to its end";
    std::remove(m_path.c_str());
    // The file was just removed, so the call fails and the size is reset to 0.
    EXPECT_EQ(FLASH_FAIL, wrapper.CountImageLines(m_path.c_str(), count, facts));
    EXPECT_EQ(facts.size, 0u);
}

}  // namespace
}  // namespace flashtool
