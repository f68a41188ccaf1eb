// POSIX runner: the command line is split into an argument vector and started with
// posix_spawn, never through a shell, so no character of a path can change what runs.
// The child leads a process group of its own, which lets a run that reaches its time
// limit end the child together with everything it started.
#include "command_line.h"
#include "process_runner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A child whose output has ended has almost always exited too; one that lives on is
// polled with growing pauses up to this step until the run's time limit.
constexpr std::chrono::milliseconds kReapPollMax{50};

// Moves a descriptor above the standard three: dup2 onto itself would leave the
// close-on-exec flag set and the child would start without its output.
bool LiftAboveStandardDescriptors(int& fd)
{
    if (fd > 2) return true;
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) return false;
    close(fd);
    fd = lifted;
    return true;
}

bool OpenPipe(int& readEnd, int& writeEnd)
{
    int fds[2];
    // Close-on-exec: only the dup2'ed copies reach the child, and no other child that
    // the station starts meanwhile inherits a writer that would hold the run open.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (!LiftAboveStandardDescriptors(fds[0]) || !LiftAboveStandardDescriptors(fds[1])) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

bool StartChild(const std::vector<std::string>& arguments, int writeEnd, pid_t& pid)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaultSignals;
    sigemptyset(&defaultSignals);
    sigaddset(&defaultSignals, SIGPIPE);
    bool prepared = posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO) == 0 &&
                    posix_spawn_file_actions_adddup2(&actions, writeEnd, STDERR_FILENO) == 0 &&
                    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                              POSIX_SPAWN_SETSIGDEF) == 0 &&
                    posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
                    posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
                    posix_spawnattr_setsigdefault(&attributes, &defaultSignals) == 0;
    bool started = prepared && posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

void EndProcessGroup(pid_t pid)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

void ReapBlocking(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reaps the child so that no zombie stays behind. Past the deadline the child's group is
// ended first.
void Reap(pid_t pid, bool limited, Clock::time_point deadline)
{
    std::chrono::milliseconds pause{1};
    for (;;) {
        int status;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return;
        if (done == 0) {
            if (!limited) {
                ReapBlocking(pid);
                return;
            }
            if (Clock::now() >= deadline) {
                EndProcessGroup(pid);
                ReapBlocking(pid);
                return;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, kReapPollMax);
        }
    }
}

int PollTimeout(bool limited, Clock::time_point deadline)
{
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 60 * 1000));
}

}  // namespace

int RunProcess(const std::string& commandLine, std::chrono::milliseconds timeLimit, std::string& output)
{
    int readEnd = -1;
    int writeEnd = -1;
    if (!OpenPipe(readEnd, writeEnd)) return RUN_PIPE_FAILED;

    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    pid_t pid = 0;
    if (arguments.empty() || !StartChild(arguments, writeEnd, pid)) {
        close(readEnd);
        close(writeEnd);
        return RUN_START_FAILED;
    }
    // From here only the child, and what it passes the pipe on to, can still write.
    close(writeEnd);

    const bool limited = timeLimit > std::chrono::milliseconds::zero();
    const Clock::time_point deadline = Clock::now() + timeLimit;
    bool timedOut = false;
    char buffer[kReadChunkBytes];
    for (;;) {
        pollfd waiting{readEnd, POLLIN, 0};
        int ready = poll(&waiting, 1, PollTimeout(limited, deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            if (limited && Clock::now() >= deadline) {
                timedOut = true;
                break;
            }
            continue;
        }
        ssize_t got = read(readEnd, buffer, sizeof buffer);
        if (got > 0) {
            AppendCapturedBytes(output, buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR && errno != EAGAIN) {
            break;
        }
    }

    if (timedOut) {
        EndProcessGroup(pid);
        ReapBlocking(pid);
    } else {
        Reap(pid, limited, deadline);
    }
    close(readEnd);
    return timedOut ? RUN_TIMED_OUT : RUN_OK;
}
