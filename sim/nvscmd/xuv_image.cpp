/*
 * Reads, checks and writes the text firmware images the tool flashes. ReadImage loads the whole
 * file through ReadFileBytes and keeps its bytes unchanged in FlashImage::content. It then walks
 * the bytes line by line: a line starting with '@' must pass IsDataLine and counts as one word,
 * and any other line must be blank or a "//" comment. An image with no words fails.
 * WriteFirmwareImage builds a heading comment and its data lines in memory and hands them to
 * WriteFileBytes.
 */
#include "xuv_image.h"

#include "platform.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace simnvscmd {

namespace {

constexpr size_t kLongestAddress = 8;
constexpr size_t kLongestWord = 4;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Advances at past a run of hex digits and returns the run's length. It leaves at on the first
// other character, where the caller's next check starts.
size_t HexRun(const std::string& line, size_t& at)
{
    size_t start = at;
    while (at < line.size() && IsHex(line[at])) ++at;
    return at - start;
}

// Starts at 1 because the caller has already checked the '@'. "@0A 1F2 " passes, while "@0A1F2"
// fails because no blank separates the address from the word.
bool IsDataLine(const std::string& line)
{
    size_t at = 1;
    size_t address = HexRun(line, at);
    if (address == 0 || address > kLongestAddress) return false;
    size_t blanks = at;
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == blanks) return false;
    size_t word = HexRun(line, at);
    if (word == 0 || word > kLongestWord) return false;
    while (at < line.size() && IsBlank(line[at])) ++at;
    // Only blanks may follow the word, so a second word or a trailing comment rejects the line.
    return at == line.size();
}

bool IsIgnorable(const std::string& line)
{
    size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line.compare(first, 2, "//") == 0;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::string& bytes)
{
    if (platform::IsDirectory(path)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    bytes = content.str();
    return !in.bad();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return static_cast<bool>(out);
}

bool ReadImage(const std::string& path, FlashImage& image, std::string& error)
{
    if (!platform::PathExists(path)) {
        error = "image file " + path + " does not exist";
        return false;
    }
    if (!ReadFileBytes(path, image.content)) {
        error = "image file " + path + " cannot be read";
        return false;
    }
    image.words = 0;
    std::istringstream lines(image.content);
    std::string line;
    long number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Removing a trailing carriage return lets files with CRLF line ends pass the same checks.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '@') {
            if (!IsDataLine(line)) {
                error = "image file " + path + ": line " + std::to_string(number) + " is not an address and a word";
                return false;
            }
            ++image.words;
        } else if (!IsIgnorable(line)) {
            error = "image file " + path + ": line " + std::to_string(number) + " is not image data";
            return false;
        }
    }
    if (image.words == 0) {
        error = "image file " + path + " holds no data";
        return false;
    }
    return true;
}

bool WriteFirmwareImage(const std::string& path, int words, const std::string& heading)
{
    std::string image = "// " + heading + "\n";
    for (int address = 0; address < words; ++address) {
        char line[32];
        // The word is the address times 40503, kept to 16 bits: address 1 gives 9E37 and address 2
        // gives 3C6E.
        std::snprintf(line, sizeof line, "@%06X %04X\n", address, (address * 40503u) & 0xFFFF);
        image += line;
    }
    return WriteFileBytes(path, image);
}

}  // namespace simnvscmd
