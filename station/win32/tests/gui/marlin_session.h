// One Marlin.exe session for the GUI test: a station folder holding the program, the
// Windows stand-ins and a demo workspace; the program started there; its dialog found.
#pragma once

#include <windows.h>

#include <string>

#include "headset_state.h"
#include "window_probe.h"

namespace guitest {

// A program just started under wine may take long to show its first window on a busy
// machine (the wine server, the X connection, the fonts): a generous bound.
constexpr milliseconds kStartBound{60000};
// From the closed dialog to the ended process, wine's share of the ending included.
constexpr milliseconds kExitBound{30000};
// A window's answer to one operator action (a click, a typed text).
constexpr milliseconds kReactionBound{10000};

struct StationFolder {
    std::string path;         // full Windows path, the station's start-up directory
    std::string headsetPath;  // the simulated headset's state file
    std::string imagePath;    // the firmware image
};

// Creates `folder` afresh: the program and the stand-ins copied from `binDir`, the
// configuration database, the firmware image of `imageLines` data lines and `headset`,
// whose file the program's engine and flash tool are pointed at.
bool PrepareStationFolder(const std::string& binDir, const std::string& folder, int imageLines,
                          const simheadset::HeadsetState& headset, StationFolder& station, std::string& error);

class MarlinSession {
public:
    ~MarlinSession();

    // Starts Marlin.exe in the station folder and waits for its dialog to show.
    bool Start(const StationFolder& station, const char* caption, std::string& error);
    HWND Dialog() const { return m_dialog; }
    HWND Item(int id) const { return GetDlgItem(m_dialog, id); }
    bool Running() const;

    // A push button clicked (BM_CLICK). Posted: the handler may open a message box.
    void Click(int id) const;
    // The command of a control that the operator cannot reach (hidden or disabled, or
    // no control at all), as the control would send it to the dialog.
    void Command(int id) const;

    // The program's next message box or open-file dialog, waited for.
    HWND WaitForMessageBox() const;
    HWND WaitForFileDialog() const;
    // Presses the box's OK button and waits until it has gone.
    bool Confirm(HWND box) const;

    // Waits for the process to end; its exit code, or -1 when it did not end in time.
    long WaitForExit(milliseconds bound);

private:
    HWND WaitForOwnedDialog(bool messageBox) const;

    PROCESS_INFORMATION m_process{};
    HWND m_dialog = nullptr;
};

}  // namespace guitest
