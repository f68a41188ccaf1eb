/*
 * Test helpers that watch a process by id: whether it has ended, whether it has been reaped, and
 * ending it outright.
 */
#include "child_process.h"

#include "platform.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>

namespace flashtooltest {

bool ProcessEnded(long pid)
{
    // Makes up to 500 checks ten milliseconds apart, about five seconds in all. A zombie counts as
    // ended because it no longer runs.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (std::getline(stat, line)) {
            // The state letter sits two characters after the last closing parenthesis, since the
            // name inside the parentheses may itself hold spaces or parentheses.
            size_t close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        }
        platform::SleepMs(10);
    }
    return false;
}

bool ProcessReleased(long pid)
{
    int status;
    // ECHILD means no child with this pid is left to wait for: it was already reaped, or it was
    // never a child here.
    return waitpid(static_cast<pid_t>(pid), &status, WNOHANG) < 0 && errno == ECHILD;
}

void EndProcess(long pid) { kill(static_cast<pid_t>(pid), SIGKILL); }

}  // namespace flashtooltest
