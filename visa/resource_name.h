// Resource strings as VISA reads them. Keywords (GPIB, TCPIP, INSTR, ...) are
// case-insensitive, an omitted board number is 0 and an omitted LAN device name is
// inst0, so several spellings name one resource; lookups use the canonical spelling.
#pragma once

#include <string>

#include "visa_export.h"

namespace visa {

enum class InterfaceType { kGpib, kTcpip, kAsrl, kUsb };

struct ResourceName {
    InterfaceType interfaceType = InterfaceType::kGpib;
    unsigned board = 0;
    std::string resourceClass;  // "INSTR" or "SOCKET"
    // TCPIP: host name or address, lower case; LAN device name ("inst2") for INSTR,
    // decimal port for SOCKET.
    std::string host;
    std::string lanDevice;
    unsigned socketPort = 0;
    // GPIB: primary address and the optional secondary address.
    unsigned primary = 0;
    bool hasSecondary = false;
    unsigned secondary = 0;
    std::string canonical;
    // One physical instrument behind the resource: "TCPIP0::host" or "GPIB0::14"; the
    // LAN instances of one host share it.
    std::string instrumentKey;
};

// Parses `text`; false when it is no valid resource string (`out` then undefined).
VISA_EXPORT bool ParseResourceName(const std::string& text, ResourceName& out);

}  // namespace visa
