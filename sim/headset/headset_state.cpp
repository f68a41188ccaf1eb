/*
 * Keeps the simulated headset as a line-based text file and turns it into a HeadsetState and back.
 * WithState is the usual path: it locks path + ".lock", reads and parses the whole file into a
 * fresh state, hands that state to a change callback and rewrites the file only when the callback
 * returns true. A missing, unlockable, unreadable or malformed file means no headset is attached.
 * Serialize writes the entry kinds that ParseLine reads, and Escape and Unescape keep backslashes
 * and line breaks in values on one line. Prop accessors, timing props, the pause marker and the
 * factory state complete the set.
 */
#include "headset_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform.h"
#include "file_lock.h"

namespace simheadset {

namespace {

// Used when SIM_HEADSET_STATE is unset or empty; the name is relative, so it names a file in the
// working directory.
const char kDefaultStateFile[] = "sim_headset.txt";

// Backslash is doubled before anything else is escaped, so a literal backslash followed by n
// cannot be read back as a line break.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// An escape other than n or r yields its second character, and a backslash that ends the text is
// kept as it is.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Splits "head = value" at the first " = "; the value keeps its own spaces.
bool SplitAssignment(const std::string& line, std::string& head, std::string& value)
{
    // Searches for " =" so that an entry with an empty value, such as "ps 1 2 =", still splits.
    // One space after '=' is dropped, so "prop a =  x" gives " x".
    size_t at = line.find(" =");
    if (at == std::string::npos) return false;
    head = Trim(line.substr(0, at));
    size_t start = at + 2;
    if (start < line.size() && line[start] == ' ') ++start;
    value = line.substr(start);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return true;
}

// The whole text must be consumed. Base 0 takes decimal, 0x-prefixed hex and leading-zero octal,
// so "010" parses as 8.
bool ParseNumber(const std::string& text, int64_t& value, int base = 0)
{
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, base);
    return end && *end == '\0';
}

// Dispatches on the first word; the transport, crystal, noise and journal entries also need the
// text before '=' to be that same word.
bool ParseLine(const std::string& line, HeadsetState& state, std::string& error)
{
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    std::string head, value;
    if (kind == "fault") {
        // fault <function, may hold spaces> <nth> <status> [<seen>]
        std::vector<std::string> tokens;
        for (std::string token; words >> token;) tokens.push_back(token);
        size_t numbers = 0;
        int64_t value = 0;
        // Counts up to three numbers from the end, and the rest is the function name. Example:
        // "fault teOpen 2 -5" gives name teOpen, nth 2, status -5 and seen 0. Two numbers and one
        // name token are the minimum.
        while (numbers < tokens.size() && numbers < 3 && ParseNumber(tokens[tokens.size() - 1 - numbers], value))
            ++numbers;
        if (numbers < 2 || numbers == tokens.size()) {
            error = "bad fault line: " + line;
            return false;
        }
        Fault fault;
        size_t nameTokens = tokens.size() - numbers;
        for (size_t i = 0; i < nameTokens; ++i) fault.function += (i ? " " : "") + tokens[i];
        int64_t nth = 0, status = 0, seen = 0;
        ParseNumber(tokens[nameTokens], nth);
        ParseNumber(tokens[nameTokens + 1], status);
        if (numbers == 3) ParseNumber(tokens[nameTokens + 2], seen);
        // nth counts from 1, so 0 or a negative value rejects the line.
        if (nth < 1) {
            error = "bad fault line: " + line;
            return false;
        }
        fault.nth = static_cast<int>(nth);
        fault.status = status;
        fault.seen = static_cast<int>(seen);
        state.faults.push_back(fault);
        return true;
    }
    if (!SplitAssignment(line, head, value)) {
        error = "line without ' = ': " + line;
        return false;
    }
    if (kind == "transport" && head == "transport") {
        state.transport = Trim(value);
    } else if ((kind == "crystal_error_ppm" && head == kind) || (kind == "carrier_noise_hz" && head == kind)) {
        std::string text = Trim(value);
        char* end = nullptr;
        double number = std::strtod(text.c_str(), &end);
        // Refuses empty, partly numeric, infinite or NaN values, and a negative carrier noise.
        if (text.empty() || *end != '\0' || !std::isfinite(number) || (kind == "carrier_noise_hz" && number < 0)) {
            error = "bad number: " + line;
            return false;
        }
        (kind == "crystal_error_ppm" ? state.crystalErrorPpm : state.carrierNoiseHz) = number;
    } else if (kind == "journal" && head == "journal") {
        state.journal = Trim(value) == "on";
    } else if (kind == "call") {
        state.calls.push_back(Unescape(line.substr(5)));
    } else if (kind == "config") {
        // A key that is empty or holds a space is refused.
        std::string key = Trim(head.substr(6));
        if (key.empty() || key.find(' ') != std::string::npos) {
            error = "bad config key: " + line;
            return false;
        }
        state.config[key] = Unescape(value);
    } else if (kind == "prop") {
        state.props[Trim(head.substr(4))] = Unescape(value);
    } else if (kind == "ps") {
        std::string store, key;
        std::istringstream parts(head.substr(2));
        parts >> store >> key;
        int64_t s = 0, k = 0;
        // The store must fit in 16 bits and the key must not be negative; each word is hex, 0 to
        // FFFF, as Serialize writes them.
        if (!ParseNumber(store, s) || !ParseNumber(key, k) || s < 0 || s > 0xFFFF || k < 0) {
            error = "bad ps key: " + line;
            return false;
        }
        std::vector<uint16_t> data;
        std::istringstream hexWords(value);
        std::string word;
        while (hexWords >> word) {
            int64_t w = 0;
            if (!ParseNumber(word, w, 16) || w < 0 || w > 0xFFFF) {
                error = "bad ps word: " + line;
                return false;
            }
            data.push_back(static_cast<uint16_t>(w));
        }
        state.ps[{static_cast<uint16_t>(s), static_cast<uint32_t>(k)}] = data;
    } else {
        error = "unknown entry: " + line;
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.close();
    // Checked after close, so a failed flush also counts as a failed write.
    return !out.fail();
}

// The flag is static, so only the first malformed file of the process is reported, even if later
// ones differ.
void ReportMalformedOnce(const std::string& path, const std::string& error)
{
    static bool reported = false;
    if (reported) return;
    reported = true;
    std::cerr << "simulated headset: " << path << " is malformed (" << error << "); no headset attached\n";
}

}  // namespace

// A prop that is set to an empty string returns the empty string, not the fallback.
std::string HeadsetState::Prop(const std::string& name, const std::string& fallback) const
{
    auto it = props.find(name);
    return it == props.end() ? fallback : it->second;
}

// Unset or unparsable text gives the fallback; text that is set follows ParseNumber's base 0
// rules.
int64_t HeadsetState::PropNumber(const std::string& name, int64_t fallback) const
{
    auto it = props.find(name);
    int64_t value = 0;
    if (it == props.end() || !ParseNumber(it->second, value)) return fallback;
    return value;
}

void HeadsetState::SetPropNumber(const std::string& name, int64_t value) { props[name] = std::to_string(value); }

// Returns 0 for unset, zero or negative props; larger values are capped at kMaxTimingMs.
uint32_t TimingMs(const HeadsetState& state, const char* prop)
{
    const int64_t value = state.PropNumber(prop, 0);
    if (value <= 0) return 0;
    return static_cast<uint32_t>(std::min<int64_t>(value, kMaxTimingMs));
}

void SetTiming(HeadsetState& state, const TimingModel& timing)
{
    state.SetPropNumber(kPropTimingOpenMs, timing.openMs);
    state.SetPropNumber(kPropTimingResetMs, timing.resetMs);
    state.SetPropNumber(kPropTimingPsWriteMs, timing.psWriteMs);
    state.SetPropNumber(kPropTimingRadioStartMs, timing.radioStartMs);
}

std::string StatePath()
{
    std::string path = platform::GetEnv("SIM_HEADSET_STATE");
    return path.empty() ? kDefaultStateFile : path;
}

std::string Serialize(const HeadsetState& state)
{
    std::ostringstream out;
    out << "# Simulated headset. One entry a line; see sim/headset/headset_state.h.\n";
    out << "transport = " << state.transport << "\n";
    char number[48];
    // %.6g keeps six significant digits, so 12.3456789 is saved and read back as 12.3457.
    std::snprintf(number, sizeof number, "%.6g", state.crystalErrorPpm);
    out << "crystal_error_ppm = " << number << "\n";
    std::snprintf(number, sizeof number, "%.6g", state.carrierNoiseHz);
    out << "carrier_noise_hz = " << number << "\n";
    for (const auto& [key, value] : state.config) out << "config " << key << " = " << Escape(value) << "\n";
    for (const auto& [where, words] : state.ps) {
        out << "ps " << where.first << " " << where.second << " =";
        char hex[8];
        for (uint16_t w : words) {
            // Each word is a space and four uppercase hex digits, which ParseLine reads back in
            // base 16.
            std::snprintf(hex, sizeof hex, " %04X", w);
            out << hex;
        }
        out << "\n";
    }
    for (const auto& [name, value] : state.props) out << "prop " << name << " = " << Escape(value) << "\n";
    for (const Fault& f : state.faults)
        out << "fault " << f.function << " " << f.nth << " " << f.status << " " << f.seen << "\n";
    out << "journal = " << (state.journal ? "on" : "off") << "\n";
    for (const std::string& call : state.calls) out << "call " << Escape(call) << "\n";
    return out.str();
}

bool Parse(const std::string& text, HeadsetState& state, std::string& error)
{
    // Starts from a default state so nothing of the caller's state survives, then clears transport
    // so that a file without a transport line is rejected.
    state = HeadsetState();
    state.transport.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::string content = Trim(line);
        // Comment lines are found after trimming, but ParseLine gets the untrimmed line; the line
        // numbers in errors count blank and comment lines too.
        if (content.empty() || content[0] == '#') continue;
        if (!ParseLine(line, state, error)) {
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    if (state.transport.empty()) {
        error = "no transport line";
        return false;
    }
    return true;
}

Access WithState(const std::string& path, const std::function<bool(HeadsetState&)>& change)
{
    // Checked before locking, so a missing headset does not leave a lock file behind.
    if (!platform::PathExists(path)) return Access::kNoHeadset;
    // The lock is held through the read, the change and the write, so processes sharing the file
    // apply their changes one at a time.
    FileLock lock(path + ".lock");
    if (!lock.Held()) return Access::kNoHeadset;
    std::string text, error;
    HeadsetState state;
    if (!ReadWholeFile(path, text)) return Access::kNoHeadset;
    if (!Parse(text, state, error)) {
        ReportMalformedOnce(path, error);
        return Access::kNoHeadset;
    }
    // The callback returns true to have the state written back; the headset counts as attached
    // either way.
    if (change(state)) WriteWholeFile(path, Serialize(state));
    return Access::kAttached;
}

bool WriteHeadset(const std::string& path, const HeadsetState& state)
{
    FileLock lock(path + ".lock");
    return WriteWholeFile(path, Serialize(state));
}

std::string PausePath(const std::string& statePath) { return statePath + ".paused"; }

// True when journaling is on and the number of journaled calls equals the pause prop: with the
// prop at 3, it is true once three calls are journaled. When unset the prop is 0 and never
// matches, since calls is not empty.
bool PausesHere(const HeadsetState& state)
{
    return state.journal && !state.calls.empty() &&
           state.PropNumber(kPropPauseAtCall, 0) == static_cast<int64_t>(state.calls.size());
}

void PauseForever(const std::string& statePath, const std::string& call)
{
    const std::string marker = PausePath(statePath);
    // The marker is written under a temporary name and then renamed, so a watcher only sees it
    // with the whole call text in it.
    WriteWholeFile(marker + ".tmp", call);
    std::rename((marker + ".tmp").c_str(), marker.c_str());
    for (;;) platform::SleepMs(1000);
}

// Takes 12 characters as six pairs and writes them last pair first, so pairs p0 to p5 become "[ p5
// p4 p3 p2 p1 p0 ]"; any other length gives an empty string.
std::string StoreAddressForm(const std::string& addressText)
{
    if (addressText.size() != 12) return std::string();
    std::string form = "[ ";
    for (int pair = 5; pair >= 0; --pair) {
        form += addressText.substr(static_cast<size_t>(pair) * 2, 2);
        form += ' ';
    }
    return form + "]";
}

// Needs exactly "[", six two-digit hex tokens and "]", with nothing after. The octets are filled
// in text order, so octets[0] is the first pair after "[".
bool ParseStoreAddress(const std::string& value, uint8_t octets[6])
{
    std::istringstream in(value);
    std::string token;
    if (!(in >> token) || token != "[") return false;
    for (int i = 0; i < 6; ++i) {
        int64_t octet = 0;
        if (!(in >> token) || token.size() != 2 || !ParseNumber(token, octet, 16)) return false;
        octets[i] = static_cast<uint8_t>(octet);
    }
    return (in >> token) && token == "]" && !(in >> token);
}

std::string CapacitanceForm(int value)
{
    char text[16];
    // Only the low byte is kept, in two lowercase hex digits: 12 gives "0x0c" and 300 gives
    // "0x2c".
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    return text;
}

HeadsetState FactoryHeadset(const Identity& identity)
{
    HeadsetState state;
    state.transport = "256";
    state.crystalErrorPpm = identity.crystalErrorPpm;
    state.config["bt2:BD_ADDRESS"] = StoreAddressForm(identity.address);
    state.config["curator3:XtalLoadCapacitance"] = CapacitanceForm(identity.loadCapacitance);
    state.config["curator3:XtalFreqTrim"] = std::to_string(identity.freqTrim);
    state.config["app3:FeatureLicenseKey"] = identity.licenseKey;
    state.config["app5:DeviceName"] = "\"" + identity.deviceName + "\"";
    state.config["bt2:pskey_device_name"] = "\"" + identity.deviceName + "\"";
    // bt:PSKEY_BDADDR is another view of bt2:BD_ADDRESS; the engine renders it on read.
    state.config["bt:PSKEY_BDADDR"] = "";
    // Software version, 64 words as the application stores it.
    std::vector<uint16_t> version(64, 0);
    const uint16_t build[] = {0x1ABC, 0x0002, 0x0330, 0x2021};
    // Only the first four of the 64 words are set; the rest stay 0.
    for (size_t i = 0; i < 4; ++i) version[i] = build[i];
    state.ps[{1, 10193}] = version;
    // Key 502, the same step as the configuration item: a BlueCore chip's stored trim.
    state.ps[{1, 502}] = {static_cast<uint16_t>(identity.freqTrim)};
    // Stored as decimal text: these are the same numbers as chip_identity.cpp's fallbacks 0x204A,
    // 0x1234 and 0x12345678.
    state.props["chip.revision"] = "8266";
    state.props["chip.version"] = "4660";
    state.props["chip.name"] = identity.chipName;
    state.props["chip.id"] = "305419896";
    return state;
}

}  // namespace simheadset
