// One call of a flat chip export from the command line: the export's arguments as
// declared in the export table, the values parsed from the command line for its inputs,
// and the storage its out-values are written to.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cstring_class.h"

namespace plovercli {

// What one argument of an export is on the command line and in the call.
enum class ArgumentKind {
    kInt,         // int (or long), any 32-bit value
    kCount,       // int that sizes an out-array, 0 to kMaxWordsRead
    kWord,        // unsigned short, 0 to 65535
    kBool,        // bool: 0/1, true/false, on/off
    kFloat,       // float
    kText,        // char* or const char* text given by the caller
    kName,        // CString passed by value
    kItems,       // the rest of the command line: int* items with their count
    kOutInt,      // int*
    kOutShort,    // short*
    kOutWord,     // unsigned short*
    kOutByte,     // unsigned char*
    kOutText,     // char* buffer the export fills
    kOutWords,    // unsigned short* array sized by the Count before it
    kInOutULong,  // unsigned long* preset from the command line (0 when left out)
    kInOutInt,    // int* preset from the command line (never left out)
    kInOutText,   // char* text the export may change in place
};

struct Argument {
    const char* name;
    ArgumentKind kind;
};

// Largest out-array the tool hands an export; the library's own buffers are smaller.
constexpr int kMaxWordsRead = 4096;
// Buffer for text out-values: the largest text an export writes is 1024 bytes.
constexpr size_t kTextBufferSize = 1024 + 1;

bool IsInput(ArgumentKind kind);
bool IsOptionalInput(ArgumentKind kind);  // the in-out presets
bool IsOutput(ArgumentKind kind);

class ExportCall {
public:
    explicit ExportCall(const std::vector<Argument>& arguments);

    // Takes the command-line values of the inputs, in order. False with a reason when a
    // value is missing, left over or not of its kind.
    bool Parse(const std::vector<std::string>& values, std::string& error);

    // The arguments, by their position in the export's list. Asking for an argument as
    // another kind than it is declared throws std::logic_error: a fault of the table.
    int Int(size_t index);
    int Count(size_t index);
    unsigned short Word(size_t index);
    bool Bool(size_t index);
    float Float(size_t index);
    char* Text(size_t index);
    CString Name(size_t index);
    int* Items(size_t index);
    int ItemCount(size_t index);
    int* OutInt(size_t index);
    short* OutShort(size_t index);
    unsigned short* OutWord(size_t index);
    unsigned char* OutByte(size_t index);
    char* OutText(size_t index);
    unsigned short* OutWords(size_t index);
    unsigned long* InOutULong(size_t index);
    int* InOutInt(size_t index);
    char* InOutText(size_t index);

    // "name = value" lines of the out-values (and of what the export changed in place).
    void PrintOutputs(std::FILE* out) const;

private:
    struct Value {
        long long integer = 0;
        double real = 0;
        std::vector<char> text;  // NUL-terminated
        std::vector<int> items;
        std::vector<unsigned short> words;
        int outInt = 0;
        short outShort = 0;
        unsigned short outWord = 0;
        unsigned char outByte = 0;
        unsigned long outULong = 0;
    };
    Value& At(size_t index, ArgumentKind kind);

    std::vector<Argument> m_arguments;
    std::vector<Value> m_values;
};

}  // namespace plovercli
