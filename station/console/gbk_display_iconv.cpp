#include <iconv.h>

#include <cerrno>

#include "console_output.h"

namespace station {

namespace {

// U+FFFD, shown for a byte that is not GBK text.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace

std::string GbkForDisplay(const std::string& text)
{
    bool plain = true;
    for (unsigned char c : text) plain = plain && c < 0x80;
    if (plain) return text;

    std::string shown;
    iconv_t converter = iconv_open("UTF-8", "CP936");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        // Without a converter only the ASCII characters can be shown as they are.
        for (unsigned char c : text) shown += c < 0x80 ? std::string(1, static_cast<char>(c)) : kReplacement;
        return shown;
    }
    std::string input = text;
    char* in = &input[0];
    size_t inLeft = input.size();
    char chunk[256];
    while (inLeft > 0) {
        char* out = chunk;
        size_t outLeft = sizeof chunk;
        size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        shown.append(chunk, static_cast<size_t>(out - chunk));
        if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // A byte that starts no GBK character (EILSEQ), or a character cut off at the
        // end (EINVAL): shown as one replacement character, and the text goes on after it.
        shown += kReplacement;
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    return shown;
}

}  // namespace station
