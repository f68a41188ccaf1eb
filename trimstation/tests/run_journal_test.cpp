// The run's journal in a records folder: written whole, read back, found at start, taken
// over for its headset, and removed once the record replaces it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "run_journal.h"

namespace trimstation {
namespace {

// Each test gets its own folder named by process id and a counter. It is removed before and after
// the test, so nothing left from another run is found.
class RunJournalFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The static counter keeps successive tests in one process from sharing a folder.
        static int counter = 0;
        m_dir = platform::TempDirectory() + "/trim-journal-" + std::to_string(platform::ProcessId()) + "-" +
                std::to_string(counter++);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    // Creates the folder itself, since the tests that use it write journals by hand rather than
    // through Begin.
    void Write(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
    }
    // A fixed station, headset, port and local time, so the journal's time and the start of its
    // run name are known in advance.
    static JournalEntry Entry()
    {
        platform::LocalTime time{};
        time.year = 2026;
        time.month = 12;
        time.day = 17;
        time.hour = 22;
        time.minute = 15;
        return NewJournalEntry("RF-3", "bay1", 2, time);
    }

    std::string m_dir;
};

TEST_F(RunJournalFolder, NotesARunAndGivesItBackForItsHeadsetUntilItEnds)
{
    FolderJournal journal(m_dir, Entry());
    UnfinishedRun earlier;
    // The folder does not exist yet, so no journal is found.
    EXPECT_FALSE(journal.Unfinished("A4E3171234AB", earlier)) << "no folder yet, no journal";
    std::string why;
    // The journal is named trim-journal- plus the address, so one headset can have only one
    // journal in a folder.
    ASSERT_TRUE(journal.Begin("A4E3171234AB", -3, "persistent store key 502", why)) << why;
    EXPECT_EQ(journal.Path(), m_dir + platform::kPathSeparator + "trim-journal-A4E3171234AB.json");

    // A station started again finds it, and the next run of that headset takes it over.
    std::vector<std::string> unreadable;
    const std::vector<JournalEntry> found = FindJournals(m_dir, unreadable);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(unreadable.empty());
    EXPECT_EQ(found[0].address, "A4E3171234AB");
    EXPECT_EQ(found[0].trimBefore, -3);
    EXPECT_EQ(found[0].store, "persistent store key 502");
    EXPECT_EQ(found[0].station, "RF-3");
    EXPECT_EQ(found[0].headset, "bay1");
    EXPECT_EQ(found[0].rfPort, 2);
    EXPECT_EQ(found[0].time, "2026-12-17T22:15:00");
    // Only the first 21 characters are checked: station, date and time; what follows the last dash
    // is not fixed by the test.
    EXPECT_EQ(found[0].run.compare(0, 21, "RF-3-20261217-221500-"), 0) << found[0].run;

    // A second journal over the same folder stands for the restarted station; Unfinished matches
    // by address, and another address finds nothing.
    FolderJournal next(m_dir, Entry());
    ASSERT_TRUE(next.Unfinished("A4E3171234AB", earlier));
    EXPECT_EQ(earlier.journal, journal.Path());
    EXPECT_EQ(earlier.run, found[0].run);
    EXPECT_EQ(earlier.trimBefore, -3);
    EXPECT_TRUE(earlier.unreadable.empty());
    EXPECT_FALSE(next.Unfinished("A4E3171234AC", earlier)) << "another headset's run";

    // End removes the file, and a second End still succeeds with nothing left to remove.
    ASSERT_TRUE(journal.End(why)) << why;
    EXPECT_FALSE(platform::PathExists(m_dir + "/trim-journal-A4E3171234AB.json"));
    EXPECT_TRUE(FindJournals(m_dir, unreadable).empty());
    EXPECT_TRUE(journal.End(why)) << "ending twice";
}

TEST_F(RunJournalFolder, WritesNoJournalForAnAddressThatIsNotOne)
{
    FolderJournal journal(m_dir, Entry());
    std::string why;
    // Empty, 11 digits, a path climbing out of the folder, 13 digits: only 12 hexadecimal digits
    // may become part of a file name.
    for (const char* address : {"", "A4E3171234A", "../../etc/x1", "A4E3171234ABC"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(journal.Begin(address, 0, "persistent store key 502", why));
        EXPECT_NE(why.find("is not 12 hexadecimal digits"), std::string::npos) << why;
    }
    // A refused address leaves even the folder uncreated.
    EXPECT_FALSE(platform::PathExists(m_dir));
}

// Files named as journals that are not: each is named with its fault, none is taken for a
// run, and files of other names are left alone.
TEST_F(RunJournalFolder, NamesTheJournalsItCannotRead)
{
    // Built by JournalText from a full entry, so the replace below can find "trim_before":5, 15
    // characters, and swap in a quoted value.
    const std::string good = JournalText([] {
        JournalEntry entry = Entry();
        entry.address = "A4E3171234AB";
        entry.trimBefore = 5;
        entry.store = "persistent store key 502";
        return entry;
    }());
    const struct {
        const char* name;
        std::string text;
        const char* why;
    } cases[] = {
        {"trim-journal-000000000001.json", "{\"kind\":", "not a JSON object"},
        {"trim-journal-000000000002.json", "{\"kind\":\"trim\"}", "is a \"trim\", not a journal"},
        {"trim-journal-000000000003.json", "{\"kind\":\"trim-journal\",\"run\":\"x\"}", "no text \"address\""},
        {"trim-journal-000000000004.json",
         std::string(good).replace(good.find("\"trim_before\":5"), 15, "\"trim_before\":\"5\""),
         "no whole number \"trim_before\""},
        {"trim-journal-000000000005.json", std::string(70000, ' '), "too large for a journal"},
    };
    for (const auto& c : cases) Write(c.name, c.text);
    Write("trim-journal-A4E3171234AB.json", good);
    // A file not named trim-journal-*.json is neither returned nor listed as unreadable.
    Write("trim-20261217-A4E3171234AB.jsonl", "{}");
    std::vector<std::string> unreadable;
    const std::vector<JournalEntry> found = FindJournals(m_dir, unreadable);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].trimBefore, 5);
    // One unreadable line per bad file, each holding both the file's name and its fault.
    ASSERT_EQ(unreadable.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool named = false;
        for (const std::string& line : unreadable)
            named = named || (line.find(c.name) != std::string::npos && line.find(c.why) != std::string::npos);
        EXPECT_TRUE(named);
    }
    // Its headset's next run is told the journal cannot be read.
    FolderJournal journal(m_dir, Entry());
    UnfinishedRun earlier;
    // Written after FindJournals ran; Unfinished reads this headset's file itself and returns true
    // with the fault in unreadable, not a run.
    Write("trim-journal-A4E3171234AC.json", "not json");
    ASSERT_TRUE(journal.Unfinished("A4E3171234AC", earlier));
    EXPECT_NE(earlier.unreadable.find("not a JSON object"), std::string::npos);
}

}  // namespace
}  // namespace trimstation
