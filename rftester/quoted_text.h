// Caller texts that Heron places inside a quoted SCPI string (a Bluetooth address, a
// waveform name). A quote would end the string early, and a line feed or any other
// control character would end the command and start another one on the tester.
#pragma once

#include <string>

namespace heron {

inline bool IsQuotableText(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F || c == '\'' || c == '"') return false;
    return true;
}

}  // namespace heron
