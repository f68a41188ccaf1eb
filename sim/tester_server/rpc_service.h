// ONC RPC over TCP for the tester server: record marking, call headers and replies,
// with libtirpc's XDR routines. A connection is served by one thread; each call is
// handed to a procedure table that decodes its arguments and encodes its results.
#pragma once

#include <rpc/rpc.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace testerserver {

// What a procedure did with its call.
enum class CallAction {
    Reply,         // send the results set in the reply
    Unavailable,   // no such procedure (PROC_UNAVAIL)
    GarbageArgs,   // the arguments did not decode (GARBAGE_ARGS)
    Drop,          // close the connection without a reply
};

// The results of a procedure that returns nothing.
bool_t NoResults(XDR*, ...);

struct ReplyResults {
    xdrproc_t encode = NoResults;
    const void* results = nullptr;
    size_t dataBytes = 0;  // variable-length data among the results, to size the reply
};

// Decodes the arguments with `decode` from `args` into `into`; false when they are garbage.
bool DecodeArguments(XDR* args, xdrproc_t decode, void* into);

using Procedure = std::function<CallAction(uint32_t procedure, XDR* args, ReplyResults& reply)>;

// Serves calls of `program`/`version` on the connected socket `fd` until the peer
// closes it, a procedure drops it, or the socket is shut down from outside. A call
// of another program or version is answered PROG_UNAVAIL or PROG_MISMATCH.
void ServeConnection(int fd, uint32_t program, uint32_t version, const Procedure& procedure);

// The next connection made to the listening socket `listener`, or -1 once `stopping`
// is set or the socket fails; a connection that comes in as the server stops is closed
// unserved. Stopping is told by setting `stopping` and shutting the socket down.
int AcceptConnection(int listener, const std::atomic<bool>& stopping);

// One call in a UDP datagram: the reply datagram, or empty when there is none to send.
std::string AnswerDatagram(const std::string& call, uint32_t program, uint32_t version, const Procedure& procedure);

}  // namespace testerserver
