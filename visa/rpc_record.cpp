#include "rpc_record.h"

#include <algorithm>

#include "xdr_message.h"

namespace visa {
namespace rpc {
namespace {

using vxi11::CallResult;

constexpr uint32_t kLastFragment = 0x80000000u;
// The most a single read from the socket asks for: a large reply comes in pieces, and
// the deadline is looked at between them.
constexpr size_t kReadPiece = 64 * 1024;
// Calls that timed out and whose late replies are still passed over; beyond these the
// oldest is forgotten and its reply, should it still come, breaks the connection.
constexpr size_t kMaxLateCalls = 8;

}  // namespace

uint32_t MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
}

Clock::time_point DeadlineAfter(uint32_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

size_t RecordAssembler::Wanted() const
{
    return m_headerHave < sizeof m_header ? sizeof m_header - m_headerHave : m_bodyLeft;
}

RecordAssembler::Step RecordAssembler::Feed(const char* bytes, size_t count, size_t limit)
{
    // More than wanted would run into the next record.
    if (count > Wanted()) return Step::kTooLarge;
    while (count > 0) {
        if (m_headerHave < sizeof m_header) {
            size_t take = std::min(count, sizeof m_header - m_headerHave);
            std::copy(bytes, bytes + take, m_header + m_headerHave);
            m_headerHave += take;
            bytes += take;
            count -= take;
            if (m_headerHave < sizeof m_header) return Step::kNeedMore;
            const auto* h = reinterpret_cast<const unsigned char*>(m_header);
            uint32_t word = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | uint32_t(h[3]);
            m_last = (word & kLastFragment) != 0;
            m_bodyLeft = word & ~kLastFragment;
            // Refused on its header: what it announces is never allocated nor read.
            if (m_bodyLeft > limit || m_record.size() > limit - m_bodyLeft) return Step::kTooLarge;
        } else {
            size_t take = std::min<size_t>(count, m_bodyLeft);
            m_record.append(bytes, take);
            m_bodyLeft -= static_cast<uint32_t>(take);
            bytes += take;
            count -= take;
        }
        if (m_bodyLeft == 0) {
            m_headerHave = 0;
            if (m_last) return Step::kWhole;
        }
    }
    return Step::kNeedMore;
}

std::string RecordAssembler::TakeRecord()
{
    std::string record;
    record.swap(m_record);
    m_headerHave = 0;
    m_bodyLeft = 0;
    m_last = false;
    return record;
}

bool XidOf(const std::string& record, uint32_t& xid)
{
    if (record.size() < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(record.data());
    xid = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    return true;
}

RecordChannel::RecordChannel(std::unique_ptr<TcpStream> stream)
    : m_stream(std::move(stream)), m_xid(static_cast<uint32_t>(Clock::now().time_since_epoch().count()))
{}

CallResult RecordChannel::Break()
{
    m_broken = true;
    m_late.clear();
    m_stream.reset();
    return CallResult::kConnectionLost;
}

CallResult RecordChannel::TimedOut(uint32_t xid, size_t maxReply)
{
    if (m_late.size() == kMaxLateCalls) m_late.pop_front();
    m_late.push_back({xid, maxReply});
    return CallResult::kTimedOut;
}

CallResult RecordChannel::Call(uint32_t xid, const std::string& call, size_t maxReply, Clock::time_point deadline,
                               std::string& reply)
{
    if (m_broken) return CallResult::kConnectionLost;
    TcpStream::Io io = m_stream->SendAll(xdr::MarkRecord(call), MsLeft(deadline));
    // A call only partly sent leaves the stream out of step: it cannot be used again.
    if (io != TcpStream::Io::kOk) return Break();

    bool first = true;
    for (;;) {
        // A peer that keeps sending (fragments without end) is cut off by the clock too;
        // the first read goes even at a time-out of 0, to take what is there already.
        if (!first && Clock::now() >= deadline) return TimedOut(xid, maxReply);
        first = false;
        // A record in progress may be a late reply with a larger bound than this call's.
        size_t limit = maxReply;
        for (const Outstanding& late : m_late) limit = std::max(limit, late.maxReply);
        std::string piece;
        io = m_stream->ReceiveExactly(std::min(m_assembler.Wanted(), kReadPiece), piece, MsLeft(deadline));
        RecordAssembler::Step step = m_assembler.Feed(piece.data(), piece.size(), limit);
        if (step == RecordAssembler::Step::kTooLarge) return Break();
        if (step == RecordAssembler::Step::kNeedMore) {
            if (io == TcpStream::Io::kClosed) return Break();
            if (io == TcpStream::Io::kTimedOut) return TimedOut(xid, maxReply);
            continue;
        }
        std::string record = m_assembler.TakeRecord();
        uint32_t replyXid = 0;
        if (!XidOf(record, replyXid)) return Break();
        if (replyXid == xid) {
            if (record.size() > maxReply) return Break();
            reply.swap(record);
            return CallResult::kReplied;
        }
        auto late =
            std::find_if(m_late.begin(), m_late.end(), [replyXid](const Outstanding& o) { return o.xid == replyXid; });
        if (late == m_late.end()) return Break();  // an answer to no call of ours
        m_late.erase(late);
    }
}

}  // namespace rpc
}  // namespace visa
