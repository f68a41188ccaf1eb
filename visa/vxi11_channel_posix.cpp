// The core channel on libtirpc: rpcgen's stubs and XDR routines from vxi11_core.x, over
// a TCP connection that we open ourselves so that connecting has a bounded wait.
#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>

#include <cstring>

#include "tcp_stream.h"
#include "vxi11_client.h"
#include "vxi11_core.h"

namespace simvisa {
namespace vxi11 {
namespace {

static_assert(DEVICE_CORE == kCoreProgram && DEVICE_CORE_VERSION == kCoreVersion, "core channel numbers");
static_assert(DEVICE_FLAG_END == kFlagEnd && DEVICE_FLAG_TERMCHRSET == kFlagTermCharSet, "flag bits");
static_assert(DEVICE_REASON_END == kReasonEnd && DEVICE_REASON_CHR == kReasonTermChar &&
                  DEVICE_REASON_REQCNT == kReasonRequestCount,
              "read reasons");
static_assert(DEVICE_ERR_IO_TIMEOUT == kErrIoTimeout, "error codes");

timeval Timeval(uint32_t ms)
{
    timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

CallResult ResultOf(clnt_stat status)
{
    if (status == RPC_SUCCESS) return CallResult::Replied;
    if (status == RPC_TIMEDOUT) return CallResult::TimedOut;
    return CallResult::ConnectionLost;
}

// One RPC client on one connected stream; the stream outlives the client.
class RpcClient {
public:
    RpcClient(std::unique_ptr<TcpStream> stream, const std::string& host, uint16_t port, uint32_t program,
              uint32_t version)
        : m_stream(std::move(stream))
    {
        std::memset(&m_address, 0, sizeof m_address);
        m_address.sin_family = AF_INET;
        m_address.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &m_address.sin_addr);
        netbuf remote{sizeof m_address, sizeof m_address, &m_address};
        m_client = clnt_vc_create(static_cast<int>(m_stream->Handle()), &remote, program, version, 0, 0);
    }
    ~RpcClient()
    {
        if (m_client) clnt_destroy(m_client);
    }
    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;

    CLIENT* WithTimeout(uint32_t ms)
    {
        timeval tv = Timeval(ms);
        clnt_control(m_client, CLSET_TIMEOUT, reinterpret_cast<char*>(&tv));
        return m_client;
    }
    explicit operator bool() const { return m_client != nullptr; }

private:
    std::unique_ptr<TcpStream> m_stream;
    sockaddr_in m_address;
    CLIENT* m_client = nullptr;
};

class TirpcCoreChannel : public CoreChannel {
public:
    explicit TirpcCoreChannel(std::unique_ptr<RpcClient> rpc) : m_rpc(std::move(rpc)) {}

    CallResult CreateLink(const std::string& device, uint32_t callTimeoutMs, LinkReply& reply) override
    {
        Create_LinkParms parms{};
        parms.clientId = 0;
        parms.lockDevice = FALSE;
        parms.lock_timeout = 0;
        parms.device = const_cast<char*>(device.c_str());
        Create_LinkResp response{};
        CallResult result = ResultOf(create_link_1(&parms, &response, m_rpc->WithTimeout(callTimeoutMs)));
        if (result != CallResult::Replied) return result;
        reply.error = static_cast<int32_t>(response.error);
        reply.link = static_cast<int32_t>(response.lid);
        reply.maxReceiveSize = static_cast<uint32_t>(response.maxRecvSize);
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), reinterpret_cast<char*>(&response));
        return result;
    }

    CallResult Write(int32_t link, const std::string& data, int32_t flags, uint32_t ioTimeoutMs, uint32_t callTimeoutMs,
                     WriteReply& reply) override
    {
        Device_WriteParms parms{};
        parms.lid = link;
        parms.io_timeout = ioTimeoutMs;
        parms.lock_timeout = 0;
        parms.flags = flags;
        parms.data.data_len = static_cast<u_int>(data.size());
        parms.data.data_val = const_cast<char*>(data.data());
        Device_WriteResp response{};
        CallResult result = ResultOf(device_write_1(&parms, &response, m_rpc->WithTimeout(callTimeoutMs)));
        if (result != CallResult::Replied) return result;
        reply.error = static_cast<int32_t>(response.error);
        reply.size = static_cast<uint32_t>(response.size);
        return result;
    }

    CallResult Read(int32_t link, uint32_t requestSize, int32_t flags, char termChar, uint32_t ioTimeoutMs,
                    uint32_t callTimeoutMs, ReadReply& reply) override
    {
        Device_ReadParms parms{};
        parms.lid = link;
        parms.requestSize = requestSize;
        parms.io_timeout = ioTimeoutMs;
        parms.lock_timeout = 0;
        parms.flags = flags;
        parms.termChar = termChar;
        Device_ReadResp response{};
        CallResult result = ResultOf(device_read_1(&parms, &response, m_rpc->WithTimeout(callTimeoutMs)));
        if (result != CallResult::Replied) return result;
        reply.error = static_cast<int32_t>(response.error);
        reply.reason = static_cast<int32_t>(response.reason);
        reply.data.assign(response.data.data_val ? response.data.data_val : "", response.data.data_len);
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&response));
        return result;
    }

    CallResult Clear(int32_t link, uint32_t ioTimeoutMs, uint32_t callTimeoutMs, int32_t& error) override
    {
        Device_GenericParms parms{};
        parms.lid = link;
        parms.flags = 0;
        parms.lock_timeout = 0;
        parms.io_timeout = ioTimeoutMs;
        Device_Error response{};
        CallResult result = ResultOf(device_clear_1(&parms, &response, m_rpc->WithTimeout(callTimeoutMs)));
        if (result == CallResult::Replied) error = static_cast<int32_t>(response.error);
        return result;
    }

    CallResult DestroyLink(int32_t link, uint32_t callTimeoutMs, int32_t& error) override
    {
        Device_Link lid = link;
        Device_Error response{};
        CallResult result = ResultOf(destroy_link_1(&lid, &response, m_rpc->WithTimeout(callTimeoutMs)));
        if (result == CallResult::Replied) error = static_cast<int32_t>(response.error);
        return result;
    }

private:
    std::unique_ptr<RpcClient> m_rpc;
};

}  // namespace

std::unique_ptr<CoreChannel> ConnectCoreChannel(const std::string& host, uint32_t timeoutMs, std::string& why)
{
    std::unique_ptr<TcpStream> mapperStream = ConnectTcp(host, kPortmapperPort, timeoutMs, why);
    if (!mapperStream) return nullptr;
    // ConnectTcp has resolved a name already; libtirpc wants the dotted address.
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    getpeername(static_cast<int>(mapperStream->Handle()), reinterpret_cast<sockaddr*>(&peer), &length);
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);

    RpcClient mapper(std::move(mapperStream), dotted, kPortmapperPort, kPortmapperProgram, kPortmapperVersion);
    if (!mapper) {
        why = "portmapper of " + host + ": no RPC client";
        return nullptr;
    }
    pmap query{kCoreProgram, kCoreVersion, IPPROTO_TCP, 0};
    u_long port = 0;
    timeval tv = Timeval(timeoutMs);
    clnt_stat status = clnt_call(mapper.WithTimeout(timeoutMs), PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap),
                                 reinterpret_cast<char*>(&query), reinterpret_cast<xdrproc_t>(xdr_u_long),
                                 reinterpret_cast<char*>(&port), tv);
    if (status != RPC_SUCCESS) {
        why = "portmapper of " + host + ": " + clnt_sperrno(status);
        return nullptr;
    }
    if (port == 0 || port > 0xFFFF) {
        why = host + " serves no VXI-11 core channel";
        return nullptr;
    }
    std::unique_ptr<TcpStream> coreStream = ConnectTcp(dotted, static_cast<uint16_t>(port), timeoutMs, why);
    if (!coreStream) return nullptr;
    auto rpc = std::make_unique<RpcClient>(std::move(coreStream), dotted, static_cast<uint16_t>(port), kCoreProgram,
                                           kCoreVersion);
    if (!*rpc) {
        why = "core channel of " + host + ": no RPC client";
        return nullptr;
    }
    return std::make_unique<TirpcCoreChannel>(std::move(rpc));
}

}  // namespace vxi11
}  // namespace simvisa
