// The VXI-11 core channel seen from a controller: find the channel through the
// portmapper, then create_link, device_write, device_read, device_clear and destroy_link
// as remote procedure calls. This layer knows RPC and nothing of VISA; the VXI-11 backend
// turns its results into VISA statuses. Linux builds it on libtirpc with the stubs that
// rpcgen makes from vxi11_core.x beside it; Windows on a small XDR client over Winsock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace simvisa {
namespace vxi11 {

// Numbers of the VXI-11 core channel and of the portmapper (program, version, port).
constexpr uint32_t kCoreProgram = 0x0607AF;
constexpr uint32_t kCoreVersion = 1;
constexpr uint32_t kPortmapperProgram = 100000;
constexpr uint32_t kPortmapperVersion = 2;
constexpr uint16_t kPortmapperPort = 111;

// Device_Flags bits.
constexpr int32_t kFlagWaitLock = 1;
constexpr int32_t kFlagEnd = 8;
constexpr int32_t kFlagTermCharSet = 128;

// device_read reasons.
constexpr int32_t kReasonRequestCount = 1;
constexpr int32_t kReasonTermChar = 2;
constexpr int32_t kReasonEnd = 4;

// Device_ErrorCode values this project tells apart.
constexpr int32_t kErrNone = 0;
constexpr int32_t kErrNotAccessible = 3;
constexpr int32_t kErrInvalidLink = 4;
constexpr int32_t kErrNotSupported = 8;
constexpr int32_t kErrOutOfResources = 9;
constexpr int32_t kErrIoTimeout = 15;
constexpr int32_t kErrIo = 17;

// How one call went on the wire. A reply carries the server's Device_ErrorCode besides.
enum class CallResult {
    Replied,         // the server answered (its error code may still be non-zero)
    TimedOut,        // no answer within the call's time
    ConnectionLost,  // the connection broke, or the answer was no valid RPC reply
};

struct LinkReply {
    int32_t error = kErrNone;
    int32_t link = 0;
    uint32_t maxReceiveSize = 0;
};

struct WriteReply {
    int32_t error = kErrNone;
    uint32_t size = 0;
};

struct ReadReply {
    int32_t error = kErrNone;
    int32_t reason = 0;
    std::string data;
};

class CoreChannel {
public:
    virtual ~CoreChannel() = default;

    virtual CallResult CreateLink(const std::string& device, uint32_t callTimeoutMs, LinkReply& reply) = 0;
    virtual CallResult Write(int32_t link, const std::string& data, int32_t flags, uint32_t ioTimeoutMs,
                             uint32_t callTimeoutMs, WriteReply& reply) = 0;
    virtual CallResult Read(int32_t link, uint32_t requestSize, int32_t flags, char termChar, uint32_t ioTimeoutMs,
                            uint32_t callTimeoutMs, ReadReply& reply) = 0;
    virtual CallResult Clear(int32_t link, uint32_t ioTimeoutMs, uint32_t callTimeoutMs, int32_t& error) = 0;
    virtual CallResult DestroyLink(int32_t link, uint32_t callTimeoutMs, int32_t& error) = 0;
};

// Asks the portmapper of `host` (port 111, over TCP) for the core channel's TCP port and
// connects to it; each step waits at most `timeoutMs`. Null, with the reason in `why`,
// when the host does not answer or serves no core channel.
std::unique_ptr<CoreChannel> ConnectCoreChannel(const std::string& host, uint32_t timeoutMs, std::string& why);

// The same over the small XDR client of our own, on every platform (the Windows build's
// only one; on Linux it is tested against the same server as the libtirpc client).
std::unique_ptr<CoreChannel> ConnectCoreChannelOwnXdr(const std::string& host, uint32_t timeoutMs, std::string& why);

}  // namespace vxi11
}  // namespace simvisa
