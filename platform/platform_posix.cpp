#include "platform.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

const char kPathSeparator = '/';

std::string ExecutablePath()
{
    char buffer[PATH_MAX];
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

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

LocalTime Now()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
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
    return dir.empty() ? "/tmp" : dir;
}

}  // namespace platform
