/*
 * Holds an exclusive flock on a file opened or created at lockPath, waiting until other holders
 * release it; on any failure Held stays false and no descriptor stays open.
 */
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace simheadset {

FileLock::FileLock(const std::string& lockPath)
{
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return;
    }
    m_handle = fd;
    m_held = true;
}

FileLock::~FileLock()
{
    if (m_handle >= 0) {
        flock(static_cast<int>(m_handle), LOCK_UN);
        close(static_cast<int>(m_handle));
    }
}

}  // namespace simheadset
