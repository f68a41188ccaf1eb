// The core channel over our own XDR records on a TCP stream: the Windows build's client,
// and on Linux a second client tested against the same server as the libtirpc one.
#include <utility>

#include "rpc_record.h"
#include "tcp_stream.h"
#include "vxi11_client.h"
#include "xdr_message.h"

namespace visa {
namespace vxi11 {
namespace {

// Procedure numbers of the core channel and the portmapper.
constexpr uint32_t kProcCreateLink = 10;
constexpr uint32_t kProcDeviceWrite = 11;
constexpr uint32_t kProcDeviceRead = 12;
constexpr uint32_t kProcDeviceClear = 15;
constexpr uint32_t kProcDestroyLink = 23;
// GETPORT of the portmapper, asked for the core channel's TCP port.
constexpr uint32_t kProcGetPort = 3;
// The IP protocol number of TCP, as the GETPORT query expects it.
constexpr uint32_t kIpProtoTcp = 6;

// True only for a whole, accepted answer to `xid` whose results `decode` takes to their
// last byte.
template <typename Decode>
bool DecodeReply(const std::string& record, uint32_t xid, Decode decode)
{
    // Passes only when the header is accepted, the xid is the one sent, the results decode, and no
    // bytes follow them; a reply to an earlier call or with extra data fails.
    xdr::Decoder reply(record);
    uint32_t replyXid = 0;
    return xdr::ReadReplyHeader(reply, replyXid) == xdr::ReplyStatus::kAccepted && replyXid == xid && decode(reply) &&
           reply.AtEnd();
}

bool DecodeLinkResults(xdr::Decoder& decode, LinkReply& reply)
{
    // The abort channel's port is read to reach maxReceiveSize and then dropped.
    uint32_t abortPort = 0;
    return decode.I32(reply.error) && decode.I32(reply.link) && decode.U32(abortPort) &&
           decode.U32(reply.maxReceiveSize);
}

bool DecodeReadResults(xdr::Decoder& decode, uint32_t requestSize, ReadReply& reply)
{
    // requestSize goes to Opaque as the bound on the returned data.
    return decode.I32(reply.error) && decode.I32(reply.reason) && decode.Opaque(reply.data, requestSize);
}

// Calls of one program on one connection, decoded by our own XDR.
class OwnXdrCaller {
public:
    OwnXdrCaller(std::unique_ptr<TcpStream> stream, uint32_t program, uint32_t version)
        : m_channel(std::move(stream)), m_program(program), m_version(version)
    {}

    // One call; `decode` reads the results and must take them to their last byte, else
    // the reply is no answer to the call and the connection is given up.
    template <typename Decode>
    CallResult Call(uint32_t procedure, const xdr::Encoder& arguments, size_t maxReply, uint32_t timeoutMs,
                    Decode decode)
    {
        // A connection already broken fails at once, without sending anything.
        if (m_channel.Broken()) return CallResult::kConnectionLost;
        const auto deadline = rpc::DeadlineAfter(timeoutMs);
        // A new xid for each call, so DecodeReply can reject a reply that answers some other call.
        const uint32_t xid = m_channel.NextXid();
        xdr::Encoder call;
        xdr::BeginCall(call, xid, m_program, m_version, procedure);
        std::string record;
        // The record is the call header followed by the arguments; maxReply bounds the size of the
        // reply record accepted.
        CallResult result = m_channel.Call(xid, call.Bytes() + arguments.Bytes(), maxReply, deadline, record);
        if (result != CallResult::kReplied) return result;
        // A reply that does not decode breaks the connection, and Break's result becomes the
        // call's result, so later calls stop at the Broken check.
        return DecodeReply(record, xid, decode) ? CallResult::kReplied : m_channel.Break();
    }

private:
    rpc::RecordChannel m_channel;
    uint32_t m_program;
    uint32_t m_version;
};

class OwnXdrCoreChannel : public CoreChannel {
public:
    explicit OwnXdrCoreChannel(std::unique_ptr<TcpStream> stream) : m_rpc(std::move(stream), kCoreProgram, kCoreVersion)
    {}

    // Asks for a link to the named device with client id 0, no lock and lock time-out 0.
    CallResult CreateLink(const std::string& device, uint32_t callTimeoutMs, LinkReply& reply) override
    {
        xdr::Encoder args;
        args.I32(0);       // clientId
        args.Bool(false);  // lockDevice
        args.U32(0);       // lock_timeout
        args.Opaque(device);
        return m_rpc.Call(kProcCreateLink, args, kReplyOverheadBytes, callTimeoutMs,
                          [&](xdr::Decoder& decode) { return DecodeLinkResults(decode, reply); });
    }

    // Arguments in order: link, I/O time-out, lock time-out 0, flags, data; the reply holds an
    // error code and the number of bytes taken.
    CallResult Write(int32_t link, const std::string& data, int32_t flags, uint32_t ioTimeoutMs, uint32_t callTimeoutMs,
                     WriteReply& reply) override
    {
        xdr::Encoder args;
        args.I32(link);
        args.U32(ioTimeoutMs);
        args.U32(0);
        args.I32(flags);
        args.Opaque(data);
        return m_rpc.Call(kProcDeviceWrite, args, kReplyOverheadBytes, callTimeoutMs,
                          [&](xdr::Decoder& decode) { return decode.I32(reply.error) && decode.U32(reply.size); });
    }

    CallResult Read(int32_t link, uint32_t requestSize, int32_t flags, char termChar, uint32_t ioTimeoutMs,
                    uint32_t callTimeoutMs, ReadReply& reply) override
    {
        xdr::Encoder args;
        args.I32(link);
        args.U32(requestSize);
        args.U32(ioTimeoutMs);
        args.U32(0);
        args.I32(flags);
        // Widened through unsigned char so a byte such as '\xFF' is sent as 255 rather than -1.
        args.I32(static_cast<unsigned char>(termChar));
        // The reply bound grows with requestSize, so the whole requested data fits.
        return m_rpc.Call(kProcDeviceRead, args, MaxReadReplyBytes(requestSize), callTimeoutMs,
                          [&](xdr::Decoder& decode) { return DecodeReadResults(decode, requestSize, reply); });
    }

    // Sent with flags 0 and lock time-out 0; the results are only an error code.
    CallResult Clear(int32_t link, uint32_t ioTimeoutMs, uint32_t callTimeoutMs, int32_t& error) override
    {
        xdr::Encoder args;
        args.I32(link);
        args.I32(0);
        args.U32(0);
        args.U32(ioTimeoutMs);
        return ErrorOnly(kProcDeviceClear, args, callTimeoutMs, error);
    }

    CallResult DestroyLink(int32_t link, uint32_t callTimeoutMs, int32_t& error) override
    {
        xdr::Encoder args;
        args.I32(link);
        return ErrorOnly(kProcDestroyLink, args, callTimeoutMs, error);
    }

private:
    // For procedures whose results are one error code and nothing else.
    CallResult ErrorOnly(uint32_t procedure, const xdr::Encoder& args, uint32_t timeoutMs, int32_t& error)
    {
        return m_rpc.Call(procedure, args, kReplyOverheadBytes, timeoutMs,
                          [&](xdr::Decoder& decode) { return decode.I32(error); });
    }

    OwnXdrCaller m_rpc;
};

}  // namespace

// Decodes a complete record as create_link results answering `xid`, with the same checks as a live
// call.
bool DecodeLinkReplyOwnXdr(const std::string& record, uint32_t xid, LinkReply& reply)
{
    return DecodeReply(record, xid, [&](xdr::Decoder& decode) { return DecodeLinkResults(decode, reply); });
}

bool DecodeReadReplyOwnXdr(const std::string& record, uint32_t xid, uint32_t requestSize, ReadReply& reply)
{
    return DecodeReply(record, xid,
                       [&](xdr::Decoder& decode) { return DecodeReadResults(decode, requestSize, reply); });
}

std::unique_ptr<CoreChannel> ConnectCoreChannelOwnXdr(const std::string& host, uint32_t timeoutMs, std::string& why)
{
    // One deadline covers the portmapper connection, the GETPORT call and the connection to the
    // core channel.
    const auto deadline = rpc::DeadlineAfter(timeoutMs);
    std::unique_ptr<TcpStream> mapperStream = ConnectTcp(host, kPortmapperPort, rpc::MsLeft(deadline), why);
    if (!mapperStream) return nullptr;
    OwnXdrCaller mapper(std::move(mapperStream), kPortmapperProgram, kPortmapperVersion);
    xdr::Encoder query;
    query.U32(kCoreProgram);
    query.U32(kCoreVersion);
    query.U32(kIpProtoTcp);
    // Port 0 in the query; the answer carries the port.
    query.U32(0);
    uint32_t port = 0;
    if (mapper.Call(kProcGetPort, query, kReplyOverheadBytes, rpc::MsLeft(deadline),
                    [&](xdr::Decoder& decode) { return decode.U32(port); }) != CallResult::kReplied)
    {
        why = "portmapper of " + host + " gave no answer";
        return nullptr;
    }
    // A port of 0 means the portmapper has no such program, and anything above 0xFFFF cannot be a
    // TCP port.
    if (port == 0 || port > 0xFFFF) {
        why = host + " serves no VXI-11 core channel";
        return nullptr;
    }
    std::unique_ptr<TcpStream> coreStream = ConnectTcp(host, static_cast<uint16_t>(port), rpc::MsLeft(deadline), why);
    if (!coreStream) return nullptr;
    // The portmapper connection ends when `mapper` goes out of scope here; only the core
    // connection is kept.
    return std::make_unique<OwnXdrCoreChannel>(std::move(coreStream));
}

}  // namespace vxi11
}  // namespace visa
