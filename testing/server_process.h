// Starts mt8870a-sim (and other programs) as child processes for the LAN tests.
#pragma once

#include <string>
#include <vector>

namespace stationtest {

// The folder of the build's programs (STATION_BIN_DIR, set by the test registration).
std::string BinDir();
// A fresh folder for one test's files.
std::string TestFolder();

// A child process with its standard output (and error) read through a pipe.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    int Pid() const { return m_pid; }
    // The next line of output (without its line feed), waiting at most `timeoutMs`;
    // false at the end of the output or on time-out.
    bool ReadLine(std::string& line, int timeoutMs);
    // Everything until the output ends, waiting at most `timeoutMs` in all.
    std::string ReadAll(int timeoutMs);
    // Sends `signal` (0: none) and waits at most `timeoutMs` for the exit; the exit
    // status, or -1 when the process had to be killed.
    int Stop(int signal, int timeoutMs);

private:
    int m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_eof = false;
};

// mt8870a-sim on 127.0.0.1 with the given options, ready when constructed; run as the
// user `uid` when one is given (its files made that user's).
class SimServer {
public:
    explicit SimServer(std::vector<std::string> options = {}, int uid = -1);
    ~SimServer();

    bool Ready() const { return m_ready; }
    int Pid() const { return m_process ? m_process->Pid() : -1; }
    const std::string& ReadyLine() const { return m_readyLine; }
    // Stops the server with SIGTERM; its exit status.
    int Stop();
    // The server's record (written at its exit): lines "io_timeout N", "open_links N",
    // "refused_connections N", "lock_hold instance value granted released", "clock box_us
    // wall_us" and "lock_timing instance value granted_us released_us waited_us".
    std::vector<std::string> Record(const std::string& kind);
    const std::string& ControlFile() const { return m_control; }

private:
    std::string m_folder;
    std::string m_record;
    std::string m_control;
    ChildProcess* m_process = nullptr;
    bool m_ready = false;
    bool m_stopped = false;
    int m_exit = -1;
    std::string m_readyLine;
};

}  // namespace stationtest
