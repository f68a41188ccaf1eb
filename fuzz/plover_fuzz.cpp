// Plover's readers of a station program's texts and of the chip's words: the address
// text, the hexadecimal conversion (ASCII2Bin) and the packing of the local name into
// store words. The engine answers from the input; the first input byte chooses the reader.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "Plover.h"
#include "fuzz_input.h"
#include "scripted_engine.h"

namespace {

struct Engine {
    CVarro_CSRTestEngine engine;
    Engine() { engine.m_handle = 1; }
};

// An address text is taken only as 12 hexadecimal digits, and reads back in upper case.
void AddressText(fuzz::FuzzInput& input)
{
    Engine e;
    const std::string text = input.Rest();
    fuzz::ExactCString exact(text);
    bool hexDigits = std::strlen(exact.get()) == 12;
    for (size_t i = 0; hexDigits && i < 12; ++i) hexDigits = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    const int taken = e.engine.CSR_SetBDAddress(exact.get());
    FUZZ_CHECK(taken == (hexDigits ? 1 : 0));
    FUZZ_CHECK(fuzz::Script().addressWritten == (taken == 1));
    if (!taken) return;
    char again[13 + 8];
    std::memset(again, '#', sizeof again);
    FUZZ_CHECK(e.engine.CSR_GetBDAddress(again) == 1);
    FUZZ_CHECK(again[12] == '\0' && again[13] == '#');
    for (size_t i = 0; i < 12; ++i) FUZZ_CHECK(again[i] == std::toupper(static_cast<unsigned char>(text[i])));
}

// Any chip address reads as 12 digits and nothing past the caller's 13 bytes.
void ChipAddress(fuzz::FuzzInput& input)
{
    Engine e;
    fuzz::EngineScript& script = fuzz::Script();
    for (int i = 0; i < 4; ++i) script.lap = script.lap << 8 | input.Byte();
    script.uap = input.Byte();
    script.nap = static_cast<uint16_t>(input.Byte() << 8 | input.Byte());
    std::unique_ptr<char[]> text(new char[13]);
    FUZZ_CHECK(e.engine.CSR_GetBDAddress(text.get()) == 1);
    FUZZ_CHECK(std::strlen(text.get()) == 12);
}

// ASCII2Bin upper-cases the caller's text in place, touches nothing past its NUL and
// accumulates count digits.
void Ascii2Bin(fuzz::FuzzInput& input)
{
    Engine e;
    const int count = static_cast<int>(input.Byte() << 8 | input.Byte()) % 300 - 20;
    const std::string text = input.Rest();
    fuzz::ExactCString exact(text);
    const size_t length = std::strlen(exact.get());
    int value = 7;
    const int result = e.engine.CSR_ASCII2Bin(exact.get(), count, &value);
    if (count < 0 || count > 256 || length > 255) {
        FUZZ_CHECK(result == 0 && value == 7);
        return;
    }
    FUZZ_CHECK(result == 1);
    for (size_t i = 0; i < length; ++i)
        FUZZ_CHECK(static_cast<unsigned char>(exact.get()[i]) == std::toupper(static_cast<unsigned char>(text[i])));
    uint32_t expected = 7;
    for (int i = 0; i < count; ++i) {
        const unsigned char c = i < static_cast<int>(length) ? static_cast<unsigned char>(exact.get()[i]) : 0;
        expected = expected * 16u + static_cast<uint32_t>((c >= 'A' && c <= 'F') ? c - 55 : c - 48);
    }
    FUZZ_CHECK(static_cast<uint32_t>(value) == expected);
}

// A local name is packed two bytes a word and reads back as itself (up to the 60
// characters a read returns).
void LocalName(fuzz::FuzzInput& input)
{
    Engine e;
    const std::string name = input.Rest();
    const int written = e.engine.CSR_WriteLocalName(CString(name.c_str()));
    const size_t length = std::strlen(name.c_str());
    FUZZ_CHECK(written == (length <= 79 ? 1 : 0));
    if (!written) return;
    const auto& words = fuzz::Script().writtenWords;
    FUZZ_CHECK(words.size() == 1 && words[0].second.size() == (length + 1) / 2);
    fuzz::Script().words.emplace_back(words[0].second, static_cast<uint16_t>(words[0].second.size()));
    std::unique_ptr<char[]> again(new char[61]);
    FUZZ_CHECK(e.engine.CSR_ReadLocalName(again.get()) == 1);
    FUZZ_CHECK(std::string(again.get()) == name.substr(0, std::min<size_t>(length, 60)));
}

// Whatever words and count the chip reports, a name read fits the caller's 61 bytes.
void ChipName(fuzz::FuzzInput& input)
{
    Engine e;
    const uint16_t claimed = static_cast<uint16_t>(input.Byte() << 8 | input.Byte());
    const std::string bytes = input.Rest();
    std::vector<uint16_t> words;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        words.push_back(static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    fuzz::Script().words.emplace_back(words, claimed);
    std::unique_ptr<char[]> name(new char[61]);
    if (e.engine.CSR_ReadLocalName(name.get()) == 1) FUZZ_CHECK(strnlen(name.get(), 61) <= 60);
}

const fuzz::Reader kReaders[] = {AddressText, ChipAddress, Ascii2Bin, LocalName, ChipName};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Script() = fuzz::EngineScript();
    fuzz::RunChosenReader(data, size, kReaders);
    return 0;
}
