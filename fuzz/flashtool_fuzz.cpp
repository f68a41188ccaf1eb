// The flash tool driver's readers of outside text: the tool's last word, its flash size
// lines, the transport string, the image line count, and the runner's command-line
// quoting that the driver's command lines go through.
// The first input byte chooses the reader.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "text_scanner.h"
#include "csr_wrapper.h"
#include "fuzz_input.h"

using namespace flashtool;
using namespace runner;

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Success is claimed only when "Success" is the text's last run of letters.
void CheckSuccessWord(fuzz::FuzzInput& input)
{
    std::string text = input.Rest();
    fuzz::ExactCString exact(text);
    csrWrapper wrapper;
    if (wrapper.CheckSuccess(exact.get()) != FLASH_OK) return;
    std::string seen(exact.get());  // what a C string reader sees
    size_t at = seen.rfind("Success");
    FUZZ_CHECK(at != std::string::npos);
    FUZZ_CHECK(at == 0 || !IsLetter(seen[at - 1]));
    for (size_t i = at + 7; i < seen.size(); ++i) FUZZ_CHECK(!IsLetter(seen[i]));
}

bool StartsALine(const std::string& text, const char* prefix)
{
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        unsigned char before = at == 0 ? '\n' : static_cast<unsigned char>(text[at - 1]);
        if (at == 0 || (CharClass(before) & CLS_EOL)) return true;
    }
    return false;
}

// A size is read only from a line that starts with one of the two prefixes; a failure
// leaves the size 0.
void ReadFlashInfo(fuzz::FuzzInput& input)
{
    std::string text = input.Rest();
    fuzz::ExactCString exact(text);
    csrWrapper wrapper;
    int32_t size = -1;
    int32_t result = wrapper.ParseFlashInfo(exact.get(), size);
    if (result != FLASH_OK) {
        FUZZ_CHECK(size == 0);
        return;
    }
    std::string seen(exact.get());
    FUZZ_CHECK(StartsALine(seen, "Flash identity:") || StartsALine(seen, "Total Size:"));
}

// An accepted transport gives at most 31 characters: a vocabulary text and the port.
void ParseTransportString(fuzz::FuzzInput& input)
{
    std::string text = input.Rest();
    fuzz::ExactCString exact(text);
    csrWrapper wrapper;
    std::string option = "untouched";
    if (wrapper.ParseTransport(exact.get(), option) != FLASH_OK) {
        FUZZ_CHECK(option == "untouched");
        return;
    }
    FUZZ_CHECK(option.size() <= 31);
    FUZZ_CHECK(std::strncmp(exact.get(), "SPITRANS", 8) == 0);
    bool known = false;
    for (VocabularyKey key : {kTransportUsb, kTransportLpt, kTransportUsbDebug, kTransportTrbDebug}) {
        std::string head = wrapper.CommandText(key);
        if (option.compare(0, head.size(), head) == 0) known = true;
    }
    FUZZ_CHECK(known);
    FUZZ_CHECK(option.find_first_not_of("0123456789", option.rfind(' ') + 1) == std::string::npos);
}

// Quoting then splitting by the Windows rules gives back the program and every argument.
void QuotingRoundTrip(fuzz::FuzzInput& input)
{
    std::string program = input.Text();
    std::vector<std::string> arguments = input.Texts();
    std::string commandLine;
    if (!QuoteProgramPath(program, commandLine)) {
        FUZZ_CHECK(program.find('"') != std::string::npos);
        return;
    }
    for (const std::string& argument : arguments) commandLine += " " + QuoteArgument(argument);
    std::vector<std::string> split = SplitCommandLine(commandLine);
    FUZZ_CHECK(split.size() == arguments.size() + 1);
    FUZZ_CHECK(split[0] == program);
    for (size_t i = 0; i < arguments.size(); ++i) FUZZ_CHECK(split[i + 1] == arguments[i]);
}

// The line count of an image is the number of lines whose first byte reads as an at
// sign in seven bits.
void CountImageLines(fuzz::FuzzInput& input)
{
    std::string bytes = input.Rest();
    static const std::string path = "/tmp/flashtool_fuzz_" + std::to_string(getpid()) + ".xuv";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) fuzz::PropertyFailed("cannot write the image file");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);

    int32_t expected = 0;
    bool lineStart = true;
    for (char c : bytes) {
        if (lineStart && (static_cast<unsigned char>(c) & 0x7F) == '@') ++expected;
        lineStart = c == '\n';
    }
    csrWrapper wrapper;
    int32_t count = -1;
    int32_t result = wrapper.CountImageLines(path.c_str(), count);
    std::remove(path.c_str());
    FUZZ_CHECK(count == expected);
    FUZZ_CHECK((result == FLASH_OK) == (expected > 0));
}

const fuzz::Reader kReaders[] = {CheckSuccessWord, ReadFlashInfo, ParseTransportString, QuotingRoundTrip,
                                 CountImageLines};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RunChosenReader(data, size, kReaders);
    return 0;
}
