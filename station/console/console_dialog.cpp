/*
 * Runs the station's dialog without a window: queued commands execute on the thread that calls
 * RunModal, and after each one that thread runs posted events until no worker is left. Workers
 * count themselves in m_runningWorkers and post their own decrement, and a ticker thread posts
 * timer ticks, so OnTimer and every worker end run on the dialog thread. Text changes of the
 * status box, the message view and three named boxes are passed to ConsoleOutput, the view reduced
 * to its new lines.
 */
#include "console_dialog.h"

#include <chrono>
#include <iostream>

#include "dialog_template.h"
#include "marlin_dlg.h"

namespace station {

namespace {

// The boxes besides the message view and the status box that the station fills.
struct ShownBox {
    int id;
    const char* name;
};
// Boxes printed with their name; text changes of any other control besides the view and status box
// are not shown.
const ShownBox kShownBoxes[] = {{kIdImagePath, "image"}, {kIdNameEdit, "name"}, {kIdAddressEdit, "address"}};

}  // namespace

ConsoleDialog::ConsoleDialog(ConsoleOutput& output, bool waitForOperator)
    : m_output(output), m_waitForOperator(waitForOperator)
{}

ConsoleDialog::~ConsoleDialog()
{
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        m_stopping = true;
    }
    m_timerChanged.notify_all();
    if (m_ticker.joinable()) m_ticker.join();
}

void ConsoleDialog::TypeText(int id, const std::string& text)
{
    // While m_typing is set, ControlTextChanged prints nothing, so what the operator typed is not
    // echoed.
    m_typing = true;
    SetControlText(id, text);
    m_typing = false;
}

void ConsoleDialog::Post(std::function<void()> event)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_events.push_back(std::move(event));
    }
    m_queueChanged.notify_all();
}

void ConsoleDialog::ControlTextChanged(int id, const std::string& text)
{
    if (m_typing) {
        // Typed text replaces the view, so what was printed no longer prefixes it; with
        // m_shownView empty, the next history is printed line by line from its start.
        if (id == kIdMessageView) m_shownView.clear();
        return;
    }
    if (id == kIdStatusBox) {
        m_output.Status(text);
    } else if (id == kIdMessageView) {
        // The view holds the history, whose every line ends in CR LF: print what is new.
        // A command that replaced the view with one value shows that value instead.
        bool history = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
        // Example: shown "a\r\n", new text "a\r\nb\r\nc\r\n" prints b and c; text not ending in CR
        // LF, or not starting with what was shown, is printed whole as a view.
        if (history && text.compare(0, m_shownView.size(), m_shownView) == 0) {
            std::string added = text.substr(m_shownView.size());
            size_t start = 0;
            for (size_t end = added.find("\r\n"); end != std::string::npos; end = added.find("\r\n", start)) {
                m_output.Line(added.substr(start, end - start));
                start = end + 2;
            }
            m_shownView = text;
        } else {
            if (!text.empty()) m_output.View(text);
            m_shownView = history ? text : std::string();
        }
    } else {
        for (const ShownBox& box : kShownBoxes)
            if (box.id == id) m_output.Control(id, box.name, text);
    }
}

void ConsoleDialog::MessageBoxShown(const std::string& text)
{
    m_output.MessageBox(text);
    if (m_waitForOperator) {
        m_output.Prompt("(press Enter) ");
        std::string ignored;
        std::getline(std::cin, ignored);
    }
}

void ConsoleDialog::StartTimer(int timerId, unsigned intervalMs)
{
    DialogModel::StartTimer(timerId, intervalMs);
    std::lock_guard<std::mutex> lock(m_timerMutex);
    m_timerOn = true;
    m_timerId = timerId;
    m_intervalMs = intervalMs;
    if (!m_ticker.joinable()) {
        m_ticker = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_timerMutex);
            while (!m_stopping) {
                if (!m_timerOn) {
                    m_timerChanged.wait(lock);
                    continue;
                }
                auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_intervalMs);
                // Returns true when stopped or switched off during the wait, and the loop
                // rechecks; only a full interval's timeout posts a tick.
                if (m_timerChanged.wait_until(lock, due, [&] { return m_stopping || !m_timerOn; })) continue;
                int id = m_timerId;
                Post([this, id] {
                    // Checked when the tick runs, since the timer may have been stopped after it
                    // was posted, and m_dialog is null once RunModal has ended.
                    if (m_dialog && TimerRunning(id)) m_dialog->OnTimer(id);
                });
            }
        });
    }
    m_timerChanged.notify_all();
}

void ConsoleDialog::StopTimer(int timerId)
{
    DialogModel::StopTimer(timerId);
    std::lock_guard<std::mutex> lock(m_timerMutex);
    m_timerOn = false;
    m_timerChanged.notify_all();
}

void ConsoleDialog::StartWorker(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Counted before the worker starts, so a dispatch loop beginning right after cannot see
        // zero and return early.
        ++m_runningWorkers;
    }
    // The decrement is posted rather than done here, so it wakes the dispatch loop and happens on
    // the dialog thread after events the worker posted earlier.
    DialogModel::StartWorker([this, work = std::move(work)] {
        work();
        Post([this] { --m_runningWorkers; });
    });
}

void ConsoleDialog::RunModal(CMarlinDlg& dialog)
{
    m_dialog = &dialog;
    dialog.OnInitDialog();
    for (auto& command : m_commands) {
        command(dialog);
        // The next command runs only when the previous one's workers have ended; afterwards the
        // timer stops and m_dialog is cleared, so late ticks do nothing.
        DispatchUntilWorkersEnd();
    }
    JoinWorkers();
    StopTimer(kUpdateTimerId);
    m_dialog = nullptr;
}

// The dialog's thread: runs posted events (timer ticks, workers ending) until no
// worker runs any more.
void ConsoleDialog::DispatchUntilWorkersEnd()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    // The wait checks only the queue because every worker end arrives as an event; the lock is
    // released while an event runs, so it may post further events.
    while (m_runningWorkers > 0 || !m_events.empty()) {
        m_queueChanged.wait(lock, [&] { return !m_events.empty(); });
        std::function<void()> event = std::move(m_events.front());
        m_events.pop_front();
        lock.unlock();
        event();
        lock.lock();
    }
}

}  // namespace station
