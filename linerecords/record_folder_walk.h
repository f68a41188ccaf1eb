// The walk of a station's record folders, shared by every ingest of line-records (the
// BT_Update_Log records, the update station's run records, trim-station's records):
// listing a folder, the stamps that tell a changed file, the temporary names of the
// stations' writers, the comparison with what the database already holds, and reads
// bounded by what a record may weigh.
//
//   int fd = -1;
//   std::vector<FolderEntry> entries = ListFolder(AT_FDCWD, "/mnt/st3/BT_Update_Log", "/mnt/st3/...", fd);
//   FolderHandle folder(fd);
//   FolderWork work = CompareFolder(fd, "", entries, known, EscapeName);
//   for (const FolderTodo& item : work.todo) { ReadBounded(fd, item.entry.name, limit, bytes); ... }
//
// Nothing here touches the database: what it holds comes in as a KnownFolder, loaded by
// the ingest that owns the table.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace linerecords {

struct FolderEntry {
    std::string name;  // as on disk
    bool directory = false;
    bool regular = false;
};

// A folder's descriptor, closed with the handle.
class FolderHandle {
public:
    explicit FolderHandle(int fd) : m_fd(fd) {}
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Opens `name` under the folder `parent` (AT_FDCWD for a path) and lists it, "." and ".."
// left out, in byte order of the names; each entry's kind comes from the listing where
// the file system tells it, from a stat (not following links) where not. The opened
// folder's descriptor is left in `fdOut` for the caller to keep in a FolderHandle.
// Throws IngestError naming `shownPath` when the folder cannot be opened or listed.
std::vector<FolderEntry> ListFolder(int parent, const std::string& name, const std::string& shownPath, int& fdOut);

// A name that a station's writer gives a record while it writes it ("<name>.tmp", or
// "<name>.<process>.tmp"): no record yet, and no stray file either.
bool IsTemporaryName(const std::string& name);

struct FileStamp {
    long long size = 0;
    long long mtime = 0;  // nanoseconds since the epoch
};

// The size and modification time of `name` in `folder` (not following a link); zeros
// when it cannot be read.
FileStamp Stamp(int folder, const std::string& name);

enum class ReadStatus { kRead, kCannotOpen, kCannotRead };

struct BoundedRead {
    ReadStatus status = ReadStatus::kRead;
    int error = 0;  // the errno of a failure
};

// Reads at most `limit` + 1 bytes of `name` in `folder`: enough to tell a record from a
// larger file (bytes.size() > limit). Never waits on a pipe or device; a link is
// followed only when asked.
BoundedRead ReadBounded(int folder, const std::string& name, size_t limit, std::string& bytes, bool followLink = false);

// What the database holds of one folder of a station: the names of its records and its
// refused files with the stamps they had when refused, in the form the database keeps
// them.
struct KnownFolder {
    std::unordered_set<std::string> records;
    std::unordered_map<std::string, FileStamp> refused;
};

struct FolderTodo {
    FolderEntry entry;
    std::string storedName;  // the name as the database keeps it
    bool wasRefused = false;
    FileStamp stamp;  // the file's, when it was refused before
};

// One folder against what the database knows: the files to read (new ones, and refused
// ones whose size or time changed), the refused files no longer there, and the counts.
struct FolderWork {
    std::string name;  // as on disk
    std::vector<FolderTodo> todo;
    std::vector<std::string> goneRefused;  // stored names
    size_t files = 0;                      // entries looked at (temporary names left out)
    size_t known = 0;                      // records and unchanged refused files held
};

// `storedName` gives the form the database keeps a name in.
FolderWork CompareFolder(int folderFd, const std::string& folder, const std::vector<FolderEntry>& entries,
                         const KnownFolder& known, const std::function<std::string(const std::string&)>& storedName);

}  // namespace linerecords
