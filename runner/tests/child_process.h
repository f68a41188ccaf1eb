// What the runner's tests ask the system about processes the runner started, named by
// the process id the helper printed. One implementation per platform
// (child_process_posix.cpp, child_process_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace runnertest {

// The process has ended, or waits only for a reaper that is not this program. Ending is
// asynchronous, so this allows the system a few seconds.
bool ProcessEnded(long pid);

// The runner has released everything it held of the process: no open handle, and this
// program is left with no child process at all, so no zombie either.
bool ProcessReleased(long pid);

// The process is alive: not ended, not waiting to be reaped.
bool ProcessRunning(long pid);

// Ends the process at once.
void EndProcess(long pid);

// Starts a program of the test's own, not through the runner: arguments[0] is its path.
// Gives its process id, or 0.
long StartProgram(const std::vector<std::string>& arguments);
// Collects a program StartProgram started once it has ended, so that it leaves nothing.
void ReapProgram(long pid);

}  // namespace runnertest
