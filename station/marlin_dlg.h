// CMarlinDlg: the update station's dialog and everything it does – the start state,
// the message view, the update timer, the identity items of the headset, the manual
// commands and the firmware update. It reaches the screen only through DialogOps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "dialog_ops.h"
#include "dialog_template.h"
#include "platform.h"
#include "TestEngine.h"
#include "csr_wrapper.h"
#include "run_record.h"

namespace station {

class UpdateRun;

constexpr int kUpdateTimerId = 1;
constexpr unsigned kUpdateTimerIntervalMs = 1000;
constexpr int kIconResource = 128;

// Item data of the item selector's entries.
enum Item : intptr_t {
    kItemDeviceName = 0,
    kItemAddress = 1,
    kItemSoftwareVersion = 2,
    kItemTrim = 3,
    kItemFeatureKey = 4
};

// What the transport selection gives a command: the engine's open arguments and the
// flash tool's transport string.
struct TransportChoice {
    bool usbDebug;
    int32_t engineTransport;     // openTestEngine transport
    const char* flashTransport;  // transport string of the flash tool
};

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb& other) const { return red == other.red && green == other.green && blue == other.blue; }
};

class CMarlinDlg {
public:
    explicit CMarlinDlg(DialogOps& dialog);
    virtual ~CMarlinDlg() = default;

    // Start state of the dialog; always true.
    bool OnInitDialog();

    // The one way the station writes a line to the message view.
    void AppendMessage(const std::string& text);
    void OnTimer(int timerId);

    // Text colour of a control (blue message view, red status box); false for the rest,
    // which keep the default colours.
    static bool TextColourFor(int controlId, Rgb& colour);
    // Where the icon of a minimised dialog is drawn: centred in the client area.
    static void IconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight, int& x, int& y);

    // Read at every open: item data 0 is USB debug, anything else (no selection too) TRB debug.
    TransportChoice SelectedTransport();

    // --- Identity items on the connection in m_hEngine -----------------------------
    bool OpenConfigStore();
    bool ReadBdAddress(char* out);  // 13 characters with the NUL
    bool WriteBdAddress(const char* addressText);
    bool ReadTrim(char* out, size_t outSize);
    bool WriteTrim(const char* trimText);
    bool WriteDeviceName(const char* name);
    bool WriteLicenseKey(const char* text);
    bool ReadDeviceName(std::string& name);
    bool ReadLicenseKey(char* out, size_t outSize);  // outSize up to 1024
    bool ReadSoftwareVersion(std::string& text);

    // --- Commands ---------------------------------------------------------------------
    // True when an item was shown in the message view.
    bool OnReadItem();
    void OnItemSelChange();
    // True when the item was written (the success box was shown).
    bool OnWriteItem();
    // True when the chip is in test mode.
    bool OnDutTest();
    // True when both the name and the address were read.
    bool OnProbeIdentity();
    void OnCloseButton() {}
    void OnAudioLoop() {}
    void OnLoadFile();
    void OnUpdate();
    unsigned UpdateThreadProc();
    bool RunUpdate();
    void WriteUpdateLog(bool passed);
    // The same, telling what it wrote: the record's path relative to the start-up
    // folder ('/' between names), or why there is none (also shown in the message view).
    bool WriteUpdateLog(bool passed, std::string& relativePath, std::string& error);

    // True while an update runs; the dialog is not closed then.
    bool UpdateRunning() const { return m_updateRunning.load(); }
    // The fixed wait before the reconnection and the clock of the update records;
    // tests replace them.
    void SetSleepForTest(void (*sleep)(unsigned)) { m_sleep = sleep; }
    void SetClockForTest(platform::LocalTime (*clock)()) { m_clock = clock; }
    // Bound on one run of the flash tool; a tool still running then is ended.
    void SetFlashTimeLimit(std::chrono::milliseconds limit) { m_flashTimeLimit = limit; }
    // The station's name in its run records; empty: the computer's name. The setting
    // MARLIN_STATION_NAME of the environment gives it at the start.
    void SetStationName(const std::string& name) { m_stationName = name; }
    // Whether every update leaves a run record in BT_Update_Runs (it does unless told).
    void SetRunRecords(bool on) { m_runRecords = on; }
    // How the run record is put on disk; tests give one that fails.
    void SetRunRecordWriterForTest(records::NewFileWriter writer) { m_runRecordWriter = writer; }

    // Fields, in the dialog's order.
    uint32_t m_hEngine = 0;
    std::string m_messageHistory;
    char m_configPath[1024] = {};
    char m_workDir[1024] = {};
    char m_savedAddress[64] = {};
    char m_savedTrim[16] = {};
    char m_savedLicense[1024] = {};
    int32_t m_elapsed = 0;
    int m_iconResource = kIconResource;  // the icon's number in the resource script, no handle

protected:
    DialogOps& m_dialog;

private:
    friend class UpdateRun;  // the steps of RunUpdate

    TeHandle OpenEngine(const TransportChoice& transport);
    bool CommitItem(const char* key, const char* value);
    bool ReadItem(const char* key, char* buffer, uint32_t& length);
    bool OpenForManualCommand();
    intptr_t SelectedItem();  // item data of the item selector's selection
    // The remembered identity, in memory and in the start-up directory's file.
    void RememberIdentity(const char* address, const char* trim, const char* license);
    void LoadRememberedIdentity();
    void ForgetIdentity();
    void ForgetIdentityOnDisk();

    std::atomic<bool> m_updateRunning{false};
    void (*m_sleep)(unsigned) = platform::SleepMs;
    platform::LocalTime (*m_clock)() = platform::Now;
    std::chrono::milliseconds m_flashTimeLimit = flashtool::kDefaultRunTimeLimit;
    std::string m_stationName = platform::GetEnv("MARLIN_STATION_NAME");
    bool m_runRecords = true;
    records::NewFileWriter m_runRecordWriter = platform::WriteNewFileDurably;
};

}  // namespace station
