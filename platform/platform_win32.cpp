#include "platform.h"

#include <windows.h>

#include <shlwapi.h>

#include <cstdlib>
#include <vector>

namespace platform {

const char kPathSeparator = '\\';

std::string ExecutablePath()
{
    char buffer[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::string();
    return std::string(buffer, length);
}

std::string CurrentDirectory()
{
    char buffer[1024] = {};
    DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
    if (length == 0 || length >= sizeof buffer) return std::string();
    return std::string(buffer, length);
}

bool ChangeDirectory(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }
bool PathExists(const std::string& path) { return PathFileExistsA(path.c_str()) != FALSE; }
bool IsDirectory(const std::string& path) { return PathIsDirectoryA(path.c_str()) != FALSE; }
bool MakeDirectory(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

LocalTime Now()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void SleepMs(unsigned milliseconds) { Sleep(milliseconds); }

std::string GetEnv(const char* name)
{
    // A value longer than the buffer gives its size with the terminator; the value may
    // change between the calls, so ask again until it fits.
    std::vector<char> buffer(256);
    for (;;) {
        DWORD length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::string();
        if (length < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(length);
    }
}

bool SetEnv(const char* name, const std::string& value) { return SetEnvironmentVariableA(name, value.c_str()) != 0 && _putenv_s(name, value.c_str()) == 0; }

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

std::string TempDirectory()
{
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(sizeof buffer, buffer);
    if (length == 0 || length > MAX_PATH) return ".";
    std::string dir(buffer, length);
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}

}  // namespace platform
