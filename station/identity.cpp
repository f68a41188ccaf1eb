// The headset's identity items in the chip's configuration store, and their text forms.
//
// Store forms: the address as "[ BC 9A 78 56 34 12 ]" (octets least significant first),
// the load capacitance as "0x1a", the frequency trim as a signed decimal, the device
// name between double quotes, the licence key as an opaque text. The station's forms:
// the address text "123456789ABC" (NAP, UAP, LAP) and the trim text "26;-3".
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "marlin_dlg.h"
#include "identity_items.h"

namespace station {

namespace {

constexpr uint16_t kSoftwareVersionWords = 64;

constexpr size_t kAddressDigits = 12;
constexpr size_t kStoreAddressLength = 21;  // "[ " + 6 x "XX " + "]"
constexpr size_t kMaxDeviceName = 53;       // with its quotes it fills 56 bytes
constexpr size_t kMaxTrimText = 15;
constexpr size_t kTrimExamined = 6;  // only the first six characters count
constexpr int kMaxCapacitance = 31;
constexpr int kMinFreqTrim = -16;
constexpr int kMaxFreqTrim = 15;

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses the capacitance and frequency-trim parts of a trim text; nothing is written
// unless both are valid.
bool ParseTrimText(const char* trimText, int& capacitance, std::string& freqTrim)
{
    size_t length = std::strlen(trimText);
    if (length > kMaxTrimText) return false;
    std::string examined(trimText, length < kTrimExamined ? length : kTrimExamined);

    size_t semicolon = examined.find(';');
    if (semicolon != 1 && semicolon != 2) return false;
    capacitance = 0;
    for (size_t i = 0; i < semicolon; ++i) {
        if (!IsDigit(examined[i])) return false;
        capacitance = capacitance * 10 + (examined[i] - '0');
    }
    if (capacitance > kMaxCapacitance) return false;

    freqTrim = examined.substr(semicolon + 1);
    size_t digitsFrom = (!freqTrim.empty() && freqTrim[0] == '-') ? 1 : 0;
    if (freqTrim.size() == digitsFrom) return false;
    for (size_t i = digitsFrom; i < freqTrim.size(); ++i)
        if (!IsDigit(freqTrim[i])) return false;
    long value = std::strtol(freqTrim.c_str(), nullptr, 10);
    return value >= kMinFreqTrim && value <= kMaxFreqTrim;
}

}  // namespace

constexpr TeHandle kPreparedConnection = 1;

bool CMarlinDlg::OpenConfigStore()
{
    // The engine never hands out 1 for a connection (its handles start far above it), so a
    // handle of 1 marks a connection that its caller has already opened with the cache
    // loaded: nothing is opened again.
    if (m_hEngine == kPreparedConnection) return true;
    m_hEngine = OpenEngine(SelectedTransport());
    if (m_hEngine == 0) return false;
    return teConfigCacheInit(m_hEngine, m_configPath) != 0 && teConfigCacheRead(m_hEngine, nullptr, 0) != 0;
}

// Every read hands the engine the whole buffer: the engine reports the delivered
// length in the same variable, and a second read through it would otherwise be
// limited to the length of the first value.
bool CMarlinDlg::ReadItem(const char* key, char* buffer, uint32_t& length)
{
    uint32_t capacity = length;
    std::memset(buffer, 0, capacity);
    bool ok = teConfigCacheReadItem(m_hEngine, key, buffer, &length) != 0;
    buffer[capacity - 1] = '\0';
    return ok;
}

bool CMarlinDlg::CommitItem(const char* key, const char* value)
{
    if (teConfigCacheRead(m_hEngine, nullptr, 0) == 0) return false;
    if (teConfigCacheWriteItem(m_hEngine, key, value) == 0) return false;
    return teConfigCacheWrite(m_hEngine, nullptr, 0) == 1;
}

bool CMarlinDlg::ReadBdAddress(char* out)
{
    char value[32] = {};
    uint32_t length = sizeof value;
    std::memset(value, 0, sizeof value);
    if (teConfigCacheReadItem(m_hEngine, kAddressKey, value, &length) != 1) return false;
    value[sizeof value - 1] = '\0';
    if (std::strlen(value) < kStoreAddressLength - 2) return false;

    int octets[6];
    for (int i = 0; i < 6; ++i) {
        int high = HexValue(value[2 + 3 * i]);
        int low = HexValue(value[3 + 3 * i]);
        if (high < 0 || low < 0) return false;
        octets[i] = high * 16 + low;
    }
    unsigned nap = octets[5] * 256 + octets[4];
    unsigned uap = octets[3];
    unsigned lap = octets[2] * 65536 + octets[1] * 256 + octets[0];
    std::snprintf(out, kAddressDigits + 1, "%04X%02X%06X", nap, uap, lap);
    return true;
}

bool CMarlinDlg::WriteBdAddress(const char* addressText)
{
    if (!addressText || std::strlen(addressText) != kAddressDigits) return false;
    for (size_t i = 0; i < kAddressDigits; ++i)
        if (HexValue(addressText[i]) < 0) return false;

    char text[56] = {};
    std::memcpy(text, addressText, kAddressDigits);
    // The NAP's first four characters keep the case they were given.
    for (size_t i = 4; i < kAddressDigits; ++i)
        text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));

    char form[kStoreAddressLength + 1];
    std::snprintf(form, sizeof form, "[ %.2s %.2s %.2s %.2s %.2s %.2s ]", text + 10, text + 8, text + 6, text + 4,
                  text + 2, text + 0);
    return CommitItem(kAddressKey, form);
}

bool CMarlinDlg::ReadTrim(char* out, size_t outSize)
{
    char value[128];
    uint32_t length = sizeof value;
    if (!ReadItem(kCapacitanceKey, value, length)) return false;
    if (std::strlen(value) < 4) return false;
    // The first two characters are the "0x" prefix.
    int capacitance = (value[2] == '1' ? 16 : 0);
    int low = HexValue(value[3]);
    capacitance += low < 0 ? 0 : low;

    length = sizeof value;
    if (!ReadItem(kFreqTrimKey, value, length)) return false;
    int written = std::snprintf(out, outSize, "%d;%s", capacitance, value);
    return written >= 0 && static_cast<size_t>(written) < outSize;
}

bool CMarlinDlg::WriteTrim(const char* trimText)
{
    int capacitance = 0;
    std::string freqTrim;
    if (!trimText || !ParseTrimText(trimText, capacitance, freqTrim)) return false;
    char capacitanceText[16];
    std::snprintf(capacitanceText, sizeof capacitanceText, "%d", capacitance);
    if (!CommitItem(kCapacitanceKey, capacitanceText)) return false;
    return CommitItem(kFreqTrimKey, freqTrim.c_str());
}

bool CMarlinDlg::WriteDeviceName(const char* name)
{
    if (!name || std::strlen(name) > kMaxDeviceName) return false;
    char quoted[56];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", name);
    return CommitItem(kDeviceNameKey, quoted);
}

bool CMarlinDlg::WriteLicenseKey(const char* text)
{
    if (!text) return false;
    return CommitItem(kLicenseKey, text);
}

bool CMarlinDlg::ReadDeviceName(std::string& name)
{
    char value[1024];
    uint32_t length = sizeof value;
    if (!ReadItem(kDeviceNameKey, value, length)) return false;
    size_t textLength = strnlen(value, length < sizeof value ? length : sizeof value);
    if (textLength > 0 && value[textLength - 1] == '"') value[--textLength] = '\0';
    // The first character is the opening quote.
    name = textLength > 0 ? std::string(value + 1, textLength - 1) : std::string();
    return true;
}

bool CMarlinDlg::ReadLicenseKey(char* out, size_t outSize)
{
    if (outSize == 0) return false;
    uint32_t length = static_cast<uint32_t>(outSize);
    return ReadItem(kLicenseKey, out, length);
}

bool CMarlinDlg::ReadSoftwareVersion(std::string& text)
{
    uint16_t words[kSoftwareVersionWords] = {};
    uint16_t count = 0;
    if (tePsRead(m_hEngine, kSoftwareVersionKey, kSoftwareVersionWords, words, &count) == 0) return false;
    text.clear();
    for (uint16_t i = 0; i < count && i < kSoftwareVersionWords; ++i) {
        char word[8];
        unsigned swapped = ((words[i] & 0xFF) << 8) | (words[i] >> 8);
        std::snprintf(word, sizeof word, "%04X ", swapped);
        text += word;
    }
    return true;
}

}  // namespace station
