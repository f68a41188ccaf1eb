// ONC RPC messages byte by byte, written and read without any RPC library, so that the
// tests and the fuzz target can send what no library would send and check the server's
// answers against the rules rather than against the server's own code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rpcwire {

constexpr uint32_t kLastFragment = 0x80000000u;
constexpr uint32_t kPortmapperProgram = 100000;
constexpr uint32_t kPortmapperVersion = 2;
constexpr uint32_t kGetPort = 3;
constexpr uint32_t kCoreProgram = 0x0607AF;
constexpr uint32_t kCoreVersion = 1;
constexpr uint32_t kCreateLink = 10;
constexpr uint32_t kDeviceWrite = 11;
constexpr uint32_t kDeviceRead = 12;
constexpr uint32_t kDeviceClear = 15;
constexpr uint32_t kDestroyLink = 23;
constexpr uint32_t kEndFlag = 8;

// reply_stat, accept_stat, reject_stat and auth_stat of the rules.
enum : uint32_t { kAccepted = 0, kDenied = 1 };
enum : uint32_t { kSuccess = 0, kProgUnavail = 1, kProgMismatch = 2, kProcUnavail = 3, kGarbageArgs = 4 };
enum : uint32_t { kRpcMismatch = 0, kAuthError = 1 };
enum : uint32_t { kAuthBadCred = 1, kAuthBadVerf = 3 };

inline std::string U32(uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    return out;
}

// Variable-length opaque data or a string: its length, the bytes, padding to four.
inline std::string Opaque(const std::string& bytes)
{
    return U32(static_cast<uint32_t>(bytes.size())) + bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
}

struct Call {
    uint32_t xid = 1;
    uint32_t program = kCoreProgram;
    uint32_t version = kCoreVersion;
    uint32_t procedure = 0;
    uint32_t rpcVersion = 2;
    std::string credentials;  // an AUTH_NONE body, normally empty
};

// The call header with AUTH_NONE credentials and verifier.
inline std::string Header(const Call& call)
{
    return U32(call.xid) + U32(0) + U32(call.rpcVersion) + U32(call.program) + U32(call.version) + U32(call.procedure) +
           U32(0) + Opaque(call.credentials) + U32(0) + U32(0);
}

// A record of one last fragment.
inline std::string Record(const std::string& body)
{
    return U32(kLastFragment | static_cast<uint32_t>(body.size())) + body;
}

inline std::string CreateLinkArgs(const std::string& device) { return U32(7) + U32(0) + U32(0) + Opaque(device); }

inline std::string WriteArgs(int32_t lid, const std::string& data, uint32_t flags)
{
    return U32(static_cast<uint32_t>(lid)) + U32(2000) + U32(0) + U32(flags) + Opaque(data);
}

inline std::string ReadArgs(int32_t lid, uint32_t count)
{
    return U32(static_cast<uint32_t>(lid)) + U32(count) + U32(2000) + U32(0) + U32(0) + U32(0);
}

inline std::string GetPortArgs(uint32_t program, uint32_t version)
{
    return U32(program) + U32(version) + U32(6) + U32(0);
}

// A reply taken apart as far as its header goes; `results` is what follows it.
struct Reply {
    uint32_t xid = 0;
    uint32_t stat = 0;           // kAccepted or kDenied
    uint32_t acceptStat = 0;     // when accepted
    uint32_t rejectStat = 0;     // when denied
    uint32_t authStat = 0;       // when denied for authentication
    uint32_t low = 0, high = 0;  // versions, with a mismatch
    std::string results;
};

class Reader {
public:
    explicit Reader(std::string bytes) : m_bytes(std::move(bytes)) {}
    bool U32(uint32_t& value)
    {
        if (m_bytes.size() - m_at < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(m_bytes[m_at++]);
        return true;
    }
    bool Skip(size_t count)
    {
        if (m_bytes.size() - m_at < count) return false;
        m_at += count;
        return true;
    }
    std::string Rest() const { return m_bytes.substr(m_at); }

private:
    std::string m_bytes;
    size_t m_at = 0;
};

// False when `record` is not a whole, well-formed reply header.
inline bool ParseReply(const std::string& record, Reply& reply)
{
    Reader in(record);
    uint32_t direction = 0;
    if (!in.U32(reply.xid) || !in.U32(direction) || direction != 1 || !in.U32(reply.stat)) return false;
    if (reply.stat == kDenied) {
        if (!in.U32(reply.rejectStat)) return false;
        if (reply.rejectStat == kRpcMismatch) return in.U32(reply.low) && in.U32(reply.high) && in.Rest().empty();
        return reply.rejectStat == kAuthError && in.U32(reply.authStat) && in.Rest().empty();
    }
    uint32_t flavor = 0, length = 0;
    if (reply.stat != kAccepted || !in.U32(flavor) || !in.U32(length) || length > 400 ||
        !in.Skip((length + 3) / 4 * 4) || !in.U32(reply.acceptStat))
        return false;
    if (reply.acceptStat == kProgMismatch) return in.U32(reply.low) && in.U32(reply.high) && in.Rest().empty();
    if (reply.acceptStat != kSuccess) return reply.acceptStat <= 5 && in.Rest().empty();
    reply.results = in.Rest();
    return true;
}

// Cuts a record-marked byte stream into its whole records; `rest` is what is left of an
// unfinished one. False when a mark announces more than `maxRecord` in all.
inline bool SplitRecords(const std::string& stream, size_t maxRecord, std::vector<std::string>& records,
                         std::string& rest)
{
    std::string record;
    size_t at = 0;
    for (;;) {
        if (stream.size() - at < 4) break;
        Reader mark(stream.substr(at, 4));
        uint32_t value = 0;
        mark.U32(value);
        size_t length = value & ~kLastFragment;
        if (record.size() + length > maxRecord) return false;
        if (stream.size() - at - 4 < length) break;
        record.append(stream, at + 4, length);
        at += 4 + length;
        if (value & kLastFragment) {
            records.push_back(record);
            record.clear();
        }
    }
    rest = record + stream.substr(at);
    return true;
}

}  // namespace rpcwire
