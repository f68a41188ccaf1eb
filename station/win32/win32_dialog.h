// Marlin.exe's window: dialog template 102 of Marlin.rc run modally, with CMarlinDlg's
// handlers behind its message map. Every dialog operation acts on the window from the
// thread that owns it; a call from the update worker is handed over with SendMessage
// and returns once the window's thread has done it.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dialog_ops.h"
#include "marlin_app.h"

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
    size_t HeldWorkers();
    size_t RunningWorkers() const { return static_cast<size_t>(m_runningWorkers.load()); }

#define DIALOG_OPERATION_ENDING override
#include "dialog_ops.h"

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

    static DWORD WINAPI WorkerEntry(LPVOID parameter);
    void JoinWorkers();

    HINSTANCE m_instance;
    HWND m_window = nullptr;
    DWORD m_windowThread = 0;
    HICON m_icon = nullptr;
    CMarlinDlg* m_dialog = nullptr;
    std::string m_title;  // caption of the message boxes

    struct Worker {
        HANDLE thread;
        std::shared_ptr<std::atomic<bool>> ended;  // set when its work has returned
    };
    std::mutex m_workerMutex;
    std::vector<Worker> m_workers;
    std::atomic<int> m_runningWorkers{0};
};

}  // namespace station
