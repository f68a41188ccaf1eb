#include "rpc_service.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testerserver {
namespace {

constexpr uint32_t kLastFragment = 0x80000000u;
// A call of the core channel carries at most one device_write; clients split larger
// writes at the maxRecvSize that create_link announced.
constexpr uint32_t kMaxCallBytes = 4u << 20;
// Room for the reply header and the fixed-size results besides their variable data.
constexpr size_t kReplyHeaderBytes = 1024;

bool ReadFull(int fd, char* buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        ssize_t n = recv(fd, buffer + got, count - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

bool WriteFull(int fd, const char* buffer, size_t count)
{
    size_t sent = 0;
    while (sent < count) {
        ssize_t n = send(fd, buffer + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

bool ReadRecord(int fd, std::string& record)
{
    record.clear();
    for (;;) {
        uint32_t mark = 0;
        if (!ReadFull(fd, reinterpret_cast<char*>(&mark), sizeof mark)) return false;
        mark = ntohl(mark);
        uint32_t length = mark & ~kLastFragment;
        if (record.size() + length > kMaxCallBytes) return false;
        size_t start = record.size();
        record.resize(start + length);
        if (length > 0 && !ReadFull(fd, &record[start], length)) return false;
        if (mark & kLastFragment) return true;
    }
}

// Encodes a reply to `call` into `out` (grown as needed, never shrunk: a connection
// reuses its buffer), its length into `length`: accepted with `status`, and the results
// when the status is SUCCESS.
bool EncodeReply(const rpc_msg& call, accept_stat status, const ReplyResults& results, uint32_t version,
                 std::vector<char>& out, size_t& length)
{
    size_t needed = kReplyHeaderBytes + results.dataBytes;
    if (out.size() < needed) out.resize(needed);
    rpc_msg reply{};
    reply.rm_xid = call.rm_xid;
    reply.rm_direction = REPLY;
    reply.rm_reply.rp_stat = MSG_ACCEPTED;
    reply.acpted_rply.ar_verf = _null_auth;
    reply.acpted_rply.ar_stat = status;
    if (status == SUCCESS) {
        reply.acpted_rply.ar_results.where = static_cast<caddr_t>(const_cast<void*>(results.results));
        reply.acpted_rply.ar_results.proc = results.encode;
    } else if (status == PROG_MISMATCH) {
        reply.acpted_rply.ar_vers.low = version;
        reply.acpted_rply.ar_vers.high = version;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    bool ok = xdr_replymsg(&xdrs, &reply);
    length = ok ? xdr_getpos(&xdrs) : 0;
    xdr_destroy(&xdrs);
    return ok;
}

// Runs one call and encodes its reply; false means drop the connection.
bool RunCall(const std::string& record, uint32_t program, uint32_t version, const Procedure& procedure,
             std::vector<char>& reply, size_t& length)
{
    length = 0;
    XDR in;
    xdrmem_create(&in, const_cast<char*>(record.data()), static_cast<u_int>(record.size()), XDR_DECODE);
    rpc_msg call{};
    char credentials[MAX_AUTH_BYTES];
    char verifier[MAX_AUTH_BYTES];
    call.rm_call.cb_cred.oa_base = credentials;
    call.rm_call.cb_verf.oa_base = verifier;
    bool headerOk = xdr_callmsg(&in, &call) && call.rm_direction == CALL && call.rm_call.cb_rpcvers == RPC_MSG_VERSION;
    if (!headerOk) {
        xdr_destroy(&in);
        return false;
    }
    accept_stat status = SUCCESS;
    ReplyResults results;
    CallAction action = CallAction::Reply;
    if (call.rm_call.cb_prog != program) {
        status = PROG_UNAVAIL;
    } else if (call.rm_call.cb_vers != version) {
        status = PROG_MISMATCH;
    } else {
        action = procedure(static_cast<uint32_t>(call.rm_call.cb_proc), &in, results);
        if (action == CallAction::Unavailable) status = PROC_UNAVAIL;
        if (action == CallAction::GarbageArgs) status = GARBAGE_ARGS;
    }
    xdr_destroy(&in);
    if (action == CallAction::Drop) return false;
    return EncodeReply(call, status, results, version, reply, length);
}

}  // namespace

bool_t NoResults(XDR*, ...)
{
    return TRUE;
}

bool DecodeArguments(XDR* args, xdrproc_t decode, void* into)
{
    return decode(args, into) != 0;
}

void ServeConnection(int fd, uint32_t program, uint32_t version, const Procedure& procedure)
{
    std::string record;
    std::vector<char> reply(kReplyHeaderBytes + sizeof(uint32_t));
    size_t length = 0;
    while (ReadRecord(fd, record)) {
        // The record mark goes in front of the reply, so that each reply is one send.
        std::vector<char>& buffer = reply;
        if (!RunCall(record, program, version, procedure, buffer, length) || length == 0) return;
        uint32_t mark = htonl(kLastFragment | static_cast<uint32_t>(length));
        std::string out(reinterpret_cast<const char*>(&mark), sizeof mark);
        out.append(buffer.data(), length);
        if (!WriteFull(fd, out.data(), out.size())) return;
    }
}

std::string AnswerDatagram(const std::string& call, uint32_t program, uint32_t version, const Procedure& procedure)
{
    std::vector<char> reply;
    size_t length = 0;
    if (!RunCall(call, program, version, procedure, reply, length)) return std::string();
    return std::string(reply.data(), length);
}

int AcceptConnection(int listener, const std::atomic<bool>& stopping)
{
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (stopping) {
            if (fd >= 0) close(fd);
            return -1;
        }
        if (fd >= 0) return fd;
        if (errno != EINTR && errno != ECONNABORTED) return -1;
    }
}

}  // namespace testerserver
