// ONC RPC over TCP and UDP for the tester server: record marking, call headers and
// replies, with libtirpc's XDR routines. RpcStream is the protocol without the socket:
// bytes of a connection in, the replies to its whole calls out, so that the socket
// loops (a thread per core channel connection, one event loop for the portmapper) and
// the fuzz target share it. Each call is handed to a procedure table that decodes its
// arguments and encodes its results.
#pragma once

#include <rpc/rpc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testerserver {

// The RPC protocol version this server speaks; a call of another is denied.
constexpr uint32_t kRpcVersion = 2;

// What a procedure did with its call.
enum class CallAction {
    kReply,        // send the results set in the reply
    kUnavailable,  // no such procedure (PROC_UNAVAIL)
    kGarbageArgs,  // the arguments did not decode (GARBAGE_ARGS)
    kDrop,         // close the connection without a reply
};

// The results of a procedure that returns nothing.
bool_t NoResults(XDR*, ...);

struct ReplyResults {
    xdrproc_t encode = NoResults;
    const void* results = nullptr;
    size_t dataBytes = 0;  // variable-length data among the results, to size the reply
};

// The arguments of one call: an XDR stream over the rest of its record.
class CallArguments {
public:
    CallArguments(XDR* xdr, size_t recordSize) : m_xdr(xdr), m_recordSize(recordSize) {}

    // Decodes with `decode` into `into` (zero-initialised by the caller); false when
    // they are garbage, and then whatever the decoder allocated is freed.
    bool Decode(xdrproc_t decode, void* into);
    // The XDR unsigned integer `offset` bytes ahead, without consuming anything; false
    // when the record ends before it.
    bool PeekCount(size_t offset, uint32_t& value) const;
    // Bytes of the record not yet decoded.
    size_t Remaining() const;

private:
    XDR* m_xdr;
    size_t m_recordSize;
};

using Procedure = std::function<CallAction(uint32_t procedure, CallArguments& args, ReplyResults& reply)>;

// One ONC RPC connection without its socket: record-marked calls in, record-marked
// replies out, one reply per whole call, in order. A call of another RPC version is
// denied (RPC_MISMATCH), one with credentials or a verifier longer than the rules allow
// is denied (AUTH_BADCRED, AUTH_BADVERF), one of another program or version is answered
// PROG_UNAVAIL or PROG_MISMATCH. A record larger than `maxRecordBytes`, or cut into
// more fragments than any client sends, ends the connection before anything is
// allocated for it; so does a message that is not a call.
class RpcStream {
public:
    RpcStream(uint32_t program, uint32_t version, size_t maxRecordBytes, Procedure procedure);

    // Takes `size` bytes from the peer and appends the replies to the calls they
    // complete to `out`. False: close the connection once `out` is sent.
    bool Take(const char* data, size_t size, std::string& out);
    // Part of a call has come and the rest has not.
    bool InCall() const { return m_markBytes != 0 || m_inRecord; }

private:
    bool Complete(std::string& out);

    uint32_t m_program;
    uint32_t m_version;
    size_t m_maxRecordBytes;
    Procedure m_procedure;
    char m_mark[4] = {};
    size_t m_markBytes = 0;
    bool m_inRecord = false;  // a fragment of the record has been announced
    bool m_lastFragment = false;
    size_t m_fragmentLeft = 0;
    unsigned m_fragments = 0;
    std::string m_record;
    std::vector<char> m_reply;
};

// One call in a UDP datagram: the reply datagram, or empty when there is none to send.
std::string AnswerDatagram(const std::string& call, uint32_t program, uint32_t version, const Procedure& procedure);

// Accepts on a listening socket and keeps doing so when the process has run out of
// descriptors: a descriptor held in reserve is given up for a moment, so that the
// connection waiting can be taken and refused instead of staying in the backlog.
class Acceptor {
public:
    Acceptor();
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // The next connection (non-blocking when `nonBlocking`), or -1: none waiting on a
    // non-blocking listener, a connection refused for want of descriptors, or the
    // listener failed (then `failed` is set).
    int Accept(int listener, bool nonBlocking, bool& failed);

private:
    int m_reserve = -1;
};

// Closes a connection with a reset, which its peer sees at once as refused.
void Refuse(int fd);

// The next connection made to the blocking listening socket `listener`, or -1 once
// `stopping` is set or the socket fails; a connection that comes in as the server stops
// is closed unserved. Stopping is told by setting `stopping` and shutting the socket down.
int AcceptConnection(Acceptor& acceptor, int listener, const std::atomic<bool>& stopping);

}  // namespace testerserver
