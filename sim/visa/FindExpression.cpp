#include "FindExpression.h"

#include <cctype>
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
            // The escaped character stands for itself. In the translation a letter or digit
            // after a backslash would be a class or a back-reference, so it goes in bare.
            if (i + 1 >= expression.size()) return false;
            const char escaped = expression[++i];
            if (!std::isalnum(static_cast<unsigned char>(escaped))) pattern += '\\';
            pattern += escaped;
            continue;
        }
        if (inList) {
            if (c == ']') inList = false;
            pattern += c;
            continue;
        }
        switch (c) {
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
        case '{':
        case '&': return false;
        default:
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
    return Compile(expression, compiled) && std::regex_match(resource, compiled);
}

}  // namespace simvisa
