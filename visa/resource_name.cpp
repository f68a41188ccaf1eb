/*
 * Parses VISA resource strings into a ResourceName and builds one canonical spelling for each.
 * ParseResourceName cuts the text at each "::" and rejects any empty piece. It then matches the
 * first piece against GPIB, TCPIP, ASRL and USB, each with an optional board number, and passes
 * all the pieces to that interface's parser. Each parser checks the piece count, drops a trailing
 * INSTR and reads its numbers with the bounded readers below. It then writes canonical and
 * instrumentKey from the parsed values, so keyword case, an omitted board and how a number was
 * written all lead to one text.
 */
#include "resource_name.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "visa_library.h"

namespace visa {
namespace {

// GPIB primary and secondary addresses are 0 to 30 (31 is the bus's "unlisten").
constexpr unsigned kGpibAddressMax = 30;
// Upper bounds checked by ReadDecimal: board numbers from 0 to 999, socket ports up to the TCP
// maximum.
constexpr unsigned kBoardMax = 999;
constexpr unsigned kSocketPortMax = 65535;

// Works on its own copy; the cast to unsigned char keeps bytes above 127 from reaching toupper as
// negative values.
std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Always yields at least one piece: "" gives {""}, "A::" gives {"A", ""}, and "A::::B" gives {"A",
// "", "B"}; the caller rejects the empty pieces.
std::vector<std::string> SplitOnDoubleColon(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find("::", start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

// Decimal digits only, at most `max`; no sign, no white space.
bool ReadDecimal(const std::string& text, unsigned max, unsigned& value)
{
    // Six digits at most keep v within unsigned before the bound check, and every max passed in
    // this file is below a million.
    if (text.empty() || text.size() > 6) return false;
    unsigned v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > max) return false;
    value = v;
    return true;
}

// "0x1AB3" or decimal, as USB vendor and model codes are written.
bool ReadUsbCode(const std::string& text, unsigned& value)
{
    // Hex needs one to four digits after "0x", so the value stays within 0xFFFF; "0x" alone falls
    // to ReadDecimal and fails on the x. For example, "0x1ab3" gives 6835.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 6) return false;
        unsigned v = 0;
        for (size_t i = 2; i < text.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(text[i]))
                                                   ? text[i] - '0'
                                                   : std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 10);
        }
        value = v;
        return true;
    }
    return ReadDecimal(text, 0xFFFF, value);
}

// Used for host names, LAN device names and USB serials: letters, digits, '.', '-' and '_' only,
// so a token never holds a colon or a space.
bool IsPlainToken(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

// "GPIB", "gpib0", "TCPIP3": the keyword and an optional board number.
bool SplitInterface(const std::string& token, const char* keyword, unsigned& board)
{
    std::string word(keyword);
    // The keyword is compared without regard to case and the rest must be decimal: "gpib12" gives
    // board 12, while "GPIBX" and "GPIB-1" are refused.
    if (token.size() < word.size() || Upper(token.substr(0, word.size())) != word) return false;
    std::string digits = token.substr(word.size());
    if (digits.empty()) {
        board = 0;
        return true;
    }
    return ReadDecimal(digits, kBoardMax, board);
}

bool ParseGpib(const std::vector<std::string>& parts, ResourceName& out)
{
    // GPIB[board]::primary[::secondary][::INSTR]
    size_t n = parts.size();
    // A trailing INSTR only lowers the count: "GPIB::14::3" and "gpib0::14::3::instr" both reach n
    // 3 and give "GPIB0::14::3::INSTR".
    if (Upper(parts[n - 1]) == "INSTR") --n;
    if (n < 2 || n > 3) return false;
    if (!ReadDecimal(parts[1], kGpibAddressMax, out.primary)) return false;
    out.hasSecondary = n == 3;
    if (out.hasSecondary && !ReadDecimal(parts[2], kGpibAddressMax, out.secondary)) return false;
    out.resourceClass = "INSTR";
    char text[96];
    if (out.hasSecondary)
        std::snprintf(text, sizeof text, "GPIB%u::%u::%u::INSTR", out.board, out.primary, out.secondary);
    else std::snprintf(text, sizeof text, "GPIB%u::%u::INSTR", out.board, out.primary);
    out.canonical = text;
    // The key leaves out the secondary address, so every secondary address at one primary shares
    // it.
    std::snprintf(text, sizeof text, "GPIB%u::%u", out.board, out.primary);
    out.instrumentKey = text;
    return true;
}

bool ParseTcpip(const std::vector<std::string>& parts, ResourceName& out)
{
    // TCPIP[board]::host[::LAN device name][::INSTR]  or  TCPIP[board]::host::port::SOCKET
    size_t n = parts.size();
    std::string last = Upper(parts[n - 1]);
    if (n < 2 || !IsPlainToken(parts[1])) return false;
    out.host = Lower(parts[1]);
    std::string prefix = "TCPIP" + std::to_string(out.board) + "::" + out.host;
    out.instrumentKey = prefix;
    // SOCKET needs exactly host, port and keyword, with a port from 1 to 65535:
    // "TCPIP::Scope::5025::socket" gives "TCPIP0::scope::5025::SOCKET".
    if (last == "SOCKET") {
        if (n != 4 || !ReadDecimal(parts[2], kSocketPortMax, out.socketPort) || out.socketPort == 0) return false;
        out.resourceClass = "SOCKET";
        out.canonical = prefix + "::" + std::to_string(out.socketPort) + "::SOCKET";
        return true;
    }
    if (last == "INSTR") --n;
    if (n < 2 || n > 3) return false;
    if (n == 3) {
        if (!IsPlainToken(parts[2])) return false;
        out.lanDevice = Lower(parts[2]);
    } else {
        // "TCPIP::host" and "TCPIP::host::INSTR" both become "TCPIP0::host::inst0::INSTR".
        out.lanDevice = "inst0";
    }
    out.resourceClass = "INSTR";
    out.canonical = prefix + "::" + out.lanDevice + "::INSTR";
    return true;
}

bool ParseAsrl(const std::vector<std::string>& parts, ResourceName& out)
{
    // ASRL[board][::INSTR]
    size_t n = parts.size();
    if (Upper(parts[n - 1]) == "INSTR") --n;
    if (n != 1) return false;
    out.resourceClass = "INSTR";
    out.canonical = "ASRL" + std::to_string(out.board) + "::INSTR";
    out.instrumentKey = "ASRL" + std::to_string(out.board);
    return true;
}

bool ParseUsb(const std::vector<std::string>& parts, ResourceName& out)
{
    // USB[board]::vendor::model::serial[::interface][::INSTR]
    size_t n = parts.size();
    if (Upper(parts[n - 1]) == "INSTR") --n;
    if (n < 4 || n > 5) return false;
    unsigned vendor = 0, model = 0, interfaceNumber = 0;
    if (!ReadUsbCode(parts[1], vendor) || !ReadUsbCode(parts[2], model) || !IsPlainToken(parts[3])) return false;
    if (n == 5 && !ReadDecimal(parts[4], 255, interfaceNumber)) return false;
    char text[160];
    // Vendor and model are rewritten as four upper-case hex digits however they were written,
    // while the serial keeps its case: "usb::0x1ab3::1234::SN1" gives the key
    // "USB0::0x1AB3::0x04D2::SN1".
    std::snprintf(text, sizeof text, "USB%u::0x%04X::0x%04X::%s", out.board, vendor, model, parts[3].c_str());
    out.instrumentKey = text;
    // An interface number goes only into canonical, so the interfaces of one device share
    // instrumentKey.
    out.canonical = out.instrumentKey + (n == 5 ? "::" + std::to_string(interfaceNumber) : std::string()) + "::INSTR";
    out.resourceClass = "INSTR";
    return true;
}

}  // namespace

bool ParseResourceName(const std::string& text, ResourceName& out)
{
    // Cleared first so that no field from an earlier parse into the same object, such as
    // hasSecondary or lanDevice, survives.
    out = ResourceName();
    std::vector<std::string> parts = SplitOnDoubleColon(text);
    // Rejects "", a doubled "::" and a leading or trailing "::" before any parser indexes the
    // pieces.
    for (const std::string& part : parts)
        if (part.empty()) return false;
    const std::string& head = parts[0];
    if (SplitInterface(head, "GPIB", out.board)) {
        out.interfaceType = InterfaceType::kGpib;
        return ParseGpib(parts, out);
    }
    if (SplitInterface(head, "TCPIP", out.board)) {
        out.interfaceType = InterfaceType::kTcpip;
        return ParseTcpip(parts, out);
    }
    if (SplitInterface(head, "ASRL", out.board)) {
        out.interfaceType = InterfaceType::kAsrl;
        return ParseAsrl(parts, out);
    }
    if (SplitInterface(head, "USB", out.board)) {
        out.interfaceType = InterfaceType::kUsb;
        return ParseUsb(parts, out);
    }
    return false;
}

std::string CanonicalResourceName(const std::string& resource)
{
    ResourceName name;
    return ParseResourceName(resource, name) ? name.canonical : std::string();
}

}  // namespace visa
