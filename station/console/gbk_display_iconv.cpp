#include <iconv.h>

#include "console_dialog.h"

namespace station {

std::string GbkForDisplay(const std::string& text)
{
    bool plain = true;
    for (unsigned char c : text) plain = plain && c < 0x80;
    if (plain) return text;

    iconv_t converter = iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) return text;
    std::string input = text;
    std::string output(text.size() * 3 + 4, '\0');
    char* in = &input[0];
    size_t inLeft = input.size();
    char* out = &output[0];
    size_t outLeft = output.size();
    size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1)) return text;
    output.resize(output.size() - outLeft);
    return output;
}

}  // namespace station
