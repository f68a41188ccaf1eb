/*
 * Opens or creates the file at lockPath and locks it exclusively with LockFileEx, waiting for
 * other holders; on failure the handle is closed and Held stays false.
 */
#include "file_lock.h"

#include <windows.h>

namespace simheadset {

FileLock::FileLock(const std::string& lockPath)
{
    HANDLE file = CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole = {};
    // The two MAXDWORD halves give the largest lockable range, so the whole file is covered.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(file);
        return;
    }
    m_handle = reinterpret_cast<intptr_t>(file);
    m_held = true;
}

FileLock::~FileLock()
{
    if (m_held) {
        HANDLE file = reinterpret_cast<HANDLE>(m_handle);
        OVERLAPPED whole = {};
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(file);
    }
}

}  // namespace simheadset
