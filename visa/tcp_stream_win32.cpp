/*
 * Opens IPv4 TCP connections on Windows and wraps each socket in a TcpStream whose sends and
 * receives are bounded by a deadline. ConnectTcp starts Winsock once, resolves the host, puts the
 * socket in non-blocking mode before connect, and uses select to wait until the connect finishes
 * or the deadline passes. SendAll and ReceiveExactly loop over send and recv, and each time
 * Winsock reports it would block they call WaitFor with a deadline fixed at entry. That makes the
 * time-out bound the whole call, not each wait. The stream owns its socket and closes it when
 * destroyed.
 */
#include "tcp_stream.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <mutex>

namespace visa {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock is started once for the process and left running until it ends.
bool StartWinsock()
{
    static std::once_flag once;
    static bool started = false;
    // call_once makes concurrent first connects share one WSAStartup, and a failed start is
    // remembered rather than retried.
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

long MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A long is 32 bits here: an infinite time-out waits a day at a time.
    constexpr long long kMaxWaitMs = 24ll * 3600 * 1000;
    // Example: 1500 ms ahead gives 1500; a deadline already passed gives 0, so select only polls;
    // ten days ahead is cut to 86,400,000.
    return left > 0 ? static_cast<long>(left < kMaxWaitMs ? left : kMaxWaitMs) : 0;
}

// Waits until `s` is readable (or writable); false on time-out.
bool WaitFor(SOCKET s, bool forWrite, Clock::time_point deadline)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // The socket is also watched for errors, so a refused non-blocking connect wakes select
    // instead of waiting out the time-out.
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
    long ms = MsLeft(deadline);
    // Splits milliseconds into seconds and microseconds, e.g. 2500 ms gives {2, 500000}.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int ready = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors, &tv);
    return ready != 0;
}

class Win32TcpStream : public TcpStream {
public:
    explicit Win32TcpStream(SOCKET s) : m_socket(s) {}
    // Every early return in ConnectTcp after the stream is made closes the socket here.
    ~Win32TcpStream() override { closesocket(m_socket); }

    Io SendAll(const std::string& bytes, uint32_t timeoutMs) override
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t sent = 0;
        while (sent < bytes.size()) {
            int n = send(m_socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            // Only would-block leads to a wait; any other send error is reported as a closed
            // connection.
            if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
                if (!WaitFor(m_socket, true, deadline)) return Io::kTimedOut;
                continue;
            }
            return Io::kClosed;
        }
        return Io::kOk;
    }

    Io ReceiveExactly(size_t count, std::string& out, uint32_t timeoutMs) override
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        out.resize(count);
        size_t got = 0;
        while (got < count) {
            int n = recv(m_socket, &out[got], static_cast<int>(count - got), 0);
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            // recv returning 0 means the peer closed, so wouldBlock is false and the result is
            // kClosed.
            const bool wouldBlock = n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK;
            if (wouldBlock && WaitFor(m_socket, false, deadline)) continue;
            // On time-out or close, out is cut to the bytes actually received, so the caller can
            // see a partial reply.
            out.resize(got);  // what came stays with the caller
            return wouldBlock ? Io::kTimedOut : Io::kClosed;
        }
        return Io::kOk;
    }

    intptr_t Handle() const override { return static_cast<intptr_t>(m_socket); }

private:
    SOCKET m_socket;
};

}  // namespace

std::unique_ptr<TcpStream> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs, std::string& why)
{
    if (!StartWinsock()) {
        why = "Winsock did not start";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // AF_INET in the hints means only IPv4 addresses come back, and only the first one is tried.
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        why = "host " + host + " not found";
        return nullptr;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        freeaddrinfo(found);
        why = "no socket";
        return nullptr;
    }
    // The stream is created before any further step so that the socket is closed on every failure
    // path below.
    auto stream = std::make_unique<Win32TcpStream>(s);
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    // The deadline starts just before connect, so name lookup does not count against timeoutMs.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int result = connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
    // The address list is freed right after connect, which copies what it needs from ai_addr.
    freeaddrinfo(found);
    const std::string where = "connect to " + host + ":" + std::to_string(port);
    if (result == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            why = where + " failed";
            return nullptr;
        }
        if (!WaitFor(s, true, deadline)) {
            why = where + ": no answer in time";
            return nullptr;
        }
        int error = 0;
        int length = sizeof error;
        // A connect that finished with an error still makes the socket writable; SO_ERROR tells
        // the two outcomes apart.
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        if (error != 0) {
            why = where + " refused";
            return nullptr;
        }
    }
    BOOL one = TRUE;
    // Turns off Nagle batching so that short commands are sent at once.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return stream;
}

}  // namespace visa
