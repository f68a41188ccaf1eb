// The few things that differ between the Windows station and the Linux build: paths,
// the file system, local time and sleeping. Each has one implementation per platform
// (platform_win32.cpp, platform_posix.cpp); nothing else in the project asks which
// platform it runs on.
#pragma once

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

struct LocalTime {
    int year;    // e.g. 2021
    int month;   // 1-12
    int day;     // 1-31
    int hour;    // 0-23
    int minute;
    int second;
};
LocalTime Now();

void SleepMs(unsigned milliseconds);

// Value of an environment variable, or an empty text when it is not set.
std::string GetEnv(const char* name);
bool SetEnv(const char* name, const std::string& value);

long ProcessId();
// The system's folder for temporary files, without a trailing separator.
std::string TempDirectory();

}  // namespace platform
