// The VXI-11 clients' readers of what an instrument sends back: the record marking of
// the stream (rpc_record.h) and the decoding of replies by both clients, our own XDR and
// libtirpc's with rpcgen's routines. The first input byte chooses the reader. Beyond
// surviving, each checks that a record never outgrows its bound, that the two decoders
// agree, and that what decodes is the whole record.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "rpc_record.h"
#include "tcp_stream.h"
#include "vxi11_client.h"
#include "xdr_message.h"

namespace {

using visa::rpc::RecordAssembler;
using visa::vxi11::CallResult;

uint32_t Word(const std::string& bytes, size_t at)
{
    if (bytes.size() < at + 4) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t Word(fuzz::FuzzInput& input)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | input.Byte();
    return value;
}

size_t Padded(size_t length) { return (length + 3) & ~size_t(3); }

// The records of a stream by the plain reading of record marking, for comparison; false
// where a record would pass `limit`.
struct Reference {
    std::vector<std::string> records;
    bool tooLarge = false;
};

Reference ReadPlainly(const std::string& stream, size_t limit)
{
    Reference out;
    std::string record;
    size_t at = 0;
    while (at + 4 <= stream.size()) {
        uint32_t mark = Word(stream, at);
        size_t length = mark & 0x7FFFFFFFu;
        at += 4;
        if (record.size() + length > limit) {
            out.tooLarge = true;
            return out;
        }
        if (stream.size() - at < length) return out;
        record.append(stream, at, length);
        at += length;
        if (mark & 0x80000000u) {
            out.records.push_back(record);
            record.clear();
        }
    }
    return out;
}

// Fed in pieces of a size the input chooses, the assembler gives the records the plain
// reading gives, refuses where it refuses, and never holds more than the limit.
void RecordMarking(fuzz::FuzzInput& input)
{
    const size_t limit = (size_t(input.Byte()) << 8) | input.Byte();
    const size_t piece = 1 + input.Byte() % 9;
    const std::string stream = input.Rest();
    const Reference expected = ReadPlainly(stream, limit);
    RecordAssembler assembler;
    size_t at = 0, records = 0;
    while (at < stream.size()) {
        const size_t take = std::min({assembler.Wanted(), piece, stream.size() - at});
        RecordAssembler::Step step = assembler.Feed(stream.data() + at, take, limit);
        at += take;
        FUZZ_CHECK(assembler.Size() <= limit);
        if (step == RecordAssembler::Step::kTooLarge) {
            FUZZ_CHECK(expected.tooLarge && records == expected.records.size());
            return;
        }
        if (step == RecordAssembler::Step::kWhole) {
            const std::string record = assembler.TakeRecord();
            FUZZ_CHECK(records < expected.records.size() && record == expected.records[records]);
            ++records;
            // Marked again as one fragment, it reads back the same.
            const std::string again = visa::xdr::MarkRecord(record);
            RecordAssembler fresh;
            size_t pos = 0;
            RecordAssembler::Step last = RecordAssembler::Step::kNeedMore;
            while (pos < again.size() && last == RecordAssembler::Step::kNeedMore) {
                size_t n = std::min(fresh.Wanted(), again.size() - pos);
                last = fresh.Feed(again.data() + pos, n, record.size());
                pos += n;
            }
            FUZZ_CHECK(last == RecordAssembler::Step::kWhole && pos == again.size() && fresh.TakeRecord() == record);
        }
    }
    FUZZ_CHECK(records == expected.records.size());
}

// The length of an accepted reply's header: six words and the verifier's body.
size_t HeaderLength(const std::string& record) { return 24 + Padded(Word(record, 16)); }

void ReadReplies(fuzz::FuzzInput& input)
{
    const uint32_t requestSize = Word(input) % 1024;
    const uint32_t xid = Word(input);
    const std::string record = input.Rest();
    visa::vxi11::ReadReply own, tirpc;
    const bool ownOk = visa::vxi11::DecodeReadReplyOwnXdr(record, xid, requestSize, own);
    const bool tirpcOk = visa::vxi11::DecodeReadReplyTirpc(record, xid, requestSize, tirpc);
    FUZZ_CHECK(ownOk == tirpcOk);
    if (!ownOk) return;
    FUZZ_CHECK(own.data.size() <= requestSize);
    FUZZ_CHECK(own.error == tirpc.error && own.reason == tirpc.reason && own.data == tirpc.data);
    FUZZ_CHECK(Word(record, 0) == xid);
    FUZZ_CHECK(record.size() == HeaderLength(record) + 12 + Padded(own.data.size()));
    FUZZ_CHECK(record.compare(HeaderLength(record) + 12, own.data.size(), own.data) == 0);
}

void LinkReplies(fuzz::FuzzInput& input)
{
    const uint32_t xid = Word(input);
    const std::string record = input.Rest();
    visa::vxi11::LinkReply own, tirpc;
    const bool ownOk = visa::vxi11::DecodeLinkReplyOwnXdr(record, xid, own);
    const bool tirpcOk = visa::vxi11::DecodeLinkReplyTirpc(record, xid, tirpc);
    FUZZ_CHECK(ownOk == tirpcOk);
    if (!ownOk) return;
    FUZZ_CHECK(own.error == tirpc.error && own.link == tirpc.link && own.maxReceiveSize == tirpc.maxReceiveSize);
    FUZZ_CHECK(record.size() == HeaderLength(record) + 16);
}

// A stream that hands out the input's bytes in pieces and is closed at their end; it
// counts the reads made of it, also after it is gone.
class ScriptedStream : public visa::TcpStream {
public:
    ScriptedStream(std::string bytes, size_t piece, size_t& reads)
        : m_bytes(std::move(bytes)), m_piece(piece), m_reads(reads)
    {}
    Io SendAll(const std::string&, uint32_t) override { return Io::kOk; }
    Io ReceiveExactly(size_t count, std::string& out, uint32_t) override
    {
        ++m_reads;
        size_t n = std::min({count, m_piece, m_bytes.size() - m_at});
        out.assign(m_bytes, m_at, n);
        m_at += n;
        if (n < count) return m_at == m_bytes.size() ? Io::kClosed : Io::kTimedOut;
        return Io::kOk;
    }
    intptr_t Handle() const override { return -1; }

private:
    std::string m_bytes;
    size_t m_at = 0;
    size_t m_piece;
    size_t& m_reads;
};

// Calls 1, 2 and 3 on a stream of the input's replies: an answer is the call's own and
// within its bound; once the link is lost, nothing more is read.
void CallsOnAStream(fuzz::FuzzInput& input)
{
    const size_t maxReply = 8 + input.Byte() % 64;
    const size_t piece = 1 + input.Byte() % 16;
    size_t reads = 0;
    visa::rpc::RecordChannel channel(std::make_unique<ScriptedStream>(input.Rest(), piece, reads));
    const auto deadline = visa::rpc::DeadlineAfter(60 * 1000);
    for (uint32_t xid = 1; xid <= 3; ++xid) {
        const bool lostBefore = channel.Broken();
        const size_t readsBefore = reads;
        std::string reply;
        CallResult result = channel.Call(xid, "call", maxReply, deadline, reply);
        if (lostBefore) FUZZ_CHECK(result == CallResult::kConnectionLost && reads == readsBefore);
        if (result == CallResult::kReplied) {
            uint32_t replyXid = 0;
            FUZZ_CHECK(reply.size() <= maxReply && visa::rpc::XidOf(reply, replyXid) && replyXid == xid);
        }
    }
}

const fuzz::Reader kReaders[] = {RecordMarking, ReadReplies, LinkReplies, CallsOnAStream};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RunChosenReader(data, size, kReaders);
    return 0;
}
