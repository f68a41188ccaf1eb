// ONC RPC calls on a stream (record marking, RFC 5531), read the one way both VXI-11
// clients need against a peer that may be slow, wrong or hostile: every call keeps one
// deadline over all its reads, however the reply is cut into fragments, and a reply
// record may not grow past the size its call allows, checked before the bytes are read.
// The clients differ only in how they encode calls and decode replies (libtirpc's XDR
// routines or our own); the transport is this one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "tcp_stream.h"
#include "vxi11_client.h"

namespace visa {
namespace rpc {

using Clock = std::chrono::steady_clock;

// Milliseconds from now until `deadline`, 0 once it has passed.
uint32_t MsLeft(Clock::time_point deadline);
Clock::time_point DeadlineAfter(uint32_t ms);

// Puts fragments back together into records. Fed a few bytes at a time, it holds at
// most one record and never more than the limit given with each piece: a fragment whose
// header announces more is refused before any of its body is taken.
class RecordAssembler {
public:
    enum class Step { kNeedMore, kWhole, kTooLarge };

    // How many bytes the next Feed takes at most: the rest of a fragment header, or the
    // rest of a fragment's body.
    size_t Wanted() const;
    // Takes `count` (at most Wanted()) bytes; `limit` bounds the whole record.
    Step Feed(const char* bytes, size_t count, size_t limit);
    // The record made whole by the last Feed; the assembler starts a new one.
    std::string TakeRecord();
    // Bytes of a record already taken (its fragments so far).
    size_t Size() const { return m_record.size(); }

private:
    char m_header[4] = {};
    size_t m_headerHave = 0;
    uint32_t m_bodyLeft = 0;
    bool m_last = false;
    std::string m_record;
};

// The xid of an RPC message (its first word), false when the record is shorter.
bool XidOf(const std::string& record, uint32_t& xid);

// One RPC connection. A call that times out leaves the connection in step: the bytes
// that came stay in the assembler and its late reply is passed over by its xid. A reply
// that cannot be the answer (an xid never sent, a record past its bound, a closed
// stream, or one the caller's decoder refuses) breaks the connection for good, and every
// later call fails at once without touching the network.
class RecordChannel {
public:
    explicit RecordChannel(std::unique_ptr<TcpStream> stream);

    // The xid for the next call's header.
    uint32_t NextXid() { return ++m_xid; }
    // Sends `call` (the whole message, its xid from NextXid) and reads up to `deadline`
    // for the reply record with that xid, at most `maxReply` bytes.
    vxi11::CallResult Call(uint32_t xid, const std::string& call, size_t maxReply, Clock::time_point deadline,
                           std::string& reply);
    // The caller's decoder found the reply no answer to its call. The connection is
    // closed at once, which also stops a peer that streams without end.
    vxi11::CallResult Break();
    bool Broken() const { return m_broken; }

private:
    struct Outstanding {
        uint32_t xid;
        size_t maxReply;
    };
    vxi11::CallResult TimedOut(uint32_t xid, size_t maxReply);

    std::unique_ptr<TcpStream> m_stream;
    RecordAssembler m_assembler;
    // Calls that timed out and may still be answered, with the bounds of their replies.
    std::deque<Outstanding> m_late;
    uint32_t m_xid;
    bool m_broken = false;
};

}  // namespace rpc
}  // namespace visa
