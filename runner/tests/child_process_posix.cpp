/*
 * Answers the runner tests' questions about processes on a system with /proc. Signal 0 and the
 * state letter in /proc/PID/stat tell whether a process still runs, and waitpid with WNOHANG tells
 * whether this program still has anything to reap. StartProgram forks and execs a program
 * directly, and ReapProgram waits for it so it leaves no zombie.
 */
#include "child_process.h"

#include "platform.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace runnertest {

namespace {

// The process's state letter from /proc, or 0 when it is gone.
char ProcessState(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The name in parentheses may itself hold ')' or spaces, so the last ')' is searched for; the
    // state letter comes one space after it.
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

}  // namespace

bool ProcessEnded(long pid)
{
    // Up to 500 tries 10 ms apart, about five seconds.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
        if (ProcessState(pid) == 'Z') return true;
        platform::SleepMs(10);
    }
    return false;
}

bool ProcessReleased(long pid)
{
    int status;
    // ECHILD for this id means it is no child of this program; any other result means it is still
    // here, and a result above 0 has just reaped it.
    if (waitpid(static_cast<pid_t>(pid), &status, WNOHANG) >= 0 || errno != ECHILD) return false;
    // Any child still here, a zombie included, is one the runner left behind.
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

bool ProcessRunning(long pid)
{
    char state = ProcessState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

void EndProcess(long pid) { kill(static_cast<pid_t>(pid), SIGKILL); }

long StartProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Exit 127 if exec fails; the parent still gets the id and learns of the failure only when
        // it reaps.
        _exit(127);
    }
    return pid > 0 ? static_cast<long>(pid) : 0;
}

void ReapProgram(long pid)
{
    int status;
    // The wait is retried only when a signal interrupts it.
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace runnertest
