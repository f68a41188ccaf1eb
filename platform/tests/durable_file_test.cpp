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
                std::to_string(platform::ProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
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

// A record or a set-aside file is given its name only whole, and never over a file that
// has that name already: the earlier one stays as it was.
TEST_F(DurableFile, NewFileOrRenameNeverReplacesAnotherAndLeavesNoTemporary)
{
    std::string error;
    ASSERT_EQ(platform::WriteNewFileDurably(m_path, "first", error), platform::NewName::kDone) << error;
    EXPECT_EQ(platform::WriteNewFileDurably(m_path, "second", error), platform::NewName::kTaken);
    EXPECT_EQ(Content(m_path), "first");

    const std::string other = m_dir + platform::kPathSeparator + "other";
    std::ofstream(other) << "other";
    EXPECT_EQ(platform::RenameWithoutReplacing(other, m_path, error), platform::NewName::kTaken);
    EXPECT_EQ(Content(m_path), "first");
    EXPECT_EQ(Content(other), "other");
    const std::string moved = m_dir + platform::kPathSeparator + "moved";
    ASSERT_EQ(platform::RenameWithoutReplacing(other, moved, error), platform::NewName::kDone) << error;
    EXPECT_FALSE(platform::PathExists(other));
    EXPECT_EQ(Content(moved), "other");

    // Only the two named files: no temporary is left by either call.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);

    // A folder that does not exist: the reason is given.
    const std::string nowhere = m_dir + platform::kPathSeparator + "missing" + platform::kPathSeparator + "file";
    EXPECT_EQ(platform::WriteNewFileDurably(nowhere, "x", error), platform::NewName::kFailed);
    EXPECT_FALSE(error.empty());
}

// One holder at a time, in this process too; the hold ends with the holder.
TEST_F(DurableFile, HeldFileHasOneHolderAtATime)
{
    platform::HeldFile first, second;
    std::string error;
    ASSERT_EQ(first.Hold(m_path, error), platform::HeldFile::kHeld) << error;
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(second.Hold(m_path, error), platform::HeldFile::kHeldElsewhere);
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_EQ(second.Hold(m_path, error), platform::HeldFile::kHeld) << error;
    second.Release();
    EXPECT_EQ(first.Hold(m_dir + platform::kPathSeparator + "missing" + platform::kPathSeparator + "lock", error),
              platform::HeldFile::kFailed);
    EXPECT_FALSE(error.empty());
}

}  // namespace
