/*
 * Exercises the dialog's identity helpers against the simulated headset: reading and writing the
 * address, trim, device name, licence key and software version, and opening the configuration
 * store. Before each test the fixture opens the store and clears the simulator's journal, so the
 * journal holds only the calls that test makes. Reload re-reads the connection's cache after
 * SetItem changes the chip, so the helpers see the new values. Fault injection makes one named
 * engine call fail, so the order of calls, and where they stop, can be read back from the journal.
 */
#include <gtest/gtest.h>

#include "station_fixture.h"

namespace station {
namespace {

using simheadset::Journal;
using simheadset::JournalFunctions;

class Identity : public StationFixture {
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        OpenStore();
        simheadset::ClearJournal();
    }
    void TearDown() override
    {
        // Closes whatever connection m_hEngine names before the fixture's own teardown runs.
        closeTestEngine(m_dlg.m_hEngine);
        StationFixture::TearDown();
    }
    // Reloads the connection's cache, as every command does after a change on the chip.
    void Reload() { teConfigCacheRead(m_dlg.m_hEngine, nullptr, 0); }
    std::string ReadAddress()
    {
        Reload();
        // Room for twelve hex digits plus the terminating NUL.
        char out[13] = {};
        // Both read helpers return "<failed>" when the dialog's reader reports failure, so each
        // outcome compares as a single string.
        return m_dlg.ReadBdAddress(out) ? out : "<failed>";
    }
    std::string ReadTrimText()
    {
        Reload();
        char out[16] = {};
        return m_dlg.ReadTrim(out, sizeof out) ? out : "<failed>";
    }
};

TEST_F(Identity, AddressTextAndStoreFormAreTheOctetsReversed)
{
    // The store keeps the octets in reverse order, spaced and bracketed. Lower-case hex is read as
    // well and is shown in upper case.
    SetItem("bt2:BD_ADDRESS", "[ BC 9A 78 56 34 12 ]");
    EXPECT_EQ(ReadAddress(), "123456789ABC");
    SetItem("bt2:BD_ADDRESS", "[ bc 9a 78 56 34 12 ]");
    EXPECT_EQ(ReadAddress(), "123456789ABC");

    // Writing splits the twelve digits into the pairs A4 E3 17 12 34 AB and stores them in reverse
    // order.
    ASSERT_TRUE(m_dlg.WriteBdAddress("A4E3171234AB"));
    EXPECT_EQ(Item("bt2:BD_ADDRESS"), "[ AB 34 12 17 E3 A4 ]");
    // Only characters from the fifth on are put in upper case.
    ASSERT_TRUE(m_dlg.WriteBdAddress("a4e3171234ab"));
    EXPECT_EQ(Item("bt2:BD_ADDRESS"), "[ AB 34 12 17 e3 a4 ]");
}

TEST_F(Identity, WriteCommitsInThreeStepsAndStopsAtTheFirstFailure)
{
    // A write reads the cache, changes one item in it, then writes the cache back, in that order.
    ASSERT_TRUE(m_dlg.WriteBdAddress("123456789ABC"));
    std::vector<std::string> expected = {"teConfigCacheRead", "teConfigCacheWriteItem", "teConfigCacheWrite"};
    EXPECT_EQ(JournalFunctions(), expected);

    struct Case {
        const char* function;
        long long status;
    } failures[] = {{"teConfigCacheRead", 0}, {"teConfigCacheWriteItem", 0}, {"teConfigCacheWrite", 2}};
    for (const Case& c : failures) {
        SCOPED_TRACE(c.function);
        simheadset::ClearFaults();
        simheadset::ClearJournal();
        simheadset::InjectFault(c.function, 1, c.status);
        // WriteLicenseKey goes through the same three steps. The journal ending at the faulted
        // call shows that nothing runs after a failure.
        EXPECT_FALSE(m_dlg.WriteLicenseKey("KEY"));
        EXPECT_EQ(JournalFunctions().back(), c.function);
    }
    // None of the three failed attempts left the key stored.
    EXPECT_NE(Item("app3:FeatureLicenseKey"), "KEY");
}

TEST_F(Identity, MalformedAddressesAreNeitherReadNorWritten)
{
    // A non-hex digit, only five octets, or non-hex letters in the first octet each make the read
    // fail.
    const char* stored[] = {"[ BC 9A 78 56 34 1G ]", "[ BC 9A 78 56 34 ]", "[ XY 9A 78 56 34 12 ]"};
    for (const char* value : stored) {
        SCOPED_TRACE(value);
        simheadset::EditHeadset([&](simheadset::HeadsetState& s) { s.config["bt2:BD_ADDRESS"] = value; });
        EXPECT_EQ(ReadAddress(), "<failed>");
    }
    // The journal is cleared after the reads, so the check below sees only the refused writes;
    // these must be rejected before the engine is touched.
    simheadset::ClearJournal();
    // Wrong lengths, an embedded space, a non-hex digit and the empty text are all refused.
    const char* refused[] = {"12345", "123456789ABCD", "12345678 9AB", "12345678G9AB", ""};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(m_dlg.WriteBdAddress(text));
    }
    EXPECT_TRUE(Journal().empty()) << "a refused address makes no engine call";
}

TEST_F(Identity, TrimTextFromCapacitanceAndFrequencyTrim)
{
    struct Case {
        const char* capacitance;
        const char* trim;
        const char* text;
    } cases[] = {{"0x1a", "-3", "26;-3"}, {"0x0f", "7", "15;7"}, {"0x1F", "-16", "31;-16"}, {"0x00", "0", "0;0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetItem("curator3:XtalLoadCapacitance", c.capacitance);
        SetItem("curator3:XtalFreqTrim", c.trim);
        EXPECT_EQ(ReadTrimText(), c.text);
    }
    // A capacitance text without two characters after its prefix is not made into a value.
    SetItem("curator3:XtalLoadCapacitance", "0x1");
    EXPECT_EQ(ReadTrimText(), "<failed>");
}

TEST_F(Identity, WriteTrimWritesValidTextsAndRefusesOthersBeforeWritingAnything)
{
    // Accepted texts have a capacitance from 0 to 31 and a trim from -16 to 15. The capacitance is
    // stored as "0x" plus two lower-case hex digits, so 5 becomes "0x05".
    struct Case {
        const char* text;
        bool accepted;
        const char* capacitance;  // stored afterwards
        const char* trim;
    } cases[] = {
        {"26;-3", true, "0x1a", "-3"},
        {"31;15", true, "0x1f", "15"},
        {"5;-16", true, "0x05", "-16"},
        {"26;-160", true, "0x1a", "-16"},  // only the first six characters count
        {"32;0", false},
        {"123;1", false},
        {";5", false},
        {"5;16", false},
        {"5;-17", false},
        {"5;100", false},
        {"5;1a", false},
        {"5;", false},
        {"5;-", false},
        {"a;1", false},
        {"1234567890123456", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both items are reset before every case, so a refused text that wrote even one of them
        // would show.
        SetItem("curator3:XtalLoadCapacitance", "0x09");
        SetItem("curator3:XtalFreqTrim", "1");
        EXPECT_EQ(m_dlg.WriteTrim(c.text), c.accepted);
        EXPECT_EQ(Item("curator3:XtalLoadCapacitance"), c.accepted ? c.capacitance : "0x09");
        EXPECT_EQ(Item("curator3:XtalFreqTrim"), c.accepted ? c.trim : "1");
    }
}

TEST_F(Identity, DeviceNameKeepsItsQuotesInTheStoreOnly)
{
    // 53 characters is the longest name accepted; the store adds two quotes, giving 55.
    std::string longest(53, 'n');
    ASSERT_TRUE(m_dlg.WriteDeviceName(longest.c_str()));
    EXPECT_EQ(Item("app5:DeviceName").size(), 55u);
    EXPECT_FALSE(m_dlg.WriteDeviceName(std::string(54, 'n').c_str())) << "nothing is cut short";

    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {{"\"Headset X\"", "Headset X"}, {"Headset\"", "eadset"}, {"\"\"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        SetItem("app5:DeviceName", c.stored);
        Reload();
        std::string name;
        ASSERT_TRUE(m_dlg.ReadDeviceName(name));
        EXPECT_EQ(name, c.shown);
    }
}

TEST_F(Identity, SoftwareVersionShowsEveryWordByteSwapped)
{
    // The ps entry keyed {1, 10193} holds two words. Each is shown as four hex digits with its
    // bytes swapped, then a space, so 0x1ABC becomes "BC1A ".
    simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.ps[{1, 10193}] = {0x1ABC, 0x0002}; });
    std::string version;
    ASSERT_TRUE(m_dlg.ReadSoftwareVersion(version));
    EXPECT_EQ(version, "BC1A 0200 ");
    // The journal records the read of 10193 with 64 as its third argument and 1 as its result.
    EXPECT_EQ(Journal().back(), "tePsRead(" + std::to_string(m_dlg.m_hEngine) + ", 10193, 64) = 1");
}

TEST_F(Identity, OpenConfigStoreWithHandleOneCallsNothing)
{
    closeTestEngine(m_dlg.m_hEngine);
    simheadset::ClearJournal();
    // With m_hEngine already 1, OpenConfigStore returns true without any engine call. The handle
    // is set back to 0 before TearDown passes it to closeTestEngine.
    m_dlg.m_hEngine = 1;
    EXPECT_TRUE(m_dlg.OpenConfigStore());
    EXPECT_TRUE(Journal().empty());
    m_dlg.m_hEngine = 0;
}

TEST_F(Identity, OpenConfigStoreLeavesAConnectionWhoseCacheFailedOpen)
{
    closeTestEngine(m_dlg.m_hEngine);
    m_dlg.m_hEngine = 0;
    // The cache read fails after the engine has opened. OpenConfigStore reports failure yet keeps
    // the new nonzero handle, and the journal shows a close, then an open, the cache init and the
    // failed read.
    simheadset::InjectFault("teConfigCacheRead", 1, 0);
    EXPECT_FALSE(m_dlg.OpenConfigStore());
    EXPECT_NE(m_dlg.m_hEngine, 0u);
    EXPECT_EQ(JournalFunctions(), (std::vector<std::string>{"closeTestEngine", "openTestEngine", "teConfigCacheInit",
                                                            "teConfigCacheRead"}));
}

}  // namespace
}  // namespace station
