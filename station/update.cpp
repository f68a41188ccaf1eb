// The station's main job: re-flash a headset and give it back its identity.
//
// The identity (address, trim, licence key) is read before the burn and remembered
// across runs: a burn wipes it, and when a run fails after the burn the headset is left
// with a blank address. The next run on that headset restores what was remembered, so
// the operator simply presses "update" again. What is remembered is also kept on disk
// (pending_identity.h), so that a station started again after a crash or a power loss
// still knows it.
//
// A run is a table of steps, each with the line it shows when it succeeds, the line it
// shows when it fails and how the run then ends; one loop walks it.
//
// One burn at a time works on a start-up directory: a run first holds the file
// BT_Update_Burn.lock there, and the flash tool inherits the hold, so the file stays
// held while a tool started by a station that has since died still runs (on Windows, a
// tool that could not be placed in a job object outlives its station). A run that finds
// it held says so and ends before it touches the headset: the operator presses update
// again once the earlier tool has ended. It does not end that tool: a burn cut off
// halfway leaves the flash wiped, and the tool belongs to a run this station knows
// nothing of.
//
// Every run leaves a run record in BT_Update_Runs (records/update_run_record.h): each
// step with its time and outcome, the identity read and written, the image by its digest,
// what the operator saw of a failure and the BT_Update_Log record that goes with it. It is
// written last, once the status box shows the outcome; a record that cannot be written
// is said in the message view and changes nothing else.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "address_rules.h"
#include "marlin_dlg.h"
#include "pending_identity.h"
#include "platform.h"
#include "update_run_record.h"

namespace station {

namespace {

constexpr unsigned kReconnectWaitMs = 3000;

const char kBurnLockFileName[] = "BT_Update_Burn.lock";

template <size_t N>
void CopyField(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    std::snprintf(field, N, "%s", text);
}

// How a failed run ends: E1 (no engine), E2 and E3 (before the burn: nothing changed on
// the headset, no record), E4 (the burn), E5 and E6 (after the burn: the headset may have
// lost its identity; the remembered one stays for the next run).
struct UpdateEnding {
    bool stopTimer;
    bool writeRecord;
    bool closeEngine;
};
constexpr UpdateEnding kEndToolBusy = {false, false, false};   // an earlier run's tool still works
constexpr UpdateEnding kEndNoEngine = {false, true, false};    // E1
constexpr UpdateEnding kEndBeforeBurn = {false, false, true};  // E2, E3
constexpr UpdateEnding kEndFromBurnOn = {true, true, true};    // E4, E5, E6; E5 closes what it may have opened

}  // namespace

// One run of the sequence: what the steps hand on to each other.
class UpdateRun {
public:
    explicit UpdateRun(CMarlinDlg& dlg) : m_dlg(dlg) { m_flashTool.SetTimeLimit(dlg.m_flashTimeLimit); }

    bool Walk();

private:
    struct Step {
        const char* name;  // in the run record
        bool (UpdateRun::*run)();
        const char* shownOnSuccess;  // nullptr: nothing
        const char* shownOnFailure;  // after what the step itself showed; nullptr: nothing
        UpdateEnding ending;
    };
    static const Step kSteps[];

    bool HoldBurnLock();
    bool OpenEngine();
    bool InitCache();
    bool LoadCache();
    bool ReadPermittedAddress();
    bool ReadTrim();
    bool ReadLicense();
    bool RememberAndShowIdentity();
    bool KeepIdentityOnDisk();
    bool SizeImage();
    bool Burn();
    bool Reconnect();
    bool RestoreAddress();
    bool RestoreTrim();
    bool RestoreLicense();

    void EndFailed(const UpdateEnding& ending);
    void EndPassed();
    void WriteLegacyRecord(bool passed);
    void WriteRunRecord();
    records::IdentityFacts& IdentityRead();

    CMarlinDlg& m_dlg;
    TransportChoice m_transport{};
    char m_address[64] = {};
    char m_trim[16] = {};
    char m_license[1024] = {};
    std::string m_imagePath;
    platform::HeldFile m_burnLock;
    flashtool::csrWrapper m_flashTool;
    records::UpdateRunRecord m_record;
    std::string m_messageBox;  // the text of a message box the step showed
};

const UpdateRun::Step UpdateRun::kSteps[] = {
    {"hold burn lock", &UpdateRun::HoldBurnLock, nullptr, nullptr, kEndToolBusy},
    {"open engine", &UpdateRun::OpenEngine, nullptr, nullptr, kEndNoEngine},
    {"init cache", &UpdateRun::InitCache, nullptr, "read init fail\r\n", kEndBeforeBurn},
    {"load cache", &UpdateRun::LoadCache, nullptr, "read cache fail\r\n", kEndBeforeBurn},
    {"read address", &UpdateRun::ReadPermittedAddress, nullptr, "Not Norvale addr fail,should be 6b2d90 or a4e317",
     kEndBeforeBurn},
    {"read trim", &UpdateRun::ReadTrim, nullptr, "read device trim fail", kEndBeforeBurn},
    {"read license", &UpdateRun::ReadLicense, nullptr, "read license fail", kEndBeforeBurn},
    {"remember identity", &UpdateRun::RememberAndShowIdentity, nullptr, nullptr, kEndBeforeBurn},
    {"keep identity on disk", &UpdateRun::KeepIdentityOnDisk, nullptr, nullptr, kEndBeforeBurn},
    {"size image", &UpdateRun::SizeImage, nullptr, "Get Fireware size fail!", kEndBeforeBurn},
    {"burn", &UpdateRun::Burn, "Burn firmware ok!", "Burn firmware fail!Try again", kEndFromBurnOn},
    {"reconnect", &UpdateRun::Reconnect, nullptr, "restore address fail,Try again!", kEndFromBurnOn},
    {"restore address", &UpdateRun::RestoreAddress, "restore address ok!", "restore address fail, Try again!",
     kEndFromBurnOn},
    {"restore trim", &UpdateRun::RestoreTrim, "restore trim ok!", "restore trim fail!Try again", kEndFromBurnOn},
    {"restore license", &UpdateRun::RestoreLicense, "restore license ok!", "restore license fail!Try again",
     kEndFromBurnOn},
};

bool UpdateRun::Walk()
{
    m_record.envelope = records::BeginEnvelope(records::kUpdateKind, m_dlg.m_stationName);
    for (const Step& step : kSteps) {
        const size_t shownBefore = m_dlg.m_messageHistory.size();
        const int64_t startMs = platform::UtcNow().unixMs;
        const auto started = std::chrono::steady_clock::now();
        const bool passed = (this->*step.run)();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        m_record.steps.push_back({step.name, startMs, static_cast<int64_t>(took.count()), passed});
        if (passed) {
            if (step.shownOnSuccess) m_dlg.AppendMessage(step.shownOnSuccess);
            continue;
        }
        if (step.shownOnFailure) m_dlg.AppendMessage(step.shownOnFailure);
        // What the operator saw of it: a message box, then the step's lines in the view.
        std::string seen = m_messageBox;
        std::string lines = m_dlg.m_messageHistory.substr(shownBefore);
        if (lines.size() >= 2 && lines.compare(lines.size() - 2, 2, "\r\n") == 0) lines.resize(lines.size() - 2);
        if (!seen.empty() && !lines.empty()) seen += "\r\n";
        m_record.failedStep = step.name;
        m_record.message = seen + lines;
        EndFailed(step.ending);
        return false;
    }
    EndPassed();
    return true;
}

bool UpdateRun::HoldBurnLock()
{
    const std::string path = std::string(m_dlg.m_workDir) + platform::kPathSeparator + kBurnLockFileName;
    std::string error;
    switch (m_burnLock.Hold(path, error)) {
    case platform::HeldFile::kHeld: m_flashTool.SetHeldFile(m_burnLock.NativeHandle()); return true;
    case platform::HeldFile::kHeldElsewhere:
        m_dlg.AppendMessage(
            "flash tool of an earlier run still works, update not started: "
            "wait until it has ended, then press update again");
        return false;
    case platform::HeldFile::kFailed: break;
    }
    m_dlg.AppendMessage("update not started, " + path + ": " + error);
    return false;
}

bool UpdateRun::OpenEngine()
{
    m_transport = m_dlg.SelectedTransport();
    m_record.transport = m_transport.flashTransport;
    m_dlg.m_hEngine = m_dlg.OpenEngine(m_transport);
    if (m_dlg.m_hEngine != 0) return true;
    m_messageBox = m_transport.usbDebug ? " open USB debug fail,Try again" : " open TRB debug fail,Try again";
    m_dlg.m_dialog.ShowMessageBox(m_messageBox);
    return false;
}

bool UpdateRun::InitCache() { return teConfigCacheInit(m_dlg.m_hEngine, m_dlg.m_configPath) != 0; }

bool UpdateRun::LoadCache() { return teConfigCacheRead(m_dlg.m_hEngine, nullptr, 0) != 0; }

bool UpdateRun::ReadPermittedAddress()
{
    m_dlg.ReadBdAddress(m_address);  // an unreadable address stays empty and fails the check
    IdentityRead().address = m_address;
    if (HasPermittedPrefix(m_address)) return true;
    m_dlg.AppendMessage(m_address);
    return false;
}

bool UpdateRun::ReadTrim()
{
    if (!m_dlg.ReadTrim(m_trim, sizeof m_trim)) return false;
    IdentityRead().trim = m_trim;
    return true;
}

bool UpdateRun::ReadLicense()
{
    if (!m_dlg.ReadLicenseKey(m_license, sizeof m_license)) return false;
    IdentityRead().licenseFingerprint = records::LicenseFingerprint(m_license);
    return true;
}

records::IdentityFacts& UpdateRun::IdentityRead()
{
    if (!m_record.identityRead) m_record.identityRead.emplace();
    return *m_record.identityRead;
}

bool UpdateRun::RememberAndShowIdentity()
{
    m_dlg.RememberIdentity(m_address, m_trim, m_license);
    m_dlg.AppendMessage(m_dlg.m_savedAddress);
    m_dlg.AppendMessage(m_dlg.m_savedTrim);
    m_dlg.AppendMessage(m_dlg.m_savedLicense);
    return true;
}

// The burn wipes the headset's identity: it is on disk before the burn starts, or the
// burn does not start.
bool UpdateRun::KeepIdentityOnDisk()
{
    std::string error;
    if (PendingIdentityFile(m_dlg.m_workDir)
            .Save({m_dlg.m_savedAddress, m_dlg.m_savedTrim, m_dlg.m_savedLicense}, error))
        return true;
    m_dlg.AppendMessage("save identity fail, burn not started: " + error);
    return false;
}

bool UpdateRun::SizeImage()
{
    m_imagePath = m_dlg.m_dialog.GetControlText(kIdImagePath);
    int32_t lines = 0;
    flashtool::ImageFacts facts;
    const int32_t counted = m_dlg.m_runRecords ? m_flashTool.CountImageLines(m_imagePath.c_str(), lines, facts)
                                               : m_flashTool.CountImageLines(m_imagePath.c_str(), lines);
    if (!facts.sha256.empty()) {
        const size_t slash = m_imagePath.find_last_of(std::string("/") + platform::kPathSeparator);
        m_record.image = records::ImageFacts{slash == std::string::npos ? m_imagePath : m_imagePath.substr(slash + 1),
                                             facts.size, facts.sha256};
    }
    if (counted != flashtool::FLASH_OK) return false;
    // Each counted line is one 16-bit word of firmware; the product wraps as the
    // station's 32-bit arithmetic always did.
    uint32_t megabytes = static_cast<uint32_t>(lines) * 16u / 1048576u;
    char sizeLine[32];
    std::snprintf(sizeLine, sizeof sizeLine, "Fw size =%d M", static_cast<int>(megabytes));
    m_dlg.AppendMessage(sizeLine);
    return true;
}

bool UpdateRun::Burn()
{
    m_dlg.m_elapsed = 0;
    m_dlg.m_dialog.StartTimer(kUpdateTimerId, kUpdateTimerIntervalMs);
    m_dlg.m_dialog.SetControlText(kIdStatusBox, std::to_string(m_dlg.m_elapsed));
    m_dlg.AppendMessage("Burn firmware.......");
    std::string output;
    if (m_flashTool.Burn(m_transport.flashTransport, m_imagePath.c_str(), output) == flashtool::FLASH_OK) return true;
    m_dlg.AppendMessage(output);
    return false;
}

// The burnt chip restarts: a new connection after a fixed wait, on the transport
// selected now.
bool UpdateRun::Reconnect()
{
    // From here on the run writes the remembered identity back.
    m_record.identityWritten = records::IdentityFacts{m_dlg.m_savedAddress, m_dlg.m_savedTrim,
                                                      records::LicenseFingerprint(m_dlg.m_savedLicense)};
    closeTestEngine(m_dlg.m_hEngine);
    m_dlg.m_hEngine = 0;
    m_dlg.m_sleep(kReconnectWaitMs);
    return m_dlg.OpenConfigStore();
}

bool UpdateRun::RestoreAddress() { return m_dlg.WriteBdAddress(m_dlg.m_savedAddress); }

bool UpdateRun::RestoreTrim() { return m_dlg.WriteTrim(m_dlg.m_savedTrim); }

bool UpdateRun::RestoreLicense() { return m_dlg.WriteLicenseKey(m_dlg.m_savedLicense); }

void UpdateRun::EndFailed(const UpdateEnding& ending)
{
    if (ending.stopTimer) m_dlg.m_dialog.StopTimer(kUpdateTimerId);
    if (ending.writeRecord) WriteLegacyRecord(false);
    m_dlg.m_dialog.SetControlText(kIdStatusBox, "FAIL");
    if (ending.closeEngine && m_dlg.m_hEngine != 0) closeTestEngine(m_dlg.m_hEngine);
    WriteRunRecord();
}

// The remembered identity leaves the disk before the PASS record is written: a station
// that dies between the two has lost that record, as any run cut short by its death
// does, but never announces a headset that passed as still to be restored - the next
// blank headset would be given this one's address.
void UpdateRun::EndPassed()
{
    m_dlg.AppendMessage("update firmware success!");
    m_dlg.m_dialog.StopTimer(kUpdateTimerId);
    m_dlg.ForgetIdentityOnDisk();
    WriteLegacyRecord(true);
    m_dlg.ForgetIdentity();
    m_dlg.m_dialog.SetControlText(kIdStatusBox, "PASS");
    closeTestEngine(m_dlg.m_hEngine);
    m_record.passed = true;
    WriteRunRecord();
}

void UpdateRun::WriteLegacyRecord(bool passed)
{
    if (!m_dlg.m_runRecords) return m_dlg.WriteUpdateLog(passed);
    m_dlg.WriteUpdateLog(passed, m_record.legacyRecord, m_record.legacyRecordError);
}

void UpdateRun::WriteRunRecord()
{
    if (!m_dlg.m_runRecords) return;
    records::EndEnvelope(m_record.envelope);
    const std::string folder = std::string(m_dlg.m_workDir) + platform::kPathSeparator + records::kUpdateRunFolder;
    std::string path, error;
    if (!records::WriteRunRecord(folder, m_record.envelope, records::RunRecordText(records::UpdateRunJson(m_record)),
                                 path, error, m_dlg.m_runRecordWriter))
        m_dlg.AppendMessage("write run record fail: " + error);
}

bool CMarlinDlg::RunUpdate() { return UpdateRun(*this).Walk(); }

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

// Emptied by a PASS: on disk, then in memory. A file that stays would give this
// headset's identity to the next blank one after a restart.
void CMarlinDlg::ForgetIdentity()
{
    std::memset(m_savedAddress, 0, sizeof m_savedAddress);
    std::memset(m_savedTrim, 0, sizeof m_savedTrim);
    std::memset(m_savedLicense, 0, sizeof m_savedLicense);
}

void CMarlinDlg::ForgetIdentityOnDisk()
{
    PendingIdentityFile file(m_workDir);
    std::string error;
    if (!file.Remove(error))
        AppendMessage("remove remembered identity fail: " + error + "; delete " + file.Path() +
                      " before the next headset");
}

// A station started after a run that failed past the burn finds that run's identity on
// disk; the operator is told whose it is, to put the same headset back.
void CMarlinDlg::LoadRememberedIdentity()
{
    PendingIdentityFile file(m_workDir);
    RememberedIdentity identity;
    std::string problem;
    switch (file.Load(identity, problem)) {
    case PendingLoad::kNone: return;
    case PendingLoad::kLoaded:
        CopyField(m_savedAddress, identity.address.c_str());
        CopyField(m_savedTrim, identity.trim.c_str());
        CopyField(m_savedLicense, identity.license.c_str());
        AppendMessage("remembered identity loaded: " + identity.address + ", connect that headset and press update");
        return;
    case PendingLoad::kDamaged: AppendMessage("remembered identity file damaged, not used: " + problem); return;
    case PendingLoad::kUnreadable:
        AppendMessage("remembered identity file unreadable, not used: " + file.Path() + ": " + problem);
        return;
    }
}

}  // namespace station
