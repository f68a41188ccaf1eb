/*
 * Runs test programs as child processes whose standard output and error share one pipe.
 * ChildProcess buffers that pipe so ReadLine hands out whole lines under a deadline, and Stop
 * reaps the child, killing it once the wait runs out. SimServer starts mt8870a-sim in a fresh
 * temporary folder, optionally as another user through setpriv, and counts it ready when its first
 * line begins with "listening on ". Record stops the server before reading the file it writes at
 * exit; the destructor stops it and removes the folder.
 */
#include "server_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace stationtest {
namespace {

// The server is ready in milliseconds; this only bounds a broken start.
constexpr int kServerStartMs = 10000;
constexpr int kServerStopMs = 10000;

}  // namespace

std::string BinDir()
{
    const char* dir = std::getenv("STATION_BIN_DIR");
    return dir ? dir : ".";
}

std::string TestFolder()
{
    // mkdtemp fills in the six X characters in place and creates the folder; on failure /tmp
    // itself is used.
    std::string pattern = "/tmp/lan-test-XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    return made ? made : "/tmp";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe ends from surviving exec, while the dup2 copies on descriptors 1
    // and 2 lose the flag and stay open in the child.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // After a failed spawn m_pid stays -1, so Started() is false.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read report end of output once the child closes its
    // copies.
    close(pipeFds[1]);
    m_out = pipeFds[0];
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) Stop(SIGKILL, kServerStopMs);
    if (m_out >= 0) close(m_out);
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return true;
        }
        if (m_eof) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{m_out, POLLIN, 0};
        // A poll time-out or interruption loops back to the deadline check.
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(m_out, chunk, sizeof chunk);
        // A read error counts as end of output.
        if (n <= 0) m_eof = true;
        else m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

std::string ChildProcess::ReadAll(int timeoutMs)
{
    std::string all;
    std::string line;
    while (ReadLine(line, timeoutMs)) all += line + "\n";
    // Each ReadLine gets the full timeoutMs afresh; text after the last line feed stays in
    // m_buffer and is appended without one.
    return all + m_buffer;
}

int ChildProcess::Stop(int signal, int timeoutMs)
{
    if (m_pid <= 0) return -1;
    if (signal != 0) kill(m_pid, signal);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) break;
        // Past the deadline a SIGKILL and a blocking waitpid reap the child, so no zombie is left.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        usleep(2000);
    }
    m_pid = -1;
    // A child ended by a signal, such as an unhandled SIGTERM, also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SimServer::SimServer(std::vector<std::string> options, int uid) : m_folder(TestFolder())
{
    m_record = m_folder + "/record.txt";
    m_control = m_folder + "/control.txt";
    // The control file exists, empty, before the server starts and before the chown below.
    std::ofstream(m_control).flush();
    std::vector<std::string> argv;
    if (uid >= 0) {
        const std::string id = std::to_string(uid);
        // The group id is taken equal to the user id; if either chown fails no process starts and
        // Ready() stays false.
        bool owned = chown(m_folder.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) == 0 &&
                     chown(m_control.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) == 0;
        if (!owned) return;
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    argv.insert(argv.end(), {BinDir() + "/mt8870a-sim", "--record", m_record, "--control", m_control});
    argv.insert(argv.end(), options.begin(), options.end());
    m_process = new ChildProcess(argv);
    // rfind at position 0 is a prefix test on the first output line.
    m_ready = m_process->Started() && m_process->ReadLine(m_readyLine, kServerStartMs) &&
              m_readyLine.rfind("listening on ", 0) == 0;
}

SimServer::~SimServer()
{
    Stop();
    delete m_process;
    // The files go first because rmdir removes only an empty folder.
    unlink(m_record.c_str());
    unlink(m_control.c_str());
    rmdir(m_folder.c_str());
}

int SimServer::Stop()
{
    // The first exit status is kept, so later calls, the destructor's among them, return it
    // unchanged.
    if (!m_stopped && m_process != nullptr) {
        m_exit = m_process->Stop(SIGTERM, kServerStopMs);
        m_stopped = true;
    }
    return m_exit;
}

std::vector<std::string> SimServer::Record(const std::string& kind)
{
    // For kind "io_timeout", the line "io_timeout 3" yields "3".
    Stop();
    std::vector<std::string> values;
    std::ifstream in(m_record);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(kind + " ", 0) == 0) values.push_back(line.substr(kind.size() + 1));
    return values;
}

}  // namespace stationtest
