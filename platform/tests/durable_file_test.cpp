// Files that must outlive a crash: replaced whole, never left half-written, removed for good.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform.h"

namespace {

std::string Content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class DurableFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = platform::TempDirectory() + platform::kPathSeparator + "durable-file-" +
                std::to_string(platform::ProcessId()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_dir);
        ASSERT_TRUE(platform::MakeDirectory(m_dir));
        m_path = m_dir + platform::kPathSeparator + "pending";
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string m_dir, m_path;
};

TEST_F(DurableFile, ReplacesTheWholeFileAndLeavesNoTemporaryBehind)
{
    std::string error;
    ASSERT_TRUE(platform::ReplaceFileDurably(m_path, std::string("first\0with a NUL\r\n", 18), error)) << error;
    EXPECT_EQ(Content(m_path), std::string("first\0with a NUL\r\n", 18)) << "written as bytes, line ends untouched";
    ASSERT_TRUE(platform::ReplaceFileDurably(m_path, "second", error)) << error;
    EXPECT_EQ(Content(m_path), "second");
    EXPECT_FALSE(platform::PathExists(m_path + ".tmp"));
}

TEST_F(DurableFile, TemporaryLeftByACrashIsReplacedNotReused)
{
    std::ofstream(m_path + ".tmp") << "left over from a crash, longer than the new content";
    std::string error;
    ASSERT_TRUE(platform::ReplaceFileDurably(m_path, "new", error)) << error;
    EXPECT_EQ(Content(m_path), "new");
    EXPECT_FALSE(platform::PathExists(m_path + ".tmp"));
}

TEST_F(DurableFile, FailedReplaceSaysWhyAndLeavesNoTemporary)
{
    // A folder where the file should be: the rename cannot replace it.
    ASSERT_TRUE(platform::MakeDirectory(m_path));
    std::string error;
    EXPECT_FALSE(platform::ReplaceFileDurably(m_path, "content", error));
    EXPECT_NE(error.find("rename"), std::string::npos) << error;
    EXPECT_FALSE(platform::PathExists(m_path + ".tmp"));
    EXPECT_TRUE(platform::IsDirectory(m_path));

    // No folder to write into: creating the temporary file fails.
    const std::string nowhere = m_dir + platform::kPathSeparator + "missing" + platform::kPathSeparator + "pending";
    EXPECT_FALSE(platform::ReplaceFileDurably(nowhere, "content", error));
    EXPECT_NE(error.find("create"), std::string::npos) << error;
}

TEST_F(DurableFile, RemoveIsTrueForAMissingFileAndFalseForWhatCannotBeRemoved)
{
    std::string error;
    ASSERT_TRUE(platform::ReplaceFileDurably(m_path, "x", error));
    EXPECT_TRUE(platform::RemoveFileDurably(m_path, error)) << error;
    EXPECT_FALSE(platform::PathExists(m_path));
    EXPECT_TRUE(platform::RemoveFileDurably(m_path, error)) << "nothing to remove is not a failure";

    ASSERT_TRUE(platform::MakeDirectory(m_path));
    EXPECT_FALSE(platform::RemoveFileDurably(m_path, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(DurableFile, RenameReplacesAnExistingFile)
{
    std::ofstream(m_path) << "old";
    std::ofstream(m_path + ".new") << "new";
    EXPECT_TRUE(platform::RenameReplacing(m_path + ".new", m_path));
    EXPECT_EQ(Content(m_path), "new");
}

}  // namespace
