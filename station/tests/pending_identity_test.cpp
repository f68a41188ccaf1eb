// The remembered identity's file: what is written is read back whole, and a file that is
// torn, altered, of another version or holding items the station cannot keep is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform.h"
#include "pending_identity.h"

namespace station {
namespace {

// One identity shared by several tests: a twelve-digit address, a trim text and a licence key.
const RememberedIdentity kIdentity = {"A4E3171234AB", "26;-3", "3F2A-91C4-77B0-E5D8"};

TEST(PendingIdentityFormat, ReadsBackEveryByteOfTheItemsUpToTheirLimits)
{
    // The cases reach the limits: an empty key, a 15-character trim and a 1023-byte key. One key
    // also holds bytes that look like the file's own lines.
    const RememberedIdentity cases[] = {
        kIdentity,
        {"6B2D90000000", "15;-16", ""},
        // A key with line ends, spaces, digits that look like a length, and GBK bytes.
        {"C27A45ABCDEF", "5;15", "12 license\nkey\r\n\xc9\xe8\xb1\xb8 crc32 00000000\n"},
        {"5D0C8B000000", std::string(15, '9'), std::string(1023, 'k')},
    };
    for (const RememberedIdentity& identity : cases) {
        SCOPED_TRACE(identity.address);
        RememberedIdentity read;
        std::string problem;
        // Formatting then parsing must give back each field exactly; problem carries the reason
        // for any refusal.
        ASSERT_TRUE(ParsePendingIdentity(FormatPendingIdentity(identity), read, problem)) << problem;
        EXPECT_EQ(read.address, identity.address);
        EXPECT_EQ(read.trim, identity.trim);
        EXPECT_EQ(read.license, identity.license);
    }
}

TEST(PendingIdentityFormat, FileCutShortAnywhereOrWithAnyByteChangedIsRefused)
{
    const std::string whole = FormatPendingIdentity(kIdentity);
    RememberedIdentity read;
    std::string problem;
    // Every proper prefix, down to the empty text, is refused, so a torn write never parses.
    for (size_t length = 0; length < whole.size(); ++length) {
        EXPECT_FALSE(ParsePendingIdentity(whole.substr(0, length), read, problem)) << "cut at " << length;
    }
    for (size_t at = 0; at < whole.size(); ++at) {
        // Flipping bit 0, 5 or 7 of any single byte, whether in the header, an item or the check
        // line, must make the parse fail.
        for (unsigned char flip : {0x01, 0x20, 0x80}) {
            std::string altered = whole;
            altered[at] = static_cast<char>(altered[at] ^ flip);
            EXPECT_FALSE(ParsePendingIdentity(altered, read, problem)) << "byte " << at << " ^ " << int(flip);
        }
    }
    EXPECT_FALSE(ParsePendingIdentity(whole + "\n", read, problem)) << "something after the check line";
    EXPECT_TRUE(read.address.empty()) << "nothing is handed out from a refused file";
}

// Version 1 as it lies on disk (its check value computed independently): files written
// by this version stay readable by later ones.
const char kVersion1File[] =
    "BT_Update_Pending 1\n"
    "address 12 A4E3171234AB\n"
    "trim 5 26;-3\n"
    "license 19 3F2A-91C4-77B0-E5D8\n"
    "crc32 32D97F99\n";

TEST(PendingIdentityFormat, VersionOneFileIsReadAsWritten)
{
    // Layout: a header line with the version, then one line per item giving its name, its length
    // in bytes and its value, then a crc32 line over everything before it. "26;-3", for instance,
    // is written as "trim 5 26;-3".
    EXPECT_EQ(FormatPendingIdentity(kIdentity), kVersion1File);
    RememberedIdentity read;
    std::string problem;
    ASSERT_TRUE(ParsePendingIdentity(kVersion1File, read, problem)) << problem;
    EXPECT_EQ(read.license, kIdentity.license);
}

// The test's own CRC-32, to give a made-up body a check that passes.
std::string WithCheck(const std::string& body)
{
    // Reflected CRC-32 with polynomial 0xEDB88320, starting from all ones and inverted at the end.
    // Each byte is folded in lowest bit first.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : body) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    char line[32];
    // The check line is eight upper-case hex digits, the same form as in kVersion1File.
    std::snprintf(line, sizeof line, "crc32 %08X\n", static_cast<unsigned>(~crc));
    return body + line;
}

TEST(PendingIdentityFormat, WholeFileOfAnotherVersionOrWithItemsTheStationCannotKeepIsRefused)
{
    // The key holds three bytes with a NUL in the middle. The string is built with an explicit
    // size, so the NUL is kept and only the terminator is dropped.
    static const char kNulInKey[] = "BT_Update_Pending 1\naddress 12 A4E3171234AB\ntrim 5 26;-3\nlicense 3 K\0Y\n";
    // The CRC-32 of "123456789" is the standard check value CBF43926, so the check line the helper
    // adds is the one the parser expects.
    ASSERT_EQ(WithCheck("123456789").substr(9), "crc32 CBF43926\n") << "the test's CRC is the standard one";
    // A valid item body. Every case gets a correct check line from WithCheck, so only its content
    // can cause the refusal.
    const std::string good = "address 12 A4E3171234AB\ntrim 5 26;-3\nlicense 3 KEY\n";
    // Each case names a substring the reason must contain. A later version is named by its number;
    // version 2 with the key in the clear is not in the expected form. An address that is not
    // twelve upper-case hex digits, an empty trim, a trim over 15 bytes or a key over 1023 bytes
    // gives "outside".
    struct Case {
        const char* why;
        std::string body;
        const char* problem;
    } cases[] = {
        {"a later version", "BT_Update_Pending 3\n" + good, "version 3"},
        {"version 2 with a clear key", "BT_Update_Pending 2\n" + good, "expected form"},
        {"another kind of file", "BT_Update_Other 1\n" + good, "not a remembered identity file"},
        {"no version", "BT_Update_Pending \n" + good, "no version"},
        {"lower-case address", "BT_Update_Pending 1\naddress 12 a4e3171234ab\ntrim 5 26;-3\nlicense 3 KEY\n",
         "outside"},
        {"short address", "BT_Update_Pending 1\naddress 11 A4E3171234A\ntrim 5 26;-3\nlicense 3 KEY\n", "outside"},
        {"empty trim", "BT_Update_Pending 1\naddress 12 A4E3171234AB\ntrim 0 \nlicense 3 KEY\n", "outside"},
        {"trim over 15", "BT_Update_Pending 1\naddress 12 A4E3171234AB\ntrim 16 26;-3abcdefghijk\nlicense 3 KEY\n",
         "outside"},
        {"key over 1023",
         "BT_Update_Pending 1\naddress 12 A4E3171234AB\ntrim 5 26;-3\nlicense 1024 " + std::string(1024, 'k') + "\n",
         "outside"},
        {"NUL in the key", std::string(kNulInKey, sizeof kNulInKey - 1), "expected form"},
        {"length past the end", "BT_Update_Pending 1\naddress 12 A4E3171234AB\ntrim 5 26;-3\nlicense 99 KEY\n",
         "expected form"},
        {"items out of order", "BT_Update_Pending 1\ntrim 5 26;-3\naddress 12 A4E3171234AB\nlicense 3 KEY\n",
         "expected form"},
        {"an item missing", "BT_Update_Pending 1\naddress 12 A4E3171234AB\ntrim 5 26;-3\n", "expected form"},
        {"an item more", "BT_Update_Pending 1\n" + good + "name 1 x\n", "expected form"},
        {"too large", "BT_Update_Pending 1\n" + good + std::string(5000, '\n'), "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RememberedIdentity read;
        std::string problem;
        // The reason text must never contain the key itself.
        EXPECT_FALSE(ParsePendingIdentity(WithCheck(c.body), read, problem));
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(problem.find("KEY"), std::string::npos) << "the reason never quotes the file";
    }
}

// Gives each test its own empty folder named by process id and test name, so different tests and
// processes never share files.
class PendingIdentityInFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = platform::TempDirectory() + platform::kPathSeparator + "pending-identity-" +
                std::to_string(platform::ProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_dir);
        ASSERT_TRUE(platform::MakeDirectory(m_dir));
    }
    void TearDown() override
    {
        // Removal uses the error_code overload, so a folder that cannot be removed does not throw
        // out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string m_dir;
};

TEST_F(PendingIdentityInFolder, SavedIdentityIsLoadedAndARemovedOneIsGone)
{
    PendingIdentityFile file(m_dir);
    // The file lives under a fixed name inside the folder.
    EXPECT_EQ(file.Path(), m_dir + platform::kPathSeparator + "BT_Update_Pending");
    RememberedIdentity read;
    std::string problem;
    // A missing file is kNone rather than an error.
    EXPECT_EQ(file.Load(read, problem), PendingLoad::kNone);

    ASSERT_TRUE(file.Save(kIdentity, problem)) << problem;
    ASSERT_EQ(file.Load(read, problem), PendingLoad::kLoaded) << problem;
    EXPECT_EQ(read.address, kIdentity.address);
    EXPECT_EQ(read.license, kIdentity.license);

    ASSERT_TRUE(file.Remove(problem)) << problem;
    // A new object for the same folder finds nothing, which shows that Remove deleted the file on
    // disk.
    EXPECT_EQ(PendingIdentityFile(m_dir).Load(read, problem), PendingLoad::kNone);
}

TEST_F(PendingIdentityInFolder, DamagedFileIsSetAsideAndAFolderInItsPlaceIsUnreadable)
{
    PendingIdentityFile file(m_dir);
    // The first 40 bytes of a valid file; this cannot parse, since every prefix is refused.
    const std::string torn = FormatPendingIdentity(kIdentity).substr(0, 40);
    std::ofstream(file.Path(), std::ios::binary) << torn;
    RememberedIdentity read;
    std::string problem;
    // A damaged file is renamed to the .damaged name with its bytes unchanged, and nothing is
    // handed out. The reason says where the file went.
    EXPECT_EQ(file.Load(read, problem), PendingLoad::kDamaged);
    EXPECT_NE(problem.find("kept as " + file.Path() + ".damaged"), std::string::npos) << problem;
    EXPECT_TRUE(read.address.empty());
    EXPECT_FALSE(platform::PathExists(file.Path()))
        << "a new run's file does not overwrite what may be recovered by hand";
    std::ifstream kept(file.Path() + ".damaged", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), torn);

    // With a folder standing where the file belongs, Load gives kUnreadable with a reason and Save
    // fails.
    ASSERT_TRUE(platform::MakeDirectory(file.Path()));
    EXPECT_EQ(file.Load(read, problem), PendingLoad::kUnreadable);
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(file.Save(kIdentity, problem)) << "an identity that cannot be kept is a failed save";
}

// Each damaged file is kept under a name of its own: a later one never replaces an
// earlier one, whose address may still be read by hand.
TEST_F(PendingIdentityInFolder, EveryDamagedFileIsKeptUnderANameOfItsOwn)
{
    PendingIdentityFile file(m_dir);
    // The first copy takes .damaged, later ones add .2 and .3, and all three keep their own
    // contents.
    const char* const kept[] = {".damaged", ".damaged.2", ".damaged.3"};
    for (int n = 0; n < 3; ++n) {
        std::ofstream(file.Path(), std::ios::binary) << "torn " << n;
        RememberedIdentity read;
        std::string problem;
        EXPECT_EQ(file.Load(read, problem), PendingLoad::kDamaged);
        EXPECT_NE(problem.find("kept as " + file.Path() + kept[n]), std::string::npos) << problem;
    }
    for (int n = 0; n < 3; ++n) {
        std::ifstream in(file.Path() + kept[n], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "torn " + std::to_string(n)) << kept[n];
    }
}

TEST(PendingIdentityFileWithoutFolder, KeepsNothing)
{
    // With an empty folder path, Load finds nothing, Save fails, and Remove succeeds since there
    // is nothing to remove.
    PendingIdentityFile file("");
    RememberedIdentity read;
    std::string problem;
    EXPECT_EQ(file.Load(read, problem), PendingLoad::kNone);
    EXPECT_FALSE(file.Save(kIdentity, problem));
    EXPECT_TRUE(file.Remove(problem));
}

}  // namespace
}  // namespace station
