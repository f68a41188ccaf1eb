/*
 * Appends bytes captured from a child to its output text with NUL bytes dropped, refusing a whole
 * chunk if the kept bytes would pass the limit. It also holds a hook that tests set to run once
 * before a child starts.
 */
#include "process_runner.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace runner {

namespace {

std::function<void()>& BeforeChildStarts()
{
    static std::function<void()> hook;
    return hook;
}

size_t CountWithoutNuls(const char* bytes, size_t count)
{
    size_t kept = count;
    const char* end = bytes + count;
    for (const char* p = bytes; (p = static_cast<const char*>(std::memchr(p, '\0', end - p))) != nullptr; ++p) --kept;
    return kept;
}

}  // namespace

bool AppendCapturedBytes(std::string& output, const char* bytes, size_t count, size_t limit)
{
    const size_t kept = CountWithoutNuls(bytes, count);
    // The subtraction cannot wrap. With a limit of 100 and 90 bytes held, a chunk that keeps 11
    // bytes is refused and nothing is appended.
    if (kept > limit - std::min(limit, output.size())) return false;
    const size_t needed = output.size() + kept;
    if (needed > output.capacity()) ReserveCapture(output, needed, limit);
    const char* end = bytes + count;
    while (bytes < end) {
        const void* nul = std::memchr(bytes, '\0', static_cast<size_t>(end - bytes));
        const char* stop = nul ? static_cast<const char*>(nul) : end;
        output.append(bytes, static_cast<size_t>(stop - bytes));
        bytes = nul ? stop + 1 : end;
    }
    return true;
}

void SetBeforeChildStartsForTest(std::function<void()> hook) { BeforeChildStarts() = std::move(hook); }

void CallBeforeChildStarts()
{
    // Moving the hook out and clearing the slot makes each hook that is set run at most once.
    std::function<void()> hook = std::move(BeforeChildStarts());
    BeforeChildStarts() = nullptr;
    if (hook) hook();
}

}  // namespace runner
