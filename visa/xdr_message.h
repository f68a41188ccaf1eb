// XDR encoding (RFC 4506) and ONC RPC call and reply records (RFC 5531) for the small
// RPC client of our own: big-endian 32-bit words, opaque data padded to four bytes, and
// record marking on a stream.
#pragma once

#include <cstdint>
#include <string>

namespace visa {
namespace xdr {

class Encoder {
public:
    void U32(uint32_t value);
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void Bool(bool value) { U32(value ? 1 : 0); }
    void Opaque(const std::string& bytes);  // variable-length opaque or string
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

class Decoder {
public:
    explicit Decoder(const std::string& bytes) : m_bytes(bytes) {}
    // Each returns false when the record ends too soon (or an opaque is longer than `limit`).
    bool U32(uint32_t& value);
    bool I32(int32_t& value);
    bool Opaque(std::string& bytes, uint32_t limit = 0xFFFFFFFFu);
    bool Skip(uint32_t bytes);
    bool AtEnd() const { return m_pos == m_bytes.size(); }
    std::string Rest() const { return m_bytes.substr(m_pos); }

private:
    const std::string& m_bytes;
    size_t m_pos = 0;
};

// The header of a call: xid, CALL, RPC version 2, program, version, procedure and the
// empty (AUTH_NONE) credential and verifier. Append the arguments after it.
void BeginCall(Encoder& call, uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure);

enum class ReplyStatus { kAccepted, kMalformed, kRejected };

// Reads a reply header: its xid, and whether the call was accepted and succeeded; the
// decoder is then at the results.
ReplyStatus ReadReplyHeader(Decoder& reply, uint32_t& xid);

// Record marking: one record as a single last fragment.
std::string MarkRecord(const std::string& body);
constexpr uint32_t kLastFragment = 0x80000000u;

}  // namespace xdr
}  // namespace visa
