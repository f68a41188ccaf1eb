// The station's main job: re-flash a headset and give it back its identity.
//
// The identity (address, trim, licence key) is read before the burn and remembered
// across runs: a burn wipes it, and when a run fails after the burn the headset is left
// with a blank address. The next run on that headset restores what was remembered, so
// the operator simply presses "update" again.
#include <cstdio>
#include <cstring>

#include "marlin_dlg.h"

namespace station {

namespace {

constexpr unsigned kReconnectWaitMs = 3000;

const char* const kPermittedPrefixes[] = {"6B2D90", "A4E317", "5D0C8B", "C27A45"};
constexpr size_t kPrefixLength = 6;

// Addresses that a freshly burnt image carries. 5D0C8B has none.
const char* const kBlankAddresses[] = {"6B2D90000000", "A4E317000000", "6B2D90000001",
                                       "A4E317000001", "C27A45000000", "C27A45000001"};

bool HasPermittedPrefix(const char* address)
{
    for (const char* prefix : kPermittedPrefixes)
        if (std::strncmp(address, prefix, kPrefixLength) == 0) return true;
    return false;
}

bool IsBlankAddress(const char* address)
{
    for (const char* blank : kBlankAddresses)
        if (std::strcmp(address, blank) == 0) return true;
    return false;
}

template <size_t N>
void CopyField(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    std::snprintf(field, N, "%s", text);
}

}  // namespace

void CMarlinDlg::OnLoadFile()
{
    std::string path;
    if (m_dialog.ChooseFile("Config Files (*.xuv)|*.xuv||", path)) m_dialog.SetControlText(kIdImagePath, path);
    else m_dialog.SetControlText(kIdImagePath, "");
}

void CMarlinDlg::OnUpdate()
{
    // One run at a time: the buttons are disabled by the worker, but a second click may
    // arrive before it has started.
    bool idle = false;
    if (!m_updateRunning.compare_exchange_strong(idle, true)) return;
    m_dialog.StartWorker([this] { UpdateThreadProc(); });
}

unsigned CMarlinDlg::UpdateThreadProc()
{
    m_updateRunning = true;
    // Read would open its own connection into m_hEngine under the run's feet.
    const int kRunLocked[] = {kIdLoadFileButton, kIdUpdateButton, kIdReadButton};
    for (int id : kRunLocked) m_dialog.EnableControl(id, false);
    RunUpdate();
    for (int id : kRunLocked) m_dialog.EnableControl(id, true);
    m_updateRunning = false;
    return 0;
}

// The remembered identity is kept while the headset shows a blank address (its identity
// was lost in an earlier run) or the remembered address itself (an earlier run restored
// the address but not the rest). Any other headset replaces it.
void CMarlinDlg::RememberIdentity(const char* address, const char* trim, const char* license)
{
    bool remembered = m_savedAddress[0] != '\0' && m_savedTrim[0] != '\0';
    bool sameHeadset = IsBlankAddress(address) || std::strcmp(address, m_savedAddress) == 0;
    if (remembered && sameHeadset) return;
    CopyField(m_savedAddress, address);
    CopyField(m_savedTrim, trim);
    CopyField(m_savedLicense, license);
}

void CMarlinDlg::EndUpdateFailed(bool stopTimer, bool writeRecord, bool closeEngine)
{
    if (stopTimer) m_dialog.StopTimer(kUpdateTimerId);
    if (writeRecord) WriteUpdateLog(false);
    m_dialog.SetControlText(kIdStatusBox, "FAIL");
    if (closeEngine && m_hEngine != 0) closeTestEngine(m_hEngine);
}

bool CMarlinDlg::RunUpdate()
{
    TransportChoice transport = SelectedTransport();
    m_hEngine = OpenEngine(transport);
    if (m_hEngine == 0) {
        m_dialog.ShowMessageBox(transport.usbDebug ? " open USB debug fail,Try again" : " open TRB debug fail,Try again");
        EndUpdateFailed(false, true, false);
        return false;
    }
    if (teConfigCacheInit(m_hEngine, m_configPath) == 0) {
        AppendMessage("read init fail\r\n");
        EndUpdateFailed(false, false, true);
        return false;
    }
    if (teConfigCacheRead(m_hEngine, nullptr, 0) == 0) {
        AppendMessage("read cache fail\r\n");
        EndUpdateFailed(false, false, true);
        return false;
    }

    char address[64] = {};
    ReadBdAddress(address);  // an unreadable address stays empty and fails the prefix check
    if (!HasPermittedPrefix(address)) {
        AppendMessage(address);
        AppendMessage("Not Norvale addr fail,should be 6b2d90 or a4e317");
        EndUpdateFailed(false, false, true);
        return false;
    }
    char trim[16] = {};
    if (!ReadTrim(trim, sizeof trim)) {
        AppendMessage("read device trim fail");
        EndUpdateFailed(false, false, true);
        return false;
    }
    char license[1024] = {};
    if (!ReadLicenseKey(license, sizeof license)) {
        AppendMessage("read license fail");
        EndUpdateFailed(false, false, true);
        return false;
    }
    RememberIdentity(address, trim, license);
    AppendMessage(m_savedAddress);
    AppendMessage(m_savedTrim);
    AppendMessage(m_savedLicense);

    std::string imagePath = m_dialog.GetControlText(kIdImagePath);
    csrWrapper flashTool;
    flashTool.SetTimeLimit(m_flashTimeLimit);
    int32_t lines = 0;
    if (flashTool.CountImageLines(imagePath.c_str(), lines) != FLASH_OK) {
        AppendMessage("Get Fireware size fail!");
        EndUpdateFailed(false, false, true);
        return false;
    }
    // Each counted line is one 16-bit word of firmware; the product wraps as the
    // station's 32-bit arithmetic always did.
    uint32_t megabytes = static_cast<uint32_t>(lines) * 16u / 1048576u;
    char sizeLine[32];
    std::snprintf(sizeLine, sizeof sizeLine, "Fw size =%d M", static_cast<int>(megabytes));
    AppendMessage(sizeLine);

    m_elapsed = 0;
    m_dialog.StartTimer(kUpdateTimerId, kUpdateTimerIntervalMs);
    m_dialog.SetControlText(kIdStatusBox, std::to_string(m_elapsed));
    AppendMessage("Burn firmware.......");

    std::string burnOutput;
    if (flashTool.Burn(transport.flashTransport, imagePath.c_str(), burnOutput) != FLASH_OK) {
        AppendMessage(burnOutput);
        AppendMessage("Burn firmware fail!Try again");
        EndUpdateFailed(true, true, true);
        return false;
    }
    AppendMessage("Burn firmware ok!");
    closeTestEngine(m_hEngine);
    m_hEngine = 0;
    m_sleep(kReconnectWaitMs);

    if (!OpenConfigStore()) {
        AppendMessage("restore address fail,Try again!");
        // The connection may be open though its cache could not be loaded.
        EndUpdateFailed(true, true, true);
        return false;
    }
    if (!WriteBdAddress(m_savedAddress)) {
        AppendMessage("restore address fail, Try again!");
        EndUpdateFailed(true, true, true);
        return false;
    }
    AppendMessage("restore address ok!");
    if (!WriteTrim(m_savedTrim)) {
        AppendMessage("restore trim fail!Try again");
        EndUpdateFailed(true, true, true);
        return false;
    }
    AppendMessage("restore trim ok!");
    if (!WriteLicenseKey(m_savedLicense)) {
        AppendMessage("restore license fail!Try again");
        EndUpdateFailed(true, true, true);
        return false;
    }
    AppendMessage("restore license ok!");
    AppendMessage("update firmware success!");

    m_dialog.StopTimer(kUpdateTimerId);
    WriteUpdateLog(true);
    std::memset(m_savedAddress, 0, sizeof m_savedAddress);
    std::memset(m_savedTrim, 0, sizeof m_savedTrim);
    std::memset(m_savedLicense, 0, sizeof m_savedLicense);
    m_dialog.SetControlText(kIdStatusBox, "PASS");
    closeTestEngine(m_hEngine);
    return true;
}

}  // namespace station
