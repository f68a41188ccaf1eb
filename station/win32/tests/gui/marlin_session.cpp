#include "marlin_session.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform.h"
#include "xuv_image.h"

namespace guitest {

namespace {

// What a station PC has beside Marlin.exe: the engine and the flash tool (stand-ins here).
const char* const kStationFiles[] = {"Marlin.exe", "TestEngine.dll", "nvscmd.exe"};
constexpr char kHeadsetVariable[] = "SIM_HEADSET_STATE";

// Falls back to the path as given when GetFullPathNameA fails (0) or the full path would not fit,
// when its result is the needed size, MAX_PATH or more.
std::string FullPath(const std::string& path)
{
    char full[MAX_PATH] = {};
    DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::string(full, length) : path;
}

struct WindowSearch {
    DWORD processId;
    const char* caption;
    HWND found;
};

// Returning TRUE goes on to the next top-level window; FALSE stops the enumeration at the first
// visible window of the process with the caption.
BOOL CALLBACK FindCaptionOfProcess(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window) || Text(window) != search->caption) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

bool PrepareStationFolder(const std::string& binDir, const std::string& folder, int imageLines,
                          const simheadset::HeadsetState& headset, StationFolder& station, std::string& error)
{
    station.path = FullPath(folder);
    std::error_code failure;
    // After the removal, create_directories returning false means the folder could not be made.
    std::filesystem::remove_all(station.path, failure);
    if (!std::filesystem::create_directories(station.path, failure)) {
        error = "cannot create " + station.path + ": " + failure.message();
        return false;
    }
    for (const char* name : kStationFiles) {
        std::string from = FullPath(binDir) + "\\" + name;
        // TRUE refuses to overwrite an existing file.
        if (!CopyFileA(from.c_str(), (station.path + "\\" + name).c_str(), TRUE)) {
            error = "cannot copy " + from + ": error " + std::to_string(GetLastError());
            return false;
        }
    }
    std::ofstream(station.path + "\\hydracore_config.sdb") << "configuration database of the GUI test\n";
    station.imagePath = station.path + "\\firmware.xuv";
    if (!simnvscmd::WriteFirmwareImage(station.imagePath, imageLines, "firmware image for the GUI test")) {
        error = "cannot write " + station.imagePath;
        return false;
    }
    station.headsetPath = station.path + "\\headset.txt";
    // The program inherits the variable: its engine and its flash tool see this headset.
    if (!platform::SetEnv(kHeadsetVariable, station.headsetPath) ||
        !simheadset::WriteHeadset(station.headsetPath, headset)) {
        error = "cannot write the headset " + station.headsetPath;
        return false;
    }
    return true;
}

MarlinSession::~MarlinSession()
{
    // A session left open by a failed test: the process is ours, end it by its handle.
    if (m_process.hProcess) {
        if (Running()) {
            PostMessageA(m_dialog, WM_CLOSE, 0, 0);
            // The dialog gets kReactionBound to close before the process is ended with exit code
            // 1.
            if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(kReactionBound.count())) != WAIT_OBJECT_0)
                TerminateProcess(m_process.hProcess, 1);
        }
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
    }
}

bool MarlinSession::Start(const StationFolder& station, const char* caption, std::string& error)
{
    std::string program = station.path + "\\Marlin.exe";
    std::string commandLine = "\"" + program + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // The working directory is the station folder, under which the tests read BT_Update_Log.
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, station.path.c_str(),
                        &startup, &m_process))
    {
        error = "cannot start " + program + ": error " + std::to_string(GetLastError());
        return false;
    }
    WindowSearch search{m_process.dwProcessId, caption, nullptr};
    bool shown = WaitUntil(
        [&] {
            EnumWindows(FindCaptionOfProcess, reinterpret_cast<LPARAM>(&search));
            // Polling also stops when the process ends, so shown can be true with no window found;
            // the check below needs both.
            return search.found != nullptr || !Running();
        },
        kStartBound);
    m_dialog = search.found;
    if (!shown || !m_dialog) {
        error = Running() ? "no dialog captioned \"" + std::string(caption) + "\" within the start bound"
                          : "Marlin.exe ended before it showed its dialog";
        return false;
    }
    return true;
}

bool MarlinSession::Running() const
{
    // A zero wait returns WAIT_TIMEOUT only while the process has not ended.
    return m_process.hProcess && WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT;
}

void MarlinSession::Click(int id) const { PostMessageA(Item(id), BM_CLICK, 0, 0); }

void MarlinSession::Command(int id) const
{
    // Posts the command to the dialog itself, so it also reaches commands no control carries, such
    // as IDOK, with a null control handle.
    PostMessageA(m_dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id)));
}

HWND MarlinSession::WaitForOwnedDialog(bool messageBox) const
{
    HWND found = nullptr;
    WaitUntil(
        [&] {
            // Message boxes and other owned dialogs, such as the open-file dialog, are told apart;
            // the last match is kept.
            for (HWND dialog : OwnedDialogs(m_dialog))
                if (IsMessageBox(dialog) == messageBox) found = dialog;
            return found != nullptr;
        },
        kReactionBound);
    return found;
}

HWND MarlinSession::WaitForMessageBox() const { return WaitForOwnedDialog(true); }

HWND MarlinSession::WaitForFileDialog() const { return WaitForOwnedDialog(false); }

bool MarlinSession::Confirm(HWND box) const
{
    PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    return WaitUntil([&] { return !IsWindow(box); }, kReactionBound);
}

long MarlinSession::WaitForExit(milliseconds bound)
{
    // -1 when the process does not end within the bound, else its exit code.
    if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(m_process.hProcess, &code);
    return static_cast<long>(code);
}

}  // namespace guitest
