/*
 * Runs one stored command line, built from prefix, command and suffix, through RunProcess and
 * keeps the captured text in m_output. An atomic busy flag lets only one run proceed at a time.
 * Rerun repeats the last stored line.
 */
#include "gut_pipe_line.h"

#include "platform.h"

#include <utility>

namespace {

constexpr unsigned kBusyPollMs = 1000;

}  // namespace

GutPipeLine::GutPipeLine() = default;

// Waits, a second at a time, for a run on another thread to end, since that run still writes
// m_output.
GutPipeLine::~GutPipeLine()
{
    while (m_busy) platform::SleepMs(kBusyPollMs);
}

int GutPipeLine::Run(std::string prefix, std::string command, std::string suffix, std::string& output)
{
    int result = Run(std::move(prefix), std::move(command), std::move(suffix));
    // The caller's text is filled only on RUN_OK and emptied on every other result.
    if (result == RUN_OK) output = m_output;
    else output.clear();
    return result;
}

int GutPipeLine::Run(std::string prefix, std::string command, std::string suffix)
{
    if (!command.empty() && m_busy) return RUN_BUSY;
    m_prefix = std::move(prefix);
    m_command = std::move(command);
    m_suffix = std::move(suffix);
    return Execute();
}

int GutPipeLine::Rerun(std::string& output)
{
    // Before any Run the stored command is empty, so this gives RUN_NO_COMMAND.
    int result = m_busy ? RUN_BUSY : Execute();
    if (result == RUN_OK) output = m_output;
    else output.clear();
    return result;
}

int GutPipeLine::Execute()
{
    if (m_command.empty()) return RUN_NO_COMMAND;
    // exchange sets the flag and returns its old value in one step, so of two threads arriving
    // together only one runs.
    if (m_busy.exchange(true)) return RUN_BUSY;
    m_output.clear();
    // The pieces are joined without separators, so prefix and suffix carry their own spaces.
    int result = RunProcess(m_prefix + m_command + m_suffix, m_timeLimit, m_output);
    m_busy = false;
    return result;
}
