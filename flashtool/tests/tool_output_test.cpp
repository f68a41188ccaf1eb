/*
 * Table tests of csrWrapper::CheckSuccess and ParseFlashInfo on tool output. CheckSuccess gives
 * FLASH_OK only when the last run of letters in the text is exactly Success, and bytes above 0x7F
 * do not count as letters. ParseFlashInfo takes the size from the first line that begins with
 * Flash identity: or Total Size:, and sets it to 0 when parsing fails.
 */
#include "csr_wrapper.h"

#include <gtest/gtest.h>

#include <string>

namespace flashtool {
namespace {

struct SuccessCase {
    const char* name;
    std::string text;
    int32_t result;
};

// Digits, percent signs, punctuation and blanks are not letters, so they may follow or precede
// Success without changing the last word.
const SuccessCase kSuccessCases[] = {
    {"plain", "Success", FLASH_OK},
    {"after progress lines, CR LF", "Erasing\r\nWriting 100%\r\nSuccess\r\n", FLASH_OK},
    {"full stop", "Burn Success.", FLASH_OK},
    {"percentage after it", "Success 100%", FLASH_OK},
    {"digits and blanks after it", "Success\t42 \n\n", FLASH_OK},
    {"glued to punctuation before it", "done:Success", FLASH_OK},
    {"longer word", "Successful", FLASH_FAIL},
    {"lower case", "success", FLASH_FAIL},
    {"word ending in it", "NotSuccess", FLASH_FAIL},
    {"success is not the last word", "Success\r\nVerify Failed\r\n", FLASH_FAIL},
    {"no letter", "100% 42\r\n", FLASH_FAIL},
    {"empty", "", FLASH_FAIL},
    // Bytes above 0x7F are not letters.
    {"high byte glued on", "\xC3Success", FLASH_OK},
    {"high byte inside", "Succ\xE9ss", FLASH_FAIL},
};

TEST(CheckSuccess, OnlyTheLastWordOfTheOutputCounts)
{
    csrWrapper wrapper;
    for (const SuccessCase& c : kSuccessCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, wrapper.CheckSuccess(c.text.c_str()));
    }
    EXPECT_EQ(FLASH_FAIL, wrapper.CheckSuccess(nullptr));
}

struct FlashInfoCase {
    const char* name;
    std::string text;
    int32_t result;
    int32_t size;
};

// Kilobytes keep only their low 16 bits: 65537 and 2^32 + 1 both become 1, or 1024 bytes. Total
// Size reads hex from the first decimal digit, so xF8000 gives 0x8000, and x123456789 keeps its
// low 32 bits, 0x23456789.
const FlashInfoCase kFlashInfoCases[] = {
    {"identity line", "Flash identity: part (2048 KB)\r\nSuccess\r\n", FLASH_OK, 2048 * 1024},
    {"identity after other lines", "Connecting\n\n\nFlash identity: x (16)\nSuccess\n", FLASH_OK, 16 * 1024},
    {"kilobytes reduced to 16 bits", "Flash identity: (65537)\n", FLASH_OK, 1024},
    {"huge kilobyte count", "Flash identity: (4294967297)\n", FLASH_OK, 1024},
    {"first digit after the parenthesis", "Flash identity: (size 64)\n", FLASH_OK, 64 * 1024},
    {"no parenthesis: the search runs on", "Flash identity: none\nNext (8)\n", FLASH_OK, 8 * 1024},
    {"no closing parenthesis", "Flash identity: (8\nSuccess\n", FLASH_FAIL, 0},
    {"no digit", "Flash identity: (x)\n", FLASH_FAIL, 0},
    {"total size", "Total Size: 0x00100000 Shorts\n", FLASH_OK, 0x00100000},
    {"total size from first decimal digit", "Total Size: xF8000 S\n", FLASH_OK, 0x8000},
    {"total size with letter digits", "Total Size: x1A2B S\n", FLASH_OK, 0x1A2B},
    {"total size without S", "Total Size: x10\n", FLASH_FAIL, 0},
    {"total size wraps at 32 bits", "Total Size: x123456789 S\n", FLASH_OK, 0x23456789},
    {"first prefixed line decides", "Flash identity: ?\nTotal Size: x10 S\n", FLASH_FAIL, 0},
    {"prefix must start the line", " Flash identity: (8)\nSuccess\n", FLASH_FAIL, 0},
    {"last line without line end is never read", "Success\nFlash identity: (8)", FLASH_FAIL, 0},
    {"no size line", "Success\r\n", FLASH_FAIL, 0},
    {"empty", "", FLASH_FAIL, 0},
};

TEST(ParseFlashInfo, SizeComesFromTheFirstIdentityOrTotalSizeLine)
{
    csrWrapper wrapper;
    for (const FlashInfoCase& c : kFlashInfoCases) {
        SCOPED_TRACE(c.name);
        int32_t size = -1;
        EXPECT_EQ(c.result, wrapper.ParseFlashInfo(c.text.c_str(), size));
        // Every failing row expects 0, not the starting -1.
        EXPECT_EQ(c.size, size);
    }
}

}  // namespace
}  // namespace flashtool
