/*
 * Both functions walk the text once. SplitCommandLine reads the program name under the simpler
 * rules, then reads each argument while counting runs of backslashes. QuoteArgument is its
 * inverse: it holds a run of backslashes back until it sees the character that follows.
 * QuoteProgramPath only wraps a path in quotes.
 */
#include "command_line.h"

namespace runner {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine, LeadBytePredicate isLeadByte)
{
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = commandLine.size();

    while (i < n && IsBlank(commandLine[i])) ++i;
    // A line of only blanks gives no arguments at all, not even an empty program name.
    if (i == n) return arguments;

    std::string program;
    bool quoted = false;
    for (; i < n; ++i) {
        char c = commandLine[i];
        if (c == '"') quoted = !quoted;
        else if (IsBlank(c) && !quoted) break;
        else program += c;
    }
    arguments.push_back(program);

    for (;;) {
        while (i < n && IsBlank(commandLine[i])) ++i;
        if (i == n) break;
        std::string argument;
        quoted = false;
        while (i < n) {
            char c = commandLine[i];
            // Taking the pair at once keeps a second byte of 0x5C from being read as a backslash.
            // A lead byte at the very end is an ordinary character.
            if (isLeadByte(static_cast<unsigned char>(c)) && i + 1 < n) {
                argument.append(commandLine, i, 2);
                i += 2;
                continue;
            }
            if (c == '\\') {
                size_t backslashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                // For example, three backslashes and then a quote give one backslash and a literal
                // quote, and quoting does not switch.
                if (i < n && commandLine[i] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes, a doubled quote yields one quote and quoting stays on.
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (IsBlank(c) && !quoted) break;
            argument += c;
            ++i;
        }
        // An argument written as two quotes is kept as an empty string.
        arguments.push_back(argument);
    }
    return arguments;
}

std::string QuoteArgument(const std::string& argument, LeadBytePredicate isLeadByte)
{
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (size_t i = 0; i < argument.size(); ++i) {
        const char c = argument[i];
        if (isLeadByte(static_cast<unsigned char>(c)) && i + 1 < argument.size()) {
            // Backslashes before a character other than a quote stay as they are.
            quoted.append(backslashes, '\\');
            backslashes = 0;
            quoted.append(argument, i, 2);
            ++i;
            continue;
        }
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // One backslash before a quote becomes three, which SplitCommandLine reads back as one
            // backslash and a literal quote.
            quoted.append(2 * backslashes + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote must be doubled or they would escape it.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

bool QuoteProgramPath(const std::string& path, std::string& quoted)
{
    if (path.find('"') != std::string::npos) return false;
    quoted = "\"" + path + "\"";
    return true;
}

}  // namespace runner
