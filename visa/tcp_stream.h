// A TCP connection with bounded waits: the one platform seam under the VXI-11 clients.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace visa {

class TcpStream {
public:
    enum class Io { kOk, kTimedOut, kClosed };

    virtual ~TcpStream() = default;

    // Writes every byte, waiting at most `timeoutMs` for room.
    virtual Io SendAll(const std::string& bytes, uint32_t timeoutMs) = 0;
    // Reads exactly `count` bytes into `out`, waiting at most `timeoutMs` in all.
    virtual Io ReceiveExactly(size_t count, std::string& out, uint32_t timeoutMs) = 0;
    // The connected socket (for libraries that take one), still owned by this object.
    virtual intptr_t Handle() const = 0;
};

// Connects to `host` (dotted IPv4 address or name) on `port` within `timeoutMs`; null,
// with the reason in `why`, when that fails.
std::unique_ptr<TcpStream> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs, std::string& why);

}  // namespace visa
