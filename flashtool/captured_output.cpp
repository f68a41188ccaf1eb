/*
 * Appends a captured block of process output to a string and drops every NUL byte in it. For
 * example, the 3 bytes "a\0b" append "ab".
 */
#include "process_runner.h"

#include <cstring>

void AppendCapturedBytes(std::string& output, const char* bytes, size_t count)
{
    const char* end = bytes + count;
    while (bytes < end) {
        const void* nul = std::memchr(bytes, '\0', static_cast<size_t>(end - bytes));
        const char* stop = nul ? static_cast<const char*>(nul) : end;
        output.append(bytes, static_cast<size_t>(stop - bytes));
        bytes = nul ? stop + 1 : end;
    }
}
