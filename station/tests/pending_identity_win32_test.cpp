// The Windows station's remembered identity on disk: the licence key protected for the
// station's account, never in the clear; a file of the earlier version is still read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "license_protection.h"
#include "pending_identity.h"
#include "platform.h"

namespace station {
namespace {

// The same identity as in the portable tests, so a version-1 file written from it matches their
// format.
const RememberedIdentity kIdentity = {"A4E3171234AB", "26;-3", "3F2A-91C4-77B0-E5D8"};

class PendingIdentityOnWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named by process id and test name, as in the portable fixture.
        m_dir = platform::TempDirectory() + "\\pending-win32-" + std::to_string(platform::ProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_dir);
        ASSERT_TRUE(platform::MakeDirectory(m_dir));
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string OnDisk(const std::string& path)
    {
        // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string m_dir;
};

TEST_F(PendingIdentityOnWindows, LicenceKeyIsProtectedOnDiskAndReadBack)
{
    // Saving writes version 2. The address stays readable, the key's first eight bytes never
    // appear, and Load gives back the key and trim unchanged, even for a 1023-byte key.
    ASSERT_TRUE(ProtectsLicenseKey());
    PendingIdentityFile file(m_dir);
    std::string error;
    const RememberedIdentity longKey = {"C27A45ABCDEF", "5;15", std::string(1023, 'k')};
    for (const RememberedIdentity& identity : {kIdentity, longKey}) {
        SCOPED_TRACE(identity.address);
        ASSERT_TRUE(file.Save(identity, error)) << error;
        const std::string bytes = OnDisk(file.Path());
        // rfind from position 0 checks that the file starts with the version-2 header.
        EXPECT_EQ(bytes.rfind("BT_Update_Pending 2\n", 0), 0u) << bytes;
        EXPECT_EQ(bytes.find(identity.license.substr(0, 8)), std::string::npos) << "the key is not in the clear";
        EXPECT_NE(bytes.find(identity.address), std::string::npos) << "the address can still be read by hand";
        RememberedIdentity read;
        ASSERT_EQ(file.Load(read, error), PendingLoad::kLoaded) << error;
        EXPECT_EQ(read.license, identity.license);
        EXPECT_EQ(read.trim, identity.trim);
    }
}

TEST_F(PendingIdentityOnWindows, FileOfTheEarlierVersionWithTheKeyInTheClearIsStillRead)
{
    PendingIdentityFile file(m_dir);
    // A version-1 file with the key in the clear is still loaded.
    std::ofstream(file.Path(), std::ios::binary) << FormatPendingIdentity(kIdentity);
    RememberedIdentity read;
    std::string problem;
    ASSERT_EQ(file.Load(read, problem), PendingLoad::kLoaded) << problem;
    EXPECT_EQ(read.license, kIdentity.license);
}

TEST_F(PendingIdentityOnWindows, KeyProtectedForAnotherUseIsRefused)
{
    std::string protectedKey, error;
    ASSERT_TRUE(ProtectLicenseKey(kIdentity.license, protectedKey, error)) << error;
    std::string key;
    ASSERT_TRUE(UnprotectLicenseKey(protectedKey, key, error)) << error;
    EXPECT_EQ(key, kIdentity.license);
    // Flipping one bit in the middle of the protected blob makes unprotecting fail instead of
    // yielding a wrong key.
    protectedKey[protectedKey.size() / 2] ^= 0x40;
    EXPECT_FALSE(UnprotectLicenseKey(protectedKey, key, error)) << "an altered blob is not a key";
}

}  // namespace
}  // namespace station
