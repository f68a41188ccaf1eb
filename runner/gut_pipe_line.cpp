#include "gut_pipe_line.h"

#include "platform.h"

#include <utility>

namespace runner {

namespace {

// The destructor looks this often whether an abandoned run has ended its child.
constexpr unsigned kBusyPollMs = 10;

// Clears the busy mark however the run ends.
class BusyMark {
public:
    explicit BusyMark(std::atomic<bool>& busy) : m_busy(busy) {}
    ~BusyMark() { m_busy = false; }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    std::atomic<bool>& m_busy;
};

}  // namespace

GutPipeLine::GutPipeLine() = default;

GutPipeLine::~GutPipeLine()
{
    m_abandon = true;
    while (m_busy) platform::SleepMs(kBusyPollMs);
}

int GutPipeLine::Run(std::string prefix, std::string command, std::string suffix, std::string& output)
{
    return Store(std::move(prefix), std::move(command), std::move(suffix), &output);
}

int GutPipeLine::Run(std::string prefix, std::string command, std::string suffix)
{
    return Store(std::move(prefix), std::move(command), std::move(suffix), nullptr);
}

int GutPipeLine::Rerun(std::string& output)
{
    if (m_busy) {
        output.clear();
        return RUN_BUSY;
    }
    return Execute(&output);
}

int GutPipeLine::Store(std::string prefix, std::string command, std::string suffix, std::string* output) noexcept
{
    if (!command.empty() && m_busy) {
        if (output) output->clear();
        return RUN_BUSY;
    }
    m_prefix = std::move(prefix);
    m_command = std::move(command);
    m_suffix = std::move(suffix);
    return Execute(output);
}

// The text moves to the caller: a copy of a large capture would double what the run
// holds. Everything that touches the runner happens under the busy mark, so that a
// destructor waiting on another thread finds nothing left to run once it is cleared.
int GutPipeLine::Execute(std::string* output) noexcept
{
    if (output) output->clear();
    if (m_command.empty()) return RUN_NO_COMMAND;
    if (m_busy.exchange(true)) return RUN_BUSY;
    BusyMark mark(m_busy);
    m_output.clear();
    int result;
    try {
        const std::string commandLine = m_prefix + m_command + m_suffix;
        RunBounds bounds;
        bounds.timeLimit = m_timeLimit;
        bounds.outputLimit = m_outputLimit;
        bounds.abandon = &m_abandon;
        bounds.heldFile = m_heldFile;
        result = RunProcess(commandLine, bounds, m_output);
    } catch (...) {
        result = RUN_OUT_OF_MEMORY;
    }
    if (result != RUN_OK) {
        // A partial capture can be large: give its memory back.
        m_output.clear();
        m_output.shrink_to_fit();
    } else if (output) {
        *output = std::move(m_output);
        m_output.clear();
    }
    return result;
}

}  // namespace runner
