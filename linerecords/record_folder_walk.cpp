/*
 * Lists a station's record folders and compares them with what the database holds, working through
 * descriptors relative to an opened folder. ListFolder opens and lists a folder and hands back its
 * descriptor. CompareFolder takes that descriptor and the listing and sorts the files into known,
 * to read, and gone. Stamp and ReadBounded then work on names under the same descriptor.
 */
#include "record_folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ingest.h"
#include "update_record.h"

namespace linerecords {

FolderHandle::~FolderHandle()
{
    // A descriptor below 0 is held as none and is not closed.
    if (m_fd >= 0) ::close(m_fd);
}

std::vector<FolderEntry> ListFolder(int parent, const std::string& name, const std::string& shownPath, int& fdOut)
{
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw IngestError(shownPath + ": cannot open folder: " + std::strerror(errno));
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets
    // a duplicate and fd stays open for fstatat and for the caller.
    int listFd = ::dup(fd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        int error = errno;
        if (listFd >= 0) ::close(listFd);
        ::close(fd);
        throw IngestError(shownPath + ": cannot list folder: " + std::strerror(error));
    }
    std::vector<FolderEntry> entries;
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // to tell the two apart.
    errno = 0;
    while (dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        FolderEntry entry;
        entry.name = item->d_name;
        unsigned char type = item->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            // Where the stat fails too, or the entry is a link or another kind, it ends up neither
            // directory nor regular.
            if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        entry.directory = type == DT_DIR;
        entry.regular = type == DT_REG;
        entries.push_back(std::move(entry));
        errno = 0;
    }
    int error = errno;
    ::closedir(dir);
    // On a listing error the descriptor is closed, not handed out in fdOut.
    if (error != 0) {
        ::close(fd);
        throw IngestError(shownPath + ": listing failed: " + std::strerror(error));
    }
    // std::string compares characters as unsigned char, which gives byte order.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    fdOut = fd;
    return entries;
}

bool IsTemporaryName(const std::string& name)
{
    // sizeof counts the terminator. The name must be longer than the suffix, so a name that is
    // only the suffix is not temporary.
    const size_t suffix = sizeof station::kRecordTemporarySuffix - 1;
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, station::kRecordTemporarySuffix) == 0;
}

FileStamp Stamp(int folder, const std::string& name)
{
    struct stat info {};
    FileStamp stamp;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        stamp.size = static_cast<long long>(info.st_size);
        // Example: 2 s and 5 ns give 2000000005.
        stamp.mtime = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    }
    return stamp;
}

BoundedRead ReadBounded(int folder, const std::string& name, size_t limit, std::string& bytes, bool followLink)
{
    bytes.clear();
    int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return {ReadStatus::kCannotOpen, errno};
    bytes.resize(limit + 1);
    size_t total = 0;
    BoundedRead result;
    while (total < bytes.size()) {
        ssize_t got = ::read(fd, &bytes[total], bytes.size() - total);
        if (got < 0) {
            // An interrupted read is retried. Any other error ends the read, and bytes keeps what
            // was got so far.
            if (errno == EINTR) continue;
            result = {ReadStatus::kCannotRead, errno};
            break;
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    ::close(fd);
    bytes.resize(total);
    return result;
}

FolderWork CompareFolder(int folderFd, const std::string& folder, const std::vector<FolderEntry>& entries,
                         const KnownFolder& known, const std::function<std::string(const std::string&)>& storedName)
{
    FolderWork work;
    work.name = folder;
    std::unordered_set<std::string> present;
    for (const FolderEntry& entry : entries) {
        if (IsTemporaryName(entry.name)) continue;
        ++work.files;
        std::string stored = storedName(entry.name);
        if (known.records.count(stored)) {
            ++work.known;
            continue;
        }
        auto refusedBefore = known.refused.find(stored);
        FileStamp stamp;
        if (refusedBefore != known.refused.end()) {
            // Marked present even when changed, so that it is not also listed as gone.
            present.insert(stored);
            stamp = Stamp(folderFd, entry.name);
            if (stamp.size == refusedBefore->second.size && stamp.mtime == refusedBefore->second.mtime) {
                ++work.known;
                continue;
            }
        }
        work.todo.push_back({entry, std::move(stored), refusedBefore != known.refused.end(), stamp});
    }
    // Refused names not seen in this listing are gone; they come out in the unordered map's order.
    for (const auto& refused : known.refused)
        if (!present.count(refused.first)) work.goneRefused.push_back(refused.first);
    return work;
}

}  // namespace linerecords
