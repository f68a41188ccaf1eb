// POSIX runner: the command line is split into an argument vector and started without a
// shell, so no character of a path can change what runs. The tool is started and, when
// the run must end it, ended as a whole family (process_family_linux.h).
#include "command_line.h"
#include "process_family_linux.h"
#include "process_runner.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// The pipe's buffer is widened to this, so that a tool that writes much is not stopped
// after every few kilobytes waiting for the station to read.
constexpr int kPipeBufferBytes = 1 << 20;

// From this size on a capture's storage is asked to be backed by huge pages: filling
// fresh memory page by page costs more than reading the pipe.
constexpr size_t kHugeCaptureBytes = size_t{4} << 20;
constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int& fd() { return m_fd; }
    void Close()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Moves a descriptor above the standard three: dup2 onto itself would leave the
// close-on-exec flag set and the child would start without its output.
bool LiftAboveStandardDescriptors(int& fd)
{
    if (fd > 2) return true;
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) return false;
    close(fd);
    fd = lifted;
    return true;
}

bool OpenPipe(Descriptor& readEnd, Descriptor& writeEnd)
{
    int fds[2];
    // Close-on-exec: only the copies made for the tool reach it, and no other program
    // that the station starts meanwhile inherits a writer that would hold the run open.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.fd() = fds[0];
    writeEnd.fd() = fds[1];
    if (!LiftAboveStandardDescriptors(readEnd.fd()) || !LiftAboveStandardDescriptors(writeEnd.fd())) return false;
    // The station reads without blocking and waits in poll, where it can watch the clock.
    if (fcntl(readEnd.fd(), F_SETFL, O_NONBLOCK) != 0) return false;
    fcntl(readEnd.fd(), F_SETPIPE_SZ, kPipeBufferBytes);
    return true;
}

class RunClock {
public:
    explicit RunClock(const RunBounds& bounds)
        : m_limited(bounds.timeLimit > std::chrono::milliseconds::zero()), m_deadline(Clock::now() + bounds.timeLimit),
          m_abandon(bounds.abandon)
    {}

    bool Expired() const { return m_limited && Clock::now() >= m_deadline; }
    bool Abandoned() const { return m_abandon && m_abandon->load(); }

    // How long one wait for output may last before the clock and the abandon mark are
    // looked at again.
    int WaitSliceMs() const
    {
        auto slice = kAbandonCheckInterval;
        if (m_limited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
            slice = std::max(std::chrono::milliseconds::zero(), std::min(slice, left));
        }
        return static_cast<int>(slice.count());
    }

private:
    bool m_limited;
    Clock::time_point m_deadline;
    const std::atomic<bool>* m_abandon;
};

// Reads the tool's output until it ends or the run must end the tool. Gives RUN_OK
// when the output ended.
int ReadOutput(int readEnd, const RunBounds& bounds, char* buffer, std::string& output)
{
    const RunClock clock(bounds);
    for (;;) {
        ssize_t got = read(readEnd, buffer, kReadChunkBytes);
        if (got > 0) {
            if (bounds.observe) (*bounds.observe)(buffer, static_cast<size_t>(got));
            if (!AppendCapturedBytes(output, buffer, static_cast<size_t>(got), bounds.outputLimit))
                return RUN_OUTPUT_TOO_LARGE;
            continue;
        }
        if (got == 0) return RUN_OK;
        if (errno == EINTR) continue;
        // Any other failure of the read ends the output, as a failed read does on Windows.
        if (errno != EAGAIN) return RUN_OK;
        if (clock.Abandoned()) return RUN_ABANDONED;
        if (clock.Expired()) return RUN_TIMED_OUT;
        pollfd waiting{readEnd, POLLIN, 0};
        poll(&waiting, 1, clock.WaitSliceMs());
    }
}

}  // namespace

int RunOnThisPlatform(const std::string& commandLine, const RunBounds& bounds, std::string& output)
{
    std::unique_ptr<char[]> buffer(new char[kReadChunkBytes]);
    const std::vector<std::string> arguments = SplitCommandLine(commandLine);

    Descriptor readEnd;
    Descriptor writeEnd;
    if (!OpenPipe(readEnd, writeEnd)) return RUN_PIPE_FAILED;
    CallBeforeChildStarts();
    ProcessFamily family;
    if (!family.Start(arguments, writeEnd.fd(), static_cast<int>(bounds.heldFile))) return RUN_START_FAILED;
    // From here only the tool, and what it passes the pipe on to, can still write.
    writeEnd.Close();

    int result;
    try {
        result = ReadOutput(readEnd.fd(), bounds, buffer.get(), output);
    } catch (const std::bad_alloc&) {
        result = RUN_OUT_OF_MEMORY;
    }
    if (result == RUN_OK) family.Release();
    else family.End();
    return result;
}

namespace {

// Asks for the whole huge pages inside a string's storage; advice only, a refusal costs
// nothing but speed.
void AdviseHugePages(const std::string& storage)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(storage.data());
    const uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const uintptr_t last = (start + storage.capacity()) & ~(kHugePageBytes - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

// Small captures grow by doubling. One that passes kHugeCaptureBytes moves once into
// storage for the whole bound, advised before the text is copied in: the system gives
// it pages only as they are filled, in huge pages, and no later growth copies it again.
void ReserveCapture(std::string& output, size_t needed, size_t limit)
{
    if (needed < kHugeCaptureBytes) {
        output.reserve(std::min(std::max(needed, 2 * output.capacity()), limit));
        return;
    }
    std::string grown;
    grown.reserve(std::max(needed, limit));
    AdviseHugePages(grown);
    grown.append(output);
    output.swap(grown);
}

}  // namespace runner
