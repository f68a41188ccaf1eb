// Firmware images as the tool reads them: text lines "@<address> <word>" in hexadecimal,
// with blank lines and "//" comment lines between them.
#pragma once

#include <string>

namespace simnvscmd {

struct FlashImage {
    std::string content;  // the file's bytes, as they are written to flash
    long words = 0;       // data lines
};

// Reads and checks an image. On false, error says what was wrong.
bool ReadImage(const std::string& path, FlashImage& image, std::string& error);

// Reads a file's bytes; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// Writes an image of `words` data lines at addresses 0 up, after the comment line
// `// <heading>`: the demo's and the tests' firmware. False when it cannot be written.
bool WriteFirmwareImage(const std::string& path, int words, const std::string& heading);

}  // namespace simnvscmd
