// Sizing a firmware image: each of its lines that begins with an at sign carries one
// 16-bit word. The file is read in large blocks rather than line by line, because an
// image can run to hundreds of megabytes.
#include "csr_wrapper.h"

#include "digest.h"
#include "platform.h"
#include "text_scanner.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace flashtool {

namespace {

constexpr size_t kImageBlockBytes = 1 << 20;
constexpr uint16_t kDataLineMark = '@';
// Only the low seven bits of a byte are judged, so 0xC0 starts a data line too.
constexpr unsigned char kLowSevenBits = 0x7F;

bool StartsDataLine(unsigned char c) { return MatchesSpec(c, kDataLineMark); }

// Data lines among the bytes [p, end): each byte that starts a line and is an at sign.
// atLineStart says whether p starts a line and, on return, whether end does.
int64_t CountDataLinesScalar(const unsigned char* p, const unsigned char* end, bool& atLineStart)
{
    int64_t count = 0;
    for (; p < end; ++p) {
        if (atLineStart && StartsDataLine(*p)) ++count;
        atLineStart = *p == '\n';
    }
    return count;
}

#ifdef __SSE2__
// Sixteen bytes at a time: a mask of the line ends shifted by one marks the bytes that
// start a line; and-ed with the mask of at signs it marks the data lines. The image is
// hundreds of megabytes of short lines, so the count runs at the speed of the memory.
int64_t CountDataLines(const unsigned char* p, const unsigned char* end, bool& atLineStart)
{
    const __m128i lineEnd = _mm_set1_epi8('\n');
    const __m128i mark = _mm_set1_epi8(static_cast<char>(kDataLineMark));
    const __m128i lowSeven = _mm_set1_epi8(static_cast<char>(kLowSevenBits));
    int64_t count = 0;
    uint64_t carry = atLineStart ? 1 : 0;
    for (; end - p >= 64; p += 64) {
        uint64_t ends = 0;
        uint64_t marks = 0;
        for (int lane = 0; lane < 4; ++lane) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
            uint64_t laneEnds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineEnd)));
            uint64_t laneMarks =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, lowSeven), mark)));
            ends |= laneEnds << (16 * lane);
            marks |= laneMarks << (16 * lane);
        }
        count += __builtin_popcountll(((ends << 1) | carry) & marks);
        carry = ends >> 63;
    }
    atLineStart = carry != 0;
    return count + CountDataLinesScalar(p, end, atLineStart);
}
#else
int64_t CountDataLines(const unsigned char* p, const unsigned char* end, bool& atLineStart)
{
    return CountDataLinesScalar(p, end, atLineStart);
}
#endif

// Counts the data lines of an open image, and hashes each block while it is still in
// the cache when `hash` is given. A read error ends the count there; `whole` says whether
// the file was read to its end.
int64_t CountDataLines(std::FILE* file, platform::Sha256* hash, uint64_t& bytes, bool& whole)
{
    std::vector<unsigned char> block(kImageBlockBytes);
    int64_t count = 0;
    bool atLineStart = true;
    bytes = 0;
    for (;;) {
        size_t got = std::fread(block.data(), 1, block.size(), file);
        if (got == 0) break;
        count += CountDataLines(block.data(), block.data() + got, atLineStart);
        if (hash) hash->Update(block.data(), got);
        bytes += got;
    }
    whole = std::ferror(file) == 0;
    return count;
}

int32_t CountLines(const char* imagePath, int32_t& count, ImageFacts* facts)
{
    count = 0;
    if (facts) *facts = ImageFacts();
    if (!imagePath || !platform::PathExists(imagePath)) return FLASH_FAIL;
    // A file that exists but cannot be opened has no lines.
    std::FILE* file = std::fopen(imagePath, "rb");
    if (!file) return FLASH_FAIL;
    platform::Sha256 hash;
    uint64_t bytes = 0;
    bool whole = false;
    int64_t lines = CountDataLines(file, facts ? &hash : nullptr, bytes, whole);
    std::fclose(file);
    if (facts && whole) {
        facts->sha256 = hash.FinalHex();
        if (!facts->sha256.empty()) facts->size = bytes;
    }
    if (lines <= 0 || lines > INT32_MAX) return FLASH_FAIL;
    count = static_cast<int32_t>(lines);
    return FLASH_OK;
}

}  // namespace

int32_t csrWrapper::CountImageLines(const char* imagePath, int32_t& count)
{
    return CountLines(imagePath, count, nullptr);
}

int32_t csrWrapper::CountImageLines(const char* imagePath, int32_t& count, ImageFacts& facts)
{
    return CountLines(imagePath, count, &facts);
}

}  // namespace flashtool
