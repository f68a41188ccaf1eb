// The tester server's side of ONC RPC: a byte stream from a client, as it comes over a
// connection in pieces, through the record marking and call decoding of the core
// channel (with the simulated tester behind it) or of the portmapper; the server's
// answer out. The first input byte chooses the service, the second the size of the
// pieces the stream arrives in.
//
// Properties: every answer is a whole record of one fragment holding a well-formed
// reply; the n-th answer carries the xid of the n-th whole call; while the connection
// stays open every whole call is answered; a record announced beyond the bound closes
// the connection; no single allocation exceeds a few megabytes whatever a record mark
// or a length inside a call announces (libFuzzer's malloc limit, set below).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_channel_server.h"
#include "fuzz_input.h"
#include "portmapper.h"
#include "rpc_wire.h"
#include "sim_tester.h"

namespace {

// The largest block the server may take for one connection: a call record of the
// bound, a reply of a whole read, a message gathered up to its bound (and the string's
// room to grow).
constexpr const char* kMallocLimit = "-malloc_limit_mb=8";

template <typename Session>
void Stream(fuzz::FuzzInput& input, Session& session, size_t maxRecord)
{
    const size_t piece = input.Byte() % 64 + 1;
    const std::string stream = input.Rest();
    std::string out;
    bool open = true;
    for (size_t at = 0; at < stream.size() && open; at += piece)
        open = session.Take(stream.data() + at, std::min(piece, stream.size() - at), out);

    std::vector<std::string> calls;
    std::string unfinished;
    bool withinBound = rpcwire::SplitRecords(stream, maxRecord, calls, unfinished);
    if (!withinBound) FUZZ_CHECK(!open);

    std::vector<std::string> replies;
    std::string rest;
    FUZZ_CHECK(rpcwire::SplitRecords(out, SIZE_MAX, replies, rest));
    FUZZ_CHECK(rest.empty());
    // One fragment each: the mark's length is the whole reply.
    size_t at = 0;
    for (const std::string& reply : replies) {
        rpcwire::Reader mark(out.substr(at, 4));
        uint32_t value = 0;
        mark.U32(value);
        FUZZ_CHECK((value & rpcwire::kLastFragment) != 0);
        at += 4 + reply.size();
    }
    FUZZ_CHECK(replies.size() <= calls.size());
    if (open) FUZZ_CHECK(replies.size() == calls.size());
    for (size_t i = 0; i < replies.size(); ++i) {
        rpcwire::Reply reply;
        FUZZ_CHECK(rpcwire::ParseReply(replies[i], reply));
        uint32_t xid = 0;
        FUZZ_CHECK(rpcwire::Reader(calls[i]).U32(xid));
        FUZZ_CHECK(reply.xid == xid);
    }
}

void CoreChannel(fuzz::FuzzInput& input)
{
    simtester::Mt8870aModel tester;
    std::vector<std::shared_ptr<siminstrument::Instrument>> instances;
    for (unsigned n = 0; n < simtester::Mt8870aModel::kInstances; ++n) instances.push_back(tester.Instance(n));
    testerserver::CoreChannelServer server(instances, [] { return testerserver::LinkFaults{}; });
    testerserver::CoreChannelServer::Session session(server);
    Stream(input, session, testerserver::CoreChannelServer::kMaxCallBytes);
}

void Portmapper(fuzz::FuzzInput& input)
{
    testerserver::Portmapper portmapper;
    portmapper.Set(rpcwire::kCoreProgram, rpcwire::kCoreVersion, 6, 1024);
    testerserver::Portmapper::Session session(portmapper);
    Stream(input, session, testerserver::Portmapper::kMaxCallBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The malloc limit is part of the property, so it holds in every run of the target.
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, const_cast<char*>(kMallocLimit));
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::Reader kReaders[] = {CoreChannel, Portmapper};
    fuzz::RunChosenReader(data, size, kReaders);
    return 0;
}
