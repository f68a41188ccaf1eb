#include "process_family_linux.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace runner {

namespace {

// What the station tells its supervisor at the end of a run: end the family, or let it
// go on. A channel that closes without a word means the station died mid-run, and the
// family is ended: a tool left burning would go on writing into a headset that the next
// station run is already working on.
constexpr char kEndFamily = 'K';
constexpr char kLetFamilyGo = 'R';

// Sent to the supervisor by the system when the station thread that started it ends:
// with the station process, since that thread waits in the run until the run is over.
constexpr int kStationGoneSignal = SIGHUP;

// A killed process takes a moment to die; the supervisor looks for its remaining
// children again after this pause.
constexpr long kEndPollNanoseconds = 1000 * 1000;

// Descriptors the supervisor keeps, at fixed places once it has closed all others.
constexpr int kToolOutputFd = 3;
constexpr int kControlFd = 4;
constexpr int kReportFd = 5;
constexpr int kHeldFileFd = 6;
constexpr int kFirstUnusedFd = 7;
// Copies are first moved at or above this, clear of the fixed places.
constexpr int kScratchFd = 10;
// Bound on the close loop where the system has no close_range.
constexpr long kMostDescriptorsClosed = 1 << 16;

// Everything the supervisor needs, prepared before the fork: after it only calls that
// are safe in the child of a threaded process are made, so nothing here allocates.
struct SupervisorPlan {
    const char* program;
    char* const* argv;
    int toolOutput;
    int control;
    int report;
    int heldFile;  // -1: none
    pid_t station;
};

volatile sig_atomic_t g_stationGone = 0;

void NoteStationGone(int) { g_stationGone = 1; }

void CloseFrom(int first)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
#endif
    rlimit limit{};
    long last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                    ? static_cast<long>(limit.rlim_cur)
                    : kMostDescriptorsClosed;
    if (last > kMostDescriptorsClosed) last = kMostDescriptorsClosed;
    for (long fd = first; fd < last; ++fd) close(static_cast<int>(fd));
}

// Puts the three descriptors at their fixed places and closes everything else the
// station had open: pipes of runs on other threads must not be held open by this one.
bool KeepOnlyPlanDescriptors(const SupervisorPlan& plan)
{
    const int wanted[] = {plan.toolOutput, plan.control, plan.report, plan.heldFile};
    const int places[] = {kToolOutputFd, kControlFd, kReportFd, kHeldFileFd};
    const int count = plan.heldFile >= 0 ? 4 : 3;
    int scratch[4];
    for (int i = 0; i < count; ++i) {
        scratch[i] = fcntl(wanted[i], F_DUPFD_CLOEXEC, kScratchFd);
        if (scratch[i] < 0) return false;
    }
    for (int i = 0; i < count; ++i) {
        if (dup3(scratch[i], places[i], O_CLOEXEC) < 0) return false;
    }
    CloseFrom(count == 4 ? kFirstUnusedFd : kHeldFileFd);
    return true;
}

void Report(int error)
{
    ssize_t ignored = write(kReportFd, &error, sizeof error);
    (void)ignored;
}

[[noreturn]] void ExecTool(const SupervisorPlan& plan)
{
    // Its own process group: the first thing ended at the time limit.
    setpgid(0, 0);
    if (dup2(kToolOutputFd, STDOUT_FILENO) < 0 || dup2(kToolOutputFd, STDERR_FILENO) < 0) {
        Report(errno);
        _exit(127);
    }
    // The held file stays open in the tool, and in whatever the tool starts, for as long
    // as any of them lives.
    if (plan.heldFile >= 0 && fcntl(kHeldFileFd, F_SETFD, 0) != 0) {
        Report(errno);
        _exit(127);
    }
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(SIGPIPE, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.program, plan.argv, environ);
    Report(errno);
    _exit(127);
}

// Kills every listed child of the supervisor. False when the system cannot list them.
bool KillListedChildren()
{
    int fd = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    long pid = 0;
    bool inNumber = false;
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
                inNumber = true;
            } else if (inNumber) {
                kill(static_cast<pid_t>(pid), SIGKILL);
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber) kill(static_cast<pid_t>(pid), SIGKILL);
    close(fd);
    return true;
}

// Every descendant is either a child of the supervisor or has a living parent in the
// family; killing the children makes theirs orphans, which the subreaper adopts, so the
// loop ends when the supervisor has no child left. Listed children are unreaped, so
// their ids cannot have been given to another process.
void EndDescendants(pid_t tool)
{
    kill(-tool, SIGKILL);
    for (;;) {
        const bool listed = KillListedChildren();
        pid_t reaped;
        while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (reaped < 0 && errno == ECHILD) return;
        if (reaped < 0 && errno == EINTR) continue;
        if (!listed) {
            // Without the list only the tool's own group can be ended.
            while (waitpid(tool, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        timespec pause{0, kEndPollNanoseconds};
        nanosleep(&pause, nullptr);
    }
}

[[noreturn]] void Supervise(const SupervisorPlan& plan)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    if (!KeepOnlyPlanDescriptors(plan)) {
        Report(errno);
        _exit(127);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // The death signal stays blocked except while the supervisor waits below, where it
    // breaks the wait. Set before the check of the parent: a station that died before
    // the signal was asked for is seen by the check, one that dies after it by the signal.
    struct sigaction gone {};
    gone.sa_handler = NoteStationGone;
    sigemptyset(&gone.sa_mask);
    sigaction(kStationGoneSignal, &gone, nullptr);
    prctl(PR_SET_PDEATHSIG, kStationGoneSignal, 0, 0, 0);
    if (getppid() != plan.station) _exit(127);
    pid_t tool = fork();
    if (tool == 0) ExecTool(plan);
    if (tool < 0) {
        Report(errno);
        _exit(127);
    }
    close(kToolOutputFd);
    close(kReportFd);
    if (plan.heldFile >= 0) close(kHeldFileFd);
    sigset_t waiting;
    sigfillset(&waiting);
    sigdelset(&waiting, kStationGoneSignal);
    char command = 0;
    ssize_t got = -1;
    while (!g_stationGone) {
        pollfd channel{kControlFd, POLLIN, 0};
        if (ppoll(&channel, 1, nullptr, &waiting) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        while ((got = read(kControlFd, &command, 1)) < 0 && errno == EINTR) {
        }
        break;
    }
    if (!(got == 1 && command == kLetFamilyGo)) EndDescendants(tool);
    _exit(0);
}

bool IsRunnable(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program as execvp would find it.
bool ResolveProgram(const std::string& name, std::string& program)
{
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) {
        program = name;
        return true;
    }
    const char* path = std::getenv("PATH");
    std::string directories = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = directories.find(':', start);
        std::string directory =
            directories.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
        if (IsRunnable(candidate)) {
            program = candidate;
            return true;
        }
        if (colon == std::string::npos) return false;
        start = colon + 1;
    }
}

void CloseIfOpen(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

void ReapChild(pid_t pid)
{
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The supervisor and the tool close the report pipe (the tool by starting); a start that
// failed writes its error first.
bool StartedWithoutError(int reportFd)
{
    int error = 0;
    size_t got = 0;
    while (got < sizeof error) {
        ssize_t n = read(reportFd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got == 0;
}

}  // namespace

ProcessFamily::~ProcessFamily() { End(); }

bool ProcessFamily::Start(const std::vector<std::string>& arguments, int outputFd, int heldFile)
{
    std::string program;
    if (arguments.empty() || !ResolveProgram(arguments[0], program)) return false;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int control[2];
    // A socket rather than a pipe: sending on it never raises SIGPIPE in the station.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) return false;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(control[0]);
        close(control[1]);
        return false;
    }
    const SupervisorPlan plan{program.c_str(), argv.data(), outputFd, control[1], report[1], heldFile, getpid()};
    pid_t supervisor = fork();
    if (supervisor == 0) Supervise(plan);
    close(control[1]);
    close(report[1]);
    if (supervisor < 0) {
        close(control[0]);
        close(report[0]);
        return false;
    }
    m_supervisor = supervisor;
    m_control = control[0];
    const bool started = StartedWithoutError(report[0]);
    close(report[0]);
    if (!started) End();
    return started;
}

void ProcessFamily::Release() noexcept { Finish(false); }

void ProcessFamily::End() noexcept { Finish(true); }

void ProcessFamily::Finish(bool endFamily) noexcept
{
    if (m_supervisor < 0) return;
    const char command = endFamily ? kEndFamily : kLetFamilyGo;
    ssize_t ignored = send(m_control, &command, 1, MSG_NOSIGNAL);
    (void)ignored;
    CloseIfOpen(m_control);
    ReapChild(m_supervisor);
    m_supervisor = -1;
}

}  // namespace runner
