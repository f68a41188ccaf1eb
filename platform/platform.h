// The few things that differ between the Windows station and the Linux build: paths,
// the file system, local time and sleeping. Each has one implementation per platform
// (platform_win32.cpp, platform_posix.cpp); nothing else in the project asks which
// platform it runs on.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// '\\' on Windows, '/' elsewhere. Folder and file names are the same on both.
extern const char kPathSeparator;

// Full path of the running executable (or of the test program running it).
std::string ExecutablePath();
// The process's current directory, without a trailing separator.
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& path);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool MakeDirectory(const std::string& path);

// Files that must outlive a crash or a power loss of the station.
//
// ReplaceFileDurably puts `content` in place of the file at `path` so that, whatever
// happens meanwhile, the file afterwards holds either its old content or the new one:
// the content goes to a temporary file beside it, is flushed to the disk and renamed over
// the old one. On Linux the file is for the station's user alone (mode 0600); on Windows
// it takes the access of the folder it lies in, the station's own. On failure `error`
// names the step and the system's reason; the old file is then as it was.
bool ReplaceFileDurably(const std::string& path, const std::string& content, std::string& error);
// Removes the file so that it stays removed after a power loss; true also when there is none.
bool RemoveFileDurably(const std::string& path, std::string& error);
// Renames a file, replacing one that has the new name.
bool RenameReplacing(const std::string& from, const std::string& to);

// What becomes of a file put in place under a name that must not replace another.
enum class NewName {
    kDone,    // the file is there under its new name
    kTaken,   // a file of that name is there already; nothing was changed
    kFailed,  // `error` says why
};
// Puts a new file at `path`, whole or not at all, and never over a file of that name: the
// content goes to a temporary file beside it, is flushed to the disk and then given its
// name. The file takes the access that new files of its folder get. A temporary file
// left by a crash is not one of the folder's records: it bears the suffix ".tmp".
NewName WriteNewFileDurably(const std::string& path, const std::string& content, std::string& error);
// Renames a file unless a file of the new name is there.
NewName RenameWithoutReplacing(const std::string& from, const std::string& to, std::string& error);

// A file this process holds for itself: while any copy of its handle is open - one that
// a child process inherited too - no other process can hold the same file. The hold
// ends when the last copy closes, the process ending included. One process cannot hold
// a file twice either.
class HeldFile {
public:
    enum Result {
        kHeld,           // the file is held by this object
        kHeldElsewhere,  // another process (or object) holds it
        kFailed,         // it cannot be opened; `error` says why
    };
    HeldFile() = default;
    ~HeldFile() { Release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Creates the file when there is none.
    Result Hold(const std::string& path, std::string& error);
    void Release();
    bool Held() const { return m_handle != kNone; }
    // The descriptor or Windows handle, for a child process to inherit.
    intptr_t NativeHandle() const { return m_handle; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t m_handle = kNone;
};

struct LocalTime {
    int year;   // e.g. 2021
    int month;  // 1-12
    int day;    // 1-31
    int hour;   // 0-23
    int minute;
    int second;
};
LocalTime Now();

// A moment as the records keep it: milliseconds since 1970-01-01 00:00 UTC, and the
// station's offset from UTC at that moment (local time minus UTC, in minutes).
struct UtcTime {
    int64_t unixMs;
    int utcOffsetMinutes;
};
UtcTime UtcNow();

// The computer's name on the network, or an empty text when the system gives none.
std::string HostName();

void SleepMs(unsigned milliseconds);

// Value of an environment variable, or an empty text when it is not set.
std::string GetEnv(const char* name);
bool SetEnv(const char* name, const std::string& value);

long ProcessId();
// The system's folder for temporary files, without a trailing separator.
std::string TempDirectory();

// Texts are 8-bit, in the station's ANSI code page; in a double-byte code page such as
// 936, the Chinese code page of the station's messages, a lead byte and the byte after
// it are one character, and that second byte may be 0x5C, the backslash.
constexpr unsigned kChineseCodePage = 936;
// Whether c is a lead byte in codePage (on Linux only code page 936 is known).
bool IsLeadByteInCodePage(unsigned codePage, unsigned char c);
// Whether c is a lead byte in the code page the station runs in: the active ANSI code
// page on Windows; on Linux code page 936 when the locale's character set is GBK or
// one of its kin, none otherwise (UTF-8 has no ASCII bytes inside its characters).
bool IsAnsiLeadByte(unsigned char c);

}  // namespace platform
