// Text through a VISA session, for the tests that talk to mt8870a-sim over the LAN from
// Linux and from the Windows build alike.
#pragma once

#include <string>

#include "visa.h"

namespace lantest {

inline ViStatus Write(ViSession vi, const std::string& text)
{
    return viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), nullptr);
}

// Reads at most `count` bytes into `text`; the status of viRead.
inline ViStatus Read(ViSession vi, std::string& text, ViUInt32 count = 256)
{
    std::string buffer(count, '\0');
    ViUInt32 received = 0;
    ViStatus status = viRead(vi, reinterpret_cast<ViBuf>(&buffer[0]), count, &received);
    text = buffer.substr(0, received);
    return status;
}

}  // namespace lantest
