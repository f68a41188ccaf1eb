/*
 * Checks the station's main dialog through the fixture's model: which controls a fresh start shows
 * and enables, what the two selectors hold, fonts, the message history, the seconds timer, the
 * transport rule, worker threads, text colours, icon placement and the dialog template. The TEST_F
 * cases drive m_dlg directly and read the results back from m_model. The DialogWorkers and
 * DialogLook cases use a bare DialogModel or CMarlinDlg's static helpers instead of the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "station_fixture.h"

namespace station {
namespace {

using DialogState = StationFixture;

TEST_F(DialogState, FreshStartShowsOnlyTheOperatorsControls)
{
    // Eight controls are visible at start and every other template control must be hidden. Each
    // control's visible and enabled states must also agree with the flags the template itself
    // carries.
    const std::set<int> visible = {kIdItemSelector,   kIdMessageView,  kIdReadButton,        kIdImagePath,
                                   kIdLoadFileButton, kIdUpdateButton, kIdTransportSelector, kIdStatusBox};
    for (const ControlTemplate& control : MainDialogTemplate().controls) {
        SCOPED_TRACE(control.id);
        ControlState state = m_model.Control(control.id);
        EXPECT_EQ(state.visible, visible.count(control.id) > 0);
        EXPECT_EQ(state.visible, control.shownAfterStart);
        EXPECT_EQ(state.enabled, control.enabledAfterStart);
    }
    // The view, the path and the status box start empty, while each selector already shows its
    // first entry.
    EXPECT_EQ(View(), "");
    EXPECT_EQ(m_model.GetControlText(kIdImagePath), "");
    EXPECT_EQ(m_model.GetControlText(kIdStatusBox), "");
    EXPECT_EQ(m_model.GetControlText(kIdItemSelector), "device name");
    EXPECT_EQ(m_model.GetControlText(kIdTransportSelector), "USB Debug");
    EXPECT_EQ(m_model.IconResource(), kIconResource);
    EXPECT_EQ(FindControl(kIdOk), nullptr) << "no control issues the OK command";
}

TEST_F(DialogState, SelectorsHoldTheirEntriesAndItemData)
{
    // Item data runs from 0 to 4 in entry order, and the transport list's second entry carries
    // data 1.
    ControlState items = m_model.Control(kIdItemSelector);
    const char* itemTexts[] = {"device name", "device address", "software version", "trim", "Feature Key"};
    ASSERT_EQ(items.entries.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(items.entries[i].first, itemTexts[i]);
        EXPECT_EQ(items.entries[i].second, static_cast<intptr_t>(i));
    }
    ControlState transports = m_model.Control(kIdTransportSelector);
    ASSERT_EQ(transports.entries.size(), 2u);
    EXPECT_EQ(transports.entries[1].first, "TRB Debug");
    EXPECT_EQ(transports.entries[1].second, 1);
}

TEST_F(DialogState, FontsAndConfigurationPathAtStart)
{
    EXPECT_EQ(m_model.Control(kIdMessageView).fontTenths, 125);
    EXPECT_EQ(m_model.Control(kIdImagePath).fontTenths, 100);
    EXPECT_EQ(m_model.Control(kIdStatusBox).fontFace, "Times New Roman");
    EXPECT_EQ(m_model.Control(kIdStatusBox).fontTenths, 300);
    // The work directory comes from the process's current directory and the configuration path
    // from the fixture's ConfigPath(), both set at start.
    EXPECT_EQ(std::string(m_dlg.m_workDir), platform::CurrentDirectory());
    EXPECT_EQ(std::string(m_dlg.m_configPath), ConfigPath());
}

TEST_F(DialogState, AppendMessageKeepsTheHistoryAndScrollsToTheNewestLine)
{
    // AppendMessage adds CR LF after every text, even one that already ends in it, so "second\r\n"
    // leaves an empty line behind it. The view then holds the whole history and is scrolled to its
    // end.
    m_dlg.AppendMessage("first");
    m_dlg.AppendMessage("second\r\n");
    EXPECT_EQ(m_dlg.m_messageHistory, "first\r\nsecond\r\n\r\n");
    EXPECT_EQ(View(), m_dlg.m_messageHistory);
    EXPECT_EQ(m_model.Control(kIdMessageView).scrolledLines, 4);

    // A command that shows one value replaces the view; the next line brings the history back.
    m_model.SetControlText(kIdMessageView, "123456789ABC");
    m_dlg.AppendMessage("third");
    // The replacing text is dropped: the view is rebuilt from m_messageHistory instead of being
    // added to what was shown.
    EXPECT_EQ(View(), "first\r\nsecond\r\n\r\nthird\r\n");
}

TEST_F(DialogState, TimerOneCountsSecondsIntoTheStatusBox)
{
    for (int tick = 1; tick <= 3; ++tick) {
        // Each tick of kUpdateTimerId adds one to m_elapsed and writes the count as decimal text,
        // so three ticks show "3".
        m_dlg.OnTimer(kUpdateTimerId);
        EXPECT_EQ(m_model.GetControlText(kIdStatusBox), std::to_string(tick));
    }
    // Timer id 2 leaves both the count and the box as they were.
    m_dlg.OnTimer(2);
    EXPECT_EQ(m_dlg.m_elapsed, 3);
    EXPECT_EQ(m_model.GetControlText(kIdStatusBox), "3");
}

TEST_F(DialogState, TransportRuleTreatsAnythingButUsbDebugAsTrb)
{
    // Only index 0 gives engine transport 256 with the DBG flash string. Anything else, including
    // no selection at all, gives 128 with TRB.
    struct Case {
        const char* typed;  // nullptr: select by index
        int index;
        int32_t engineTransport;
        const char* flashTransport;
    } cases[] = {
        {nullptr, 0, 256, "SPITRANS=DBG SPIPORT=1"},
        {nullptr, 1, 128, "SPITRANS=TRB SPIPORT=1"},
        {"USB", -1, 128, "SPITRANS=TRB SPIPORT=1"},  // typed text matching no entry: no selection
        {"USB Debug", 0, 256, "SPITRANS=DBG SPIPORT=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : std::to_string(c.index));
        // Typing the exact text of an entry counts as choosing it, so "USB Debug" lands on index
        // 0.
        if (c.typed) m_model.TypeIntoCombo(kIdTransportSelector, c.typed);
        else SelectTransport(c.index);
        TransportChoice choice = m_dlg.SelectedTransport();
        EXPECT_EQ(choice.engineTransport, c.engineTransport);
        EXPECT_STREQ(choice.flashTransport, c.flashTransport);
    }
}

// The console station runs update after update in one dialog: the threads of ended
// runs must not pile up until the dialog closes.
TEST(DialogWorkers, EndedWorkersAreJoinedAtTheNextStart)
{
    // Five short runs in a row: after each one, only the worker that just ended is still held.
    // This shows that starting a worker joins those that finished before it.
    DialogModel model;
    for (int run = 0; run < 5; ++run) {
        model.StartWorker([] {});
        while (model.RunningWorkers() > 0) std::this_thread::yield();
        EXPECT_EQ(model.HeldWorkers(), 1u) << "run " << run;  // the one that just ended
    }
    // A worker that spins until release is set stays held. JoinWorkers must come after release is
    // set, or it would wait on a thread that never ends.
    std::atomic<bool> release{false};
    model.StartWorker([&release] {
        while (!release) std::this_thread::yield();
    });
    EXPECT_GE(model.HeldWorkers(), 1u);  // a running worker is kept
    release = true;
    model.JoinWorkers();
    EXPECT_EQ(model.HeldWorkers(), 0u);
}

TEST(DialogLook, ColoursAndIconPosition)
{
    // Only the message view and the status box report a text colour; the path edit gets false.
    Rgb colour{};
    ASSERT_TRUE(CMarlinDlg::TextColourFor(kIdMessageView, colour));
    EXPECT_EQ(colour, (Rgb{0, 0, 255}));
    ASSERT_TRUE(CMarlinDlg::TextColourFor(kIdStatusBox, colour));
    EXPECT_EQ(colour, (Rgb{255, 0, 0}));
    EXPECT_FALSE(CMarlinDlg::TextColourFor(kIdImagePath, colour));
    // x and y are outputs; starting them at zero makes an unwritten output fail the checks.
    int x = 0, y = 0;
    CMarlinDlg::IconPosition(101, 50, 32, 32, x, y);
    EXPECT_EQ(x, 35);
    EXPECT_EQ(y, 9);
}

TEST(DialogLook, TemplateMatchesTheStationLayout)
{
    // These numbers are compared exactly, so any change to the template's layout must update them
    // here.
    const DialogTemplate& dialog = MainDialogTemplate();
    EXPECT_EQ(dialog.id, 102);
    EXPECT_STREQ(dialog.caption, "Kestrel_Update_Tools_V1.3_0330");
    EXPECT_EQ(dialog.width, 470);
    EXPECT_EQ(dialog.height, 250);
    ASSERT_EQ(dialog.controls.size(), 20u);
    const ControlTemplate* status = FindControl(kIdStatusBox);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->x, 221);
    EXPECT_EQ(status->y, 196);
    EXPECT_TRUE(status->style & style::kEditReadOnly);
    EXPECT_TRUE(FindControl(kIdDefaultRead)->style & style::kDefPushButton);
    // The message view must stay editable, since the manual Write command takes its value from the
    // text in it.
    EXPECT_FALSE(FindControl(kIdMessageView)->style & style::kEditReadOnly);
}

}  // namespace
}  // namespace station
