// How a fuzz input is read: its first byte chooses the parser under test, the rest is
// cut into texts at each unit separator (0x1F). A separator is a byte no text of the
// station's peers carries, so a seed file stays readable: "\x02" "first\x1Fsecond".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {

constexpr char kTextSeparator = '\x1F';

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(reinterpret_cast<const char*>(data)), m_size(size) {}

    bool Empty() const { return m_position >= m_size; }

    // The next byte, or 0 past the end.
    uint8_t Byte() { return m_position < m_size ? static_cast<uint8_t>(m_data[m_position++]) : 0; }

    // The next text up to a separator (or the end).
    std::string Text()
    {
        size_t start = m_position;
        while (m_position < m_size && m_data[m_position] != kTextSeparator) ++m_position;
        std::string text(m_data + start, m_position - start);
        if (m_position < m_size) ++m_position;
        return text;
    }

    // Everything not yet read, separators included.
    std::string Rest()
    {
        std::string rest(m_data + m_position, m_size - m_position);
        m_position = m_size;
        return rest;
    }

    // Every remaining text.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        while (!Empty()) texts.push_back(Text());
        return texts;
    }

private:
    const char* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// One reader of a target: it takes what is left of the input after the choosing byte.
using Reader = void (*)(FuzzInput&);

// The first byte of an input chooses which of a target's `readers` gets the rest; an
// empty input reads nothing.
template <size_t N>
void RunChosenReader(const uint8_t* data, size_t size, const Reader (&readers)[N])
{
    FuzzInput input(data, size);
    if (input.Empty()) return;
    readers[input.Byte() % N](input);
}

// A text in a heap block of exactly its length and a NUL, so that AddressSanitizer
// catches a parser that reads one byte past the end.
class ExactCString {
public:
    explicit ExactCString(const std::string& text) : m_block(new char[text.size() + 1])
    {
        std::copy(text.begin(), text.end(), m_block.get());
        m_block[text.size()] = '\0';
    }
    char* get() { return m_block.get(); }

private:
    std::unique_ptr<char[]> m_block;
};

// A broken property: report it the way a sanitizer would, so that libFuzzer keeps the
// input and the regression run fails.
[[noreturn]] inline void PropertyFailed(const char* what)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                 \
    do {                                                                      \
        if (!(condition)) ::fuzz::PropertyFailed(#condition " at " __FILE__); \
    } while (0)

}  // namespace fuzz
