/*
 * Implements the platform functions on Linux with POSIX calls. The durable writers share one path:
 * the content goes to a temporary file beside the target and is flushed. The file is then named by
 * rename or by link, and the folder is flushed so that the name survives a power loss. When a step
 * up to the naming fails, the temporary file is removed. HeldFile keeps an flock on an open
 * descriptor, and the code page for lead bytes is read once from the environment's locale.
 */
#include "platform.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

const char kPathSeparator = '/';

std::string ExecutablePath()
{
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the length it returns sizes the string; a failure gives an
    // empty path.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

std::string CurrentDirectory()
{
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) return std::string();
    return buffer;
}

bool ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

bool PathExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The process's umask reduces this mode.
bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

namespace {

constexpr mode_t kUserOnly = S_IRUSR | S_IWUSR;

std::string Failed(const char* step, int error) { return std::string(step) + ": " + std::strerror(error); }

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // E.g. "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename or removal is an entry of the folder: it lasts only once the folder is on disk.
bool SyncFolderOf(const std::string& path, std::string& error)
{
    int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        error = Failed("open folder", errno);
        return false;
    }
    // Some file systems cannot sync a folder (EINVAL); they keep their entries anyway.
    bool synced = fsync(folder) == 0 || errno == EINVAL;
    if (!synced) error = Failed("flush folder", errno);
    close(folder);
    return synced;
}

bool WriteAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        ssize_t written = write(fd, content.data() + done, content.size() - done);
        // A write cut short by a signal is retried; a zero-byte write counts as failure, so the
        // loop cannot spin.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

bool ReplaceFileDurably(const std::string& path, const std::string& content, std::string& error)
{
    const std::string temporary = path + ".tmp";
    // One left by a crash may carry other permissions: start from none, and create the
    // new one exclusively so that the mode below is the mode it gets.
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserOnly);
    if (fd < 0) {
        error = Failed("create temporary file", errno);
        return false;
    }
    const char* step = nullptr;
    // The umask reduces the open mode; fchmod sets 0600 exactly.
    if (fchmod(fd, kUserOnly) != 0) step = "set permissions";
    else if (!WriteAll(fd, content)) step = "write";
    else if (fsync(fd) != 0) step = "flush";
    // errno is read before close can change it, so it gives the reason for the step that failed.
    int stepError = errno;
    // A close failure is reported only when no earlier step failed, which keeps the first cause.
    if (close(fd) != 0 && !step) {
        step = "close";
        stepError = errno;
    }
    if (!step && rename(temporary.c_str(), path.c_str()) != 0) {
        step = "rename";
        stepError = errno;
    }
    if (step) {
        error = Failed(step, stepError);
        unlink(temporary.c_str());
        return false;
    }
    // A failed folder flush returns false even though the new content is already in place.
    return SyncFolderOf(path, error);
}

bool RemoveFileDurably(const std::string& path, std::string& error)
{
    if (unlink(path.c_str()) != 0) {
        // A file that is already gone counts as removed, and no folder flush is needed then.
        if (errno == ENOENT) return true;
        error = Failed("remove", errno);
        return false;
    }
    return SyncFolderOf(path, error);
}

bool RenameReplacing(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

namespace {

// A second name that already exists is refused by link(), where rename() would replace it.
NewName LinkInPlace(const std::string& from, const std::string& to, std::string& error)
{
    // link also fails across file systems; only EEXIST is reported as a taken name.
    if (link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return NewName::kTaken;
        error = Failed("name", errno);
        return NewName::kFailed;
    }
    if (unlink(from.c_str()) != 0) {
        error = Failed("remove old name", errno);
        // The new name is undone, so the file is left under its old name alone.
        unlink(to.c_str());
        return NewName::kFailed;
    }
    return SyncFolderOf(to, error) ? NewName::kDone : NewName::kFailed;
}

}  // namespace

NewName WriteNewFileDurably(const std::string& path, const std::string& content, std::string& error)
{
    // Of this process alone: another station writing beside it has its own.
    const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
    unlink(temporary.c_str());
    // 0666 reduced by the umask gives the access that new files of the folder get.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = Failed("create temporary file", errno);
        return NewName::kFailed;
    }
    const char* step = nullptr;
    if (!WriteAll(fd, content)) step = "write";
    else if (fsync(fd) != 0) step = "flush";
    int stepError = errno;
    if (close(fd) != 0 && !step) {
        step = "close";
        stepError = errno;
    }
    if (step) {
        error = Failed(step, stepError);
        unlink(temporary.c_str());
        return NewName::kFailed;
    }
    NewName named = LinkInPlace(temporary, path, error);
    // On kDone the temporary name is already gone; otherwise it is removed here so that no .tmp
    // file stays.
    if (named != NewName::kDone) unlink(temporary.c_str());
    return named;
}

NewName RenameWithoutReplacing(const std::string& from, const std::string& to, std::string& error)
{
    return LinkInPlace(from, to, error);
}

HeldFile::Result HeldFile::Hold(const std::string& path, std::string& error)
{
    // Holding again first gives up any file this object held.
    Release();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = Failed("open", errno);
        return kFailed;
    }
    // flock belongs to the open file, which a child's inherited descriptor shares, and
    // a second open of the file - in this process too - is refused.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int lockError = errno;
        close(fd);
        // With LOCK_NB a held lock fails at once with EWOULDBLOCK instead of waiting.
        if (lockError == EWOULDBLOCK) return kHeldElsewhere;
        error = Failed("lock", lockError);
        return kFailed;
    }
    m_handle = fd;
    return kHeld;
}

void HeldFile::Release()
{
    if (m_handle == kNone) return;
    close(static_cast<int>(m_handle));
    m_handle = kNone;
}

LocalTime Now()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // localtime_r uses the local time zone; the month is shifted to 1-12 and the year to its full
    // number.
    localtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

UtcTime UtcNow()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    // tm_gmtoff is seconds east of UTC; e.g. 28800 gives 480 minutes.
    return {ms, static_cast<int>(parts.tm_gmtoff / 60)};
}

std::string HostName()
{
    char name[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminator even when the name is cut
    // short.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

void SleepMs(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::string GetEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool SetEnv(const char* name, const std::string& value) { return setenv(name, value.c_str(), 1) == 0; }

long ProcessId() { return static_cast<long>(getpid()); }

std::string TempDirectory()
{
    std::string dir = GetEnv("TMPDIR");
    // An unset or empty TMPDIR gives /tmp.
    return dir.empty() ? "/tmp" : dir;
}

bool IsLeadByteInCodePage(unsigned codePage, unsigned char c)
{
    // 0x81 to 0xFE is the lead byte range of code page 936.
    return codePage == kChineseCodePage && c >= 0x81 && c <= 0xFE;
}

namespace {

unsigned LocaleCodePage()
{
    // The empty locale name takes LC_CTYPE from the environment variables, not from the process's
    // current locale.
    locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!environment) return 0;
    const char* codeset = nl_langinfo_l(CODESET, environment);
    unsigned codePage = 0;
    // The comparison ignores case, so "gbk" matches too; any other character set gives 0, which
    // means no lead bytes.
    for (const char* name : {"GBK", "GB2312", "GB18030", "CP936"}) {
        if (codeset && strcasecmp(codeset, name) == 0) codePage = kChineseCodePage;
    }
    freelocale(environment);
    return codePage;
}

}  // namespace

bool IsAnsiLeadByte(unsigned char c)
{
    // This is computed on the first call only; later changes to the environment are not seen.
    static const unsigned codePage = LocaleCodePage();
    return IsLeadByteInCodePage(codePage, c);
}

}  // namespace platform
