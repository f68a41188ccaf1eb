// An exclusive lock on a file, held for the lifetime of the object, shared between
// processes. One implementation per platform (file_lock_posix.cpp, file_lock_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace simheadset {

class FileLock {
public:
    explicit FileLock(const std::string& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_held; }

private:
    bool m_held = false;
    intptr_t m_handle = -1;
};

}  // namespace simheadset
