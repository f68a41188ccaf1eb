// The station's readers of the texts a headset's configuration store hands back (the
// address, the trim, the device name, the licence key, the OK command's name and
// address), its writers of operator texts, and the transport and item selections. The
// engine answers with texts from the input; the first input byte chooses the reader.
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "dialog_model.h"
#include "marlin_dlg.h"
#include "fuzz_input.h"
#include "scripted_engine.h"

namespace {

using station::CMarlinDlg;

bool IsAddressText(const std::string& text)
{
    if (text.size() != 12) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) return false;
    return true;
}

// The value of the last write of `key`, or null.
const std::string* Written(const char* key)
{
    const auto& items = fuzz::Script().writtenItems;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

struct Station {
    station::DialogModel model;
    CMarlinDlg dlg{model};
    Station()
    {
        dlg.OnInitDialog();
        dlg.m_hEngine = 1;
    }
};

// An address read is 12 upper-case digits, and writing it back gives a store form
// that reads as the same address.
void ReadAddress(fuzz::FuzzInput& input)
{
    Station s;
    fuzz::Script().items.push_back(input.Rest());
    char address[13 + 8];
    std::memset(address, '#', sizeof address);
    if (!s.dlg.ReadBdAddress(address)) return;
    FUZZ_CHECK(std::memchr(address, '\0', 13) != nullptr);
    FUZZ_CHECK(address[13] == '#');
    FUZZ_CHECK(IsAddressText(address));
    FUZZ_CHECK(s.dlg.WriteBdAddress(address));
    const std::string* form = Written("bt2:BD_ADDRESS");
    FUZZ_CHECK(form != nullptr);
    fuzz::Script().items.push_back(*form);
    char again[13];
    FUZZ_CHECK(s.dlg.ReadBdAddress(again));
    FUZZ_CHECK(std::strcmp(again, address) == 0);
}

// A trim read fits the caller's buffer, whatever its size.
void ReadTrim(fuzz::FuzzInput& input)
{
    Station s;
    const size_t size = 1 + input.Byte() % 16;
    fuzz::Script().items.push_back(input.Text());
    fuzz::Script().items.push_back(input.Rest());
    std::unique_ptr<char[]> out(new char[size]);
    if (!s.dlg.ReadTrim(out.get(), size)) return;
    FUZZ_CHECK(strnlen(out.get(), size) < size);
    FUZZ_CHECK(std::strchr(out.get(), ';') != nullptr);
}

// A device name read is written back in the store's quotes and reads as itself.
void ReadDeviceName(fuzz::FuzzInput& input)
{
    Station s;
    fuzz::Script().items.push_back(input.Rest());
    std::string name;
    if (!s.dlg.ReadDeviceName(name)) return;
    FUZZ_CHECK(name.size() < 1024);
    FUZZ_CHECK(name.find('\0') == std::string::npos);
    if (!s.dlg.WriteDeviceName(name.c_str())) {
        FUZZ_CHECK(name.size() > 53);
        return;
    }
    const std::string* quoted = Written("app5:DeviceName");
    FUZZ_CHECK(quoted != nullptr && *quoted == "\"" + name + "\"");
    fuzz::Script().items.push_back(*quoted);
    std::string again;
    FUZZ_CHECK(s.dlg.ReadDeviceName(again) && again == name);
}

// A licence key read ends inside the caller's buffer.
void ReadLicenseKey(fuzz::FuzzInput& input)
{
    Station s;
    const size_t size = 1 + (input.Byte() * 4u + input.Byte()) % 1024;
    fuzz::Script().items.push_back(input.Rest());
    std::unique_ptr<char[]> out(new char[size]);
    if (s.dlg.ReadLicenseKey(out.get(), size)) FUZZ_CHECK(strnlen(out.get(), size) < size);
}

// The OK command shows a name and a 12-digit address, whatever the store says.
void ProbeIdentity(fuzz::FuzzInput& input)
{
    Station s;
    s.model.SetComboSelection(station::kIdTransportSelector, input.Byte() % 3 - 1);
    fuzz::Script().items.push_back(input.Text());
    fuzz::Script().items.push_back(input.Rest());
    s.dlg.OnProbeIdentity();
    FUZZ_CHECK(s.model.GetControlText(station::kIdNameEdit).size() < 64);
    const std::string address = s.model.GetControlText(station::kIdAddressEdit);
    FUZZ_CHECK(address.empty() || IsAddressText(address));
}

// The Read command with any selection of transport and item, and any store text.
void ReadCommand(fuzz::FuzzInput& input)
{
    Station s;
    s.model.SetComboSelection(station::kIdTransportSelector, input.Byte() % 4 - 1);
    s.model.SetComboSelection(station::kIdItemSelector, input.Byte() % 7 - 1);
    const station::TransportChoice transport = s.dlg.SelectedTransport();
    FUZZ_CHECK(transport.engineTransport == (transport.usbDebug ? kTeTransportUsbDebug : kTeTransportTrbDebug));
    const std::string text = input.Rest();
    fuzz::Script().items.push_back(text);
    fuzz::Script().items.push_back(text);
    std::vector<uint16_t> words;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        words.push_back(
            static_cast<uint16_t>(static_cast<unsigned char>(text[i]) | static_cast<unsigned char>(text[i + 1]) << 8));
    fuzz::Script().words.emplace_back(words, static_cast<uint16_t>(words.size()));
    s.dlg.OnReadItem();
    FUZZ_CHECK(s.model.GetControlText(station::kIdMessageView).size() < 1024 * 5);
}

// Operator texts for the store: an address is taken only as 12 hexadecimal digits and
// a trim only within the chip's range; what is written reads back.
void WriteOperatorTexts(fuzz::FuzzInput& input)
{
    Station s;
    const std::string address = input.Text();
    const std::string trim = input.Rest();
    fuzz::ExactCString exactAddress(address), exactTrim(trim);

    // The station reads the operator's text as a C string: up to its first NUL.
    const std::string seen(exactAddress.get());
    bool hexDigits = seen.size() == 12;
    for (char c : seen) hexDigits = hexDigits && std::isxdigit(static_cast<unsigned char>(c));
    const bool addressTaken = s.dlg.WriteBdAddress(exactAddress.get());
    FUZZ_CHECK(addressTaken == hexDigits);
    if (addressTaken) {
        fuzz::Script().items.push_back(*Written("bt2:BD_ADDRESS"));
        char again[13];
        FUZZ_CHECK(s.dlg.ReadBdAddress(again));
        for (size_t i = 0; i < 12; ++i) FUZZ_CHECK(std::toupper(static_cast<unsigned char>(address[i])) == again[i]);
    }

    fuzz::Script().writtenItems.clear();
    if (!s.dlg.WriteTrim(exactTrim.get())) return;
    const std::string* capacitance = Written("curator3:XtalLoadCapacitance");
    const std::string* freqTrim = Written("curator3:XtalFreqTrim");
    FUZZ_CHECK(capacitance && freqTrim);
    const long load = std::strtol(capacitance->c_str(), nullptr, 10);
    const long frequency = std::strtol(freqTrim->c_str(), nullptr, 10);
    FUZZ_CHECK(load >= 0 && load <= 31);
    FUZZ_CHECK(frequency >= -16 && frequency <= 15);
}

const fuzz::Reader kReaders[] = {ReadAddress,   ReadTrim,    ReadDeviceName,    ReadLicenseKey,
                                 ProbeIdentity, ReadCommand, WriteOperatorTexts};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Script() = fuzz::EngineScript();
    fuzz::RunChosenReader(data, size, kReaders);
    return 0;
}
