// Marlin.exe's window: dialog template 102 of Marlin.rc run modally, with CMarlinDlg's
// handlers behind its message map. Every dialog operation acts on the window from the
// thread that owns it; a call from the update worker is handed over with SendMessage
// and returns once the window's thread has done it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "dialog_ops.h"
#include "marlin_app.h"
#include "worker_threads.h"

namespace station {

class Win32Dialog : public DialogOps, public DialogHost {
public:
    explicit Win32Dialog(HINSTANCE instance);
    ~Win32Dialog() override;

    DialogOps& Operations() override { return *this; }
    // Returns when the operator has closed the dialog and every worker has ended.
    void RunModal(CMarlinDlg& dialog) override;

    // The worker threads whose handles are still kept (the running ones and those ended
    // since the last worker was started), and those whose work has not returned yet.
    size_t HeldWorkers() const { return m_workers.Held(); }
    size_t RunningWorkers() const { return m_workers.Running(); }

    // DialogOps
    void SetControlText(int id, const std::string& text) override;
    std::string GetControlText(int id) override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void SetControlFont(int id, const char* face, int tenthsOfPoint) override;
    int AddComboEntry(int id, const std::string& text) override;
    void SetComboItemData(int id, int index, intptr_t data) override;
    intptr_t GetComboItemData(int id, int index) override;
    void SetComboSelection(int id, int index) override;
    int GetComboSelection(int id) override;
    int GetLineCount(int id) override;
    void ScrollLines(int id, int lines) override;
    void ShowMessageBox(const std::string& text) override;
    bool ChooseFile(const char* filter, std::string& path) override;
    void StartTimer(int timerId, unsigned intervalMs) override;
    void StopTimer(int timerId) override;
    void StartWorker(std::function<void()> work) override;
    void SetIcon(int iconResource) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(int id, int code);
    bool PaintMinimised();
    INT_PTR ControlColour(UINT message, WPARAM wParam, LPARAM lParam);
    void RequestClose();

    // Runs `call` on the window's thread and returns when it is done.
    void OnWindowThread(const std::function<void()>& call);
    LRESULT SendToItem(int id, UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE m_instance;
    HWND m_window = nullptr;
    DWORD m_windowThread = 0;
    HICON m_icon = nullptr;
    CMarlinDlg* m_dialog = nullptr;
    std::string m_title;  // caption of the message boxes

    platform::WorkerThreads m_workers;
};

}  // namespace station
