/*
 * Encodes and decodes the XDR words and opaque data used by the small RPC client of our own,
 * writes ONC RPC call headers and record marks, and reads reply headers. Encoder appends
 * big-endian words to a string it owns. Decoder reads from a string it only references, at a
 * moving position, so that string must outlive it. Each read checks that enough bytes are left
 * before it moves on. A call is built with BeginCall, followed by the arguments and then
 * MarkRecord; a reply is read with ReadReplyHeader, and its results are read from the same
 * Decoder.
 */
#include "xdr_message.h"

namespace visa {
namespace xdr {
namespace {

constexpr uint32_t kRpcVersion = 2;
constexpr uint32_t kMsgCall = 0;
constexpr uint32_t kMsgReply = 1;
constexpr uint32_t kReplyAccepted = 0;
constexpr uint32_t kAcceptSuccess = 0;
constexpr uint32_t kAuthNone = 0;
// A verifier body is at most 400 bytes (RFC 5531).
constexpr uint32_t kMaxAuthBody = 400;

// The zero bytes that follow opaque data to reach the next four-byte boundary: 5 bytes get 3, and
// 8 bytes get 0.
size_t Padding(size_t length) { return (4 - length % 4) % 4; }

}  // namespace

void Encoder::U32(uint32_t value)
{
    // Most significant byte first, so 0x01020304 goes out as 01 02 03 04.
    char word[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                    static_cast<char>(value)};
    m_bytes.append(word, 4);
}

void Encoder::Opaque(const std::string& bytes)
{
    U32(static_cast<uint32_t>(bytes.size()));
    m_bytes += bytes;
    m_bytes.append(Padding(bytes.size()), '\0');
}

bool Decoder::U32(uint32_t& value)
{
    // m_pos never passes the end, so this subtraction is the count of bytes left.
    if (m_bytes.size() - m_pos < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.data() + m_pos);
    value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    m_pos += 4;
    return true;
}

bool Decoder::I32(int32_t& value)
{
    uint32_t word = 0;
    if (!U32(word)) return false;
    value = static_cast<int32_t>(word);
    return true;
}

bool Decoder::Opaque(std::string& bytes, uint32_t limit)
{
    uint32_t length = 0;
    // The announced length is checked against `limit` before anything is copied.
    if (!U32(length) || length > limit) return false;
    size_t padded = length + Padding(length);
    // The padding must be present as well, so a record cut inside the padding fails.
    if (m_bytes.size() - m_pos < padded) return false;
    bytes.assign(m_bytes, m_pos, length);
    m_pos += padded;
    return true;
}

bool Decoder::Skip(uint32_t bytes)
{
    size_t padded = bytes + Padding(bytes);
    if (m_bytes.size() - m_pos < padded) return false;
    m_pos += padded;
    return true;
}

void BeginCall(Encoder& call, uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure)
{
    call.U32(xid);
    call.U32(kMsgCall);
    call.U32(kRpcVersion);
    call.U32(program);
    call.U32(version);
    call.U32(procedure);
    // Two AUTH_NONE bodies, each with a zero length.
    for (int i = 0; i < 2; ++i) {  // credential, verifier
        call.U32(kAuthNone);
        call.U32(0);
    }
}

ReplyStatus ReadReplyHeader(Decoder& reply, uint32_t& xid)
{
    uint32_t type = 0, status = 0, flavor = 0, length = 0, accept = 0;
    if (!reply.U32(xid) || !reply.U32(type) || type != kMsgReply || !reply.U32(status)) return ReplyStatus::kMalformed;
    if (status != kReplyAccepted) return ReplyStatus::kRejected;
    // The verifier body is bounded by kMaxAuthBody and then skipped with its padding, because its
    // content is never used.
    if (!reply.U32(flavor) || !reply.U32(length) || length > kMaxAuthBody || !reply.Skip(length))
        return ReplyStatus::kMalformed;
    if (!reply.U32(accept)) return ReplyStatus::kMalformed;
    // Any accept status other than SUCCESS, such as an unknown procedure, counts as rejected.
    return accept == kAcceptSuccess ? ReplyStatus::kAccepted : ReplyStatus::kRejected;
}

std::string MarkRecord(const std::string& body)
{
    Encoder mark;
    // The high bit marks the last fragment and the low bits hold the length: a 100-byte body gets
    // 0x80000064.
    mark.U32(kLastFragment | static_cast<uint32_t>(body.size()));
    return mark.Bytes() + body;
}

}  // namespace xdr
}  // namespace visa
