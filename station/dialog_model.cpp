#include "dialog_model.h"

#include "dialog_template.h"

namespace station {

DialogModel::DialogModel()
{
    for (const ControlTemplate& control : MainDialogTemplate().controls) {
        ControlState& state = m_controls[control.id];
        state.text = control.text;
    }
}

DialogModel::~DialogModel() { JoinWorkers(); }

ControlState& DialogModel::At(int id) { return m_controls[id]; }

void DialogModel::SetControlText(int id, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        At(id).text = text;
        At(id).scrolledLines = 0;
    }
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
    return static_cast<int>(At(id).entries.size()) - 1;
}

void DialogModel::SetComboItemData(int id, int index, intptr_t data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& entries = At(id).entries;
    if (index >= 0 && static_cast<size_t>(index) < entries.size()) entries[index].second = data;
}

intptr_t DialogModel::GetComboItemData(int id, int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto& entries = At(id).entries;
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
    for (size_t i = 0; i < combo.entries.size(); ++i)
        if (combo.entries[i].first == text) combo.selection = static_cast<int>(i);
}

int DialogModel::GetLineCount(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string& text = At(id).text;
    int lines = 1;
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

// A station runs one update after the other all day: the workers that have ended are
// joined at the next start, or every update would leave its thread's stack behind
// until the dialog closes.
void DialogModel::StartWorker(std::function<void()> work)
{
    std::vector<Worker> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (it->ended->load()) {
                ended.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([work = std::move(work), flag] {
            work();
            flag->store(true);
        });
        m_workers.push_back(Worker{std::move(thread), flag});
    }
    for (Worker& worker : ended) worker.thread.join();
}

void DialogModel::JoinWorkers()
{
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    for (Worker& worker : workers)
        if (worker.thread.joinable()) worker.thread.join();
}

size_t DialogModel::HeldWorkers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers.size();
}

size_t DialogModel::RunningWorkers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t running = 0;
    for (const Worker& worker : m_workers)
        if (!worker.ended->load()) ++running;
    return running;
}

void DialogModel::SetIcon(int iconResource)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_icon = iconResource;
}

ControlState DialogModel::Control(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
