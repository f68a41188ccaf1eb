// The VXI-11 core channel seen from a controller: find the channel through the
// portmapper, then create_link, device_write, device_read, device_clear and destroy_link
// as remote procedure calls. This layer knows RPC and nothing of VISA; the VXI-11 backend
// turns its results into VISA statuses. Linux encodes and decodes with libtirpc's RPC
// messages and the XDR routines that rpcgen makes from vxi11_core.x beside it; Windows
// with a small XDR client of our own. Both send and read through rpc_record.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace visa {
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

// What a reply may hold besides a device_read's data: the RPC reply header with a
// verifier at its largest (400 bytes) and the results' own words. Every reply but
// device_read's is a few words, so this bounds them too; a device_read reply may carry
// no more data than the call asked for. A larger record ends the call and the link.
constexpr size_t kReplyOverheadBytes = 512;
inline size_t MaxReadReplyBytes(uint32_t requestSize)
{
    return size_t(requestSize) + 3 + kReplyOverheadBytes;  // data padded to four bytes
}

// How one call went on the wire. A reply carries the server's Device_ErrorCode besides.
enum class CallResult {
    kReplied,         // the server answered (its error code may still be non-zero)
    kTimedOut,        // no answer within the call's time
    kConnectionLost,  // the connection broke, or the answer was no whole, valid reply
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

// Each call waits at most `callTimeoutMs` in all, however slowly or in however many
// fragments its reply comes. Once a call has returned kConnectionLost every later call
// returns it at once, without a byte on the network.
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
// connects to it, all of it within `timeoutMs`. Null, with the reason in `why`,
// when the host does not answer or serves no core channel.
std::unique_ptr<CoreChannel> ConnectCoreChannel(const std::string& host, uint32_t timeoutMs, std::string& why);

// The same over the small XDR client of our own, on every platform (the Windows build's
// only one; on Linux it is tested against the same server as the libtirpc client).
std::unique_ptr<CoreChannel> ConnectCoreChannelOwnXdr(const std::string& host, uint32_t timeoutMs, std::string& why);

// The clients' decoding of a reply record (its record marking already taken off), for
// the fuzz targets: true only for a whole, accepted answer to `xid`, the read's data no
// longer than `requestSize`. The libtirpc ones exist where libtirpc does (not on Windows).
bool DecodeLinkReplyOwnXdr(const std::string& record, uint32_t xid, LinkReply& reply);
bool DecodeReadReplyOwnXdr(const std::string& record, uint32_t xid, uint32_t requestSize, ReadReply& reply);
bool DecodeLinkReplyTirpc(std::string record, uint32_t xid, LinkReply& reply);
bool DecodeReadReplyTirpc(std::string record, uint32_t xid, uint32_t requestSize, ReadReply& reply);

}  // namespace vxi11
}  // namespace visa
