// The Linux station's remembered identity on disk: version 1, the licence key as it is,
// in a file for the station's user alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "pending_identity.h"
#include "platform.h"

namespace station {
namespace {

TEST(PendingIdentityOnLinux, FileIsVersionOneForTheStationsUserAlone)
{
    const std::string dir = platform::TempDirectory() + "/pending-posix-" + std::to_string(platform::ProcessId());
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(platform::MakeDirectory(dir));
    const RememberedIdentity identity = {"A4E3171234AB", "26;-3", "3F2A-91C4-77B0-E5D8"};
    PendingIdentityFile file(dir);
    std::string error;
    ASSERT_TRUE(file.Save(identity, error)) << error;
    std::ifstream in(file.Path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), FormatPendingIdentity(identity));
    struct stat info {};
    ASSERT_EQ(stat(file.Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace station
