/*
 * Implements the platform layer on Windows with the ANSI Win32 calls: paths, folders, environment,
 * clocks, host name, code-page lead bytes, and files that are written durably or held exclusively.
 * A durable write goes through a temporary file beside the target that is written in full, flushed
 * and closed, and only then moved to the target name. Failures become text through Failed, which
 * puts the failing step before the system's message. HeldFile keeps its open handle as an integer
 * until Release closes it.
 */
#include "platform.h"

#include <windows.h>

#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <vector>

namespace platform {

const char kPathSeparator = '\\';

std::string ExecutablePath()
{
    char buffer[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // GetModuleFileNameA returns MAX_PATH when the path was cut short, so a length of MAX_PATH or
    // more is treated as a failure, just like zero.
    if (length == 0 || length >= MAX_PATH) return std::string();
    return std::string(buffer, length);
}

std::string CurrentDirectory()
{
    char buffer[1024] = {};
    DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
    // When the buffer is too small, the call returns the size it needs, which is at least sizeof
    // buffer. That case and a failure both give an empty string.
    if (length == 0 || length >= sizeof buffer) return std::string();
    return std::string(buffer, length);
}

bool ChangeDirectory(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }
bool PathExists(const std::string& path) { return PathFileExistsA(path.c_str()) != FALSE; }
bool IsDirectory(const std::string& path) { return PathIsDirectoryA(path.c_str()) != FALSE; }
bool MakeDirectory(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

namespace {

// Builds "step: reason" from a system error code. FormatMessageA ends its text with CR, LF or
// spaces, and these are trimmed. When the system has no text for the code, the reason is "error "
// followed by the code in decimal.
std::string Failed(const char* step, DWORD code)
{
    char text[256] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        text[--length] = '\0';
    std::string reason = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    return std::string(step) + ": " + reason;
}

bool WriteAll(HANDLE file, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        // Chunks are capped at 1 MiB so each one fits a DWORD. For example, 2.5 MiB goes out as 1,
        // 1 and 0.5 MiB. A write of zero bytes counts as a failure, because the loop would
        // otherwise never advance.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

bool ReplaceFileDurably(const std::string& path, const std::string& content, std::string& error)
{
    const std::string temporary = path + ".tmp";
    // The file takes the access of the station's own folder, as every file the station
    // writes there does. A temporary file left by a crash is started afresh.
    DeleteFileA(temporary.c_str());
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Failed("create temporary file", GetLastError());
        return false;
    }
    const char* step = nullptr;
    if (!WriteAll(file, content)) step = "write";
    else if (!FlushFileBuffers(file)) step = "flush";
    // The code is read before CloseHandle, which may overwrite the last error. It is used only
    // when a step has been set.
    DWORD code = GetLastError();
    CloseHandle(file);
    // The move is skipped after a failed write or flush, so a partial file never takes the target
    // name. MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to
    // disk.
    if (!step && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        step = "rename";
        code = GetLastError();
    }
    if (step) {
        error = Failed(step, code);
        // On any failure the temporary file is deleted, so the target keeps its earlier content.
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

bool RemoveFileDurably(const std::string& path, std::string& error)
{
    if (DeleteFileA(path.c_str())) return true;
    DWORD code = GetLastError();
    // A file that is already gone counts as removed, so a second call also returns true.
    if (code == ERROR_FILE_NOT_FOUND) return true;
    error = Failed("remove", code);
    return false;
}

bool RenameReplacing(const std::string& from, const std::string& to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

NewName WriteNewFileDurably(const std::string& path, const std::string& content, std::string& error)
{
    // Of this process alone: another station writing beside it has its own.
    const std::string temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    // Deletes a file left with this name by a crashed process with the same id, since CREATE_NEW
    // would refuse to open over it.
    DeleteFileA(temporary.c_str());
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Failed("create temporary file", GetLastError());
        return NewName::kFailed;
    }
    const char* step = nullptr;
    if (!WriteAll(file, content)) step = "write";
    else if (!FlushFileBuffers(file)) step = "flush";
    DWORD code = GetLastError();
    CloseHandle(file);
    NewName named = NewName::kFailed;
    if (step) {
        error = Failed(step, code);
    } else {
        // The rename never replaces an existing file. If the name has been taken in the meantime,
        // the result is kTaken and the other file stays as it was.
        named = RenameWithoutReplacing(temporary, path, error);
    }
    // Any result other than kDone leaves the temporary file unnamed, so it is deleted. The error
    // text is set only for kFailed.
    if (named != NewName::kDone) DeleteFileA(temporary.c_str());
    return named;
}

NewName RenameWithoutReplacing(const std::string& from, const std::string& to, std::string& error)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists. Either "exists"
    // code is read as the name being in use.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return NewName::kDone;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return NewName::kTaken;
    error = Failed("rename", code);
    return NewName::kFailed;
}

// Opened with no sharing at all: the share mode belongs to the open file, which a
// child's inherited handle keeps open after the station's own has closed.
HeldFile::Result HeldFile::Hold(const std::string& path, std::string& error)
{
    // Release runs first, so a repeated Hold on the same object drops its earlier handle.
    // OPEN_ALWAYS creates a missing file, so kHeldElsewhere is returned only when another open
    // handle, in this process or another, causes a sharing violation.
    Release();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION) return kHeldElsewhere;
        error = Failed("open", code);
        return kFailed;
    }
    m_handle = reinterpret_cast<intptr_t>(file);
    return kHeld;
}

void HeldFile::Release()
{
    // Release on an object that holds nothing does nothing, so calling it twice is harmless.
    if (m_handle == kNone) return;
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}

LocalTime Now()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Only whole seconds are returned; the milliseconds of SYSTEMTIME are dropped.
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

UtcTime UtcNow()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    const __time64_t seconds = static_cast<__time64_t>(ms / 1000);
    // The local time of that moment read back as if it were UTC: the difference is the offset.
    std::tm parts{};
    if (_localtime64_s(&parts, &seconds) != 0) return {ms, 0};
    const __time64_t asUtc = _mkgmtime64(&parts);
    // The offset is in minutes east of UTC. For example, at UTC+8 the local time read as UTC is
    // 28800 seconds later, which gives 480. If either conversion fails, the offset is 0 and the
    // milliseconds are kept.
    return {ms, asUtc == -1 ? 0 : static_cast<int>((asUtc - seconds) / 60)};
}

std::string HostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    // On success, size holds the name's length without the terminator.
    if (!GetComputerNameA(name, &size)) return "";
    return std::string(name, size);
}

void SleepMs(unsigned milliseconds) { Sleep(milliseconds); }

std::string GetEnv(const char* name)
{
    // A value longer than the buffer gives its size with the terminator; the value may
    // change between the calls, so ask again until it fits.
    std::vector<char> buffer(256);
    for (;;) {
        // For a 300-character value, the first call returns 301, the buffer grows to 301, and the
        // second call returns 300, which fits. A missing variable and an empty one both read as an
        // empty string.
        DWORD length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::string();
        if (length < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(length);
    }
}

bool SetEnv(const char* name, const std::string& value)
{
    // Sets both the process environment block and the C runtime's own copy, so getenv and
    // GetEnvironmentVariableA agree. Returns true only when both calls succeed.
    return SetEnvironmentVariableA(name, value.c_str()) != 0 && _putenv_s(name, value.c_str()) == 0;
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

std::string TempDirectory()
{
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(sizeof buffer, buffer);
    // A failure, or a path longer than MAX_PATH, gives ".".
    if (length == 0 || length > MAX_PATH) return ".";
    std::string dir(buffer, length);
    // GetTempPathA ends its path with a backslash. It is removed so callers can add kPathSeparator
    // themselves.
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}

bool IsLeadByteInCodePage(unsigned codePage, unsigned char c) { return IsDBCSLeadByteEx(codePage, c) != FALSE; }

// CP_ACP is the system's current ANSI code page.
bool IsAnsiLeadByte(unsigned char c) { return IsDBCSLeadByteEx(CP_ACP, c) != FALSE; }

}  // namespace platform
