// Marlin.exe driven as an operator drives it: one session of the real program on a
// display, from a station folder with the stand-ins, worked through window messages
// only. The tests run in file order and share the session: each picks up the dialog
// as the one before left it, as the operator's next action would.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "dialog_template.h"
#include "headset_state.h"
#include "sim_flash_tool.h"
#include "sim_headset_control.h"
#include "platform.h"
#include "marlin_session.h"
#include "screen_capture.h"
#include "window_probe.h"

using namespace guitest;
using namespace station;
using ::testing::ElementsAre;

namespace {

// The burn's own length, long enough for the status box to count a few seconds.
constexpr int kBurnMs = 3000;
// A whole update: burn, the station's 3000 ms wait before reconnecting, the restore.
constexpr milliseconds kUpdateBound{60000};
// 131,072 data lines make an image of 2 M by the station's size rule.
constexpr int kImageLines = 131072;

constexpr char kHeadsetAddress[] = "A4E3171234AB";
constexpr char kWrittenAddress[] = "5D0C8B00A1B2";  // LAP 00A1B2: even, a right earbud
constexpr char kTrim[] = "26;-3";
constexpr char kLicense[] = "3F2A-91C4-77B0-E5D8";
constexpr char kName[] = "Headset";

// The item selector's entries, in list order.
enum SelectorItem : int { kItemDeviceName, kItemAddress, kItemSoftwareVersion, kItemTrim, kItemFeatureKey };

constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
// Pixels of a text colour that make a shown text: a few characters' worth, far more
// than a stray pixel of a border or a caret could give.
constexpr int kTextPixels = 20;

struct Shared {
    StationFolder station;
    MarlinSession session;
    std::string screenshotDir;
};
Shared* g_shared = nullptr;

class SessionEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string binDir = platform::GetEnv("STATION_BIN_DIR");
        ASSERT_FALSE(binDir.empty()) << "STATION_BIN_DIR names the build's bin folder";
        g_shared = new Shared;
        g_shared->screenshotDir = platform::GetEnv("STATION_SCREENSHOT_DIR");
        if (g_shared->screenshotDir.empty()) g_shared->screenshotDir = binDir;

        simheadset::Identity identity;
        identity.address = kHeadsetAddress;
        identity.loadCapacitance = 26;
        identity.freqTrim = -3;
        identity.licenseKey = kLicense;
        identity.deviceName = kName;
        simheadset::HeadsetState headset = simheadset::FactoryHeadset(identity);
        headset.ps[{1, 10193}] = {0x1ABC, 0x0002};  // the software version, two words
        headset.SetPropNumber(simnvscmd::kPropBurnMs, kBurnMs);

        std::string error;
        ASSERT_TRUE(
            PrepareStationFolder(binDir, binDir + "\\gui-station", kImageLines, headset, g_shared->station, error))
            << error;
        ASSERT_TRUE(g_shared->session.Start(g_shared->station, MainDialogTemplate().caption, error)) << error;
    }
    void TearDown() override
    {
        delete g_shared;
        g_shared = nullptr;
    }
};

const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

// The status box's running seconds: a decimal number and nothing else.
bool Seconds(const std::string& text, int& seconds)
{
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    seconds = std::stoi(text);
    return true;
}

class MarlinGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(g_shared, nullptr);
        ASSERT_TRUE(Session().Running()) << "Marlin.exe is not running";
    }

    static MarlinSession& Session() { return g_shared->session; }
    static const StationFolder& Station() { return g_shared->station; }
    static HWND Control(int id) { return Session().Item(id); }
    static std::string ControlText(int id) { return Text(Control(id)); }

    // Waits for a control to show `text`; the text it shows at the end otherwise.
    static ::testing::AssertionResult Shows(int id, const std::string& text, milliseconds bound = kReactionBound)
    {
        if (WaitUntil([&] { return ControlText(id) == text; }, bound)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "control " << id << " shows \"" << ControlText(id) << "\", not \"" << text << "\"";
    }

    // The next message box: its text, after it has been confirmed.
    static std::wstring ConfirmNextMessageBox()
    {
        HWND box = Session().WaitForMessageBox();
        if (!box) return L"<no message box>";
        std::wstring text = MessageBoxText(box);
        EXPECT_TRUE(Session().Confirm(box)) << "the message box did not go";
        return text;
    }

    static void Select(int combo, int index) { Send(Control(combo), CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

    // The headset as the engine and the flash tool leave it (read under their file lock).
    static simheadset::HeadsetState Headset()
    {
        simheadset::HeadsetState state;
        EXPECT_TRUE(simheadset::ReadHeadset(state));
        return state;
    }

    // Every update record: name -> bytes.
    static std::map<std::string, std::string> Records(std::string& dayFolder)
    {
        std::map<std::string, std::string> records;
        namespace fs = std::filesystem;
        fs::path root = fs::path(Station().path) / "BT_Update_Log";
        std::error_code error;
        for (const fs::directory_entry& day : fs::directory_iterator(root, error)) {
            dayFolder = day.path().filename().string();
            for (const fs::directory_entry& file : fs::directory_iterator(day.path(), error)) {
                std::ifstream in(file.path(), std::ios::binary);
                records[file.path().filename().string()] =
                    std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            }
        }
        return records;
    }

    // A screenshot of the dialog, kept beside the build; the text colours of the message
    // view and the status box read from its pixels.
    static void CheckTextColours(const char* fileName)
    {
        Screenshot shot;
        ASSERT_TRUE(shot.Capture(Session().Dialog()));
        EXPECT_TRUE(shot.SaveBmp(g_shared->screenshotDir + "\\" + fileName));
        HWND view = Control(kIdMessageView);
        HWND status = Control(kIdStatusBox);
        EXPECT_GE(shot.CountInside(view, kBlue), kTextPixels) << "the message view's text is not blue";
        EXPECT_EQ(shot.CountInside(view, kRed), 0);
        EXPECT_GE(shot.CountInside(status, kRed), kTextPixels) << "the status box's text is not red";
        EXPECT_EQ(shot.CountInside(status, kBlue), 0);
    }
};

TEST_F(MarlinGui, StartsAsTheTemplateSays)
{
    const DialogTemplate& dialog = MainDialogTemplate();
    EXPECT_EQ(Text(Session().Dialog()), dialog.caption);
    std::set<int> visible;
    for (const ControlTemplate& control : dialog.controls) {
        SCOPED_TRACE("control " + std::to_string(control.id));
        HWND window = Control(control.id);
        ASSERT_NE(window, nullptr);
        if (IsWindowVisible(window)) visible.insert(control.id);
        EXPECT_EQ(IsWindowVisible(window) != FALSE, control.shownAfterStart);
        EXPECT_EQ(IsWindowEnabled(window) != FALSE, control.enabledAfterStart);
        if (control.kind == ControlKind::kPushButton || control.kind == ControlKind::kStatic) {
            EXPECT_EQ(Printable(WideText(window)), Printable(FromGbk(control.text)));
        }
        if (control.kind == ControlKind::kEdit) {
            EXPECT_EQ(Text(window), "");
        }
    }
    EXPECT_THAT(visible, ElementsAre(kIdItemSelector, kIdMessageView, kIdReadButton, kIdImagePath, kIdLoadFileButton,
                                     kIdUpdateButton, kIdTransportSelector, kIdStatusBox));
    EXPECT_EQ(GetDlgItem(Session().Dialog(), IDOK), nullptr) << "no control carries the OK command";

    HWND items = Control(kIdItemSelector);
    EXPECT_THAT(ComboEntries(items),
                ElementsAre("device name", "device address", "software version", "trim", "Feature Key"));
    EXPECT_THAT(ComboItemData(items), ElementsAre(0, 1, 2, 3, 4));
    EXPECT_EQ(Send(items, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(Text(items), "device name");

    HWND transports = Control(kIdTransportSelector);
    EXPECT_THAT(ComboEntries(transports), ElementsAre("USB Debug", "TRB Debug"));
    EXPECT_THAT(ComboItemData(transports), ElementsAre(0, 1));
    EXPECT_EQ(Send(transports, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(Text(transports), "USB Debug");
}

TEST_F(MarlinGui, ReadShowsEachItemAndAnotherChoiceEmptiesTheView)
{
    struct Case {
        int item;
        const char* shown;
    };
    const Case cases[] = {
        {kItemDeviceName, kName},  // without its quotes
        {kItemAddress, kHeadsetAddress},
        {kItemSoftwareVersion, "BC1A 0200 "},  // each word's bytes swapped
        {kItemTrim, kTrim},
        {kItemFeatureKey, kLicense},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("item " + std::to_string(c.item));
        Select(kIdItemSelector, c.item);
        Session().Click(kIdReadButton);
        EXPECT_TRUE(Shows(kIdMessageView, c.shown));
    }
    // The operator picks another item: the combo box tells the dialog.
    Select(kIdItemSelector, kItemAddress);
    PostMessageA(Session().Dialog(), WM_COMMAND, MAKEWPARAM(kIdItemSelector, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Control(kIdItemSelector)));
    EXPECT_TRUE(Shows(kIdMessageView, ""));
}

TEST_F(MarlinGui, WriteStoresTheAddressFromTheView)
{
    Select(kIdItemSelector, kItemAddress);
    SetText(Control(kIdMessageView), kWrittenAddress);
    Session().Command(kIdWriteButton);
    EXPECT_EQ(Printable(ConfirmNextMessageBox()), Printable(FromGbk(" \xD0\xB4\xC8\xEB\xB3\xC9\xB9\xA6")))
        << "the box that says the write succeeded";
    EXPECT_EQ(Headset().config["bt2:BD_ADDRESS"], simheadset::StoreAddressForm(kWrittenAddress));

    SetText(Control(kIdMessageView), "");
    Session().Click(kIdReadButton);
    EXPECT_TRUE(Shows(kIdMessageView, kWrittenAddress));
}

TEST_F(MarlinGui, OkCommandProbesNameAndAddressWithTheEarbudHint)
{
    Session().Command(IDOK);
    EXPECT_EQ(Printable(ConfirmNextMessageBox()), "read name success");
    // "This module should be the right device, please confirm!": the LAP is even.
    EXPECT_EQ(Printable(ConfirmNextMessageBox()),
              Printable(L"\u8be5\u6a21\u5757\u5e94\u8be5\u662f\u53f3\u8bbe\u5907\uff0c\u8bf7\u786e\u8ba4!"));
    EXPECT_TRUE(Shows(kIdNameEdit, kName));
    EXPECT_TRUE(Shows(kIdAddressEdit, kWrittenAddress));
}

TEST_F(MarlinGui, TestCommandPutsTheChipIntoTestModeAndSaysSo)
{
    Session().Command(kIdTestButton);
    // The first line the session appends: the history is just this line.
    EXPECT_TRUE(Shows(kIdMessageView, "hciEnableDeviceUnderTestMode ok!\r\n"));
    EXPECT_EQ(Headset().Prop("mode"), "dut");
}

TEST_F(MarlinGui, CancelledLoadFileEmptiesTheImagePath)
{
    SetText(Control(kIdImagePath), "Z:\\earlier\\image.xuv");
    Session().Click(kIdLoadFileButton);
    HWND chooser = Session().WaitForFileDialog();
    ASSERT_NE(chooser, nullptr) << "no open-file dialog";
    PostMessageA(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(chooser); }, kReactionBound));
    EXPECT_TRUE(Shows(kIdImagePath, ""));
}

TEST_F(MarlinGui, UpdatePassesCountingTheSecondsAndRefusesToCloseMeanwhile)
{
    SetText(Control(kIdImagePath), Station().imagePath);  // as the open-file dialog puts it
    Session().Click(kIdUpdateButton);

    // The run is under way once the status box counts; Load file and update are locked.
    int seconds = 0;
    ASSERT_TRUE(WaitUntil([&] { return Seconds(ControlText(kIdStatusBox), seconds) && seconds >= 1; }, kUpdateBound))
        << "status box: " << ControlText(kIdStatusBox);
    EXPECT_FALSE(IsWindowEnabled(Control(kIdLoadFileButton)));
    EXPECT_FALSE(IsWindowEnabled(Control(kIdUpdateButton)));

    // The operator tries the close box and Escape: the dialog stays.
    Send(Session().Dialog(), WM_CLOSE, 0, 0);
    Send(Session().Dialog(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);

    std::vector<int> counted{seconds};
    bool passed = WaitUntil(
        [&] {
            std::string status = ControlText(kIdStatusBox);
            if (status == "PASS") return true;
            if (Seconds(status, seconds) && seconds != counted.back()) counted.push_back(seconds);
            return !IsWindow(Session().Dialog());
        },
        kUpdateBound);
    ASSERT_TRUE(IsWindow(Session().Dialog())) << "the dialog closed during the run";
    ASSERT_TRUE(passed) << "status box: " << ControlText(kIdStatusBox);
    EXPECT_TRUE(std::is_sorted(counted.begin(), counted.end())) << "the seconds did not count up";
    EXPECT_GE(counted.back(), 2) << "the burn takes " << kBurnMs << " ms and the wait 3000 ms";
    EXPECT_TRUE(WaitUntil(
        [] { return IsWindowEnabled(Control(kIdUpdateButton)) && IsWindowEnabled(Control(kIdLoadFileButton)); },
        kReactionBound));

    const std::string address = kWrittenAddress;
    EXPECT_EQ(ControlText(kIdMessageView), "hciEnableDeviceUnderTestMode ok!\r\n" + address + "\r\n" + kTrim + "\r\n" +
                                               kLicense +
                                               "\r\nFw size =2 M\r\nBurn firmware.......\r\nBurn firmware ok!\r\n"
                                               "restore address ok!\r\nrestore trim ok!\r\nrestore license ok!\r\n"
                                               "update firmware success!\r\n");

    simheadset::HeadsetState headset = Headset();
    EXPECT_EQ(headset.config["bt2:BD_ADDRESS"], simheadset::StoreAddressForm(kWrittenAddress));
    EXPECT_EQ(headset.config["app3:FeatureLicenseKey"], kLicense);
    EXPECT_EQ(headset.PropNumber(simnvscmd::kPropFlashWords), kImageLines);

    std::string day;
    std::map<std::string, std::string> records = Records(day);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(std::regex_match(day, std::regex("[0-9]{4}-[1-9][0-9]?-[1-9][0-9]?"))) << day;
    const auto& [name, bytes] = *records.begin();
    EXPECT_TRUE(std::regex_match(name, std::regex(address + day + "(-[0-9]{1,2}){3}\\.txt"))) << name;
    EXPECT_EQ(bytes, address + "\r\r\n\r\r\n" + kTrim + "\r\r\n\r\r\nPASS");

    CheckTextColours("marlin-gui-pass.bmp");
}

TEST_F(MarlinGui, HeadsetOnTheOtherTransportFailsAfterTheBoxIsConfirmed)
{
    ASSERT_TRUE(
        simheadset::EditHeadset([](simheadset::HeadsetState& state) { state.transport = "128"; }));  // on TRB debug
    Session().Click(kIdUpdateButton);
    HWND box = Session().WaitForMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Printable(MessageBoxText(box)), " open USB debug fail,Try again");
    EXPECT_EQ(ControlText(kIdStatusBox), "PASS") << "FAIL is shown only once the box is confirmed";
    ASSERT_TRUE(Session().Confirm(box));
    EXPECT_TRUE(Shows(kIdStatusBox, "FAIL"));

    // Nothing is remembered after a PASS: the record carries no address and no trim.
    std::string day;
    std::map<std::string, std::string> records = Records(day);
    ASSERT_EQ(records.size(), 2u);
    int failures = 0;
    for (const auto& [name, bytes] : records) {
        if (bytes.find("FAIL") == std::string::npos) continue;
        ++failures;
        EXPECT_TRUE(std::regex_match(name, std::regex(day + "(-[0-9]{1,2}){3}\\.txt"))) << name;
        EXPECT_EQ(bytes, "\r\r\n\r\r\n\r\r\n\r\r\nFAIL");
    }
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(WaitUntil([] { return IsWindowEnabled(Control(kIdUpdateButton)) != FALSE; }, kReactionBound));

    CheckTextColours("marlin-gui-fail.bmp");
}

TEST_F(MarlinGui, NoTransportSelectedMeansTrbDebug)
{
    // Text typed into the selector that matches no entry leaves no selection.
    HWND transports = Control(kIdTransportSelector);
    Select(kIdTransportSelector, -1);
    SetText(transports, "Serial");
    ASSERT_EQ(Send(transports, CB_GETCURSEL, 0, 0), CB_ERR);
    Select(kIdItemSelector, kItemAddress);
    SetText(Control(kIdMessageView), "");
    Session().Click(kIdReadButton);
    // On USB debug the engine would not open and a message box would say so.
    EXPECT_TRUE(Shows(kIdMessageView, kWrittenAddress));
    EXPECT_TRUE(OwnedDialogs(Session().Dialog()).empty());
}

TEST_F(MarlinGui, ClosesOnceNoRunIsUnderWay)
{
    PostMessageA(Session().Dialog(), WM_CLOSE, 0, 0);
    EXPECT_EQ(Session().WaitForExit(kExitBound), 0);
}

}  // namespace
