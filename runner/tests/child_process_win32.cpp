#include "child_process.h"

#include "command_line.h"

#include <windows.h>

namespace runnertest {

bool ProcessEnded(long pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// An ended process whose last handle is closed is gone: its id no longer opens. The
// pipe can report its end while the child is still finishing its exit, and the system
// lets the process go only after that, so this allows a few seconds.
bool ProcessReleased(long pid)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
        if (!process) return true;
        CloseHandle(process);
        Sleep(10);
    }
    return false;
}

bool ProcessRunning(long pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void EndProcess(long pid)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process) return;
    TerminateProcess(process, 1);
    CloseHandle(process);
}

long StartProgram(const std::vector<std::string>& arguments)
{
    std::string line;
    if (arguments.empty() || !runner::QuoteProgramPath(arguments[0], line)) return 0;
    for (size_t i = 1; i < arguments.size(); ++i) line += " " + runner::QuoteArgument(arguments[i]);
    std::vector<char> writable(line.begin(), line.end());
    writable.push_back('\0');
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    ZeroMemory(&started, sizeof started);
    if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return 0;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return static_cast<long>(started.dwProcessId);
}

// The system lets a process go once its last handle is closed; none is kept here.
void ReapProgram(long) {}

}  // namespace runnertest
