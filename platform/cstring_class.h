// CString: the narrow, growable 8-bit string that crosses the export boundary of the
// chip and tester libraries. Station programs built against the framework's own string
// class pass it by value or by pointer; this class keeps the same role with a plain
// layout (one heap block, its length, its capacity) and inline members, so a caller and
// a library compiled apart agree on it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds an 8-bit text as one malloc'd block, its length and its capacity; a null block stands for
// the empty text and reads as "". Copies go through Assign and growth goes through Reserve.
// Reserve keeps one byte past the capacity, so the text is terminated whenever a block exists. Mid
// builds every substring, and Left and Right call it. Format measures its output with vsnprintf,
// writes it into a fresh string and moves that in; moves hand over the block and leave the source
// empty.
class CString {
public:
    CString() = default;
    // A null pointer gives the empty text, with no block allocated.
    CString(const char* text) { Assign(text, text ? std::strlen(text) : 0); }
    // A zero or negative length gives the empty text; otherwise exactly `length` bytes are copied,
    // zero bytes among them included.
    CString(const char* text, int length) { Assign(text, length > 0 ? static_cast<size_t>(length) : 0); }
    CString(const CString& other) { Assign(other.m_data, other.m_length); }
    CString(CString&& other) noexcept : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity)
    {
        // The source keeps no block, so its destructor frees nothing and it reads as "".
        other.m_data = nullptr;
        other.m_length = other.m_capacity = 0;
    }
    ~CString() { std::free(m_data); }

    CString& operator=(const CString& other)
    {
        if (this != &other) Assign(other.m_data, other.m_length);
        return *this;
    }
    CString& operator=(CString&& other) noexcept
    {
        if (this != &other) {
            std::free(m_data);
            m_data = other.m_data;
            m_length = other.m_length;
            m_capacity = other.m_capacity;
            other.m_data = nullptr;
            other.m_length = other.m_capacity = 0;
        }
        return *this;
    }
    CString& operator=(const char* text)
    {
        // The text may point into this string itself.
        CString copy(text);
        return *this = static_cast<CString&&>(copy);
    }

    operator const char*() const { return GetString(); }
    const char* GetString() const { return m_data ? m_data : ""; }
    int GetLength() const { return static_cast<int>(m_length); }
    bool IsEmpty() const { return m_length == 0; }
    void Empty()
    {
        m_length = 0;
        if (m_data) m_data[0] = '\0';
    }
    // Out of range, negative included, reads as '\0' without touching memory; e.g. GetAt(5) on
    // "abc" gives '\0'.
    char GetAt(int index) const { return (index >= 0 && static_cast<size_t>(index) < m_length) ? m_data[index] : '\0'; }

    CString& operator+=(const char* text)
    {
        Append(text, text ? std::strlen(text) : 0);
        return *this;
    }
    CString& operator+=(const CString& other)
    {
        // Copied first because appending may grow and move this string's block, which is also
        // other's block in s += s.
        CString copy(other);
        Append(copy.m_data, copy.m_length);
        return *this;
    }
    CString& operator+=(char c)
    {
        Append(&c, 1);
        return *this;
    }
    void Append(const char* text, size_t length)
    {
        if (length == 0) return;
        Reserve(m_length + length);
        std::memmove(m_data + m_length, text, length);
        m_length += length;
        m_data[m_length] = '\0';
    }

    friend CString operator+(const CString& a, const char* b)
    {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const char* a, const CString& b)
    {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const CString& a, const CString& b)
    {
        CString r(a);
        r += b;
        return r;
    }
    friend bool operator==(const CString& a, const char* b) { return std::strcmp(a.GetString(), b ? b : "") == 0; }
    friend bool operator==(const CString& a, const CString& b)
    {
        // Equal lengths are checked first; strcmp then stops at the first zero byte.
        return a.m_length == b.m_length && std::strcmp(a.GetString(), b.GetString()) == 0;
    }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }

    // printf-style formatting into this string, with no size limit.
    void Format(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        FormatV(format, args);
        va_end(args);
    }
    void FormatV(const char* format, va_list args)
    {
        va_list probe;
        va_copy(probe, args);
        // A null buffer of size zero makes vsnprintf only count the characters needed, without the
        // terminator; probe is a copy because one pass uses up a va_list.
        int needed = std::vsnprintf(nullptr, 0, format, probe);
        va_end(probe);
        if (needed < 0) {
            Empty();
            return;
        }
        CString result;
        result.Reserve(static_cast<size_t>(needed));
        // Reserve gave needed plus one bytes, so this size leaves room for the terminator.
        std::vsnprintf(result.m_data, static_cast<size_t>(needed) + 1, format, args);
        result.m_length = static_cast<size_t>(needed);
        *this = static_cast<CString&&>(result);
    }

    // Position of the first occurrence at or after start, or -1.
    int Find(char c, int start = 0) const
    {
        if (start < 0 || static_cast<size_t>(start) >= m_length) return -1;
        const void* hit = std::memchr(m_data + start, c, m_length - start);
        return hit ? static_cast<int>(static_cast<const char*>(hit) - m_data) : -1;
    }
    int Find(const char* text, int start = 0) const
    {
        // Unlike the char search, a start equal to the length is allowed and searches the empty
        // tail.
        if (!text || start < 0 || static_cast<size_t>(start) > m_length) return -1;
        const char* hit = std::strstr(GetString() + start, text);
        return hit ? static_cast<int>(hit - GetString()) : -1;
    }
    CString Mid(int first, int count = -1) const
    {
        if (first < 0) first = 0;
        if (static_cast<size_t>(first) >= m_length) return CString();
        size_t available = m_length - first;
        // A negative count, or one reaching past the end, takes the rest; e.g. Mid(1, 10) on
        // "abcd" gives "bcd".
        size_t take = (count < 0 || static_cast<size_t>(count) > available) ? available : static_cast<size_t>(count);
        return CString(m_data + first, static_cast<int>(take));
    }
    CString Left(int count) const { return Mid(0, count < 0 ? 0 : count); }
    CString Right(int count) const
    {
        if (count <= 0) return CString();
        // A count as long as the text or longer returns the whole text; e.g. Right(2) on "abcd"
        // calls Mid(2) and gives "cd".
        return static_cast<size_t>(count) >= m_length ? *this : Mid(static_cast<int>(m_length) - count);
    }

private:
    void Assign(const char* text, size_t length)
    {
        if (length == 0) {
            Empty();
            return;
        }
        // When the source lies inside this string's own block, a separate copy is made first,
        // because Reserve could move the block and memcpy would read bytes it is overwriting.
        if (text >= m_data && m_data && text < m_data + m_capacity) {
            CString copy(text, static_cast<int>(length));
            *this = static_cast<CString&&>(copy);
            return;
        }
        Reserve(length);
        std::memcpy(m_data, text, length);
        m_length = length;
        m_data[m_length] = '\0';
    }
    void Reserve(size_t length)
    {
        // Only grows: a request that fits the present block keeps it.
        if (m_data && length <= m_capacity) return;
        // Capacity starts at 15 and doubles until it fits; e.g. 40 goes 15, 30, 60, and 61 bytes
        // are allocated with the terminator.
        size_t capacity = m_capacity ? m_capacity : 15;
        while (capacity < length) capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(m_data, capacity + 1));
        if (!grown) std::abort();
        // A fresh block starts as the empty text, so a string with a new block and no text is
        // still terminated.
        if (!m_data) grown[0] = '\0';
        m_data = grown;
        m_capacity = capacity;
    }

    char* m_data = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
};
