// Win32 runner: the child gets the write end of an anonymous pipe as its standard output
// and standard error and runs hidden. It is started suspended and placed in a job object
// before it runs, so that a run that reaches its time limit ends the child together
// with every process it started.
#include "process_runner.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// After the job has been ended, a read still blocked by a writer outside the job is
// cancelled at this interval until it gives up.
constexpr DWORD kCancelRetryMs = 100;

DWORD WaitMilliseconds(std::chrono::milliseconds limit)
{
    const long long count = limit.count();
    if (count >= static_cast<long long>(INFINITE)) return INFINITE - 1;
    return static_cast<DWORD>(count);
}

class Watchdog {
public:
    Watchdog(std::chrono::milliseconds limit, HANDLE job, HANDLE process)
        : m_finished(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_job(job), m_process(process)
    {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &m_reader, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        if (m_finished && m_reader) m_thread = std::thread([this, limit] { Watch(WaitMilliseconds(limit)); });
    }

    ~Watchdog()
    {
        Stop();
        if (m_reader) CloseHandle(m_reader);
        if (m_finished) CloseHandle(m_finished);
    }

    // Called once the output has ended; tells whether the limit had been reached first.
    bool Stop()
    {
        if (m_finished) SetEvent(m_finished);
        if (m_thread.joinable()) m_thread.join();
        return m_timedOut;
    }

private:
    void Watch(DWORD limitMs)
    {
        if (WaitForSingleObject(m_finished, limitMs) != WAIT_TIMEOUT) return;
        m_timedOut = true;
        if (m_job) TerminateJobObject(m_job, 1);
        else TerminateProcess(m_process, 1);
        while (WaitForSingleObject(m_finished, kCancelRetryMs) == WAIT_TIMEOUT) CancelSynchronousIo(m_reader);
    }

    HANDLE m_finished;
    HANDLE m_job;
    HANDLE m_process;
    HANDLE m_reader = nullptr;
    std::atomic<bool> m_timedOut{false};
    std::thread m_thread;
};

}  // namespace

int RunProcess(const std::string& commandLine, std::chrono::milliseconds timeLimit, std::string& output)
{
    SECURITY_ATTRIBUTES inherit;
    inherit.nLength = sizeof inherit;
    inherit.lpSecurityDescriptor = nullptr;
    inherit.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return RUN_PIPE_FAILED;
    // The child needs only the write end; holding the read end too would serve nothing.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    startup.cb = sizeof startup;
    // The C runtime's inherited-descriptor block of the station's own start would tell
    // the child's runtime to use the station's descriptors instead of the pipe.
    startup.cbReserved2 = 0;
    startup.lpReserved2 = nullptr;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;

    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    PROCESS_INFORMATION child;
    ZeroMemory(&child, sizeof child);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &child)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return RUN_START_FAILED;
    }
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job && !AssignProcessToJobObject(job, child.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);
    // The job reaches the child and all it starts; the process handle is kept only when
    // the child could not be placed in one.
    if (job) {
        CloseHandle(child.hProcess);
        child.hProcess = nullptr;
    }
    // From here only the child, and what it passes the pipe on to, can still write.
    CloseHandle(writeEnd);

    bool timedOut = false;
    {
        const bool limited = timeLimit > std::chrono::milliseconds::zero();
        std::unique_ptr<Watchdog> watchdog;
        if (limited) watchdog.reset(new Watchdog(timeLimit, job, child.hProcess));
        char buffer[kReadChunkBytes];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr)) {
            if (got > 0) AppendCapturedBytes(output, buffer, got);
        }
        if (watchdog) timedOut = watchdog->Stop();
    }
    CloseHandle(readEnd);
    if (child.hProcess) CloseHandle(child.hProcess);
    if (job) CloseHandle(job);
    return timedOut ? RUN_TIMED_OUT : RUN_OK;
}
