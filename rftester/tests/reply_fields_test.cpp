// Splitting replies into fields and reading fields as values and integers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reply_fields.h"

using namespace heron;

namespace {

// Holds the text to split, the count SplitFields must return, and the fields it must store.
struct SplitCase {
    const char* text;
    int separators;
    std::vector<std::string> fields;
};

TEST(SplitFields, CountsSeparatorsAndStoresEveryField)
{
    // These cases show that the return is the number of separators, not fields. A trailing comma
    // yields a final empty field, a line ending stays in the last field, and empty text stores one
    // empty field.
    const SplitCase cases[] = {
        {"no commas\n", 0, {"no commas\n"}},         {"", 0, {""}},           {"a,b,", 2, {"a", "b", ""}},
        {"1,-2.5,nan\n", 2, {"1", "-2.5", "nan\n"}}, {",,", 2, {"", "", ""}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text);
        FieldArray fields;
        EXPECT_EQ(SplitFields(c.text, ',', fields), c.separators);
        ASSERT_EQ(fields.stored, static_cast<int>(c.fields.size()));
        for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(fields.slots[i], c.fields[i]);
    }
}

TEST(SplitFields, KeepsAtMostTwoHundredFieldsButCountsAllSeparators)
{
    std::string text = "0";
    // Builds "0,1,...,249": 250 fields and 249 commas. Only kFieldSlots fields are kept, with slot
    // 199 holding "199", yet all 249 separators are counted.
    for (int i = 1; i < 250; ++i) text += "," + std::to_string(i);
    FieldArray fields;
    EXPECT_EQ(SplitFields(text, ',', fields), 249);
    EXPECT_EQ(fields.stored, kFieldSlots);
    EXPECT_EQ(fields.slots[199], "199");
}

TEST(SplitFields, ShortReplyDoesNotLendFieldsOfAnEarlierOne)
{
    FieldArray fields;
    SplitFields("0,1,2,3,4,5,6,7\n", ',', fields);
    // The second split stores two fields. Slots 2 to 7 from the first reply must be emptied, so
    // field 7 reads as kInvalidValue rather than the old "7".
    SplitFields("9,8\n", ',', fields);
    EXPECT_FLOAT_EQ(ReadValue(fields, 1), 8.0f);
    EXPECT_FLOAT_EQ(ReadValue(fields, 7), kInvalidValue);
    EXPECT_TRUE(fields.slots[7].empty());
}

TEST(IsNumber, OnlyTheExactWordNanIsNotANumber)
{
    // Only the exact word counts as no number; case, a line ending or a leading space each make it
    // a number.
    EXPECT_FALSE(IsNumber("nan"));
    for (const char* field : {"NaN", "nan\n", " nan", "1", "", "inf"}) {
        SCOPED_TRACE(field);
        EXPECT_TRUE(IsNumber(field));
    }
}

struct ValueCase {
    const char* field;
    float value;
};

TEST(ReadValue, ReadsTheLeadingNumber)
{
    // Trailing text after the leading number is ignored, and text with no number gives 0. "nan",
    // with or without a line ending, gives kInvalidValue, as does a value beyond float range.
    // Underflow such as 1e-999 gives 0.
    const ValueCase cases[] = {
        {"12.5", 12.5f},
        {"-3.25\n", -3.25f},
        {"  +7", 7.0f},
        {"1.5E+01", 15.0f},
        {"-1E-05", -1e-05f},
        {"2e", 2.0f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"12dBm", 12.0f},
        {"", 0.0f},
        {"abc", 0.0f},
        {"inf", 0.0f},
        {"-", 0.0f},
        {"nan", kInvalidValue},
        {"nan\n", kInvalidValue},
        {"nan\r\n", kInvalidValue},
        {"1e999", kInvalidValue},
        {"1e-999", 0.0f},
        {"1e39", kInvalidValue},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_FLOAT_EQ(ReadValue(std::string(c.field)), c.value);
    }
}

TEST(ReadValue, SlotThatNoSplitWroteIsInvalid)
{
    FieldArray fields;
    // A fresh FieldArray has stored nothing, so slot 0 is invalid. After "1,,3" stores three
    // fields, index 3 and index -1 are both outside them.
    EXPECT_FLOAT_EQ(ReadValue(fields, 0), kInvalidValue);
    SplitFields("1,,3", ',', fields);
    EXPECT_FLOAT_EQ(ReadValue(fields, 1), 0.0f);  // an empty field is no number: 0
    EXPECT_FLOAT_EQ(ReadValue(fields, 3), kInvalidValue);
    EXPECT_FLOAT_EQ(ReadValue(fields, -1), kInvalidValue);
}

struct IntegerCase {
    const char* text;
    int value;
};

TEST(ReadInteger, TakesTheIntegerPartOfTheLeadingNumber)
{
    // The integer part is cut toward zero ("-0.5" gives 0), and an exponent is not applied ("1e3"
    // gives 1). Overflow clamps to 2147483647 and -2147483647.
    const IntegerCase cases[] = {
        {"1\n", 1},
        {"0", 0},
        {"-0.5", 0},
        {"-3", -3},
        {"+2", 2},
        {" 12.9dBm", 12},
        {"1e3", 1},
        {"", 0},
        {"nan", 0},
        {"-310,\"x\"", -310},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647},
        {"\n", 0},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadInteger(c.text), c.value);
    }
}

}  // namespace
