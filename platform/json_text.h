// A text as a JSON string, for every program of the station that writes JSON (the
// console's JSON lines, heron-cli's results): one set of escapes, so that every reader
// of those lines sees the same text.
#pragma once

#include <string>

namespace platform {

// `utf8` between double quotes, with the quote and the backslash escaped, the control
// characters that have a short escape written so (\b \f \n \r \t), every other control
// character and DEL as \u00XX, and all else as it is: the caller gives UTF-8.
std::string JsonString(const std::string& utf8);

}  // namespace platform
