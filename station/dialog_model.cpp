/*
 * Keeps the main dialog's controls as plain state with no window behind it. Each id has one
 * ControlState, seeded from the dialog template, holding text, combo entries, selection and
 * scrolling. The model also records message boxes shown, timers started, the file the next chooser
 * returns and the icon. One mutex guards all of it. Text changes and message boxes are passed on
 * to ControlTextChanged and MessageBoxShown only after that lock is released. An update's work
 * runs on m_workers, and the destructor joins them before the state goes away.
 */
#include "dialog_model.h"

#include "dialog_template.h"

namespace station {

DialogModel::DialogModel()
{
    // Every control of the template gets its entry here with the template's text; its other fields
    // keep their defaults.
    for (const ControlTemplate& control : MainDialogTemplate().controls) {
        ControlState& state = m_controls[control.id];
        state.text = control.text;
    }
}

DialogModel::~DialogModel() { JoinWorkers(); }

// operator[] turns an unknown id into a fresh default ControlState instead of failing; every
// caller holds m_mutex.
ControlState& DialogModel::At(int id) { return m_controls[id]; }

void DialogModel::SetControlText(int id, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        At(id).text = text;
        // New text starts unscrolled.
        At(id).scrolledLines = 0;
    }
    // Called after the lock is released: std::mutex is not recursive, so a hook that reads the
    // model back would otherwise deadlock.
    ControlTextChanged(id, text);
}

std::string DialogModel::GetControlText(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return At(id).text;
}

void DialogModel::EnableControl(int id, bool enable)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    At(id).enabled = enable;
}

void DialogModel::ShowControl(int id, bool show)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    At(id).visible = show;
}

void DialogModel::SetControlFont(int id, const char* face, int tenthsOfPoint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    At(id).fontFace = face;
    At(id).fontTenths = tenthsOfPoint;
}

int DialogModel::AddComboEntry(int id, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    At(id).entries.emplace_back(text, 0);
    // Returns the index of the new entry, so the first entry added gets 0; its data starts at 0.
    return static_cast<int>(At(id).entries.size()) - 1;
}

void DialogModel::SetComboItemData(int id, int index, intptr_t data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& entries = At(id).entries;
    // An index out of range is ignored.
    if (index >= 0 && static_cast<size_t>(index) < entries.size()) entries[index].second = data;
}

intptr_t DialogModel::GetComboItemData(int id, int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto& entries = At(id).entries;
    // An index out of range, negative ones included, gives kComboError instead of data.
    if (index < 0 || static_cast<size_t>(index) >= entries.size()) return kComboError;
    return entries[index].second;
}

void DialogModel::SetComboSelection(int id, int index)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ControlState& combo = At(id);
        bool valid = index >= 0 && static_cast<size_t>(index) < combo.entries.size();
        // An invalid index leaves no selection and an empty text, and that empty text is still
        // passed on as a change.
        combo.selection = valid ? index : kComboError;
        combo.text = valid ? combo.entries[index].first : std::string();
        text = combo.text;
    }
    ControlTextChanged(id, text);
}

int DialogModel::GetComboSelection(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return At(id).selection;
}

void DialogModel::TypeIntoCombo(int id, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ControlState& combo = At(id);
    combo.text = text;
    combo.selection = kComboError;
    // Typed text selects the matching entry; with duplicates the last match wins, and with none
    // the selection stays kComboError. Unlike SetComboSelection, nothing is passed on.
    for (size_t i = 0; i < combo.entries.size(); ++i)
        if (combo.entries[i].first == text) combo.selection = static_cast<int>(i);
}

int DialogModel::GetLineCount(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string& text = At(id).text;
    int lines = 1;
    // Counts "\r\n" pairs plus one: "a\r\nb" gives 2 and empty text gives 1; a lone "\n" starts no
    // new line.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
    return lines;
}

void DialogModel::ScrollLines(int id, int lines)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    At(id).scrolledLines += lines;
}

void DialogModel::ShowMessageBox(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messageBoxes.push_back(text);
    }
    MessageBoxShown(text);
}

bool DialogModel::ChooseFile(const char*, std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // When the chooser is declined, it returns false and leaves path as it was.
    if (!m_chooseConfirms) return false;
    path = m_chosenFile;
    return true;
}

void DialogModel::SetNextChosenFile(bool confirm, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chooseConfirms = confirm;
    m_chosenFile = path;
}

void DialogModel::StartTimer(int timerId, unsigned intervalMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only records the interval; the model itself fires nothing.
    m_timers[timerId] = intervalMs;
}

void DialogModel::StopTimer(int timerId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timers.erase(timerId);
}

bool DialogModel::TimerRunning(int timerId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timers.count(timerId) > 0;
}

// As on the window: when no thread can be had the work runs on the caller's thread, so
// the update still ends and enables its buttons again.
void DialogModel::StartWorker(std::function<void()> work)
{
    if (!m_workers.Start(work)) work();
}

void DialogModel::JoinWorkers() { m_workers.JoinAll(); }

size_t DialogModel::HeldWorkers() { return m_workers.Held(); }

size_t DialogModel::RunningWorkers() { return m_workers.Running(); }

void DialogModel::SetIcon(int iconResource)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_icon = iconResource;
}

ControlState DialogModel::Control(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy taken under the lock, so the caller can read it without holding the lock.
    return At(id);
}

std::vector<std::string> DialogModel::MessageBoxes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messageBoxes;
}

int DialogModel::IconResource()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_icon;
}

}  // namespace station
