/*
 * Drives the dialog's manual commands through the model, as the operator would: reading and
 * writing the selected item, the chip's test mode, and the probe that fills the name and address
 * boxes. Read, Write and the probe each open their own connection and close it again. The test
 * mode keeps its connection open. These tests check this from the first and last calls in the
 * simulator's journal. Message-box texts are compared byte for byte against the constants declared
 * below.
 */
#include <gtest/gtest.h>

#include "station_fixture.h"

namespace station {
namespace {

using simheadset::JournalFunctions;

// These byte strings are compared exactly with the dialog's message boxes. The first two follow a
// write that succeeded and one whose connection failed; the next two are the probe's two side
// results; the last follows a failed name read.
const char kWriteSucceeded[] = " \xD0\xB4\xC8\xEB\xB3\xC9\xB9\xA6";
const char kWriteFailed[] = " \xD0\xB4\xC8\xEB\xCA\xA7\xB0\xDC";
const char kLeft[] =
    "\xB8\xC3\xC4\xA3\xBF\xE9\xD3\xA6\xB8\xC3\xCA\xC7\xD7\xF3\xC9\xE8\xB1\xB8\xA3\xAC\xC7\xEB\xC8\xB7\xC8\xCF!";
const char kRight[] =
    "\xB8\xC3\xC4\xA3\xBF\xE9\xD3\xA6\xB8\xC3\xCA\xC7\xD3\xD2\xC9\xE8\xB1\xB8\xA3\xAC\xC7\xEB\xC8\xB7\xC8\xCF!";
const char kNameReadFailed[] = "\xC3\xFB\xD7\xD6\xB6\xC1\xC8\xA1\xCA\xA7\xB0\xDC";

using ManualCommands = StationFixture;

TEST_F(ManualCommands, ReadShowsEachItemAndClosesItsConnection)
{
    // Only the address and the software version are set here. The name, trim and key shown for
    // items 0, 3 and 4 come from the simulated headset as the fixture leaves it.
    SetItem("bt2:BD_ADDRESS", "[ BC 9A 78 56 34 12 ]");
    simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.ps[{1, 10193}] = {0x1ABC}; });
    struct Case {
        int item;
        const char* shown;
    } cases[] = {{0, "Headset"}, {1, "123456789ABC"}, {2, "BC1A "}, {3, "26;-3"}, {4, "3F2A-91C4-77B0-E5D8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        SelectItem(c.item);
        simheadset::ClearJournal();
        // Each item's read opens and closes a connection of its own and puts its value in the view
        // in place of what was there.
        EXPECT_TRUE(m_dlg.OnReadItem());
        EXPECT_EQ(View(), c.shown);
        EXPECT_EQ(JournalFunctions().back(), "closeTestEngine");
        EXPECT_EQ(JournalFunctions().front(), "openTestEngine");
    }
    EXPECT_TRUE(m_dlg.m_messageHistory.empty()) << "a shown value is not history";
    // Changing the selected item empties the view.
    m_dlg.OnItemSelChange();
    EXPECT_EQ(View(), "");
}

TEST_F(ManualCommands, ReadFailuresShowTheirTextsOrLeaveTheView)
{
    // When their read fails, items 0 and 2 leave the view as it was. The address, trim and key
    // reads write their own failure text over it.
    struct Case {
        int item;
        const char* failing;
        const char* shown;
    } cases[] = {
        {0, "teConfigCacheReadItem", "before"},
        {1, "teConfigCacheReadItem", "read addr fail"},
        {2, "tePsRead", "before"},
        {3, "teConfigCacheReadItem", "read trim fail"},
        {4, "teConfigCacheReadItem", "read feature fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        m_model.SetControlText(kIdMessageView, "before");
        SelectItem(c.item);
        simheadset::ClearFaults();
        simheadset::InjectFault(c.failing, 1, 0);
        EXPECT_FALSE(m_dlg.OnReadItem());
        EXPECT_EQ(View(), c.shown);
    }
    // Nothing selected: nothing is read.
    simheadset::ClearFaults();
    m_model.SetControlText(kIdMessageView, "before");
    // Typed text that matches no entry leaves no item selected.
    m_model.TypeIntoCombo(kIdItemSelector, "nothing");
    EXPECT_FALSE(m_dlg.OnReadItem());
    EXPECT_EQ(View(), "before");
}

TEST_F(ManualCommands, ReadWithNoConnectionNamesTheTransport)
{
    // The TRB transport finds no headset, and detaching the headset makes USB fail too. Each
    // failed open is reported in a box naming its transport and leaves the view unchanged.
    SelectTransport(1);
    m_model.SetControlText(kIdMessageView, "kept");
    EXPECT_FALSE(m_dlg.OnReadItem());
    SelectTransport(0);
    simheadset::DetachHeadset();
    EXPECT_FALSE(m_dlg.OnReadItem());
    EXPECT_EQ(m_model.MessageBoxes(), (std::vector<std::string>{" open TRB debug fail", " open USB debug fail"}));
    EXPECT_EQ(View(), "kept");
}

TEST_F(ManualCommands, WriteTakesTheViewAsTheValue)
{
    SelectItem(1);
    m_model.SetControlText(kIdMessageView, "123456789ABC");
    // The view holds the address text, which is written as reversed octets; the first of the two
    // expected boxes follows this write.
    m_dlg.OnWriteItem();
    EXPECT_EQ(Item("bt2:BD_ADDRESS"), "[ BC 9A 78 56 34 12 ]");
    SelectItem(4);
    m_model.SetControlText(kIdMessageView, std::string(128, 'k'));
    m_dlg.OnWriteItem();  // longer than the Write command takes: refused without a box
    SelectItem(3);
    // A trim of 99 is out of range, so the stored capacitance stays "0x1a" and no box appears.
    m_model.SetControlText(kIdMessageView, "5;99");
    m_dlg.OnWriteItem();
    EXPECT_EQ(Item("curator3:XtalLoadCapacitance"), "0x1a");
    // With the cache init failing, the same write ends in the failure box and still closes its
    // connection.
    simheadset::InjectFault("teConfigCacheInit", 1, 0);
    m_dlg.OnWriteItem();
    EXPECT_EQ(m_model.MessageBoxes(), (std::vector<std::string>{kWriteSucceeded, kWriteFailed}));
    EXPECT_EQ(JournalFunctions().back(), "closeTestEngine");
}

TEST_F(ManualCommands, TestPutsTheChipIntoTestModeAndKeepsTheConnection)
{
    // OnDutTest disables the app, resets the chip, makes it a slave and enables test mode. It logs
    // one history line and leaves the connection open, so the test closes it itself.
    m_dlg.OnDutTest();
    EXPECT_EQ(m_dlg.m_messageHistory, "hciEnableDeviceUnderTestMode ok!\r\n");
    std::vector<std::string> calls = JournalFunctions();
    // The last four journal entries must be exactly these, with no close after them.
    std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"teAppDisable", "teChipReset", "hciSlave", "hciEnableDeviceUnderTestMode"}));
    EXPECT_NE(calls.back(), "closeTestEngine");
    simheadset::HeadsetState state;
    simheadset::ReadHeadset(state);
    EXPECT_EQ(state.Prop("mode"), "dut");
    closeTestEngine(m_dlg.m_hEngine);
}

TEST_F(ManualCommands, TestStopsAtTheFirstFailingCallWithItsLine)
{
    struct Case {
        const char* function;
        const char* line;
    } cases[] = {{"teAppDisable", "psWriteVmDisable error!"},
                 {"teChipReset", "bccmdSetColdReset error!"},
                 {"hciSlave", "hciSlave error!"},
                 {"hciEnableDeviceUnderTestMode", "hciEnableDeviceUnderTestMode error!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // m_hEngine is set back to 0 before each run, and the connection is closed after it.
        m_dlg.m_hEngine = 0;
        simheadset::ClearFaults();
        simheadset::InjectFault(c.function, 1, 2);  // anything but 1 fails
        m_dlg.m_messageHistory.clear();
        m_dlg.OnDutTest();
        // The failing call's line is the only history, so no later step ran.
        EXPECT_EQ(m_dlg.m_messageHistory, std::string(c.line) + "\r\n");
        closeTestEngine(m_dlg.m_hEngine);
    }
    m_dlg.m_hEngine = 0;
    // With no headset the open fails, and OnDutTest adds nothing to the history.
    simheadset::DetachHeadset();
    m_dlg.m_messageHistory.clear();
    m_dlg.OnDutTest();
    EXPECT_EQ(m_dlg.m_messageHistory, "") << "a failed open shows nothing";
}

TEST_F(ManualCommands, ProbeShowsNameAddressAndTheEarbudSide)
{
    // Both cases use the same name, so the side box is decided by the address alone; these two
    // addresses pin one left and one right result.
    struct Case {
        const char* address;  // store form of the address
        const char* text;
        const char* side;
    } cases[] = {
        {"[ 13 00 00 00 2D 6B ]", "6B2D00000013", kLeft},
        {"[ A2 34 12 00 E3 A4 ]", "A4E3001234A2", kRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetItem("bt2:BD_ADDRESS", c.address);
        // The stored name's quotes are removed before it goes into the name edit.
        SetItem("bt2:pskey_device_name", "\"Bud\"");
        size_t before = m_model.MessageBoxes().size();
        m_dlg.OnProbeIdentity();
        std::vector<std::string> boxes = m_model.MessageBoxes();
        // Each probe adds exactly two boxes: the name-read result first, then the side.
        ASSERT_EQ(boxes.size(), before + 2);
        EXPECT_EQ(boxes[before], "read name success");
        EXPECT_EQ(boxes[before + 1], c.side);
        EXPECT_EQ(m_model.GetControlText(kIdNameEdit), "Bud");
        EXPECT_EQ(m_model.GetControlText(kIdAddressEdit), c.text);
        EXPECT_EQ(JournalFunctions().back(), "closeTestEngine");
    }
    // A failing item read makes the probe's last box the name-read failure text.
    simheadset::InjectFault("teConfigCacheReadItem", 1, 0);
    m_dlg.OnProbeIdentity();
    EXPECT_EQ(m_model.MessageBoxes().back(), kNameReadFailed);
}

}  // namespace
}  // namespace station
