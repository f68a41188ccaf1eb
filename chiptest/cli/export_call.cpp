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
    bool negative = *digits == '-';
    if (negative) ++digits;
    int base = 10;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    // strtoull would take a sign or leading blanks of its own.
    if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long magnitude = std::strtoull(digits, &end, base);
    if (errno != 0 || *end != '\0' || magnitude > static_cast<unsigned long long>(LLONG_MAX)) return false;
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return value >= low && value <= high;
}

bool ParseBool(const std::string& text, bool& value)
{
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
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0';
}

std::vector<char> TextBuffer(const std::string& text, size_t size)
{
    std::vector<char> buffer(size > text.size() ? size : text.size() + 1, '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    return buffer;
}

const char* KindName(ArgumentKind kind)
{
    switch (kind) {
    case ArgumentKind::Int: case ArgumentKind::InOutInt: return "a whole number";
    case ArgumentKind::Count: return "a count from 0 to 4096";
    case ArgumentKind::Word: return "a word from 0 to 65535";
    case ArgumentKind::Bool: return "0 or 1";
    case ArgumentKind::Float: return "a number";
    case ArgumentKind::Items: return "whole numbers";
    case ArgumentKind::InOutULong: return "a number from 0 to 0xFFFFFFFF";
    default: return "a text";
    }
}

}  // namespace

bool IsInput(ArgumentKind kind)
{
    switch (kind) {
    case ArgumentKind::Int: case ArgumentKind::Count: case ArgumentKind::Word: case ArgumentKind::Bool:
    case ArgumentKind::Float: case ArgumentKind::Text: case ArgumentKind::Name: case ArgumentKind::Items:
    case ArgumentKind::InOutULong: case ArgumentKind::InOutInt: case ArgumentKind::InOutText:
        return true;
    default:
        return false;
    }
}

bool IsOptionalInput(ArgumentKind kind) { return kind == ArgumentKind::InOutULong; }

bool IsOutput(ArgumentKind kind)
{
    switch (kind) {
    case ArgumentKind::Int: case ArgumentKind::Count: case ArgumentKind::Word: case ArgumentKind::Bool:
    case ArgumentKind::Float: case ArgumentKind::Text: case ArgumentKind::Name: case ArgumentKind::Items:
        return false;
    default:
        return true;
    }
}

ExportCall::ExportCall(const std::vector<Argument>& arguments) : m_arguments(arguments), m_values(arguments.size()) {}

bool ExportCall::Parse(const std::vector<std::string>& values, std::string& error)
{
    size_t next = 0;
    int lastCount = 0;
    for (size_t i = 0; i < m_arguments.size(); ++i) {
        const Argument& argument = m_arguments[i];
        Value& value = m_values[i];
        if (argument.kind == ArgumentKind::OutText) value.text.assign(kTextBufferSize, '\0');
        if (argument.kind == ArgumentKind::OutWords) value.words.assign(static_cast<size_t>(lastCount), 0);
        if (!IsInput(argument.kind)) continue;

        if (argument.kind == ArgumentKind::Items) {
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
            if (IsOptionalInput(argument.kind)) continue;
            error = std::string("missing ") + argument.name;
            return false;
        }
        const std::string& text = values[next++];
        bool ok = true;
        switch (argument.kind) {
        case ArgumentKind::Int: case ArgumentKind::InOutInt: ok = ParseInteger(text, INT_MIN, INT_MAX, value.integer); break;
        case ArgumentKind::Count:
            ok = ParseInteger(text, 0, kMaxWordsRead, value.integer);
            lastCount = static_cast<int>(value.integer);
            break;
        case ArgumentKind::Word: ok = ParseInteger(text, 0, 0xFFFF, value.integer); break;
        case ArgumentKind::InOutULong: ok = ParseInteger(text, 0, 0xFFFFFFFFll, value.integer); break;
        case ArgumentKind::Bool: {
            bool flag = false;
            ok = ParseBool(text, flag);
            value.integer = flag;
            break;
        }
        case ArgumentKind::Float: ok = ParseReal(text, value.real); break;
        case ArgumentKind::InOutText: value.text = TextBuffer(text, kTextBufferSize); break;
        default: value.text = TextBuffer(text, 0); break;  // Text, Name
        }
        if (!ok) {
            error = std::string(argument.name) + ": \"" + text + "\" is not " + KindName(argument.kind);
            return false;
        }
        if (argument.kind == ArgumentKind::InOutInt) value.outInt = static_cast<int>(value.integer);
        if (argument.kind == ArgumentKind::InOutULong) value.outULong = static_cast<unsigned long>(value.integer);
    }
    if (next < values.size()) {
        error = "too many arguments: \"" + values[next] + "\" is left over";
        return false;
    }
    return true;
}

ExportCall::Value& ExportCall::At(size_t index, ArgumentKind kind)
{
    if (index >= m_arguments.size() || m_arguments[index].kind != kind)
        throw std::logic_error("export table: argument " + std::to_string(index) + " is not of the kind asked for");
    return m_values[index];
}

int ExportCall::Int(size_t index) { return static_cast<int>(At(index, ArgumentKind::Int).integer); }
int ExportCall::Count(size_t index) { return static_cast<int>(At(index, ArgumentKind::Count).integer); }
unsigned short ExportCall::Word(size_t index) { return static_cast<unsigned short>(At(index, ArgumentKind::Word).integer); }
bool ExportCall::Bool(size_t index) { return At(index, ArgumentKind::Bool).integer != 0; }
float ExportCall::Float(size_t index) { return static_cast<float>(At(index, ArgumentKind::Float).real); }
char* ExportCall::Text(size_t index) { return At(index, ArgumentKind::Text).text.data(); }
CString ExportCall::Name(size_t index) { return CString(At(index, ArgumentKind::Name).text.data()); }
int* ExportCall::Items(size_t index) { return At(index, ArgumentKind::Items).items.data(); }
int ExportCall::ItemCount(size_t index) { return static_cast<int>(At(index, ArgumentKind::Items).items.size()); }
int* ExportCall::OutInt(size_t index) { return &At(index, ArgumentKind::OutInt).outInt; }
short* ExportCall::OutShort(size_t index) { return &At(index, ArgumentKind::OutShort).outShort; }
unsigned short* ExportCall::OutWord(size_t index) { return &At(index, ArgumentKind::OutWord).outWord; }
unsigned char* ExportCall::OutByte(size_t index) { return &At(index, ArgumentKind::OutByte).outByte; }
char* ExportCall::OutText(size_t index) { return At(index, ArgumentKind::OutText).text.data(); }
unsigned short* ExportCall::OutWords(size_t index) { return At(index, ArgumentKind::OutWords).words.data(); }
unsigned long* ExportCall::InOutULong(size_t index) { return &At(index, ArgumentKind::InOutULong).outULong; }
int* ExportCall::InOutInt(size_t index) { return &At(index, ArgumentKind::InOutInt).outInt; }
char* ExportCall::InOutText(size_t index) { return At(index, ArgumentKind::InOutText).text.data(); }

void ExportCall::PrintOutputs(std::FILE* out) const
{
    for (size_t i = 0; i < m_arguments.size(); ++i) {
        const Argument& argument = m_arguments[i];
        const Value& value = m_values[i];
        if (!IsOutput(argument.kind)) continue;
        std::fprintf(out, "%s = ", argument.name);
        switch (argument.kind) {
        case ArgumentKind::OutInt: case ArgumentKind::InOutInt: std::fprintf(out, "%d", value.outInt); break;
        case ArgumentKind::OutShort: std::fprintf(out, "%d", value.outShort); break;
        case ArgumentKind::OutWord: std::fprintf(out, "%u (0x%04X)", value.outWord, value.outWord); break;
        case ArgumentKind::OutByte: std::fprintf(out, "%u (0x%02X)", value.outByte, value.outByte); break;
        case ArgumentKind::InOutULong: std::fprintf(out, "%lu (0x%08lX)", value.outULong, value.outULong); break;
        case ArgumentKind::OutWords:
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
