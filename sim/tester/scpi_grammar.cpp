/*
 * Turns SCPI text into commands and checks headers against command patterns, keeping no state
 * between calls. SplitProgramMessage splits a message at semicolons outside quotes, takes the
 * header up to the first whitespace without a leading ':' or trailing '?', and splits the rest at
 * commas outside quotes. HeaderMatches splits the header at colons and matches its nodes against
 * the nodes ParsePattern reads from a pattern, trying each optional node both present and left
 * out. ReadNumber and ReadInteger then read parameters with strtod and strtol and refuse leftover
 * text.
 */
#include "scpi_grammar.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace simtester {
namespace {

std::string Trim(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    // Text that is all whitespace becomes empty.
    return text.substr(first, last - first);
}

// Splits at `separator` outside single or double quotes.
std::vector<std::string> SplitOutsideQuotes(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string current;
    // Holds the opening quote while inside quoted text; the other kind of quote is plain text
    // there, the quotes stay in the part, and an unclosed quote takes the rest of the text.
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
            current += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            current += c;
        } else if (c == separator) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // There is always at least one part: "" gives one empty part, and "a;;b" gives "a", "" and
    // "b".
    parts.push_back(current);
    return parts;
}

// shortForm keeps the characters of the pattern node that are not lowercase letters, and longForm
// the whole node in capitals: "FREQuency" gives "FREQ" and "FREQUENCY".
struct PatternNode {
    std::string shortForm;
    std::string longForm;
    bool optional;
};

std::vector<PatternNode> ParsePattern(const std::string& pattern)
{
    std::vector<PatternNode> nodes;
    size_t i = 0;
    // "[:SENSe]:FREQuency?" gives SENS/SENSE marked optional, then FREQ/FREQUENCY: '[' marks the
    // next node optional, a ':' before the name is skipped, and ']' or '?' after it is passed
    // over.
    while (i < pattern.size()) {
        bool optional = false;
        if (pattern[i] == '[') {
            optional = true;
            ++i;
        }
        if (i < pattern.size() && pattern[i] == ':') ++i;
        PatternNode node{"", "", optional};
        while (i < pattern.size() && pattern[i] != ':' && pattern[i] != '[' && pattern[i] != ']' && pattern[i] != '?') {
            char c = pattern[i++];
            node.longForm += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (!std::islower(static_cast<unsigned char>(c))) node.shortForm += c;
        }
        if (i < pattern.size() && pattern[i] == ']') ++i;
        if (i < pattern.size() && pattern[i] == '?') ++i;
        // Empty nodes, as from "::", are dropped.
        if (!node.longForm.empty()) nodes.push_back(node);
    }
    return nodes;
}

// Backtracks: first tries the header node against this pattern node, then, if the node is
// optional, tries skipping it. Against "[SENS]:FREQ", "FREQ" fails SENS, skips it and matches
// FREQ. Only the exact short or long form matches, so "FRE" fails.
bool MatchNodes(const std::vector<PatternNode>& pattern, size_t p, const std::vector<std::string>& header, size_t h)
{
    if (p == pattern.size()) return h == header.size();
    const PatternNode& node = pattern[p];
    if (h < header.size() && (header[h] == node.shortForm || header[h] == node.longForm) &&
        MatchNodes(pattern, p + 1, header, h + 1))
        return true;
    return node.optional && MatchNodes(pattern, p + 1, header, h);
}

}  // namespace

std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::vector<ParsedCommand> SplitProgramMessage(const std::string& message)
{
    std::vector<ParsedCommand> commands;
    for (const std::string& unit : SplitOutsideQuotes(message, ';')) {
        std::string text = Trim(unit);
        if (text.empty()) continue;
        ParsedCommand command;
        size_t space = 0;
        while (space < text.size() && !std::isspace(static_cast<unsigned char>(text[space]))) ++space;
        command.header = text.substr(0, space);
        if (!command.header.empty() && command.header[0] == ':') command.header.erase(0, 1);
        if (!command.header.empty() && command.header.back() == '?') {
            command.query = true;
            command.header.pop_back();
        }
        std::string rest = Trim(text.substr(space));
        if (!rest.empty())
            for (const std::string& arg : SplitOutsideQuotes(rest, ',')) command.args.push_back(Trim(arg));
        commands.push_back(command);
    }
    return commands;
}

bool HeaderMatches(const std::string& pattern, const std::string& header)
{
    std::string wanted = pattern;
    if (!wanted.empty() && wanted.back() == '?') wanted.pop_back();
    // Common commands are compared whole and without regard to case, with no node split.
    if (!wanted.empty() && wanted[0] == '*') return Upper(header) == Upper(wanted);
    std::vector<std::string> nodes;
    std::string upper = Upper(header);
    size_t start = 0;
    // A header is split at every colon; "A::B" or a trailing ':' makes an empty node, which
    // refuses the match.
    for (;;) {
        size_t colon = upper.find(':', start);
        nodes.push_back(upper.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    for (const std::string& node : nodes)
        if (node.empty()) return false;
    return MatchNodes(ParsePattern(wanted), 0, nodes, 0);
}

bool Unquote(const std::string& arg, std::string& text)
{
    // The same quote character must open and close, so "''" gives empty text and "'a\"" is
    // refused; inner quotes are left as they are.
    if (arg.size() < 2) return false;
    char quote = arg.front();
    if ((quote != '\'' && quote != '"') || arg.back() != quote) return false;
    text = arg.substr(1, arg.size() - 2);
    return true;
}

bool ReadNumber(const std::string& arg, double& value)
{
    struct Unit {
        const char* suffix;
        double scale;
    };
    // The empty suffix accepts a bare number; the suffix is trimmed and uppercased before lookup,
    // so "2.4 ghz" gives 2.4e9 and "10 ms" gives 0.01, while an unlisted suffix such as "M" is
    // refused.
    static const Unit kUnits[] = {{"", 1},    {"HZ", 1}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"GHZ", 1e9},
                                  {"DBM", 1}, {"DB", 1}, {"S", 1},     {"MS", 1e-3}, {"US", 1e-6}};
    if (arg.empty()) return false;
    const char* begin = arg.c_str();
    char* end = nullptr;
    errno = 0;
    double number = std::strtod(begin, &end);
    // Refused when no digits were read, on overflow or underflow, or when the result is not
    // finite.
    if (end == begin || errno == ERANGE || !std::isfinite(number)) return false;
    // strtod accepts "nan", "inf" and hexadecimal, which SCPI numbers are not.
    for (const char* c = begin; c < end; ++c)
        if (std::isalpha(static_cast<unsigned char>(*c)) && *c != 'e' && *c != 'E') return false;
    std::string suffix = Upper(Trim(end));
    for (const Unit& unit : kUnits) {
        if (suffix == unit.suffix) {
            value = number * unit.scale;
            return true;
        }
    }
    return false;
}

bool ReadInteger(const std::string& arg, long& value)
{
    if (arg.empty()) return false;
    const char* begin = arg.c_str();
    char* end = nullptr;
    errno = 0;
    // Any text left after the digits, even a space or a unit, makes the result false, as does a
    // number outside the range of long; value is unchanged on failure.
    long number = std::strtol(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE) return false;
    value = number;
    return true;
}

}  // namespace simtester
