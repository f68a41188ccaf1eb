// The state of every control of the dialog, kept in memory: what a window would hold.
// The console front shows it on a terminal and the tests inspect it. Safe to use from
// the update worker and the thread that drives the dialog at once.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dialog_ops.h"
#include "worker_threads.h"

namespace station {

struct ControlState {
    std::string text;
    bool enabled = true;
    bool visible = true;
    std::string fontFace;
    int fontTenths = 0;
    std::vector<std::pair<std::string, intptr_t>> entries;  // combo boxes
    int selection = kComboError;
    int scrolledLines = 0;
};

class DialogModel : public DialogOps {
public:
    // Every control of the template, as the template creates it.
    DialogModel();
    ~DialogModel() override;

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

    // What an operator would do: type into a combo box's edit field (a text matching no
    // entry leaves no selection), choose the file the open-file dialog will return.
    void TypeIntoCombo(int id, const std::string& text);
    void SetNextChosenFile(bool confirm, const std::string& path);

    // Waits until every worker started so far has ended.
    void JoinWorkers();

    ControlState Control(int id);
    std::vector<std::string> MessageBoxes();
    bool TimerRunning(int timerId);
    int IconResource();
    // Worker threads the dialog still holds: the running ones, and those that ended
    // since the last worker was started. RunningWorkers counts those whose work has not
    // returned yet.
    size_t HeldWorkers();
    size_t RunningWorkers();

protected:
    // Told after a change, outside the lock, for fronts that show it.
    virtual void ControlTextChanged(int id, const std::string& text) { (void)id, (void)text; }
    virtual void MessageBoxShown(const std::string& text) { (void)text; }

    std::mutex m_mutex;

private:
    ControlState& At(int id);  // m_mutex held

    std::map<int, ControlState> m_controls;
    std::vector<std::string> m_messageBoxes;
    std::map<int, unsigned> m_timers;
    platform::WorkerThreads m_workers;
    bool m_chooseConfirms = false;
    std::string m_chosenFile;
    int m_icon = 0;
};

}  // namespace station
