// GutPipeLine runs one command line as a hidden child process and captures what the
// child writes to its standard output and standard error, in the order the pipe
// delivers it. The end of the child's output is the end of the run: the runner reads no
// exit code, the caller judges the text. A caller creates a runner for one operation
// (the flash tool driver: one per flash operation), uses it and destroys it.
#pragma once

#include "process_runner.h"

#include <atomic>
#include <chrono>
#include <string>

namespace runner {

// Longest a run may keep its output open, unless its caller sets another limit, before
// the child and all it started are ended: ten minutes.
constexpr std::chrono::milliseconds kDefaultRunTimeLimit{10 * 60 * 1000};

class GutPipeLine {
public:
    GutPipeLine();
    // A run in progress on another thread is made to end its child, and waited for.
    virtual ~GutPipeLine();

    GutPipeLine(const GutPipeLine&) = delete;
    GutPipeLine& operator=(const GutPipeLine&) = delete;

    // Stores the three parts and runs prefix + command + suffix, joined with nothing in
    // between. output receives the captured text on RUN_OK and is emptied otherwise.
    // No exception leaves a run: one that runs out of memory gives RUN_OUT_OF_MEMORY.
    int Run(std::string prefix, std::string command, std::string suffix, std::string& output);
    // As above; the text stays with the runner.
    int Run(std::string prefix, std::string command, std::string suffix);
    // Runs the stored command line again.
    int Rerun(std::string& output);

    // kNoTimeLimit lets a run last as long as its output stays open.
    void SetTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    // Most bytes of output a run keeps; a child that writes more is ended and the run
    // gives RUN_OUTPUT_TOO_LARGE.
    void SetOutputLimit(size_t bytes) { m_outputLimit = bytes; }
    // An open file (descriptor, or Windows handle) that each run's child inherits and
    // holds while it or anything it starts lives; the caller keeps it open meanwhile.
    void SetHeldFile(intptr_t file) { m_heldFile = file; }

private:
    int Store(std::string prefix, std::string command, std::string suffix, std::string* output) noexcept;
    int Execute(std::string* output) noexcept;

    std::atomic<bool> m_busy{false};
    // Set by the destructor, so that a run in progress on another thread ends its child
    // and returns rather than keep the destructor waiting.
    std::atomic<bool> m_abandon{false};
    std::string m_prefix;
    std::string m_command;
    std::string m_suffix;
    std::string m_output;
    std::chrono::milliseconds m_timeLimit = kDefaultRunTimeLimit;
    size_t m_outputLimit = kDefaultOutputLimit;
    intptr_t m_heldFile = kNoHeldFile;
};

}  // namespace runner
