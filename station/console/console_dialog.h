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
#include <vector>

#include "dialog_model.h"
#include "marlin_app.h"
#include "console_output.h"

namespace station {

class ConsoleDialog : public DialogModel, public DialogHost {
public:
    // `waitForOperator`: message boxes wait for Enter (only sensible on a terminal).
    ConsoleDialog(ConsoleOutput& output, bool waitForOperator);
    ~ConsoleDialog() override;

    DialogOps& Operations() override { return *this; }
    void RunModal(CMarlinDlg& dialog) override;

    // Commands run one after the other on the dialog thread once the dialog is up, each
    // when the workers of the one before have ended, as an operator presses buttons.
    // The dialog closes when the last one's workers have ended.
    void AddCommand(std::function<void(CMarlinDlg&)> command) { m_commands.push_back(std::move(command)); }

    // What the operator types into a box (the value Write takes from the view): it is
    // the operator's own input, so the console does not echo it.
    void TypeText(int id, const std::string& text);

    void StartTimer(int timerId, unsigned intervalMs) override;
    void StopTimer(int timerId) override;
    void StartWorker(std::function<void()> work) override;

protected:
    void ControlTextChanged(int id, const std::string& text) override;
    void MessageBoxShown(const std::string& text) override;

private:
    void Post(std::function<void()> event);

    ConsoleOutput& m_output;
    bool m_waitForOperator;
    bool m_typing = false;
    void DispatchUntilWorkersEnd();

    std::vector<std::function<void(CMarlinDlg&)>> m_commands;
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

}  // namespace station
