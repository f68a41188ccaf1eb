// Firmware images as the tool reads them: text lines "@<address> <word>" in hexadecimal,
// with blank lines and "//" comment lines between them.
#pragma once

#include <string>

namespace simflashtool {

struct FlashImage {
    std::string content;  // the file's bytes, as they are written to flash
    long words = 0;       // data lines
};

// Reads and checks an image. On false, error says what was wrong.
bool ReadImage(const std::string& path, FlashImage& image, std::string& error);

// Reads a file's bytes; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace simflashtool
