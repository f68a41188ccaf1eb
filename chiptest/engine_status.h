// How the library judges the engine's status and stages words for it. The engine
// answers 1 for success, but not every call can be taken at its word: some are tested
// for > 0, some for non-zero, and a few only on the low 16 bits.
#pragma once

#include <cstdint>

#include "Plover.h"
#include "TestEngine.h"

namespace plover {

// Plover's own results follow the engine: 1 when an operation succeeded, 0 when it
// failed (unlike Heron's, where 0 is success, hence a name of their own).
constexpr int kSucceeded = 1;
constexpr int kFailed = 0;

inline int IsOne(TeStatus status) { return status == 1 ? kSucceeded : kFailed; }
inline int IsPositive(TeStatus status) { return status > 0 ? kSucceeded : kFailed; }
inline int IsNonZero(TeStatus status) { return status != 0 ? kSucceeded : kFailed; }
inline int Low16IsOne(TeStatus status) { return (static_cast<uint32_t>(status) & 0xFFFFu) == 1 ? kSucceeded : kFailed; }

// A value given as one word keeps its low 16 bits.
inline uint16_t Word(int value) { return static_cast<uint16_t>(value & 0xFFFF); }

// The engine writes 32-bit words; a caller's unsigned long may be wider (not on
// Windows, where the two are one). The engine sees a word of its own width that starts
// as the caller's value and is copied back whatever the engine leaves in it, as though
// the engine had written the caller's variable itself.
class Through32 {
public:
    explicit Through32(unsigned long* target) : m_target(target), m_word(target ? static_cast<uint32_t>(*target) : 0) {}
    ~Through32()
    {
        if (m_target) *m_target = m_word;
    }
    Through32(const Through32&) = delete;
    Through32& operator=(const Through32&) = delete;
    uint32_t* get() { return m_target ? &m_word : nullptr; }

private:
    unsigned long* m_target;
    uint32_t m_word;
};

}  // namespace plover
