// The station's only way to the screen. The station logic (CMarlinDlg and its
// commands) is free of any toolkit; a front implements these operations on a real
// Win32 dialog, on a terminal, or in memory for the tests.
//
// The operations are listed once, at the end of this file, for the interface and for
// every front: a class includes this file inside its body with DIALOG_OPERATION_ENDING
// defined, "= 0" in DialogOps, "override" in a front (DialogModel, Win32Dialog):
//
//     #define DIALOG_OPERATION_ENDING override
//     #include "dialog_ops.h"
//
// Included so, the file gives the list alone and undefines the ending at its end;
// included as usual, it gives DialogOps.
//
// Operations that the update worker calls (texts, enabling, the message view, the
// timer) must be safe to call from the worker thread: a front hands them to the
// thread that owns the window.
#ifndef DIALOG_OPERATION_ENDING
#ifndef STATION_DIALOG_OPS_H
#define STATION_DIALOG_OPS_H

#include <cstdint>
#include <functional>
#include <string>

namespace station {

// What a combo box answers when nothing is selected or an index is invalid.
constexpr int kComboError = -1;

class DialogOps {
public:
    virtual ~DialogOps() = default;

#define DIALOG_OPERATION_ENDING = 0
#include "dialog_ops.h"
};

}  // namespace station

#endif  // STATION_DIALOG_OPS_H
#else  // the list, inside a class body

virtual void SetControlText(int id, const std::string& text) DIALOG_OPERATION_ENDING;
virtual std::string GetControlText(int id) DIALOG_OPERATION_ENDING;
virtual void EnableControl(int id, bool enable) DIALOG_OPERATION_ENDING;
virtual void ShowControl(int id, bool show) DIALOG_OPERATION_ENDING;
// A font of `face` at `tenthsOfPoint`, kept for the life of the process.
virtual void SetControlFont(int id, const char* face, int tenthsOfPoint) DIALOG_OPERATION_ENDING;

// Combo boxes. AddComboEntry returns the new entry's index.
virtual int AddComboEntry(int id, const std::string& text) DIALOG_OPERATION_ENDING;
virtual void SetComboItemData(int id, int index, intptr_t data) DIALOG_OPERATION_ENDING;
// kComboError for a bad index.
virtual intptr_t GetComboItemData(int id, int index) DIALOG_OPERATION_ENDING;
virtual void SetComboSelection(int id, int index) DIALOG_OPERATION_ENDING;
// kComboError when none is selected.
virtual int GetComboSelection(int id) DIALOG_OPERATION_ENDING;

// The message view: the number of lines it holds, and scrolling it down.
virtual int GetLineCount(int id) DIALOG_OPERATION_ENDING;
virtual void ScrollLines(int id, int lines) DIALOG_OPERATION_ENDING;

// The application's message box with an OK button; returns when it is dismissed.
virtual void ShowMessageBox(const std::string& text) DIALOG_OPERATION_ENDING;
// The open-file dialog; true with the chosen file's full path, false on cancel.
virtual bool ChooseFile(const char* filter, std::string& path) DIALOG_OPERATION_ENDING;

virtual void StartTimer(int timerId, unsigned intervalMs) DIALOG_OPERATION_ENDING;
virtual void StopTimer(int timerId) DIALOG_OPERATION_ENDING;

// Starts `work` on a new worker thread and returns at once.
virtual void StartWorker(std::function<void()> work) DIALOG_OPERATION_ENDING;

virtual void SetIcon(int iconResource) DIALOG_OPERATION_ENDING;

#undef DIALOG_OPERATION_ENDING

#endif
