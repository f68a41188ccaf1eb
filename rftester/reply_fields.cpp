#include "reply_fields.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>

namespace heron {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading number of `text` by the tester's reply grammar: white space, an optional
// sign, digits, an optional point with digits and (for values) an optional exponent.
// Words such as nan or inf are not numbers. Returns the number's span in the text,
// its sign apart; `length` 0 means no number.
struct NumberSpan {
    bool negative = false;
    size_t begin = 0;   // first digit or point
    size_t length = 0;  // digits, point, fraction and exponent
    size_t integerDigits = 0;
};

NumberSpan FindNumber(const std::string& text, bool withExponent)
{
    NumberSpan span;
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) span.negative = text[i++] == '-';
    const size_t begin = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    span.integerDigits = i - begin;
    size_t fractionDigits = 0;
    if (i < text.size() && text[i] == '.') {
        size_t j = i + 1;
        while (j < text.size() && IsDigit(text[j])) ++j;
        fractionDigits = j - i - 1;
        if (span.integerDigits > 0 || fractionDigits > 0) i = j;
    }
    if (span.integerDigits == 0 && fractionDigits == 0) return NumberSpan();
    if (withExponent && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        size_t digits = j;
        while (j < text.size() && IsDigit(text[j])) ++j;
        if (j > digits) i = j;
    }
    span.begin = begin;
    span.length = i - begin;
    return span;
}

std::string Trimmed(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

}  // namespace

int SplitFields(const std::string& text, char separator, FieldArray& fields)
{
    int separators = 0;
    int slot = 0;
    size_t start = 0;
    for (;;) {
        const size_t hit = text.find(separator, start);
        const size_t end = hit == std::string::npos ? text.size() : hit;
        if (slot < kFieldSlots) fields.slots[slot++] = text.substr(start, end - start);
        if (hit == std::string::npos) break;
        ++separators;
        start = hit + 1;
    }
    for (int i = slot; i < fields.stored; ++i) fields.slots[i].clear();
    fields.stored = slot;
    return separators;
}

bool IsNumber(const std::string& field) { return field != "nan"; }

float ReadValue(const std::string& field)
{
    if (!IsNumber(Trimmed(field))) return kInvalidValue;
    const NumberSpan span = FindNumber(field, true);
    if (span.length == 0) return 0.0f;
    double value = 0.0;
    const char* first = field.data() + span.begin;
    const auto result = std::from_chars(first, first + span.length, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too small for a double is zero; too large for anything is no measurement.
        const std::string digits(first, span.length);
        const bool tiny = digits.find("e-") != std::string::npos || digits.find("E-") != std::string::npos;
        return tiny ? 0.0f : kInvalidValue;
    }
    if (std::fabs(value) > FLT_MAX) return kInvalidValue;
    if (result.ec != std::errc()) return 0.0f;
    return static_cast<float>(span.negative ? -value : value);
}

float ReadValue(const FieldArray& fields, int index)
{
    if (index < 0 || index >= fields.stored) return kInvalidValue;
    return ReadValue(fields.slots[index]);
}

int ReadInteger(const std::string& text)
{
    const NumberSpan span = FindNumber(text, false);
    long long value = 0;
    for (size_t i = 0; i < span.integerDigits; ++i) {
        value = value * 10 + (text[span.begin + i] - '0');
        if (value > INT_MAX) value = INT_MAX;
    }
    return static_cast<int>(span.negative ? -value : value);
}

}  // namespace heron
