// mt8870a-sim against peers that are not good clients: malformed calls, records larger
// than any call, connections that stall, more connections than it serves, a process
// out of descriptors or threads, messages that never end. Each is answered as the RPC
// rules say or cut off within its bound, and after each a good client (a *IDN? over
// VISA) is still served. The bad peers are raw sockets speaking the bytes themselves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core_channel_server.h"
#include "portmapper.h"
#include "rpc_wire.h"
#include "server_process.h"
#include "visa.h"
#include "visa_text.h"

namespace {

using stationtest::ChildProcess;
using stationtest::SimServer;

using namespace rpcwire;
using Clock = std::chrono::steady_clock;

// Answers come in milliseconds; these only bound a hang.
constexpr int kAnswerMs = 5000;
// The portmapper closes a client that has not made its call within its time, and one
// that stalled is seen closed within that and this margin.
constexpr int kStalledClosedMs = testerserver::Portmapper::kCallMs + 5000;
constexpr uint16_t kPortmapperPort = 111;
// How long the core channel waits for the rest of a call once it has begun.
constexpr int kCallArrivalMs = testerserver::CoreChannelServer::kCallArrivalMs;

class Socket {
public:
    explicit Socket(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        int status = connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        // A connect cut short by a signal goes on in the kernel; calling it again would
        // fail with EALREADY, so its end is awaited instead.
        if (status != 0 && errno == EINTR) status = AwaitConnect();
        if (status != 0) {
            m_error = errno;
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Socket()
    {
        if (m_fd >= 0) close(m_fd);
    }

    int AwaitConnect()
    {
        constexpr int kConnectBoundMs = 10000;
        pollfd entry{m_fd, POLLOUT, 0};
        int ready;
        while ((ready = poll(&entry, 1, kConnectBoundMs)) < 0 && errno == EINTR) {
        }
        if (ready == 0) errno = ETIMEDOUT;
        if (ready <= 0) return -1;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
        errno = error;
        return error == 0 ? 0 : -1;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Connected() const { return m_fd >= 0; }
    // Why the connection was not made (errno), for a failure's message.
    std::string Error() const { return std::strerror(m_error); }
    int fd() const { return m_fd; }

    // False when the peer has gone (the server may close while a bad record is sent).
    bool Send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    enum class Got { kRecord, kClosed, kNothing };

    // The next whole record, the connection closed (an end or a reset), or nothing
    // within `timeoutMs`.
    Got ReadRecord(std::string& record, int timeoutMs = kAnswerMs)
    {
        record.clear();
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::string mark;
            Got got = ReadExactly(4, mark, deadline);
            if (got != Got::kRecord) return got;
            uint32_t value = 0;
            Reader(mark).U32(value);
            std::string fragment;
            got = ReadExactly(value & ~kLastFragment, fragment, deadline);
            if (got != Got::kRecord) return got;
            record += fragment;
            if (value & kLastFragment) return Got::kRecord;
        }
    }

    // One call and its reply record.
    Got Ask(const std::string& callRecord, std::string& reply)
    {
        Send(callRecord);
        return ReadRecord(reply);
    }

private:
    Got ReadExactly(size_t count, std::string& out, Clock::time_point deadline)
    {
        out.clear();
        char chunk[65536];
        while (out.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd entry{m_fd, POLLIN, 0};
            if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) return Got::kNothing;
            ssize_t n = recv(m_fd, chunk, std::min(sizeof chunk, count - out.size()), 0);
            if (n <= 0) return Got::kClosed;
            out.append(chunk, static_cast<size_t>(n));
        }
        return Got::kRecord;
    }

    int m_fd = -1;
    int m_error = 0;
};

uint32_t FirstResult(const Reply& reply)
{
    uint32_t value = 0xFFFFFFFFu;
    Reader(reply.results).U32(value);
    return value;
}

// The core channel's port, as a client finds it.
uint16_t CorePort()
{
    Socket portmapper(kPortmapperPort);
    std::string record;
    Reply reply;
    Call call{77, kPortmapperProgram, kPortmapperVersion, kGetPort};
    if (portmapper.Ask(Record(Header(call) + GetPortArgs(kCoreProgram, kCoreVersion)), record) !=
            Socket::Got::kRecord ||
        !ParseReply(record, reply))
        return 0;
    return static_cast<uint16_t>(FirstResult(reply));
}

// A GETPORT on a connection of its own; true when answered with the core channel's port.
bool GetPortAnswered(uint16_t corePort)
{
    Socket portmapper(kPortmapperPort);
    std::string record;
    Reply reply;
    Call call{78, kPortmapperProgram, kPortmapperVersion, kGetPort};
    return portmapper.Ask(Record(Header(call) + GetPortArgs(kCoreProgram, kCoreVersion)), record) ==
               Socket::Got::kRecord &&
           ParseReply(record, reply) && reply.xid == 78 && FirstResult(reply) == corePort;
}

// The good client: the tester's identity over VISA, or what went wrong.
std::string IdentityOverVisa()
{
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) return "no resource manager";
    std::string reply;
    ViStatus status = viOpen(rm, "TCPIP0::127.0.0.1::inst0::INSTR", 0, 0, &vi);
    if (status != VI_SUCCESS) reply = "viOpen " + std::to_string(status);
    else if ((status = lantest::Write(vi, "*IDN?\n")) != VI_SUCCESS) reply = "viWrite " + std::to_string(status);
    else if ((status = lantest::Read(vi, reply)) != VI_SUCCESS) reply = "viRead " + std::to_string(status);
    if (vi != VI_NULL) viClose(vi);
    viClose(rm);
    return reply;
}

bool ServesAGoodClient() { return IdentityOverVisa().rfind("SIMULATED,MT8870A,", 0) == 0; }

size_t OpenDescriptors(int pid)
{
    size_t count = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

long ResidentKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

bool SetLimit(int pid, int resource, rlim_t soft)
{
    rlimit now{};
    if (prlimit(pid, static_cast<__rlimit_resource>(resource), nullptr, &now) != 0) return false;
    rlimit wanted{soft, now.rlim_max};
    return prlimit(pid, static_cast<__rlimit_resource>(resource), &wanted, nullptr) == 0;
}

class LanHostile : public ::testing::Test {
protected:
    void StartServer(int uid = -1)
    {
        m_server = std::make_unique<SimServer>(std::vector<std::string>{}, uid);
        ASSERT_TRUE(m_server->Ready()) << m_server->ReadyLine();
        m_corePort = CorePort();
        ASSERT_NE(m_corePort, 0);
        ASSERT_TRUE(ServesAGoodClient());
    }

    std::unique_ptr<SimServer> m_server;
    uint16_t m_corePort = 0;
};

// What a bad call must get: a reply (its header as given) or the connection closed.
struct Expected {
    bool closed = false;
    uint32_t stat = kAccepted;
    uint32_t detail = kSuccess;  // accept_stat, or reject_stat when denied
    uint32_t authStat = 0;       // when denied for authentication
    uint32_t low = 0, high = 0;  // versions, with a mismatch
    int64_t deviceError = -1;    // the VXI-11 error that the results begin with
};

struct BadCall {
    const char* what;
    bool toPortmapper;
    std::string bytes;
    Expected expected;
};

Expected Accepted(uint32_t status) { return Expected{false, kAccepted, status}; }
Expected Mismatch(uint32_t low, uint32_t high) { return Expected{false, kAccepted, kProgMismatch, 0, low, high}; }
Expected Closed() { return Expected{true}; }

std::string CoreCall(uint32_t procedure, const std::string& args, uint32_t version = kCoreVersion)
{
    return Record(Header(Call{41, kCoreProgram, version, procedure}) + args);
}

TEST_F(LanHostile, EachBadCallGetsItsRpcAnswerAndGoodClientsAreStillServed)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Expected badAddress = Accepted(kSuccess);
    badAddress.deviceError = 21;  // invalid address
    Expected rpcMismatch{false, kDenied, kRpcMismatch, 0, 2, 2};
    Call rpcVersion3{41, kCoreProgram, kCoreVersion, 0, 3};
    Call longCredentials{41, kCoreProgram, kCoreVersion, 0, 2, std::string(404, 'c')};
    std::string longVerifier = U32(41) + U32(0) + U32(2) + U32(kCoreProgram) + U32(kCoreVersion) + U32(0) + U32(0) +
                               U32(0) + U32(0) + U32(401) + std::string(404, 'v');
    std::string emptyFragments;
    for (int i = 0; i < 2000; ++i) emptyFragments += U32(0);
    const std::vector<BadCall> cases = {
        {"a good NULL call, for the harness", false, CoreCall(0, ""), Accepted(kSuccess)},
        {"an unknown program", false, Record(Header(Call{41, 0x20000123, 1, 0})), Accepted(kProgUnavail)},
        {"version 3 of the core channel", false, CoreCall(0, "", 3), Mismatch(1, 1)},
        {"an unknown procedure", false, CoreCall(99, ""), Accepted(kProcUnavail)},
        {"create_link cut short", false, CoreCall(kCreateLink, U32(7) + U32(0)), Accepted(kGarbageArgs)},
        {"create_link naming more bytes than it carries", false,
         CoreCall(kCreateLink, U32(7) + U32(0) + U32(0) + U32(0x7FFFFFF0) + "inst0"), Accepted(kGarbageArgs)},
        {"device_write announcing 2 GB of data", false,
         CoreCall(kDeviceWrite, U32(1) + U32(0) + U32(0) + U32(8) + U32(0x7FFFFFFF) + "*IDN?\n.."),
         Accepted(kGarbageArgs)},
        {"device_read cut short", false, CoreCall(kDeviceRead, U32(1)), Accepted(kGarbageArgs)},
        {"RPC version 3", false, Record(Header(rpcVersion3)), rpcMismatch},
        {"credentials longer than 400 bytes", false, Record(Header(longCredentials)),
         Expected{false, kDenied, kAuthError, kAuthBadCred}},
        {"a verifier longer than 400 bytes", false, Record(longVerifier),
         Expected{false, kDenied, kAuthError, kAuthBadVerf}},
        {"create_link of a name holding a NUL", false,
         CoreCall(kCreateLink, CreateLinkArgs(std::string("inst0\0junk", 10))), badAddress},
        {"a record announcing 2 GB", false, U32(kLastFragment | 0x7FFFFFFF) + "abcd", Closed()},
        {"fragments announcing 2 GB in all", false, U32(0x40000000) + U32(0x40000000) + "abcd", Closed()},
        {"endless empty fragments", false, emptyFragments, Closed()},
        {"a reply sent to the server", false, Record(U32(41) + U32(1) + U32(0)), Closed()},
        {"a call too short for its header", false, Record(U32(41) + U32(0) + U32(2)), Closed()},
        {"version 3 of the portmapper", true, Record(Header(Call{41, kPortmapperProgram, 3, kGetPort})),
         Mismatch(2, 2)},
        {"an unknown portmapper procedure", true, Record(Header(Call{41, kPortmapperProgram, 2, 77})),
         Accepted(kProcUnavail)},
        {"GETPORT cut short", true, Record(Header(Call{41, kPortmapperProgram, 2, kGetPort}) + U32(kCoreProgram)),
         Accepted(kGarbageArgs)},
        {"a portmapper record announcing 2 GB", true, U32(kLastFragment | 0x7FFFFFFF) + "abcd", Closed()},
    };
    for (const BadCall& bad : cases) {
        SCOPED_TRACE(bad.what);
        Socket peer(bad.toPortmapper ? kPortmapperPort : m_corePort);
        ASSERT_TRUE(peer.Connected());
        peer.Send(bad.bytes);
        std::string record;
        Socket::Got got = peer.ReadRecord(record);
        if (bad.expected.closed) {
            EXPECT_EQ(got, Socket::Got::kClosed);
        } else {
            ASSERT_EQ(got, Socket::Got::kRecord);
            Reply reply;
            ASSERT_TRUE(ParseReply(record, reply));
            EXPECT_EQ(reply.xid, 41u);
            EXPECT_EQ(reply.stat, bad.expected.stat);
            EXPECT_EQ(reply.stat == kDenied ? reply.rejectStat : reply.acceptStat, bad.expected.detail);
            EXPECT_EQ(reply.authStat, bad.expected.authStat);
            EXPECT_EQ(reply.low, bad.expected.low);
            EXPECT_EQ(reply.high, bad.expected.high);
            if (bad.expected.deviceError >= 0) {
                EXPECT_EQ(FirstResult(reply), bad.expected.deviceError);
            }
            // The connection goes on serving after a bad call that was answered.
            std::string again;
            ASSERT_EQ(peer.Ask(bad.toPortmapper ? Record(Header(Call{42, kPortmapperProgram, 2, 0}))
                                                : Record(Header(Call{42, kCoreProgram, kCoreVersion, 0})),
                               again),
                      Socket::Got::kRecord);
            ASSERT_TRUE(ParseReply(again, reply));
            EXPECT_EQ(reply.xid, 42u);
            EXPECT_EQ(reply.acceptStat, kSuccess);
        }
        EXPECT_TRUE(ServesAGoodClient());
    }
    EXPECT_EQ(m_server->Stop(), 0);
}

TEST_F(LanHostile, PortmapperKeepsNoDescriptorForWhatItAnswered)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const size_t before = OpenDescriptors(m_server->Pid());
    // Clients that close after their answer, then clients that keep their end open.
    for (int call = 0; call < 300; ++call) ASSERT_TRUE(GetPortAnswered(m_corePort)) << "call " << call;
    EXPECT_LE(OpenDescriptors(m_server->Pid()), before + testerserver::Portmapper::kMaxClients);
    std::vector<std::unique_ptr<Socket>> keptOpen;
    for (int call = 0; call < 300; ++call) {
        keptOpen.push_back(std::make_unique<Socket>(kPortmapperPort));
        std::string record;
        Reply reply;
        ASSERT_EQ(keptOpen.back()->Ask(Record(
                                           Header(Call{static_cast<uint32_t>(call), kPortmapperProgram, 2, kGetPort}) +
                                           GetPortArgs(kCoreProgram, kCoreVersion)),
                                       record),
                  Socket::Got::kRecord)
            << "call " << call;
        ASSERT_TRUE(ParseReply(record, reply));
        EXPECT_EQ(reply.xid, static_cast<uint32_t>(call));
    }
    EXPECT_LE(OpenDescriptors(m_server->Pid()), before + testerserver::Portmapper::kMaxClients);
    EXPECT_TRUE(ServesAGoodClient());
    EXPECT_EQ(m_server->Stop(), 0);
}

TEST_F(LanHostile, StalledPortmapperClientsKeepNoGoodClientOutAndAreClosedInTime)
{
    for (rlim_t limit : {rlim_t{0}, rlim_t{64}}) {
        SCOPED_TRACE(limit == 0 ? "no descriptor limit" : "a descriptor limit of 64");
        ASSERT_NO_FATAL_FAILURE(StartServer());
        if (limit != 0) {
            ASSERT_TRUE(SetLimit(m_server->Pid(), RLIMIT_NOFILE, limit));
        }
        // Clients that connect and send one byte of a call, and then nothing.
        std::vector<std::unique_ptr<Socket>> stalled;
        for (int i = 0; i < 200; ++i) {
            stalled.push_back(std::make_unique<Socket>(kPortmapperPort));
            ASSERT_TRUE(stalled.back()->Connected());
            stalled.back()->Send(std::string(1, '\x80'));
        }
        auto stalledSince = Clock::now();
        for (int call = 0; call < 300; ++call) ASSERT_TRUE(GetPortAnswered(m_corePort)) << "call " << call;
        EXPECT_TRUE(ServesAGoodClient());
        // Every stalled client is closed by the server (in its place taken by a newer
        // one, or at the end of its time), none answered.
        for (auto& peer : stalled) {
            std::string record;
            auto left = kStalledClosedMs -
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stalledSince).count();
            EXPECT_EQ(peer->ReadRecord(record, static_cast<int>(std::max<long long>(left, 1))), Socket::Got::kClosed);
        }
        EXPECT_TRUE(ServesAGoodClient());
        EXPECT_EQ(m_server->Stop(), 0);
    }
}

// A create_link of inst0 on `peer`: true when it gave a link.
bool CreateLink(Socket& peer, uint32_t& lid)
{
    std::string record;
    Reply reply;
    if (peer.Ask(CoreCall(kCreateLink, CreateLinkArgs("inst0")), record) != Socket::Got::kRecord ||
        !ParseReply(record, reply))
        return false;
    uint32_t error = 1;
    Reader results(reply.results);
    return results.U32(error) && results.U32(lid) && error == 0;
}

// *IDN? over a link of a raw connection.
bool IdentityOverLink(Socket& peer, uint32_t lid)
{
    std::string record;
    if (peer.Ask(CoreCall(kDeviceWrite, WriteArgs(static_cast<int32_t>(lid), "*IDN?\n", kEndFlag)), record) !=
        Socket::Got::kRecord)
        return false;
    return peer.Ask(CoreCall(kDeviceRead, ReadArgs(static_cast<int32_t>(lid), 256)), record) == Socket::Got::kRecord &&
           record.find("SIMULATED,MT8870A,") != std::string::npos;
}

TEST_F(LanHostile, ConnectionsWithLinksKeepTheirPlacesAndOnesBeyondAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    constexpr size_t kBound = testerserver::CoreChannelServer::kMaxConnections;
    constexpr size_t kBeyond = 24;
    const std::string nullCall = Record(Header(Call{5, kCoreProgram, kCoreVersion, 0}));
    std::vector<std::unique_ptr<Socket>> served;
    std::vector<uint32_t> links;
    for (size_t i = 0; i < kBound; ++i) {
        served.push_back(std::make_unique<Socket>(m_corePort));
        links.push_back(0);
        ASSERT_TRUE(CreateLink(*served.back(), links.back())) << "connection " << i;
    }
    for (size_t i = 0; i < kBeyond; ++i) {
        Socket refused(m_corePort);
        ASSERT_TRUE(refused.Connected()) << "connection " << kBound + i << ": " << refused.Error();
        std::string record;
        EXPECT_EQ(refused.Ask(nullCall, record), Socket::Got::kClosed) << "connection " << kBound + i;
    }
    // The served ones go on; one that ends makes room for a good client.
    for (size_t i = 0; i < served.size(); ++i)
        EXPECT_TRUE(IdentityOverLink(*served[i], links[i])) << "connection " << i;
    shutdown(served.front()->fd(), SHUT_WR);
    std::string rest;
    EXPECT_EQ(served.front()->ReadRecord(rest), Socket::Got::kClosed);
    EXPECT_TRUE(ServesAGoodClient());
    EXPECT_EQ(m_server->Stop(), 0);
    EXPECT_EQ(m_server->Record("refused_connections"), std::vector<std::string>{std::to_string(kBeyond)});
    EXPECT_EQ(m_server->Record("replaced_connections"), std::vector<std::string>{"0"});
}

// Peers that connect and never create a link, or send one byte of a call and stall,
// come by the hundred; each takes the place of the one of them that has gone longest
// without an answer, and a station that links meanwhile is served at once, as is one
// that had its link before they came.
TEST_F(LanHostile, PeersThatNeverLinkOrStallGiveTheirPlacesToStations)
{
    constexpr size_t kPeers = 500;
    constexpr size_t kStationEvery = 50;
    constexpr size_t kBound = testerserver::CoreChannelServer::kMaxConnections;
    const std::string nullCall = Record(Header(Call{5, kCoreProgram, kCoreVersion, 0}));
    struct Kind {
        const char* what;
        std::string bytes;  // what each peer sends, then nothing more
    } kinds[] = {{"idle", ""}, {"one byte of a call", nullCall.substr(0, 1)}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        ASSERT_NO_FATAL_FAILURE(StartServer());
        Socket station(m_corePort);
        uint32_t lid = 0;
        ASSERT_TRUE(CreateLink(station, lid));
        std::vector<std::unique_ptr<Socket>> peers;
        const Clock::time_point floodBegan = Clock::now();
        for (size_t i = 0; i < kPeers; ++i) {
            peers.push_back(std::make_unique<Socket>(m_corePort));
            ASSERT_TRUE(peers.back()->Connected()) << "peer " << i << ": " << peers.back()->Error();
            if (!kind.bytes.empty()) {
                ASSERT_TRUE(peers.back()->Send(kind.bytes)) << "peer " << i;
            }
            if ((i + 1) % kStationEvery == 0) {
                ASSERT_EQ(IdentityOverVisa().rfind("SIMULATED,MT8870A,", 0), 0u) << "after " << i + 1 << " peers";
                ASSERT_TRUE(IdentityOverLink(station, lid)) << "after " << i + 1 << " peers";
            }
        }
        // A stalled call is ended by its own bound too, and a peer it ended needs no
        // replacing: on a machine so loaded that the flood outlasted it, fewer were.
        const bool withinCallBound = kind.bytes.empty() ||
                                     Clock::now() - floodBegan < std::chrono::milliseconds(kCallArrivalMs);
        // The first peers gave their places up; the last ones are still served.
        std::string record;
        EXPECT_EQ(peers.front()->ReadRecord(record), Socket::Got::kClosed);
        if (kind.bytes.empty()) {
            EXPECT_EQ(peers.back()->Ask(nullCall, record), Socket::Got::kRecord);
        }
        EXPECT_EQ(m_server->Stop(), 0);
        EXPECT_EQ(m_server->Record("refused_connections"), std::vector<std::string>{"0"});
        const std::vector<std::string> replaced = m_server->Record("replaced_connections");
        ASSERT_EQ(replaced.size(), 1u);
        // Every peer beyond the places left by the station, and one for each good client.
        if (withinCallBound) {
            EXPECT_GE(std::stoul(replaced[0]), kPeers - (kBound - 1));
        }
        EXPECT_LE(std::stoul(replaced[0]), kPeers - (kBound - 1) + kPeers / kStationEvery);
    }
}

TEST_F(LanHostile, ACallBegunMustArriveWholeInTimeWhileAnIdleLinkRests)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string nullCall = Record(Header(Call{5, kCoreProgram, kCoreVersion, 0}));
    Socket idle(m_corePort);
    Socket stalled(m_corePort);
    ASSERT_TRUE(idle.Connected());
    ASSERT_TRUE(stalled.Connected());
    ASSERT_TRUE(stalled.Send(nullCall.substr(0, 6)));
    std::string record;
    EXPECT_EQ(stalled.ReadRecord(record, kCallArrivalMs + kAnswerMs), Socket::Got::kClosed);
    EXPECT_EQ(idle.Ask(nullCall, record), Socket::Got::kRecord);
    EXPECT_EQ(m_server->Stop(), 0);
}

// The user the server runs as for a limit on its threads: the limit binds no process of
// root, so a server under real root runs as nobody; under a user namespace's root it is
// bound already.
int UserForAThreadLimit()
{
    std::ifstream map("/proc/self/uid_map");
    uint32_t inside = 1, outside = 1;
    map >> inside >> outside;
    return outside == 0 ? 65534 : -1;
}

// Sets the server's soft limit on threads as its own user would (root without the
// resource capability may not change another user's limits).
bool SetThreadLimit(int user, int pid, rlim_t soft)
{
    if (user < 0) return SetLimit(pid, RLIMIT_NPROC, soft);
    const std::string id = std::to_string(user);
    ChildProcess prlimit({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "prlimit", "--pid",
                          std::to_string(pid), "--nproc=" + std::to_string(soft) + ":"});
    std::string output = prlimit.ReadAll(kAnswerMs);
    bool done = prlimit.Stop(0, kAnswerMs) == 0;
    if (!done) ADD_FAILURE() << output;
    return done;
}

TEST_F(LanHostile, AThreadThatCannotStartRefusesOneConnection)
{
    const int user = UserForAThreadLimit();
    // Port 111 in this test's own network namespace, for a server that is not root.
    const std::string unprivileged = "/proc/sys/net/ipv4/ip_unprivileged_port_start";
    std::string before;
    std::ifstream(unprivileged) >> before;
    if (user >= 0) {
        std::ofstream(unprivileged) << "0\n";
    }
    StartServer(user);
    if (user >= 0) std::ofstream(unprivileged) << before << "\n";
    if (HasFatalFailure()) return;
    // The server has its threads already, so a limit of one leaves it none to start; its
    // hard limit is this process's, which it inherited.
    rlimit inherited{};
    ASSERT_EQ(getrlimit(RLIMIT_NPROC, &inherited), 0);
    ASSERT_TRUE(SetThreadLimit(user, m_server->Pid(), 1));
    // The portmapper needs no thread for a client.
    EXPECT_TRUE(GetPortAnswered(m_corePort));
    {
        Socket refused(m_corePort);
        ASSERT_TRUE(refused.Connected());
        std::string record;
        EXPECT_EQ(refused.Ask(Record(Header(Call{5, kCoreProgram, kCoreVersion, 0})), record), Socket::Got::kClosed);
    }
    ASSERT_TRUE(SetThreadLimit(user, m_server->Pid(), inherited.rlim_max));
    EXPECT_TRUE(ServesAGoodClient());
    EXPECT_EQ(m_server->Record("refused_connections"), std::vector<std::string>{"1"});
    EXPECT_EQ(m_server->Stop(), 0);
}

// device_write's answer: its error and the count it took.
void WriteAnswer(const std::string& record, uint32_t& error, uint32_t& size)
{
    Reply reply;
    error = size = 0xFFFFFFFFu;
    if (!ParseReply(record, reply) || reply.acceptStat != kSuccess) return;
    Reader results(reply.results);
    results.U32(error);
    results.U32(size);
}

TEST_F(LanHostile, AMessageWithoutEndIsBoundedAndAnsweredWithAnIoError)
{
    // The sanitizer's quarantine holds freed blocks back on purpose; what is measured
    // here is what the server keeps.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    setenv("ASAN_OPTIONS", (asanBefore + ":quarantine_size_mb=4").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    if (asan) setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    if (HasFatalFailure()) return;

    Socket peer(m_corePort);
    std::string record;
    ASSERT_EQ(peer.Ask(CoreCall(kCreateLink, CreateLinkArgs("inst0")), record), Socket::Got::kRecord);
    Reply link;
    ASSERT_TRUE(ParseReply(record, link));
    uint32_t linkError = 1, lid = 0;
    {
        Reader r(link.results);
        r.U32(linkError);
        r.U32(lid);
    }
    ASSERT_EQ(linkError, 0u);
    const long residentBefore = ResidentKiB(m_server->Pid());

    constexpr size_t kPiece = 900u << 10;
    constexpr size_t kBound = testerserver::CoreChannelServer::kMaxPendingMessage;
    const std::string piece(kPiece, 'x');
    size_t pending = 0;
    int refusals = 0;
    for (int call = 0; call < 256; ++call) {
        SCOPED_TRACE("write " + std::to_string(call));
        ASSERT_EQ(peer.Ask(CoreCall(kDeviceWrite, WriteArgs(static_cast<int32_t>(lid), piece, 0)), record),
                  Socket::Got::kRecord);
        uint32_t error = 0, size = 0;
        WriteAnswer(record, error, size);
        if (pending + kPiece > kBound) {
            EXPECT_EQ(error, 17u);  // I/O error, and what was gathered is dropped
            EXPECT_EQ(size, 0u);
            pending = 0;
            ++refusals;
        } else {
            EXPECT_EQ(error, 0u);
            EXPECT_EQ(size, kPiece);
            pending += kPiece;
        }
    }
    EXPECT_EQ(refusals, 128);
    // Without the bound the server grows by the 230 MB written; a generous bound.
    EXPECT_LT(ResidentKiB(m_server->Pid()) - residentBefore, 32L << 10);

    // The link is whole: cleared, it carries a query again.
    ASSERT_EQ(peer.Ask(CoreCall(kDeviceClear, U32(lid) + U32(0) + U32(2000) + U32(2000)), record),
              Socket::Got::kRecord);
    ASSERT_EQ(peer.Ask(CoreCall(kDeviceWrite, WriteArgs(static_cast<int32_t>(lid), "*IDN?\n", kEndFlag)), record),
              Socket::Got::kRecord);
    uint32_t error = 1, size = 0;
    WriteAnswer(record, error, size);
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(peer.Ask(CoreCall(kDeviceRead, ReadArgs(static_cast<int32_t>(lid), 256)), record), Socket::Got::kRecord);
    EXPECT_NE(record.find("SIMULATED,MT8870A,"), std::string::npos);
    EXPECT_TRUE(ServesAGoodClient());
    EXPECT_EQ(m_server->Stop(), 0);
}

TEST_F(LanHostile, RepliesLeftUnreadAreBoundedAndTheLinkGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Socket peer(m_corePort);
    std::string record;
    ASSERT_EQ(peer.Ask(CoreCall(kCreateLink, CreateLinkArgs("inst0")), record), Socket::Got::kRecord);
    Reply link;
    ASSERT_TRUE(ParseReply(record, link));
    uint32_t linkError = 1, lid = 0;
    {
        Reader r(link.results);
        r.U32(linkError);
        r.U32(lid);
    }
    ASSERT_EQ(linkError, 0u);
    // Queries whose replies are never read: writes go on until more than the bound
    // waits unread, and the next is refused.
    std::string queries;
    for (int i = 0; i < 4000; ++i) queries += "*IDN?\n";
    size_t written = 0;
    uint32_t error = 0, size = 0;
    for (int call = 0; call < 100 && error == 0; ++call) {
        ASSERT_EQ(peer.Ask(CoreCall(kDeviceWrite, WriteArgs(static_cast<int32_t>(lid), queries, kEndFlag)), record),
                  Socket::Got::kRecord);
        WriteAnswer(record, error, size);
        if (error == 0) written += queries.size();
    }
    EXPECT_EQ(error, 17u);
    EXPECT_GT(written, 0u);
    // What waits is still read, front first.
    ASSERT_EQ(peer.Ask(CoreCall(kDeviceRead, ReadArgs(static_cast<int32_t>(lid), 256)), record), Socket::Got::kRecord);
    EXPECT_NE(record.find("SIMULATED,MT8870A,"), std::string::npos);
    EXPECT_TRUE(ServesAGoodClient());
    EXPECT_EQ(m_server->Stop(), 0);
}

}  // namespace
