#include "marlin_dlg.h"

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "identity_items.h"

namespace station {

namespace {

struct SelectorEntry {
    const char* text;
    intptr_t data;
};

const SelectorEntry kTransportEntries[] = {{"USB Debug", 0}, {"TRB Debug", 1}};

const TransportChoice kUsbDebug = {true, kTeTransportUsbDebug, "SPITRANS=DBG SPIPORT=1"};
const TransportChoice kTrbDebug = {false, kTeTransportTrbDebug, "SPITRANS=TRB SPIPORT=1"};

// Fonts of the start state, in tenths of a point.
struct ControlFont {
    int id;
    int tenths;
};
const ControlFont kFonts[] = {{kIdMessageView, 125}, {kIdImagePath, 100}, {kIdStatusBox, 300}};
const char kFontFace[] = "Times New Roman";

const int kHiddenAtStart[] = {kIdNameEdit,    kIdAddressEdit,     kIdVersionEdit,   kIdDefaultRead,
                              kIdNameLabel,   kIdAddressLabel,    kIdVersionLabel,  kIdTestButton,
                              kIdCloseButton, kIdAudioLoopButton, kIdAudioDisButton};
const int kDisabledAtStart[] = {kIdNameEdit,   kIdAddressEdit, kIdVersionEdit,     kIdDefaultRead,
                                kIdTestButton, kIdCloseButton, kIdAudioLoopButton, kIdAudioDisButton};

const char kDatabaseSuffix[] = "hydracore_config.sdb:QCC514X_CONFIG";

void AddSelectorEntry(DialogOps& dialog, int id, const char* text, intptr_t data)
{
    int index = dialog.AddComboEntry(id, text);
    dialog.SetComboItemData(id, index, data);
}

}  // namespace

CMarlinDlg::CMarlinDlg(DialogOps& dialog) : m_dialog(dialog) {}

bool CMarlinDlg::OnInitDialog()
{
    m_dialog.SetIcon(m_iconResource);
    for (const ControlFont& font : kFonts) m_dialog.SetControlFont(font.id, kFontFace, font.tenths);

    for (int id : kDisabledAtStart) m_dialog.EnableControl(id, false);
    for (int id : kHiddenAtStart) m_dialog.ShowControl(id, false);
    m_dialog.ShowControl(kIdItemSelector, true);
    m_dialog.ShowControl(kIdReadButton, true);
    m_dialog.ShowControl(kIdWriteButton, false);
    m_dialog.EnableControl(kIdItemSelector, true);
    m_dialog.EnableControl(kIdReadButton, true);
    m_dialog.EnableControl(kIdWriteButton, false);

    for (const IdentityItem& item : IdentityItems()) AddSelectorEntry(m_dialog, kIdItemSelector, item.label, item.item);
    m_dialog.SetComboSelection(kIdItemSelector, 0);
    for (const SelectorEntry& entry : kTransportEntries)
        AddSelectorEntry(m_dialog, kIdTransportSelector, entry.text, entry.data);
    m_dialog.SetComboSelection(kIdTransportSelector, 0);

    m_elapsed = 0;
    std::memset(m_savedAddress, 0, sizeof m_savedAddress);
    std::memset(m_savedTrim, 0, sizeof m_savedTrim);

    // The database lies in the start-up directory, which is also the root of the
    // update records. A directory too long for both is outside what the station
    // handles; the path is then left empty rather than cut short.
    std::memset(m_configPath, 0, sizeof m_configPath);
    std::memset(m_workDir, 0, sizeof m_workDir);
    std::string startDir = platform::CurrentDirectory();
    if (startDir.size() < sizeof m_workDir) std::memcpy(m_workDir, startDir.c_str(), startDir.size());
    int written = std::snprintf(m_configPath, sizeof m_configPath, "%s%c%s", m_workDir, platform::kPathSeparator,
                                kDatabaseSuffix);
    if (written < 0 || static_cast<size_t>(written) >= sizeof m_configPath)
        std::memset(m_configPath, 0, sizeof m_configPath);

    LoadRememberedIdentity();
    return true;
}

void CMarlinDlg::AppendMessage(const std::string& text)
{
    m_messageHistory += text;
    m_messageHistory += "\r\n";
    m_dialog.SetControlText(kIdMessageView, m_messageHistory);
    m_dialog.ScrollLines(kIdMessageView, m_dialog.GetLineCount(kIdMessageView));
}

void CMarlinDlg::OnTimer(int timerId)
{
    if (timerId != kUpdateTimerId) return;
    ++m_elapsed;
    m_dialog.SetControlText(kIdStatusBox, std::to_string(m_elapsed));
}

bool CMarlinDlg::TextColourFor(int controlId, Rgb& colour)
{
    if (controlId == kIdMessageView) {
        colour = {0, 0, 255};
        return true;
    }
    if (controlId == kIdStatusBox) {
        colour = {255, 0, 0};
        return true;
    }
    return false;
}

void CMarlinDlg::IconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight, int& x, int& y)
{
    x = (clientWidth - iconWidth + 1) / 2;
    y = (clientHeight - iconHeight + 1) / 2;
}

TransportChoice CMarlinDlg::SelectedTransport()
{
    int selection = m_dialog.GetComboSelection(kIdTransportSelector);
    intptr_t data = m_dialog.GetComboItemData(kIdTransportSelector, selection);
    return data == 0 ? kUsbDebug : kTrbDebug;
}

// The engine's open arguments for the station's debug connection: the first device, the
// engine's own data rate, a retry time-out of 1000 ms and a USB time-out of 5000 ms. What
// each value means is the engine's; the station passes them as every update and manual
// command has always opened the headset.
constexpr const char* kOpenDevice = "1";
constexpr int32_t kOpenDataRate = 0;
constexpr int32_t kOpenRetryTimeoutMs = 1000;
constexpr int32_t kOpenUsbTimeoutMs = 5000;

TeHandle CMarlinDlg::OpenEngine(const TransportChoice& transport)
{
    return openTestEngine(transport.engineTransport, kOpenDevice, kOpenDataRate, kOpenRetryTimeoutMs,
                          kOpenUsbTimeoutMs);
}

}  // namespace station
