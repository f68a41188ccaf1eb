/*
 * Checks and matches VISA find expressions by turning them into ECMAScript regular expressions,
 * matched case-insensitively against whole resource names.
 */
#include "find_expression.h"

#include <cstring>
#include <regex>

namespace simvisa {
namespace {

// Translates the VISA expression into an ECMAScript one; false when malformed.
bool Translate(const std::string& expression, std::string& pattern)
{
    pattern.clear();
    bool inList = false;
    int depth = 0;
    for (size_t i = 0; i < expression.size(); ++i) {
        char c = expression[i];
        if (c == '\\') {
            // A backslash at the end has nothing to escape, so the expression is malformed.
            if (i + 1 >= expression.size()) return false;
            pattern += '\\';
            pattern += expression[++i];
            continue;
        }
        if (inList) {
            if (c == ']') inList = false;
            pattern += c;
            continue;
        }
        switch (c) {
        // '?' matches any one character, while '*', '+' and '|' pass through as regex operators on
        // the preceding item.
        case '?': pattern += '.'; break;
        case '[': inList = true; pattern += c; break;
        case '(': ++depth; pattern += c; break;
        case ')':
            if (--depth < 0) return false;
            pattern += c;
            break;
        case '*':
        case '+':
        case '|': pattern += c; break;
        // '{' and '&' are rejected as malformed.
        case '{':
        case '&': return false;
        default:
            // These characters become literals in the regular expression.
            if (std::strchr(".^$]}", c)) pattern += '\\';
            pattern += c;
        }
    }
    return !inList && depth == 0;
}

bool Compile(const std::string& expression, std::regex& compiled)
{
    std::string pattern;
    if (expression.empty() || !Translate(expression, pattern)) return false;
    try {
        // std::regex can still reject a translated pattern. For example, "*INSTR" has nothing for
        // '*' to repeat, so it throws and counts as invalid.
        compiled = std::regex(pattern, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
        return false;
    }
    return true;
}

}  // namespace

bool FindExpressionValid(const std::string& expression)
{
    std::regex compiled;
    return Compile(expression, compiled);
}

bool FindExpressionMatches(const std::string& expression, const std::string& resource)
{
    std::regex compiled;
    // regex_match needs the whole name to match. "?*INSTR" becomes ".*INSTR", which matches any
    // name ending in INSTR, in any case.
    return Compile(expression, compiled) && std::regex_match(resource, compiled);
}

}  // namespace simvisa
