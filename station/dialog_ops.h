// The station's only way to the screen. The station logic (CMarlinDlg and its
// commands) is free of any toolkit; a front implements these operations on a real
// Win32 dialog, on a terminal, or in memory for the tests.
//
// Operations that the update worker calls (texts, enabling, the message view, the
// timer) must be safe to call from the worker thread: a front hands them to the
// thread that owns the window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace station {

// What a combo box answers when nothing is selected or an index is invalid.
constexpr int kComboError = -1;

class DialogOps {
public:
    virtual ~DialogOps() = default;

    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual std::string GetControlText(int id) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual void ShowControl(int id, bool show) = 0;
    // A font of `face` at `tenthsOfPoint`, kept for the life of the process.
    virtual void SetControlFont(int id, const char* face, int tenthsOfPoint) = 0;

    // Combo boxes. AddComboEntry returns the new entry's index.
    virtual int AddComboEntry(int id, const std::string& text) = 0;
    virtual void SetComboItemData(int id, int index, intptr_t data) = 0;
    // kComboError for a bad index.
    virtual intptr_t GetComboItemData(int id, int index) = 0;
    virtual void SetComboSelection(int id, int index) = 0;
    // kComboError when none is selected.
    virtual int GetComboSelection(int id) = 0;

    // The message view: the number of lines it holds, and scrolling it down.
    virtual int GetLineCount(int id) = 0;
    virtual void ScrollLines(int id, int lines) = 0;

    // The application's message box with an OK button; returns when it is dismissed.
    virtual void ShowMessageBox(const std::string& text) = 0;
    // The open-file dialog; true with the chosen file's full path, false on cancel.
    virtual bool ChooseFile(const char* filter, std::string& path) = 0;

    virtual void StartTimer(int timerId, unsigned intervalMs) = 0;
    virtual void StopTimer(int timerId) = 0;

    // Starts `work` on a new worker thread and returns at once.
    virtual void StartWorker(std::function<void()> work) = 0;

    virtual void SetIcon(int iconResource) = 0;
};

}  // namespace station
