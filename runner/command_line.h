// One command line, as Windows hands it to a program. On Windows the runner passes it to
// the system unchanged; on POSIX it is split into an argument vector by the same rules a
// Windows C runtime applies, so that the tool sees the same arguments on both and no
// shell ever reads the line.
#pragma once

#include "platform.h"

#include <string>
#include <vector>

namespace runner {

// Tells whether a byte opens a double-byte character; that character's second byte is
// never a quote or a blank, but it may be 0x5C, which is then no backslash.
using LeadBytePredicate = bool (*)(unsigned char);

// Splits a command line the way the C runtime of a Windows program builds argv:
// - the program name runs to the first blank outside double quotes; quotes in it only
//   switch quoting on and off, backslashes are plain characters;
// - the other arguments are separated by blanks (space, tab) outside quotes; 2n
//   backslashes before a quote give n backslashes and the quote switches quoting,
//   2n+1 give n backslashes and a literal quote; inside quotes "" gives a literal quote;
//   backslashes before anything else are plain;
// - a double-byte character of the code page is one character, as the runtime of a
//   program in that code page reads it.
std::vector<std::string> SplitCommandLine(const std::string& commandLine,
                                          LeadBytePredicate isLeadByte = platform::IsAnsiLeadByte);

// Puts an argument between double quotes so that SplitCommandLine (and a Windows
// program) reads back exactly that argument, whatever characters it holds. Only real
// backslashes are doubled before the closing quote: a path that ends in a double-byte
// character whose second byte is 0x5C gets no extra one.
std::string QuoteArgument(const std::string& argument, LeadBytePredicate isLeadByte = platform::IsAnsiLeadByte);

// Quotes a program path for the head of a command line. The program name admits no
// escapes, so a path that holds a double quote cannot be written and gives false.
bool QuoteProgramPath(const std::string& path, std::string& quoted);

}  // namespace runner
