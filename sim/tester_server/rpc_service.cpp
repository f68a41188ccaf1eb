#include "rpc_service.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testerserver {
namespace {

constexpr uint32_t kLastFragment = 0x80000000u;
// Clients send a call in one fragment, or a few; a record cut into more is a peer
// playing games with the record marking (endless empty fragments, say).
constexpr unsigned kMaxFragments = 1024;
// Room for the reply header and the fixed-size results besides their variable data.
constexpr size_t kReplyHeaderBytes = 1024;
// The most an opaque_auth body may hold.
constexpr uint32_t kMaxAuthBytes = MAX_AUTH_BYTES;

// How a call header decoded.
enum class Header {
    kCall,            // whole, of our RPC version, with credentials of a lawful size
    kNotACall,        // too short to answer, or not a call: the connection ends
    kRpcMismatch,     // another RPC protocol version
    kBadCredentials,  // credentials longer than the rules allow, or cut short
    kBadVerifier,
};

struct CallHeader {
    uint32_t xid = 0;
    uint32_t program = 0;
    uint32_t version = 0;
    uint32_t procedure = 0;
};

bool SkipAuth(XDR* in)
{
    uint32_t flavor = 0, length = 0;
    if (!xdr_uint32_t(in, &flavor) || !xdr_uint32_t(in, &length) || length > kMaxAuthBytes) return false;
    char body[kMaxAuthBytes];
    return length == 0 || xdr_opaque(in, body, length);
}

// The call header, in the order the rules check it: the RPC version before anything
// else (a later version may lay out the rest differently), then the authentication.
Header DecodeHeader(XDR* in, CallHeader& header)
{
    uint32_t direction = 0, rpcVersion = 0;
    if (!xdr_uint32_t(in, &header.xid) || !xdr_uint32_t(in, &direction) || direction != CALL ||
        !xdr_uint32_t(in, &rpcVersion))
        return Header::kNotACall;
    if (rpcVersion != kRpcVersion) return Header::kRpcMismatch;
    if (!xdr_uint32_t(in, &header.program) || !xdr_uint32_t(in, &header.version) ||
        !xdr_uint32_t(in, &header.procedure))
        return Header::kNotACall;
    if (!SkipAuth(in)) return Header::kBadCredentials;
    if (!SkipAuth(in)) return Header::kBadVerifier;
    return Header::kCall;
}

struct Answer {
    reply_stat stat = MSG_ACCEPTED;
    accept_stat accepted = SUCCESS;
    reject_stat rejected = RPC_MISMATCH;
    auth_stat why = AUTH_OK;
};

// Encodes the reply to call `xid` into `out` (grown as needed, never shrunk: a
// connection reuses its buffer), its length into `length`.
bool EncodeReply(uint32_t xid, const Answer& answer, const ReplyResults& results, uint32_t version,
                 std::vector<char>& out, size_t& length)
{
    size_t needed = kReplyHeaderBytes + results.dataBytes;
    if (out.size() < needed) out.resize(needed);
    rpc_msg reply{};
    reply.rm_xid = xid;
    reply.rm_direction = REPLY;
    reply.rm_reply.rp_stat = answer.stat;
    if (answer.stat == MSG_DENIED) {
        reply.rjcted_rply.rj_stat = answer.rejected;
        if (answer.rejected == RPC_MISMATCH) {
            reply.rjcted_rply.rj_vers.low = kRpcVersion;
            reply.rjcted_rply.rj_vers.high = kRpcVersion;
        } else {
            reply.rjcted_rply.rj_why = answer.why;
        }
    } else {
        reply.acpted_rply.ar_verf = _null_auth;
        reply.acpted_rply.ar_stat = answer.accepted;
        if (answer.accepted == SUCCESS) {
            reply.acpted_rply.ar_results.where = static_cast<caddr_t>(const_cast<void*>(results.results));
            reply.acpted_rply.ar_results.proc = results.encode;
        } else if (answer.accepted == PROG_MISMATCH) {
            reply.acpted_rply.ar_vers.low = version;
            reply.acpted_rply.ar_vers.high = version;
        }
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
    CallHeader header;
    Answer answer;
    ReplyResults results;
    CallAction action = CallAction::kReply;
    Header decoded = DecodeHeader(&in, header);
    switch (decoded) {
    case Header::kNotACall: action = CallAction::kDrop; break;
    case Header::kRpcMismatch: answer.stat = MSG_DENIED; break;
    case Header::kBadCredentials:
    case Header::kBadVerifier:
        answer.stat = MSG_DENIED;
        answer.rejected = AUTH_ERROR;
        answer.why = decoded == Header::kBadVerifier ? AUTH_BADVERF : AUTH_BADCRED;
        break;
    case Header::kCall:
        if (header.program != program) {
            answer.accepted = PROG_UNAVAIL;
        } else if (header.version != version) {
            answer.accepted = PROG_MISMATCH;
        } else {
            CallArguments args(&in, record.size());
            action = procedure(header.procedure, args, results);
            if (action == CallAction::kUnavailable) answer.accepted = PROC_UNAVAIL;
            if (action == CallAction::kGarbageArgs) answer.accepted = GARBAGE_ARGS;
        }
        break;
    }
    xdr_destroy(&in);
    if (action == CallAction::kDrop) return false;
    return EncodeReply(header.xid, answer, results, version, reply, length);
}

}  // namespace

bool_t NoResults(XDR*, ...) { return TRUE; }

bool CallArguments::Decode(xdrproc_t decode, void* into)
{
    if (decode(m_xdr, into)) return true;
    xdr_free(decode, static_cast<char*>(into));
    return false;
}

bool CallArguments::PeekCount(size_t offset, uint32_t& value) const
{
    u_int position = xdr_getpos(m_xdr);
    if (offset + 4 > Remaining()) return false;
    bool ok = xdr_setpos(m_xdr, position + static_cast<u_int>(offset)) && xdr_uint32_t(m_xdr, &value);
    xdr_setpos(m_xdr, position);
    return ok;
}

size_t CallArguments::Remaining() const
{
    size_t position = xdr_getpos(m_xdr);
    return position < m_recordSize ? m_recordSize - position : 0;
}

RpcStream::RpcStream(uint32_t program, uint32_t version, size_t maxRecordBytes, Procedure procedure)
    : m_program(program), m_version(version), m_maxRecordBytes(maxRecordBytes), m_procedure(std::move(procedure))
{}

bool RpcStream::Take(const char* data, size_t size, std::string& out)
{
    while (size > 0) {
        if (!m_inRecord || m_fragmentLeft == 0) {
            if (m_inRecord && m_lastFragment) {
                if (!Complete(out)) return false;
                continue;
            }
            // A fragment's mark, perhaps in pieces.
            size_t take = std::min(size, sizeof m_mark - m_markBytes);
            std::memcpy(m_mark + m_markBytes, data, take);
            m_markBytes += take;
            data += take;
            size -= take;
            if (m_markBytes < sizeof m_mark) return true;
            m_markBytes = 0;
            uint32_t mark = 0;
            std::memcpy(&mark, m_mark, sizeof mark);
            mark = ntohl(mark);
            size_t length = mark & ~kLastFragment;
            // Refused on the announcement alone: nothing is allocated for it.
            if (length > m_maxRecordBytes - m_record.size() || ++m_fragments > kMaxFragments) return false;
            m_inRecord = true;
            m_lastFragment = (mark & kLastFragment) != 0;
            m_fragmentLeft = length;
            if (m_fragmentLeft == 0 && m_lastFragment && !Complete(out)) return false;
            continue;
        }
        // The record grows with what has come, never by what was announced.
        size_t take = std::min(size, m_fragmentLeft);
        m_record.append(data, take);
        data += take;
        size -= take;
        m_fragmentLeft -= take;
        if (m_fragmentLeft == 0 && m_lastFragment && !Complete(out)) return false;
    }
    return true;
}

bool RpcStream::Complete(std::string& out)
{
    size_t length = 0;
    bool keep = RunCall(m_record, m_program, m_version, m_procedure, m_reply, length) && length > 0;
    m_record.clear();
    if (m_record.capacity() > (64u << 10)) m_record.shrink_to_fit();
    m_inRecord = false;
    m_lastFragment = false;
    m_fragments = 0;
    if (!keep) return false;
    // The mark goes in front of the reply, so that each reply is one send.
    uint32_t mark = htonl(kLastFragment | static_cast<uint32_t>(length));
    out.append(reinterpret_cast<const char*>(&mark), sizeof mark);
    out.append(m_reply.data(), length);
    if (m_reply.size() > (64u << 10)) std::vector<char>().swap(m_reply);
    return true;
}

std::string AnswerDatagram(const std::string& call, uint32_t program, uint32_t version, const Procedure& procedure)
{
    std::vector<char> reply;
    size_t length = 0;
    if (!RunCall(call, program, version, procedure, reply, length)) return std::string();
    return std::string(reply.data(), length);
}

Acceptor::Acceptor() : m_reserve(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

Acceptor::~Acceptor()
{
    if (m_reserve >= 0) close(m_reserve);
}

int Acceptor::Accept(int listener, bool nonBlocking, bool& failed)
{
    failed = false;
    int flags = SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, flags);
        if (fd >= 0) {
            if (m_reserve < 0) m_reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
            return fd;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED: continue;
        case EAGAIN: return -1;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Out of descriptors: the waiting connection is taken with the reserve and
            // refused, so that it neither waits unanswered nor keeps the listener ready.
            if (m_reserve >= 0) {
                close(m_reserve);
                m_reserve = -1;
                int refused = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (refused >= 0) Refuse(refused);
                m_reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
                return -1;
            }
            // No reserve either: give the system a moment instead of spinning.
            usleep(10000);
            return -1;
        default: failed = true; return -1;
        }
    }
}

void Refuse(int fd)
{
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
}

int AcceptConnection(Acceptor& acceptor, int listener, const std::atomic<bool>& stopping)
{
    for (;;) {
        bool failed = false;
        int fd = acceptor.Accept(listener, false, failed);
        if (stopping) {
            if (fd >= 0) close(fd);
            return -1;
        }
        if (fd >= 0) return fd;
        if (failed) return -1;
    }
}

}  // namespace testerserver
