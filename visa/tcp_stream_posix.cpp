/*
 * Implements TcpStream on a POSIX socket. ConnectTcp resolves an IPv4 address, connects without
 * blocking under a deadline and hands the descriptor to PosixTcpStream, which closes it when
 * destroyed. Each send and receive uses MSG_DONTWAIT. When the socket has no room or no data, it
 * waits in poll for what is left of a deadline fixed at the start of the call, so a call's total
 * wait is bounded whatever the socket's blocking mode.
 */
#include "tcp_stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace visa {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed, so poll returns at once; a negative value would make
// poll wait without end.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point DeadlineAfter(uint32_t timeoutMs) { return Clock::now() + std::chrono::milliseconds(timeoutMs); }

// Waits for `events` on `fd` until the deadline; false on time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    // After a signal the poll starts again with the time then left, so one deadline holds across
    // interruptions.
    for (;;) {
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, MsLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // let the following call report the error
    }
}

class PosixTcpStream : public TcpStream {
public:
    explicit PosixTcpStream(int fd) : m_fd(fd) {}
    ~PosixTcpStream() override { close(m_fd); }

    Io SendAll(const std::string& bytes, uint32_t timeoutMs) override
    {
        auto deadline = DeadlineAfter(timeoutMs);
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, and
            // MSG_DONTWAIT keeps this call from blocking although the socket is back in blocking
            // mode.
            ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitFor(m_fd, POLLOUT, deadline)) return Io::kTimedOut;
                continue;
            }
            // A send returning 0, or any error other than those above, counts as a lost
            // connection.
            return Io::kClosed;
        }
        return Io::kOk;
    }

    Io ReceiveExactly(size_t count, std::string& out, uint32_t timeoutMs) override
    {
        auto deadline = DeadlineAfter(timeoutMs);
        out.resize(count);
        size_t got = 0;
        while (got < count) {
            ssize_t n = recv(m_fd, &out[got], count - got, MSG_DONTWAIT);
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            // recv returning 0 is the peer's orderly close: error 0 is not wouldBlock, so the call
            // ends as kClosed.
            const int error = n < 0 ? errno : 0;
            if (error == EINTR) continue;
            const bool wouldBlock = error == EAGAIN || error == EWOULDBLOCK;
            if (wouldBlock && WaitFor(m_fd, POLLIN, deadline)) continue;
            out.resize(got);  // what came stays with the caller
            return wouldBlock ? Io::kTimedOut : Io::kClosed;
        }
        return Io::kOk;
    }

    intptr_t Handle() const override { return m_fd; }

private:
    int m_fd;
};

bool Resolve(const std::string& host, uint16_t port, sockaddr_in& address, std::string& why)
{
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // A dotted address is used as it is; otherwise the first IPv4 address that getaddrinfo returns
    // is taken.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        why = "host " + host + " not found";
        return false;
    }
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

std::unique_ptr<TcpStream> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs, std::string& why)
{
    sockaddr_in address;
    if (!Resolve(host, port, address, why)) return nullptr;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    // Owned at once, so each failure return below closes the socket.
    auto stream = std::make_unique<PosixTcpStream>(fd);
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    auto deadline = DeadlineAfter(timeoutMs);
    // A nonblocking connect usually returns EINPROGRESS; the socket turning writable marks its
    // end, and SO_ERROR tells success from refusal. An immediate 0 skips the wait.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            why = "connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
            return nullptr;
        }
        if (!WaitFor(fd, POLLOUT, deadline)) {
            why = "connect to " + host + ":" + std::to_string(port) + ": no answer in time";
            return nullptr;
        }
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            why = "connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(error);
            return nullptr;
        }
    }
    // Back to blocking for libraries that take the socket; our own calls never block.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Small requests and replies: send each at once.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return stream;
}

}  // namespace visa
