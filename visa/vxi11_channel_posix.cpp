// The core channel with libtirpc's RPC messages and rpcgen's XDR routines from
// vxi11_core.x. The calls do not go through libtirpc's stream client: it waits its
// time-out afresh for every read of a reply (a peer sending one byte a second holds it
// forever), reads a record of any length, and allocates a reply's opaque data at the
// length the peer announces. Records come through rpc_record.h instead, whole and within
// their bound and the call's deadline, and are decoded from memory.
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>

#include <cstring>
#include <string>
#include <vector>

#include "rpc_record.h"
#include "tcp_stream.h"
#include "vxi11_client.h"
#include "vxi11_core.h"

namespace visa {
namespace vxi11 {
namespace {

// These ties make the build fail if the header's constants and rpcgen's generated values from
// vxi11_core.x drift apart.
static_assert(DEVICE_CORE == kCoreProgram && DEVICE_CORE_VERSION == kCoreVersion, "core channel numbers");
static_assert(DEVICE_FLAG_END == kFlagEnd && DEVICE_FLAG_TERMCHRSET == kFlagTermCharSet, "flag bits");
static_assert(DEVICE_REASON_END == kReasonEnd && DEVICE_REASON_CHR == kReasonTermChar &&
                  DEVICE_REASON_REQCNT == kReasonRequestCount,
              "read reasons");
static_assert(DEVICE_ERR_IO_TIMEOUT == kErrIoTimeout, "error codes");

// The call header with an empty credential and verifier, and the fixed arguments.
constexpr size_t kCallOverheadBytes = 512;

// rpcgen's routines take typed pointers, while libtirpc passes routines as the generic xdrproc_t;
// the cast lets one Call and xdr_free take any of them.
template <typename T>
xdrproc_t Proc(bool_t (*proc)(XDR*, T*))
{
    return reinterpret_cast<xdrproc_t>(proc);
}

// A device_read reply whose data may be no longer than the call asked for: rpcgen's
// routine takes any length and allocates it before reading.
struct BoundedReadResp {
    // Holds the decoded fields; `limit` must be set to the read's requestSize before decoding.
    Device_ReadResp resp;
    u_int limit;
};

// Decodes the same fields in order as xdr_Device_ReadResp, but xdr_bytes refuses a length above
// `limit` before it allocates. A reply that announces 1,000,000 bytes for a 64-byte read therefore
// fails to decode and allocates nothing.
bool_t DecodeBoundedReadResp(XDR* xdrs, BoundedReadResp* bounded)
{
    Device_ReadResp* r = &bounded->resp;
    return xdr_Device_ErrorCode(xdrs, &r->error) && xdr_long(xdrs, &r->reason) &&
           xdr_bytes(xdrs, &r->data.data_val, &r->data.data_len, bounded->limit);
}

// Releasing needs no bound, so rpcgen's own routine frees `resp`; `limit` owns nothing.
bool_t FreeBoundedReadResp(XDR* xdrs, BoundedReadResp* bounded) { return xdr_Device_ReadResp(xdrs, &bounded->resp); }

// The value of an enumeration as XDR decoded it: a word from the peer, which may be none
// of the enumerators (and may not be read as the enumeration type).
template <typename E>
int EnumValue(const E& decoded)
{
    static_assert(sizeof(E) == sizeof(int), "XDR enumerations are decoded as int");
    int value = 0;
    // Copying the word reads it as int without treating a value outside the enumerators as the
    // enumeration type.
    std::memcpy(&value, &decoded, sizeof value);
    return value;
}

// kReplied only for a whole, accepted answer to `xid` that decodes to its last byte; on
// any other the results are released again.
bool DecodeReply(std::string& record, uint32_t xid, xdrproc_t decode, xdrproc_t release, void* results)
{
    // An empty record cannot hold a reply header; `results` is left as the caller zeroed it, so
    // there is nothing to release.
    if (record.empty()) return false;
    XDR xdrs;
    xdrmem_create(&xdrs, &record[0], static_cast<u_int>(record.size()), XDR_DECODE);
    rpc_msg reply{};
    // A null verifier body lets xdr_replymsg allocate one if the peer sends one; it is freed
    // below.
    reply.acpted_rply.ar_verf = opaque_auth{AUTH_NONE, nullptr, 0};
    // With `where` and `proc` set, xdr_replymsg decodes the results straight after an accepted
    // header, in the same pass.
    reply.acpted_rply.ar_results.where = static_cast<caddr_t>(results);
    reply.acpted_rply.ar_results.proc = decode;
    const bool decoded = xdr_replymsg(&xdrs, &reply);
    // Acceptance is kept apart from success because the verifier is decoded only for accepted
    // replies, and it must be freed even when the results then fail.
    const bool accepted = EnumValue(reply.rm_reply.rp_stat) == MSG_ACCEPTED;
    // Trailing bytes count as failure: a 40-byte record whose reply ends at byte 36 is refused, as
    // is a reply to another xid.
    const bool whole = decoded && reply.rm_xid == xid && accepted && EnumValue(reply.acpted_rply.ar_stat) == SUCCESS &&
                       xdr_getpos(&xdrs) == record.size();
    if (accepted && reply.acpted_rply.ar_verf.oa_base != nullptr) {
        // The same stream is switched to XDR_FREE so that the verifier body allocated during
        // decoding is released.
        xdrs.x_op = XDR_FREE;
        xdr_opaque_auth(&xdrs, &reply.acpted_rply.ar_verf);
    }
    xdr_destroy(&xdrs);
    // Partly decoded results, such as a read's data buffer, are released here, so callers see
    // either whole results or nothing allocated.
    if (!whole) xdr_free(release, static_cast<char*>(results));
    return whole;
}

}  // namespace

// The record is taken by value because xdrmem_create needs a writable buffer.
bool DecodeLinkReplyTirpc(std::string record, uint32_t xid, LinkReply& reply)
{
    Create_LinkResp response{};
    if (!DecodeReply(record, xid, Proc(xdr_Create_LinkResp), Proc(xdr_Create_LinkResp), &response)) return false;
    reply.error = static_cast<int32_t>(response.error);
    reply.link = static_cast<int32_t>(response.lid);
    reply.maxReceiveSize = static_cast<uint32_t>(response.maxRecvSize);
    return true;
}

bool DecodeReadReplyTirpc(std::string record, uint32_t xid, uint32_t requestSize, ReadReply& reply)
{
    BoundedReadResp response{};
    response.limit = requestSize;
    if (!DecodeReply(record, xid, Proc(DecodeBoundedReadResp), Proc(FreeBoundedReadResp), &response)) return false;
    reply.error = static_cast<int32_t>(response.resp.error);
    reply.reason = static_cast<int32_t>(response.resp.reason);
    // The data pointer may be null when no data came, and the guard keeps assign from reading
    // through it.
    reply.data.assign(response.resp.data.data_val ? response.resp.data.data_val : "", response.resp.data.data_len);
    // The data has been copied, so the buffer that xdr_bytes allocated is freed.
    xdr_free(Proc(xdr_Device_ReadResp), reinterpret_cast<char*>(&response.resp));
    return true;
}

namespace {

// Calls of one program on one connection.
class TirpcCaller {
public:
    // The RecordChannel owns the stream, the xid counter and the broken state for every call made
    // through this caller.
    TirpcCaller(std::unique_ptr<TcpStream> stream, uint32_t program, uint32_t version)
        : m_channel(std::move(stream)), m_program(program), m_version(version)
    {}

    // One call: `args` encoded by `encode`, the reply decoded into `results` by `decode`
    // (and released by `release` on failure). kReplied only for a whole, accepted answer
    // that decodes to its last byte.
    CallResult Call(uint32_t procedure, xdrproc_t encode, void* args, size_t argBytes, xdrproc_t decode,
                    xdrproc_t release, void* results, size_t maxReply, uint32_t timeoutMs)
    {
        // Once the channel has broken, a call returns at once without encoding or sending
        // anything.
        if (m_channel.Broken()) return CallResult::kConnectionLost;
        // The deadline is taken first, so encoding, sending and the reply together count against
        // `timeoutMs`.
        const auto deadline = rpc::DeadlineAfter(timeoutMs);
        // Each call gets a fresh xid, and DecodeReply accepts only a reply that carries it.
        const uint32_t xid = m_channel.NextXid();
        // The header with two AUTH_NONE entries and the fixed arguments fit in kCallOverheadBytes,
        // and `argBytes` covers variable data: a write of 1000 bytes gets a 1512-byte buffer.
        std::vector<char> buffer(argBytes + kCallOverheadBytes);
        XDR xdrs;
        xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
        rpc_msg call{};
        call.rm_xid = xid;
        call.rm_direction = CALL;
        call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
        call.rm_call.cb_prog = m_program;
        call.rm_call.cb_vers = m_version;
        call.rm_call.cb_proc = procedure;
        call.rm_call.cb_cred = opaque_auth{AUTH_NONE, nullptr, 0};
        call.rm_call.cb_verf = opaque_auth{AUTH_NONE, nullptr, 0};
        // Encoding fails if the buffer is too small. Breaking the channel then makes this call and
        // every later one return kConnectionLost.
        const bool encoded = xdr_callmsg(&xdrs, &call) && encode(&xdrs, args);
        // Only the bytes actually encoded are sent, not the whole buffer.
        const u_int length = xdr_getpos(&xdrs);
        xdr_destroy(&xdrs);
        if (!encoded) return m_channel.Break();

        std::string record;
        // The reply record is read within `maxReply` bytes and the deadline; kTimedOut and
        // kConnectionLost are passed on unchanged.
        CallResult result = m_channel.Call(xid, std::string(buffer.data(), length), maxReply, deadline, record);
        if (result != CallResult::kReplied) return result;
        if (DecodeReply(record, xid, decode, release, results)) return CallResult::kReplied;
        // A record that arrives but is no whole, accepted answer to this xid ends the connection,
        // as kConnectionLost promises.
        return m_channel.Break();
    }

private:
    rpc::RecordChannel m_channel;
    uint32_t m_program;
    uint32_t m_version;
};

// Each method fills rpcgen's parameter struct and calls through m_rpc. It copies results into the
// caller's reply only on kReplied and otherwise leaves the reply untouched.
class TirpcCoreChannel : public CoreChannel {
public:
    explicit TirpcCoreChannel(std::unique_ptr<TcpStream> stream) : m_rpc(std::move(stream), kCoreProgram, kCoreVersion)
    {}

    CallResult CreateLink(const std::string& device, uint32_t callTimeoutMs, LinkReply& reply) override
    {
        Create_LinkParms parms{};
        parms.clientId = 0;
        parms.lockDevice = FALSE;
        parms.lock_timeout = 0;
        // rpcgen's struct holds a char*, but encoding only reads the string, so the const_cast
        // borrows `device` for the length of the call.
        parms.device = const_cast<char*>(device.c_str());
        Create_LinkResp response{};
        // The device name's length sizes the call buffer, and replies other than device_read's are
        // bounded by kReplyOverheadBytes.
        CallResult result = m_rpc.Call(create_link, Proc(xdr_Create_LinkParms), &parms, device.size(),
                                       Proc(xdr_Create_LinkResp), Proc(xdr_Create_LinkResp), &response,
                                       kReplyOverheadBytes, callTimeoutMs);
        if (result != CallResult::kReplied) return result;
        reply.error = static_cast<int32_t>(response.error);
        reply.link = static_cast<int32_t>(response.lid);
        reply.maxReceiveSize = static_cast<uint32_t>(response.maxRecvSize);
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
        // The data is borrowed from `data` for the call, and data.size() sizes the encode buffer.
        parms.data.data_val = const_cast<char*>(data.data());
        Device_WriteResp response{};
        CallResult result = m_rpc.Call(device_write, Proc(xdr_Device_WriteParms), &parms, data.size(),
                                       Proc(xdr_Device_WriteResp), Proc(xdr_Device_WriteResp), &response,
                                       kReplyOverheadBytes, callTimeoutMs);
        if (result != CallResult::kReplied) return result;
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
        BoundedReadResp response{};
        // The data bound is requestSize, so the server cannot return more than was asked for.
        response.limit = requestSize;
        // The fixed arguments fit in the overhead, so `argBytes` is 0. A 1024-byte request allows
        // a reply record of at most 1024 + 3 + 512 = 1539 bytes.
        CallResult result = m_rpc.Call(device_read, Proc(xdr_Device_ReadParms), &parms, 0, Proc(DecodeBoundedReadResp),
                                       Proc(FreeBoundedReadResp), &response, MaxReadReplyBytes(requestSize),
                                       callTimeoutMs);
        if (result != CallResult::kReplied) return result;
        reply.error = static_cast<int32_t>(response.resp.error);
        reply.reason = static_cast<int32_t>(response.resp.reason);
        reply.data.assign(response.resp.data.data_val ? response.resp.data.data_val : "", response.resp.data.data_len);
        xdr_free(Proc(xdr_Device_ReadResp), reinterpret_cast<char*>(&response.resp));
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
        CallResult result = m_rpc.Call(device_clear, Proc(xdr_Device_GenericParms), &parms, 0, Proc(xdr_Device_Error),
                                       Proc(xdr_Device_Error), &response, kReplyOverheadBytes, callTimeoutMs);
        // `error` is written only when the server replied.
        if (result == CallResult::kReplied) error = static_cast<int32_t>(response.error);
        return result;
    }

    CallResult DestroyLink(int32_t link, uint32_t callTimeoutMs, int32_t& error) override
    {
        Device_Link lid = link;
        Device_Error response{};
        CallResult result = m_rpc.Call(destroy_link, Proc(xdr_Device_Link), &lid, 0, Proc(xdr_Device_Error),
                                       Proc(xdr_Device_Error), &response, kReplyOverheadBytes, callTimeoutMs);
        if (result == CallResult::kReplied) error = static_cast<int32_t>(response.error);
        return result;
    }

private:
    TirpcCaller m_rpc;
};

}  // namespace

std::unique_ptr<CoreChannel> ConnectCoreChannel(const std::string& host, uint32_t timeoutMs, std::string& why)
{
    // One deadline covers both connections and the port query: with 5000 ms, if the portmapper
    // connection takes 1200 ms, the query and the second connection share what remains.
    const auto deadline = rpc::DeadlineAfter(timeoutMs);
    std::unique_ptr<TcpStream> mapperStream = ConnectTcp(host, kPortmapperPort, rpc::MsLeft(deadline), why);
    if (!mapperStream) return nullptr;
    // The portmapper caller and its connection are local, so they last only while this function
    // runs.
    TirpcCaller mapper(std::move(mapperStream), kPortmapperProgram, kPortmapperVersion);
    // The query gives program, version and protocol; GETPORT ignores the port field.
    pmap query{kCoreProgram, kCoreVersion, IPPROTO_TCP, 0};
    u_long port = 0;
    if (mapper.Call(PMAPPROC_GETPORT, Proc(xdr_pmap), &query, 0, Proc(xdr_u_long), Proc(xdr_u_long), &port,
                    kReplyOverheadBytes, rpc::MsLeft(deadline)) != CallResult::kReplied)
    {
        why = "portmapper of " + host + " gave no answer";
        return nullptr;
    }
    // Port 0 means the program is not registered, and a value above 0xFFFF is no TCP port; this
    // check also keeps the uint16_t cast below exact.
    if (port == 0 || port > 0xFFFF) {
        why = host + " serves no VXI-11 core channel";
        return nullptr;
    }
    std::unique_ptr<TcpStream> coreStream = ConnectTcp(host, static_cast<uint16_t>(port), rpc::MsLeft(deadline), why);
    if (!coreStream) return nullptr;
    return std::make_unique<TirpcCoreChannel>(std::move(coreStream));
}

}  // namespace vxi11
}  // namespace visa
