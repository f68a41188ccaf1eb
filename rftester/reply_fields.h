// Reading the tester's replies: splitting a reply into comma-separated fields and
// turning a field into a measured value or an integer. Replies arrive untrimmed (the
// line terminator stays on the last field), so the readers take numbers from their
// leading characters.
#pragma once

#include <array>
#include <string>

namespace heron {

constexpr int kFieldSlots = 200;
constexpr float kInvalidValue = 999.0f;  // what a measured field reads when it holds no value

// One per measurement operation, shared by all the splits it makes.
struct FieldArray {
    std::array<std::string, kFieldSlots> slots;
    int stored = 0;  // slots written by the last split
};

// Splits `text` at every `separator` into slots 0, 1, ...; returns the number of
// separators found. At most kFieldSlots fields are kept. Slots beyond the ones this
// split wrote are cleared, so a short reply never lends a field of an earlier one.
int SplitFields(const std::string& text, char separator, FieldArray& fields);

// False only for the exact text nan: the tester's mark for a result it could not take.
bool IsNumber(const std::string& field);

// A measured field as a float: its leading number, or kInvalidValue for nan (the line
// terminator around it ignored) and for a slot the last split did not reach.
float ReadValue(const FieldArray& fields, int index);
float ReadValue(const std::string& field);

// The integer part of the leading number ("1\n" → 1, "-0.5" → 0); text without a
// number reads 0.
int ReadInteger(const std::string& text);

}  // namespace heron
