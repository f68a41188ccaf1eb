/*
 * Parses a headset's comma-separated field text into a HeadsetSpec, and its device text into a
 * DeviceAddress, and writes a spec back as such text. ParseHeadsetSpec splits the fields and
 * checks each one with ReadInteger, PlainLabel or ParseDeviceAddress. It fills a local copy that
 * reaches the caller only when every field is good. HeadsetSpecText gives the fields in the order
 * name, device, rf, tester, env.
 */
#include "headset_spec.h"

#include <cerrno>
#include <cstdlib>

namespace trimstation {

namespace {

constexpr int kFirstRfPort = 1;
constexpr int kLastRfPort = 4;
// Labels start each progress line; they stay short and plain so that lines of several
// headsets line up and no label can pass for another line's text.
constexpr size_t kMostLabelCharacters = 32;

// Always yields at least one part: "" gives one empty part, and "a::b" gives "a", "", "b", so
// callers may read parts[0] without a check.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// The whole text must be a base-10 number from least to most. errno catches overflow and *end
// catches trailing text, so "3x" and "99999999999999999999" both fail. strtoll skips leading
// blanks and accepts a sign.
bool ReadInteger(const std::string& text, long long least, long long most, long long& value)
{
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long read = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || read < least || read > most) return false;
    value = read;
    return true;
}

bool PlainLabel(const std::string& label)
{
    // Bytes are checked as unsigned, so none above ASCII passes; a label of 33 characters fails.
    if (label.empty() || label.size() > kMostLabelCharacters) return false;
    for (unsigned char c : label)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

}  // namespace

bool ValidHeadsetLabel(const std::string& label) { return PlainLabel(label); }

bool ParseDeviceAddress(const std::string& text, DeviceAddress& device, std::string& why)
{
    const std::vector<std::string> parts = Split(text, ':');
    DeviceAddress read;
    long long number = 0;
    // A usb text that fails here, such as "usb:x", falls through to the general message at the end
    // rather than getting one about its number.
    if (parts[0] == "usb" && (parts.size() == 2 || parts.size() == 3) && ReadInteger(parts[1], 0, 0x7FFFFFFF, number)) {
        read.kind = DeviceKind::kUsb;
        read.transport = static_cast<long>(number);
        if (parts.size() == 3) read.name = parts[2];
    } else if (parts[0] == "spi" && parts.size() == 1) {
        read.kind = DeviceKind::kSpi;
    } else if (parts[0] == "usbspi" && parts.size() == 2 && ReadInteger(parts[1], 0, 8, number)) {
        read.kind = DeviceKind::kUsbSpi;
        read.port = static_cast<int>(number);
    } else if (parts[0] == "port" && parts.size() >= 2 && parts.size() <= 4 && !parts[1].empty()) {
        read.kind = DeviceKind::kPort;
        read.name = parts[1];
        if (parts.size() >= 3) {
            if (!ReadInteger(parts[2], 0, 0x7FFFFFFF, number)) return why = "bad data rate in '" + text + "'", false;
            read.dataRate = static_cast<int>(number);
        }
        if (parts.size() == 4) {
            if (!ReadInteger(parts[3], 0, 0x7FFFFFFF, number)) return why = "bad retry time in '" + text + "'", false;
            read.retryTimeout = static_cast<int>(number);
        }
    } else {
        why = "device '" + text +
              "' is none of usb:TRANSPORT[:NAME], spi, usbspi:PORT (0 to 8), port:NAME[:RATE[:RETRY_MS]]";
        return false;
    }
    // `device` changes only on success; on any failure it keeps what it held.
    device = read;
    return true;
}

bool ParseHeadsetSpec(const std::string& text, int index, HeadsetSpec& spec, std::string& why)
{
    HeadsetSpec read;
    read.label = "bay" + std::to_string(index);
    // Parses the default device text first, so a spec without device= still holds a usb address
    // with transport 256.
    if (!ParseDeviceAddress(read.deviceText, read.device, why)) return false;
    // An empty text is one empty field and fails for having no '='. A field given twice takes its
    // last value, except env, which adds another variable.
    for (const std::string& field : Split(text, ',')) {
        const size_t equals = field.find('=');
        if (equals == std::string::npos) return why = "headset field '" + field + "' has no '='", false;
        const std::string key = field.substr(0, equals);
        const std::string value = field.substr(equals + 1);
        long long number = 0;
        if (key == "name") {
            if (!PlainLabel(value))
                return why = "headset name '" + value + "': 1 to 32 letters, digits, '-', '_' or '.'", false;
            read.label = value;
        } else if (key == "device") {
            if (!ParseDeviceAddress(value, read.device, why)) return false;
            read.deviceText = value;
        } else if (key == "rf") {
            if (!ReadInteger(value, kFirstRfPort, kLastRfPort, number))
                return why = "RF port '" + value + "' is not 1 to 4", false;
            read.rfPort = static_cast<int>(number);
        } else if (key == "tester") {
            if (value.empty()) return why = "empty tester address", false;
            read.tester = value;
        } else if (key == "env") {
            // The variable's name ends at the first '=' of the value, so env=A=b=c sets A to
            // "b=c"; an empty name fails.
            const size_t inner = value.find('=');
            if (inner == std::string::npos || inner == 0)
                return why = "env field '" + value + "' is not NAME=VALUE", false;
            read.environment.emplace_back(value.substr(0, inner), value.substr(inner + 1));
        } else {
            return why = "unknown headset field '" + key + "' (name, device, rf, tester, env)", false;
        }
    }
    spec = read;
    return true;
}

std::string HeadsetSpecText(const HeadsetSpec& spec)
{
    // rf is always written and tester only when set. origin is not part of the text, so it does
    // not survive a read back, e.g. "name=left,device=usb:256,rf=2".
    std::string text = "name=" + spec.label + ",device=" + spec.deviceText + ",rf=" + std::to_string(spec.rfPort);
    if (!spec.tester.empty()) text += ",tester=" + spec.tester;
    for (const auto& variable : spec.environment) text += ",env=" + variable.first + "=" + variable.second;
    return text;
}

}  // namespace trimstation
