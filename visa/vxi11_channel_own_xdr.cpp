// The core channel over our own XDR records on a TCP stream: the Windows build's client,
// and on Linux a second client tested against the same server as the libtirpc one.
#include <chrono>
#include <utility>

#include "tcp_stream.h"
#include "vxi11_client.h"
#include "xdr_message.h"

namespace simvisa {
namespace vxi11 {
namespace {

using Clock = std::chrono::steady_clock;

// Procedure numbers of the core channel and the portmapper.
constexpr uint32_t kProcCreateLink = 10;
constexpr uint32_t kProcDeviceWrite = 11;
constexpr uint32_t kProcDeviceRead = 12;
constexpr uint32_t kProcDeviceClear = 15;
constexpr uint32_t kProcDestroyLink = 23;
constexpr uint32_t kProcGetPort = 3;
constexpr uint32_t kIpProtoTcp = 6;
// No reply of the core channel comes near this: a read asks for at most what the VISA
// caller's buffer holds. A record above it is taken for a broken stream.
constexpr uint32_t kMaxRecordBytes = 64u << 20;

class RecordStream {
public:
    explicit RecordStream(std::unique_ptr<TcpStream> stream) : m_stream(std::move(stream)) {}

    // Sends one call and waits for the reply with the same xid; replies to earlier calls
    // that timed out are passed over.
    CallResult Call(uint32_t program, uint32_t version, uint32_t procedure, const xdr::Encoder& arguments,
                    uint32_t timeoutMs, std::string& results)
    {
        if (m_broken) return CallResult::ConnectionLost;
        const uint32_t xid = ++m_xid;
        xdr::Encoder call;
        xdr::BeginCall(call, xid, program, version, procedure);
        std::string body = call.Bytes() + arguments.Bytes();
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        TcpStream::Io io = m_stream->SendAll(xdr::MarkRecord(body), timeoutMs);
        if (io != TcpStream::Io::Ok) return Broken(io);
        for (;;) {
            std::string record;
            io = ReceiveRecord(record, MsLeft(deadline));
            if (io != TcpStream::Io::Ok) return Broken(io);
            xdr::Decoder reply(record);
            uint32_t replyXid = 0;
            xdr::ReplyStatus status = xdr::ReadReplyHeader(reply, replyXid);
            if (status == xdr::ReplyStatus::Malformed) return Broken(TcpStream::Io::Closed);
            if (replyXid != xid) continue;
            if (status == xdr::ReplyStatus::Rejected) return Broken(TcpStream::Io::Closed);
            results = reply.Rest();
            return CallResult::Replied;
        }
    }

private:
    static uint32_t MsLeft(Clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<uint32_t>(left) : 0;
    }

    // A timed-out call leaves the stream usable (its late reply is passed over later); a
    // closed or garbled stream is lost for good.
    CallResult Broken(TcpStream::Io io)
    {
        if (io == TcpStream::Io::TimedOut) return CallResult::TimedOut;
        m_broken = true;
        return CallResult::ConnectionLost;
    }

    TcpStream::Io ReceiveRecord(std::string& record, uint32_t timeoutMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        record.clear();
        for (;;) {
            // A fragment's header may already be half read after an earlier time-out;
            // keep what arrived so the stream stays in step.
            std::string mark;
            TcpStream::Io io = ReceivePart(4, mark, MsLeft(deadline));
            if (io != TcpStream::Io::Ok) return io;
            xdr::Decoder header(mark);
            uint32_t word = 0;
            header.U32(word);
            uint32_t length = word & ~xdr::kLastFragment;
            if (record.size() + length > kMaxRecordBytes) return TcpStream::Io::Closed;
            std::string fragment;
            io = ReceivePart(length, fragment, MsLeft(deadline));
            if (io != TcpStream::Io::Ok) return io;
            record += fragment;
            if (word & xdr::kLastFragment) return TcpStream::Io::Ok;
        }
    }

    // Reads `count` bytes; on a time-out the bytes that came are kept for the next try,
    // so a late reply is still read whole.
    TcpStream::Io ReceivePart(size_t count, std::string& out, uint32_t timeoutMs)
    {
        if (m_partial.size() < count) {
            std::string more;
            TcpStream::Io io = m_stream->ReceiveExactly(count - m_partial.size(), more, timeoutMs);
            m_partial += more;
            if (io != TcpStream::Io::Ok) return io;
        }
        out = m_partial.substr(0, count);
        m_partial.erase(0, count);
        return TcpStream::Io::Ok;
    }

    std::unique_ptr<TcpStream> m_stream;
    uint32_t m_xid = static_cast<uint32_t>(Clock::now().time_since_epoch().count());
    std::string m_partial;
    bool m_broken = false;
};

class OwnXdrCoreChannel : public CoreChannel {
public:
    explicit OwnXdrCoreChannel(std::unique_ptr<TcpStream> stream) : m_records(std::move(stream)) {}

    CallResult CreateLink(const std::string& device, uint32_t callTimeoutMs, LinkReply& reply) override
    {
        xdr::Encoder args;
        args.I32(0);       // clientId
        args.Bool(false);  // lockDevice
        args.U32(0);       // lock_timeout
        args.Opaque(device);
        std::string results;
        CallResult result = Core(kProcCreateLink, args, callTimeoutMs, results);
        if (result != CallResult::Replied) return result;
        xdr::Decoder decode(results);
        uint32_t abortPort = 0;
        if (!decode.I32(reply.error) || !decode.I32(reply.link) || !decode.U32(abortPort) ||
            !decode.U32(reply.maxReceiveSize))
            return CallResult::ConnectionLost;
        return result;
    }

    CallResult Write(int32_t link, const std::string& data, int32_t flags, uint32_t ioTimeoutMs, uint32_t callTimeoutMs,
                     WriteReply& reply) override
    {
        xdr::Encoder args;
        args.I32(link);
        args.U32(ioTimeoutMs);
        args.U32(0);
        args.I32(flags);
        args.Opaque(data);
        std::string results;
        CallResult result = Core(kProcDeviceWrite, args, callTimeoutMs, results);
        if (result != CallResult::Replied) return result;
        xdr::Decoder decode(results);
        if (!decode.I32(reply.error) || !decode.U32(reply.size)) return CallResult::ConnectionLost;
        return result;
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
        args.I32(static_cast<unsigned char>(termChar));
        std::string results;
        CallResult result = Core(kProcDeviceRead, args, callTimeoutMs, results);
        if (result != CallResult::Replied) return result;
        xdr::Decoder decode(results);
        if (!decode.I32(reply.error) || !decode.I32(reply.reason) || !decode.Opaque(reply.data, requestSize))
            return CallResult::ConnectionLost;
        return result;
    }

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
    CallResult Core(uint32_t procedure, const xdr::Encoder& args, uint32_t timeoutMs, std::string& results)
    {
        return m_records.Call(kCoreProgram, kCoreVersion, procedure, args, timeoutMs, results);
    }

    CallResult ErrorOnly(uint32_t procedure, const xdr::Encoder& args, uint32_t timeoutMs, int32_t& error)
    {
        std::string results;
        CallResult result = Core(procedure, args, timeoutMs, results);
        if (result != CallResult::Replied) return result;
        xdr::Decoder decode(results);
        return decode.I32(error) ? result : CallResult::ConnectionLost;
    }

    RecordStream m_records;
};

}  // namespace

std::unique_ptr<CoreChannel> ConnectCoreChannelOwnXdr(const std::string& host, uint32_t timeoutMs, std::string& why)
{
    std::unique_ptr<TcpStream> mapperStream = ConnectTcp(host, kPortmapperPort, timeoutMs, why);
    if (!mapperStream) return nullptr;
    RecordStream mapper(std::move(mapperStream));
    xdr::Encoder query;
    query.U32(kCoreProgram);
    query.U32(kCoreVersion);
    query.U32(kIpProtoTcp);
    query.U32(0);
    std::string results;
    uint32_t port = 0;
    if (mapper.Call(kPortmapperProgram, kPortmapperVersion, kProcGetPort, query, timeoutMs, results) !=
        CallResult::Replied) {
        why = "portmapper of " + host + " did not answer";
        return nullptr;
    }
    xdr::Decoder decode(results);
    if (!decode.U32(port) || port == 0 || port > 0xFFFF) {
        why = host + " serves no VXI-11 core channel";
        return nullptr;
    }
    std::unique_ptr<TcpStream> coreStream = ConnectTcp(host, static_cast<uint16_t>(port), timeoutMs, why);
    if (!coreStream) return nullptr;
    return std::make_unique<OwnXdrCoreChannel>(std::move(coreStream));
}

}  // namespace vxi11
}  // namespace simvisa
