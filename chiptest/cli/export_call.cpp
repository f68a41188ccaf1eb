/*
 * Turns command-line strings into typed storage for one call of a flat export, then prints what
 * the export wrote back. The constructor fixes one Value per declared argument. Parse walks the
 * declarations in order, consuming strings for inputs and sizing buffers for text and word
 * outputs. The typed accessors then hand the export values or pointers into that storage, each
 * checked against its declared kind, and PrintOutputs reports the out and in-out values
 * afterwards. Accessors must follow Parse, since buffers are only sized there.
 */
#include "export_call.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace plovercli {

namespace {

// Decimal, or hexadecimal after 0x; a leading zero is not octal on a production line.
bool ParseInteger(const std::string& text, long long low, long long high, long long& value)
{
    const char* digits = text.c_str();
    // A sign is taken by hand so the range check can see negative values: "-0x10" parses as -16.
    bool negative = *digits == '-';
    if (negative) ++digits;
    int base = 10;
    // Only an explicit 0x switches to base 16, so "010" reads as ten.
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    // strtoull would take a sign or leading blanks of its own.
    if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long magnitude = std::strtoull(digits, &end, base);
    // Rejects trailing characters and anything past LLONG_MAX; a hex letter under base 10, as in
    // "12a", fails because end stops at the 'a'.
    if (errno != 0 || *end != '\0' || magnitude > static_cast<unsigned long long>(LLONG_MAX)) return false;
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    // The range is checked after the sign is applied, so "-1" fails the 0 to 65535 range of a
    // word.
    return value >= low && value <= high;
}

bool ParseBool(const std::string& text, bool& value)
{
    // Matching is exact and case-sensitive: "TRUE" or "yes" is rejected.
    static const char* const kTrue[] = {"1", "true", "on"};
    static const char* const kFalse[] = {"0", "false", "off"};
    for (const char* word : kTrue)
        if (text == word) return value = true, true;
    for (const char* word : kFalse)
        if (text == word) return value = false, true;
    return false;
}

bool ParseReal(const std::string& text, double& value)
{
    // Without this check, strtod on an empty string would leave end at the terminator and report
    // success.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // errno catches ERANGE on overflow; strtod still accepts leading blanks and forms such as
    // "inf".
    return errno == 0 && *end == '\0';
}

std::vector<char> TextBuffer(const std::string& text, size_t size)
{
    // The buffer is the larger of size and the text plus its terminator, zero-filled, so the text
    // always ends in NUL: "abc" gives 4 bytes with size 0 and 1025 bytes with kTextBufferSize.
    std::vector<char> buffer(size > text.size() ? size : text.size() + 1, '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    return buffer;
}

const char* KindName(ArgumentKind kind)
{
    switch (kind) {
    case ArgumentKind::kInt:
    case ArgumentKind::kInOutInt: return "a whole number";
    case ArgumentKind::kCount: return "a count from 0 to 4096";
    case ArgumentKind::kWord: return "a word from 0 to 65535";
    case ArgumentKind::kBool: return "0 or 1";
    case ArgumentKind::kFloat: return "a number";
    case ArgumentKind::kItems: return "whole numbers";
    case ArgumentKind::kInOutULong: return "a number from 0 to 0xFFFFFFFF";
    default: return "a text";
    }
}

}  // namespace

// In-out kinds count as inputs because their presets come from the command line; pure out kinds
// take no value.
bool IsInput(ArgumentKind kind)
{
    switch (kind) {
    case ArgumentKind::kInt:
    case ArgumentKind::kCount:
    case ArgumentKind::kWord:
    case ArgumentKind::kBool:
    case ArgumentKind::kFloat:
    case ArgumentKind::kText:
    case ArgumentKind::kName:
    case ArgumentKind::kItems:
    case ArgumentKind::kInOutULong:
    case ArgumentKind::kInOutInt:
    case ArgumentKind::kInOutText: return true;
    default: return false;
    }
}

bool IsOptionalInput(ArgumentKind kind) { return kind == ArgumentKind::kInOutULong; }

// The complement of the pure input kinds, so in-out kinds are both input and output and are
// printed after the call.
bool IsOutput(ArgumentKind kind)
{
    switch (kind) {
    case ArgumentKind::kInt:
    case ArgumentKind::kCount:
    case ArgumentKind::kWord:
    case ArgumentKind::kBool:
    case ArgumentKind::kFloat:
    case ArgumentKind::kText:
    case ArgumentKind::kName:
    case ArgumentKind::kItems: return false;
    default: return true;
    }
}

// Values start default-initialised, one per argument; out buffers get their sizes only in Parse.
ExportCall::ExportCall(const std::vector<Argument>& arguments) : m_arguments(arguments), m_values(arguments.size()) {}

bool ExportCall::Parse(const std::vector<std::string>& values, std::string& error)
{
    size_t next = 0;
    // Size from the most recent Count, used for any following OutWords; an OutWords declared
    // before every Count gets an empty array.
    int lastCount = 0;
    for (size_t i = 0; i < m_arguments.size(); ++i) {
        const Argument& argument = m_arguments[i];
        Value& value = m_values[i];
        // Output buffers are sized before the input check, because pure outputs consume no
        // command-line value.
        if (argument.kind == ArgumentKind::kOutText) value.text.assign(kTextBufferSize, '\0');
        if (argument.kind == ArgumentKind::kOutWords) value.words.assign(static_cast<size_t>(lastCount), 0);
        if (!IsInput(argument.kind)) continue;

        // Items swallows every remaining value, so any required input declared after it is
        // reported missing.
        if (argument.kind == ArgumentKind::kItems) {
            for (; next < values.size(); ++next) {
                long long item = 0;
                if (!ParseInteger(values[next], INT_MIN, INT_MAX, item)) {
                    error = std::string(argument.name) + ": \"" + values[next] + "\" is not " + KindName(argument.kind);
                    return false;
                }
                value.items.push_back(static_cast<int>(item));
            }
            continue;
        }
        if (next >= values.size()) {
            // A left-out kInOutULong keeps outULong at 0 and consumes nothing.
            if (IsOptionalInput(argument.kind)) continue;
            error = std::string("missing ") + argument.name;
            return false;
        }
        const std::string& text = values[next++];
        bool ok = true;
        switch (argument.kind) {
        case ArgumentKind::kInt:
        case ArgumentKind::kInOutInt: ok = ParseInteger(text, INT_MIN, INT_MAX, value.integer); break;
        case ArgumentKind::kCount:
            ok = ParseInteger(text, 0, kMaxWordsRead, value.integer);
            // Example: a Count of 16 followed by an OutWords gives that array 16 zero words.
            lastCount = static_cast<int>(value.integer);
            break;
        case ArgumentKind::kWord: ok = ParseInteger(text, 0, 0xFFFF, value.integer); break;
        case ArgumentKind::kInOutULong: ok = ParseInteger(text, 0, 0xFFFFFFFFll, value.integer); break;
        case ArgumentKind::kBool: {
            bool flag = false;
            ok = ParseBool(text, flag);
            value.integer = flag;
            break;
        }
        case ArgumentKind::kFloat: ok = ParseReal(text, value.real); break;
        case ArgumentKind::kInOutText: value.text = TextBuffer(text, kTextBufferSize); break;
        default: value.text = TextBuffer(text, 0); break;  // Text, Name
        }
        if (!ok) {
            error = std::string(argument.name) + ": \"" + text + "\" is not " + KindName(argument.kind);
            return false;
        }
        // The parsed preset is copied into the field the in-out accessor points at, so the export
        // starts from it.
        if (argument.kind == ArgumentKind::kInOutInt) value.outInt = static_cast<int>(value.integer);
        if (argument.kind == ArgumentKind::kInOutULong) value.outULong = static_cast<unsigned long>(value.integer);
    }
    if (next < values.size()) {
        error = "too many arguments: \"" + values[next] + "\" is left over";
        return false;
    }
    return true;
}

ExportCall::Value& ExportCall::At(size_t index, ArgumentKind kind)
{
    // Both an index past the table and a kind mismatch throw, since either means the table and the
    // calling code disagree.
    if (index >= m_arguments.size() || m_arguments[index].kind != kind)
        throw std::logic_error("export table: argument " + std::to_string(index) + " is not of the kind asked for");
    return m_values[index];
}

int ExportCall::Int(size_t index) { return static_cast<int>(At(index, ArgumentKind::kInt).integer); }
int ExportCall::Count(size_t index) { return static_cast<int>(At(index, ArgumentKind::kCount).integer); }
unsigned short ExportCall::Word(size_t index)
{
    return static_cast<unsigned short>(At(index, ArgumentKind::kWord).integer);
}
bool ExportCall::Bool(size_t index) { return At(index, ArgumentKind::kBool).integer != 0; }
float ExportCall::Float(size_t index) { return static_cast<float>(At(index, ArgumentKind::kFloat).real); }
char* ExportCall::Text(size_t index) { return At(index, ArgumentKind::kText).text.data(); }
CString ExportCall::Name(size_t index) { return CString(At(index, ArgumentKind::kName).text.data()); }
// With no items the vector is empty and data() may be null; ItemCount is then 0.
int* ExportCall::Items(size_t index) { return At(index, ArgumentKind::kItems).items.data(); }
int ExportCall::ItemCount(size_t index) { return static_cast<int>(At(index, ArgumentKind::kItems).items.size()); }
int* ExportCall::OutInt(size_t index) { return &At(index, ArgumentKind::kOutInt).outInt; }
short* ExportCall::OutShort(size_t index) { return &At(index, ArgumentKind::kOutShort).outShort; }
unsigned short* ExportCall::OutWord(size_t index) { return &At(index, ArgumentKind::kOutWord).outWord; }
unsigned char* ExportCall::OutByte(size_t index) { return &At(index, ArgumentKind::kOutByte).outByte; }
char* ExportCall::OutText(size_t index) { return At(index, ArgumentKind::kOutText).text.data(); }
unsigned short* ExportCall::OutWords(size_t index) { return At(index, ArgumentKind::kOutWords).words.data(); }
unsigned long* ExportCall::InOutULong(size_t index) { return &At(index, ArgumentKind::kInOutULong).outULong; }
int* ExportCall::InOutInt(size_t index) { return &At(index, ArgumentKind::kInOutInt).outInt; }
char* ExportCall::InOutText(size_t index) { return At(index, ArgumentKind::kInOutText).text.data(); }

void ExportCall::PrintOutputs(std::FILE* out) const
{
    for (size_t i = 0; i < m_arguments.size(); ++i) {
        const Argument& argument = m_arguments[i];
        const Value& value = m_values[i];
        if (!IsOutput(argument.kind)) continue;
        std::fprintf(out, "%s = ", argument.name);
        switch (argument.kind) {
        case ArgumentKind::kOutInt:
        case ArgumentKind::kInOutInt: std::fprintf(out, "%d", value.outInt); break;
        case ArgumentKind::kOutShort: std::fprintf(out, "%d", value.outShort); break;
        // Example: 4660 prints as "4660 (0x1234)".
        case ArgumentKind::kOutWord: std::fprintf(out, "%u (0x%04X)", value.outWord, value.outWord); break;
        case ArgumentKind::kOutByte: std::fprintf(out, "%u (0x%02X)", value.outByte, value.outByte); break;
        case ArgumentKind::kInOutULong: std::fprintf(out, "%lu (0x%08lX)", value.outULong, value.outULong); break;
        case ArgumentKind::kOutWords:
            // Words are space-separated hex; an empty array leaves just "name = " on the line.
            for (size_t w = 0; w < value.words.size(); ++w) std::fprintf(out, "%s0x%04X", w ? " " : "", value.words[w]);
            break;
        default: {
            // A text out-value is as long as the export made it, within its buffer.
            size_t length = value.text.empty() ? 0 : strnlen(value.text.data(), value.text.size());
            std::fwrite(value.text.data(), 1, length, out);
            break;
        }
        }
        std::fputc('\n', out);
    }
}

}  // namespace plovercli
