/*
 * Tests the platform functions for folders, the environment, the executable path and the local
 * clock, plus the lead-byte checks for code pages.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform.h"

TEST(Platform, DirectoriesAndEnvironment)
{
    std::string dir = platform::TempDirectory() + platform::kPathSeparator + "platform-test-" +
                      std::to_string(platform::ProcessId());
    // The folder name carries the process id, so it must not exist before the test creates it.
    EXPECT_FALSE(platform::PathExists(dir));
    ASSERT_TRUE(platform::MakeDirectory(dir));
    EXPECT_TRUE(platform::IsDirectory(dir));
    // CreateDirectoryA fails on a folder that already exists, so MakeDirectory reports false.
    EXPECT_FALSE(platform::MakeDirectory(dir)) << "an existing folder is not created again";
    std::error_code error;
    EXPECT_TRUE(std::filesystem::remove(dir, error)) << "the test's folder is left behind: " << dir;
    ASSERT_TRUE(platform::SetEnv("PLATFORM_TEST_VALUE", "a b"));
    EXPECT_EQ(platform::GetEnv("PLATFORM_TEST_VALUE"), "a b");
    EXPECT_FALSE(platform::ExecutablePath().empty());
    platform::LocalTime now = platform::Now();
    EXPECT_GE(now.year, 2020);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
}

TEST(Platform, LongEnvironmentValuesAreReadWhole)
{
    // Lengths of 4095, 4096 and 20000 are all far past GetEnv's first 256-byte buffer, so they go
    // through its grow-and-ask-again loop.
    for (size_t length : {4095u, 4096u, 20000u}) {
        SCOPED_TRACE(length);
        const std::string value(length, 'k');
        ASSERT_TRUE(platform::SetEnv("PLATFORM_TEST_LONG", value));
        EXPECT_EQ(platform::GetEnv("PLATFORM_TEST_LONG"), value);
    }
    // An empty value must read back as an empty string.
    ASSERT_TRUE(platform::SetEnv("PLATFORM_TEST_LONG", ""));
    EXPECT_EQ(platform::GetEnv("PLATFORM_TEST_LONG"), "");
}

// Code page 936 opens a double-byte character with every byte from 0x81 to 0xFE; on
// Windows this is the system's own table.
TEST(Platform, CodePage936LeadBytes)
{
    // Every one of the 256 byte values is checked, not only those at the edges of the range.
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(c >= 0x81 && c <= 0xFE,
                  platform::IsLeadByteInCodePage(platform::kChineseCodePage, static_cast<unsigned char>(c)));
    }
    // Backslash and double quote must never be taken as lead bytes in the ANSI code page.
    EXPECT_FALSE(platform::IsAnsiLeadByte('\\'));
    EXPECT_FALSE(platform::IsAnsiLeadByte('"'));
}
