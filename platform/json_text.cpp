/*
 * Builds the quoted JSON string byte by byte; bytes from 0x80 up are copied unchanged, so UTF-8
 * sequences pass through whole.
 */
#include "json_text.h"

#include <cstdio>

namespace platform {

std::string JsonString(const std::string& utf8)
{
    std::string quoted = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\b': quoted += "\\b"; break;
        case '\f': quoted += "\\f"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                quoted += escaped;
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    return quoted + "\"";
}

}  // namespace platform
