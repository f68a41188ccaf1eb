// The single-shot commands of the dialog: Read (the one the operator sees), Write, Test
// and the OK probe. Each opens its own engine connection into m_hEngine; all but Test
// close it at their end. Each returns true when it did its job, for the fronts that
// report it (the dialog's buttons ignore it).
#include <cstdlib>
#include <cstring>

#include "marlin_dlg.h"
#include "identity_items.h"

namespace station {

namespace {

// GBK texts of the commands' message boxes.
const char kWriteFailed[] = " \xD0\xB4\xC8\xEB\xCA\xA7\xB0\xDC";
const char kWriteSucceeded[] = " \xD0\xB4\xC8\xEB\xB3\xC9\xB9\xA6";
const char kUsbReadFailed[] = "USB \xB6\xC1\xC8\xA1\xCA\xA7\xB0\xDC";
const char kNameReadFailed[] = "\xC3\xFB\xD7\xD6\xB6\xC1\xC8\xA1\xCA\xA7\xB0\xDC";
const char kAddressReadFailed[] = "\xB5\xD8\xD6\xB7\xB6\xC1\xC8\xA1\xCA\xA7\xB0\xDC";
// Shown by OnProbeIdentity when bit 0 of the LAP is set; kRightDevice is shown when that bit is
// clear.
const char kLeftDevice[] =
    "\xB8\xC3\xC4\xA3\xBF\xE9\xD3\xA6\xB8\xC3\xCA\xC7\xD7\xF3\xC9\xE8\xB1\xB8\xA3\xAC\xC7\xEB\xC8\xB7\xC8\xCF!";
const char kRightDevice[] =
    "\xB8\xC3\xC4\xA3\xBF\xE9\xD3\xA6\xB8\xC3\xCA\xC7\xD3\xD2\xC9\xE8\xB1\xB8\xA3\xAC\xC7\xEB\xC8\xB7\xC8\xCF!";

const char kProbeNameKey[] = "bt2:pskey_device_name";
const char kProbeAddressKey[] = "bt:PSKEY_BDADDR";

// A step of OnDutTest: a call on m_hEngine that must return 1 for the test to go on, and the text
// appended to the message view when it does not.
struct DutStep {
    TeStatus (*call)(TeHandle);
    const char* failure;
};

TeStatus DisableApp(TeHandle handle) { return teAppDisable(handle, 1); }
TeStatus ResetChip(TeHandle handle) { return teChipReset(handle, 0); }

// Run in this order; the first status other than 1 ends the test, so later steps run only after
// every earlier one has succeeded.
const DutStep kDutSteps[] = {
    {DisableApp, "psWriteVmDisable error!"},
    {ResetChip, "bccmdSetColdReset error!"},
    {hciSlave, "hciSlave error!"},
    {hciEnableDeviceUnderTestMode, "hciEnableDeviceUnderTestMode error!"},
};

// "{0x563412, 0x78, 0x9abc}": LAP from the fourth character on, then UAP and NAP, each
// after the next x.
void ParseProbeAddress(const char* text, unsigned long& lap, unsigned& uap, unsigned& nap)
{
    // For "{0x563412, 0x78, 0x9abc}", text + 3 skips "{0x", so lap is 0x563412 and end stops at
    // the comma; the next x gives uap 0x78 and the one after it nap 0x9abc. A missing x leaves
    // that part and every later part at 0.
    char* end = nullptr;
    lap = std::strtoul(text + 3, &end, 16);
    const char* x = std::strchr(end, 'x');
    uap = x ? static_cast<unsigned>(std::strtoul(x + 1, &end, 16) & 0xFF) : 0;
    x = x ? std::strchr(end, 'x') : nullptr;
    nap = x ? static_cast<unsigned>(std::strtoul(x + 1, &end, 16) & 0xFFFF) : 0;
}

}  // namespace

// On failure nothing is open, so callers return at once without closing; the box names the
// transport that was tried.
bool CMarlinDlg::OpenForManualCommand()
{
    TransportChoice transport = SelectedTransport();
    m_hEngine = OpenEngine(transport);
    if (m_hEngine != 0) return true;
    m_dialog.ShowMessageBox(transport.usbDebug ? " open USB debug fail" : " open TRB debug fail");
    return false;
}

intptr_t CMarlinDlg::SelectedItem()
{
    return m_dialog.GetComboItemData(kIdItemSelector, m_dialog.GetComboSelection(kIdItemSelector));
}

bool CMarlinDlg::OnReadItem()
{
    if (!OpenForManualCommand()) return false;
    teConfigCacheInit(m_hEngine, m_configPath);
    const IdentityItem* item = FindIdentityItem(SelectedItem());
    teConfigCacheRead(m_hEngine, nullptr, 0);

    bool shown = false;
    if (item) {
        std::string text;
        // shown stays false when no item matches or its read fails, even when readFailure is then
        // put in the message view.
        shown = item->read(*this, text);
        if (shown) m_dialog.SetControlText(kIdMessageView, text);
        else if (item->readFailure) m_dialog.SetControlText(kIdMessageView, item->readFailure);
    }
    closeTestEngine(m_hEngine);
    return shown;
}

// OnWriteItem writes the view's text, so clearing it here keeps a change of item from offering the
// previous item's text to the new one.
void CMarlinDlg::OnItemSelChange() { m_dialog.SetControlText(kIdMessageView, ""); }

bool CMarlinDlg::OnWriteItem()
{
    if (!OpenForManualCommand()) return false;
    if (teConfigCacheInit(m_hEngine, m_configPath) == 0) {
        m_dialog.ShowMessageBox(kWriteFailed);
        closeTestEngine(m_hEngine);
        return false;
    }
    std::string value = m_dialog.GetControlText(kIdMessageView);
    const IdentityItem* item = FindIdentityItem(SelectedItem());
    // No item, no write member or a text that is too long gives false with no box; longestWritten
    // 0 means no limit, so with a limit of 12 a 13-character text is refused before the write is
    // called.
    bool written = item && item->write && (item->longestWritten == 0 || value.size() <= item->longestWritten) &&
                   (this->*(item->write))(value.c_str());
    if (written) m_dialog.ShowMessageBox(kWriteSucceeded);
    closeTestEngine(m_hEngine);
    return written;
}

bool CMarlinDlg::OnDutTest()
{
    if (!OpenConfigStore()) return false;
    for (const DutStep& step : kDutSteps) {
        if (step.call(m_hEngine) != 1) {
            AppendMessage(step.failure);
            return false;
        }
    }
    AppendMessage("hciEnableDeviceUnderTestMode ok!");
    // The connection stays open while the chip is in test mode.
    return true;
}

bool CMarlinDlg::OnProbeIdentity()
{
    bool probed = false;
    m_hEngine = OpenEngine(SelectedTransport());
    if (m_hEngine == 0) {
        m_dialog.ShowMessageBox(kUsbReadFailed);
        return false;
    }
    if (teConfigCacheInit(m_hEngine, m_configPath) != 0) {
        teConfigCacheRead(m_hEngine, nullptr, 0);
        char value[64];
        uint32_t length = sizeof value;
        if (!ReadItem(kProbeNameKey, value, length)) {
            m_dialog.ShowMessageBox(kNameReadFailed);
        } else {
            m_dialog.ShowMessageBox("read name success");
            size_t textLength = std::strlen(value);
            // Drops the first character and a closing quote: "Ear" in quotes becomes Ear, and two
            // quotes alone become empty.
            if (textLength > 0 && value[textLength - 1] == '"') value[--textLength] = '\0';
            m_dialog.SetControlText(kIdNameEdit, textLength > 0 ? value + 1 : "");

            // Set back to 64, since ReadItem takes length by reference and may have changed it.
            length = sizeof value;
            // At least four characters keep text + 3 in ParseProbeAddress inside the string.
            if (!ReadItem(kProbeAddressKey, value, length) || std::strlen(value) < 4) {
                m_dialog.ShowMessageBox(kAddressReadFailed);
            } else {
                unsigned long lap = 0;
                unsigned uap = 0, nap = 0;
                ParseProbeAddress(value, lap, uap, nap);
                char address[16];
                // A nap up to 0xFFFF, a uap up to 0xFF and a 24-bit lap give exactly 12 digits,
                // for example 9ABC78563412, which with its NUL fits the 16 bytes.
                std::snprintf(address, sizeof address, "%04X%02X%06lX", nap, uap, lap & 0xFFFFFFul);
                m_dialog.SetControlText(kIdAddressEdit, address);
                // 0x563412 has bit 0 clear, so kRightDevice is shown.
                m_dialog.ShowMessageBox((lap & 1) ? kLeftDevice : kRightDevice);
                probed = true;
            }
        }
    }
    if (m_hEngine != 0) closeTestEngine(m_hEngine);
    return probed;
}

}  // namespace station
