// Win32 runner: the child gets the write end of an anonymous pipe as its standard output
// and standard error and runs hidden. The write end is the only handle it inherits (an
// explicit inherited-handle list), so a program that another runner starts at the same
// moment cannot hold this run's output open. The child is started suspended and placed
// in a job object before it runs, so that a run that must end it ends everything it
// started too; where the job cannot be assigned, the child's process tree is ended.
// The job ends its processes when its last handle closes, and the station holds the only
// one: a station that dies during a run takes the tool with it. When the output ends
// normally that limit is lifted and the job closed without ending its processes: the
// runner never waits on the process. A child that could not be placed in a job is not
// tied to the station's life: it runs to its own end (the file it holds for its run,
// RunBounds::heldFile, tells the next station that it still works).
#include "process_runner.h"
#include "process_runner_win32.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace runner {

namespace {

// After the family has been ended, a read still blocked by a writer outside it is
// cancelled at this interval until it gives up.
constexpr DWORD kCancelRetryMs = 100;
// A process tree is walked again while the last walk still found processes to end.
constexpr int kMostTreeWalks = 16;

std::atomic<bool> g_jobAssignmentFails{false};

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    HANDLE* out() { return &m_handle; }
    void Close()
    {
        if (m_handle) CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

ULONGLONG CreationTime(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Ends root and, walking the system's process list, every process whose parent is one
// already ended and that started after root. Without a job this is as far as the system
// can tell a family; a process whose parent had already gone before the walk is missed.
void EndProcessTree(DWORD rootId, HANDLE root) noexcept
{
    const ULONGLONG rootCreated = CreationTime(root);
    TerminateProcess(root, 1);
    try {
        std::vector<DWORD> family{rootId};
        for (int walk = 0; walk < kMostTreeWalks; ++walk) {
            Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
            if (snapshot.get() == INVALID_HANDLE_VALUE) {
                *snapshot.out() = nullptr;
                return;
            }
            bool found = false;
            PROCESSENTRY32 entry;
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry))
            {
                const DWORD id = entry.th32ProcessID;
                if (std::find(family.begin(), family.end(), entry.th32ParentProcessID) == family.end() ||
                    std::find(family.begin(), family.end(), id) != family.end())
                    continue;
                Handle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
                if (!process.get() || CreationTime(process.get()) < rootCreated) continue;
                family.push_back(id);
                TerminateProcess(process.get(), 1);
                found = true;
            }
            if (!found) return;
        }
    } catch (const std::bad_alloc&) {
        // The tree stays as far as it was ended.
    }
}

// The started child and everything it starts: ended as a whole unless released.
class ChildFamily {
public:
    ~ChildFamily()
    {
        if (!m_released) End();
    }

    bool Start(char* commandLine, STARTUPINFOEXA& startup)
    {
        PROCESS_INFORMATION child;
        ZeroMemory(&child, sizeof child);
        if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                            &child))
        {
            m_released = true;
            return false;
        }
        *m_process.out() = child.hProcess;
        m_processId = child.dwProcessId;
        *m_job.out() = CreateJobObjectA(nullptr, nullptr);
        if (m_job.get() && (g_jobAssignmentFails || !SetJobLimits(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ||
                            !AssignProcessToJobObject(m_job.get(), child.hProcess)))
            m_job.Close();
        ResumeThread(child.hThread);
        CloseHandle(child.hThread);
        // The job reaches the child and all it starts; the process handle is kept only
        // when the child could not be placed in one, to walk its tree from.
        if (m_job.get()) m_process.Close();
        return true;
    }

    void End() noexcept
    {
        if (m_job.get()) TerminateJobObject(m_job.get(), 1);
        else if (m_process.get()) EndProcessTree(m_processId, m_process.get());
    }

    // The output has ended: the family goes on as it is, no longer held. A job whose
    // limit cannot be lifted is left open rather than closed onto what still runs in it;
    // the station's end closes it.
    void Release() noexcept
    {
        m_released = true;
        if (m_job.get() && !SetJobLimits(0)) *m_job.out() = nullptr;
        m_job.Close();
        m_process.Close();
    }

private:
    bool SetJobLimits(DWORD flags) noexcept
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = flags;
        return SetInformationJobObject(m_job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) != FALSE;
    }

    Handle m_job;
    Handle m_process;
    DWORD m_processId = 0;
    bool m_released = false;
};

// Ends the family at the time limit or when the run is abandoned, and then cancels the
// reading thread's blocked read until the reader stops.
class Watchdog {
public:
    Watchdog(const RunBounds& bounds, ChildFamily& family) : m_family(family), m_bounds(bounds)
    {
        *m_finished.out() = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), m_reader.out(), 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        if (m_finished.get() && m_reader.get()) m_thread = std::thread([this] { Watch(); });
    }

    ~Watchdog() { Stop(); }

    // Called once the reader has stopped; gives the reason the family was ended, or
    // RUN_OK when it was not.
    int Stop()
    {
        if (m_finished.get()) SetEvent(m_finished.get());
        if (m_thread.joinable()) m_thread.join();
        return m_reason;
    }

private:
    void Watch()
    {
        const bool limited = m_bounds.timeLimit > std::chrono::milliseconds::zero();
        const auto deadline = std::chrono::steady_clock::now() + m_bounds.timeLimit;
        for (;;) {
            DWORD slice = static_cast<DWORD>(kAbandonCheckInterval.count());
            if (limited) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                slice = static_cast<DWORD>(std::max<long long>(0, std::min<long long>(slice, left.count())));
            }
            if (WaitForSingleObject(m_finished.get(), slice) != WAIT_TIMEOUT) return;
            if (m_bounds.abandon && m_bounds.abandon->load()) {
                m_reason = RUN_ABANDONED;
                break;
            }
            if (limited && std::chrono::steady_clock::now() >= deadline) {
                m_reason = RUN_TIMED_OUT;
                break;
            }
        }
        m_family.End();
        while (WaitForSingleObject(m_finished.get(), kCancelRetryMs) == WAIT_TIMEOUT)
            CancelSynchronousIo(m_reader.get());
    }

    ChildFamily& m_family;
    const RunBounds& m_bounds;
    Handle m_finished;
    Handle m_reader;
    std::atomic<int> m_reason{RUN_OK};
    std::thread m_thread;
};

// The handles the child may inherit: the pipe's write end, the held file's inheritable
// copy, and the station's standard input where it has one that can be inherited.
std::vector<HANDLE> InheritedHandles(HANDLE writeEnd, HANDLE heldFile, HANDLE input)
{
    std::vector<HANDLE> handles{writeEnd};
    if (heldFile) handles.push_back(heldFile);
    DWORD flags = 0;
    if (input && input != INVALID_HANDLE_VALUE && input != writeEnd && GetHandleInformation(input, &flags) &&
        (flags & HANDLE_FLAG_INHERIT))
        handles.push_back(input);
    return handles;
}

class AttributeList {
public:
    bool Build(std::vector<HANDLE>& handles)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
        m_list = list;
        return UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    ~AttributeList()
    {
        if (m_list) DeleteProcThreadAttributeList(m_list);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    std::vector<char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

}  // namespace

int RunOnThisPlatform(const std::string& commandLine, const RunBounds& bounds, std::string& output)
{
    std::unique_ptr<char[]> buffer(new char[kReadChunkBytes]);
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');

    SECURITY_ATTRIBUTES inherit;
    inherit.nLength = sizeof inherit;
    inherit.lpSecurityDescriptor = nullptr;
    inherit.bInheritHandle = TRUE;
    Handle readEnd;
    Handle writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) return RUN_PIPE_FAILED;
    // The child needs only the write end; holding the read end too would serve nothing.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    CallBeforeChildStarts();

    STARTUPINFOEXA startup;
    ZeroMemory(&startup, sizeof startup);
    GetStartupInfoA(&startup.StartupInfo);
    startup.StartupInfo.cb = sizeof startup;
    // The C runtime's inherited-descriptor block of the station's own start would tell
    // the child's runtime to use the station's descriptors instead of the pipe.
    startup.StartupInfo.cbReserved2 = 0;
    startup.StartupInfo.lpReserved2 = nullptr;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = writeEnd.get();
    // The held file is handed on as a copy made for this child alone: the station's own
    // handle stays uninheritable, so no other program it starts holds the file.
    Handle heldFile;
    if (bounds.heldFile != kNoHeldFile &&
        !DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(bounds.heldFile), GetCurrentProcess(),
                         heldFile.out(), 0, TRUE, DUPLICATE_SAME_ACCESS))
        return RUN_START_FAILED;
    std::vector<HANDLE> inherited = InheritedHandles(writeEnd.get(), heldFile.get(), startup.StartupInfo.hStdInput);
    AttributeList attributes;
    if (!attributes.Build(inherited)) return RUN_START_FAILED;
    startup.lpAttributeList = attributes.get();

    ChildFamily family;
    if (!family.Start(line.data(), startup)) return RUN_START_FAILED;
    // From here only the child, and what it passes the pipe on to, can still write.
    writeEnd.Close();
    heldFile.Close();

    int result = RUN_OK;
    {
        Watchdog watchdog(bounds, family);
        try {
            DWORD got = 0;
            while (ReadFile(readEnd.get(), buffer.get(), static_cast<DWORD>(kReadChunkBytes), &got, nullptr)) {
                if (got > 0 && bounds.observe) (*bounds.observe)(buffer.get(), got);
                if (got > 0 && !AppendCapturedBytes(output, buffer.get(), got, bounds.outputLimit)) {
                    result = RUN_OUTPUT_TOO_LARGE;
                    break;
                }
            }
        } catch (const std::bad_alloc&) {
            result = RUN_OUT_OF_MEMORY;
        }
        if (result != RUN_OK) family.End();
        const int watched = watchdog.Stop();
        if (result == RUN_OK) result = watched;
    }
    if (result == RUN_OK) family.Release();
    return result;
}

void SetJobAssignmentFailsForTest(bool fails) { g_jobAssignmentFails = fails; }

void ReserveCapture(std::string& output, size_t needed, size_t limit)
{
    output.reserve(std::min(std::max(needed, 2 * output.capacity()), limit));
}

}  // namespace runner
