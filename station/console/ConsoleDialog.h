// The station's dialog on a terminal: the message view's new lines go to standard
// output as they appear, status-box changes and message boxes are shown on lines of
// their own, and the timer ticks on the thread that runs the dialog, as a window's
// timer does.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "DialogModel.h"
#include "MarlinApp.h"

namespace station {

class ConsoleDialog : public DialogModel, public DialogHost {
public:
    // `waitForOperator`: message boxes wait for Enter (only sensible on a terminal).
    ConsoleDialog(std::FILE* out, bool waitForOperator);
    ~ConsoleDialog() override;

    DialogOps& Operations() override { return *this; }
    void RunModal(CMarlinDlg& dialog) override;

    // Runs `command` on the dialog thread once the dialog is up, then keeps dispatching
    // timer ticks until no worker runs any more, then closes the dialog.
    void SetCommand(std::function<void(CMarlinDlg&)> command) { m_command = std::move(command); }

    void StartTimer(int timerId, unsigned intervalMs) override;
    void StopTimer(int timerId) override;
    void StartWorker(std::function<void()> work) override;

protected:
    void ControlTextChanged(int id, const std::string& text) override;
    void MessageBoxShown(const std::string& text) override;

private:
    void Print(const std::string& line);
    void Post(std::function<void()> event);

    std::FILE* m_out;
    bool m_waitForOperator;
    std::function<void(CMarlinDlg&)> m_command;
    std::string m_shownView;  // what of the message view is already on the terminal

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::function<void()>> m_events;
    int m_runningWorkers = 0;

    std::mutex m_timerMutex;
    std::condition_variable m_timerChanged;
    std::thread m_ticker;
    bool m_timerOn = false;
    bool m_stopping = false;
    unsigned m_intervalMs = 1000;
    int m_timerId = 0;
    CMarlinDlg* m_dialog = nullptr;
};

// GBK texts of the station made readable on a UTF-8 terminal; for display only.
std::string GbkForDisplay(const std::string& text);

}  // namespace station
