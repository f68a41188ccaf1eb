// Sizing a firmware image: each of its lines that begins with an at sign carries one
// 16-bit word. The file is read in large blocks rather than line by line, because an
// image can run to hundreds of megabytes.
#include "csr_wrapper.h"

#include "platform.h"
#include "text_scanner.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kImageBlockBytes = 1 << 20;
constexpr uint16_t kDataLineMark = '@';

bool StartsDataLine(char c) { return MatchesSpec(static_cast<unsigned char>(c), kDataLineMark); }

// Counts the data lines of an open image. A read error ends the count there.
int64_t CountDataLines(std::FILE* file)
{
    std::vector<char> block(kImageBlockBytes);
    int64_t count = 0;
    bool atLineStart = true;
    for (;;) {
        size_t got = std::fread(block.data(), 1, block.size(), file);
        if (got == 0) break;
        const char* p = block.data();
        const char* end = p + got;
        while (p < end) {
            if (atLineStart && StartsDataLine(*p)) ++count;
            const void* lineEnd = std::memchr(p, '\n', static_cast<size_t>(end - p));
            if (!lineEnd) {
                atLineStart = false;
                break;
            }
            p = static_cast<const char*>(lineEnd) + 1;
            atLineStart = true;
        }
    }
    return count;
}

}  // namespace

int32_t csrWrapper::CountImageLines(const char* imagePath, int32_t& count)
{
    count = 0;
    if (!imagePath || !platform::PathExists(imagePath)) return FLASH_FAIL;
    // A file that exists but cannot be opened has no lines.
    std::FILE* file = std::fopen(imagePath, "rb");
    if (!file) return FLASH_FAIL;
    int64_t lines = CountDataLines(file);
    std::fclose(file);
    if (lines <= 0 || lines > INT32_MAX) return FLASH_FAIL;
    count = static_cast<int32_t>(lines);
    return FLASH_OK;
}
