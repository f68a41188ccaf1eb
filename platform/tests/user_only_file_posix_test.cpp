// The durable file is for the station's user alone, whatever the umask and whatever a
// crash left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform.h"

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 07777;
    return info.st_mode & 07777;
}

TEST(UserOnlyFile, ModeIsReadWriteForTheUserOnly)
{
    const std::string dir = platform::TempDirectory() + "/user-only-" + std::to_string(platform::ProcessId());
    ASSERT_TRUE(platform::MakeDirectory(dir));
    const std::string path = dir + "/pending";
    std::string error;
    struct Case {
        mode_t umask;
        const char* why;
    } cases[] = {{022, "the usual umask"},
                 {0, "a umask that masks nothing"},
                 {0277, "a umask that would take the user's write"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A world-readable leftover of the temporary file must not lend its mode.
        std::ofstream(path + ".tmp") << "old";
        chmod((path + ".tmp").c_str(), 0666);
        mode_t previous = umask(c.umask);
        bool replaced = platform::ReplaceFileDurably(path, "licence key", error);
        umask(previous);
        ASSERT_TRUE(replaced) << error;
        EXPECT_EQ(ModeOf(path), static_cast<mode_t>(0600));
    }
    unlink(path.c_str());
    rmdir(dir.c_str());
}

}  // namespace
