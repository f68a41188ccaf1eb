/*
 * Talks to portmappers both as client and as server. Registering opens a TCP connection to port
 * 111 with a bounded connect wait and makes one UNSET and one SET call through the system RPC
 * client. Serving binds TCP and UDP on port 111 and runs Serve on one thread: a poll loop over an
 * eventfd, the listener, the UDP socket and each client. Every complete call goes through Answer,
 * which reads and writes the port table under m_mutex. Stop signals the eventfd, joins the thread
 * and closes the sockets, and Session drives Answer through the same RpcStream without a socket.
 */
#include "portmapper.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <sys/eventfd.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc_service.h"

namespace testerserver {
namespace {

// Asking a portmapper on our own address: it answers at once or not at all.
constexpr int kRegisterTimeoutMs = 2000;
// The largest UDP call read; recvfrom discards whatever of a longer datagram lies beyond this.
constexpr size_t kMaxDatagram = 8800;
constexpr int kListenBacklog = 64;
constexpr size_t kReadChunk = 4096;
// Replies a client may leave unread before it is closed.
constexpr size_t kMaxUnsentBytes = 64u << 10;
// Connections accepted per wake-up of the loop, so that a burst of connections cannot starve the
// others.
constexpr int kAcceptBatch = 16;
constexpr int kDatagramBatch = 16;
using Clock = std::chrono::steady_clock;
// 3000 ms: the time a client has for each call, restarted whenever it is answered.
constexpr auto kCallTime = std::chrono::milliseconds(Portmapper::kCallMs);

bool Bind(int fd, const std::string& address, uint16_t port, std::string& why)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        why = "not an IPv4 address: " + address;
        return false;
    }
    int one = 1;
    // Lets a restarted server bind port 111 while connections of an earlier run linger; a failure
    // here is ignored and only bind decides.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        why = "portmapper on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A connected TCP socket to address:111 within the time-out, or -1.
int ConnectToPortmapper(const std::string& address)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(kPortmapperPort);
    if (inet_pton(AF_INET, address.c_str(), &remote.sin_addr) != 1) return -1;
    // Non-blocking so that the connect below can be bounded by kRegisterTimeoutMs.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A non-blocking connect normally reports EINPROGRESS. The socket is then awaited for
    // writability, and SO_ERROR tells whether the connect succeeded. Any other error, a time-out
    // or a pending error closes the socket.
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        pollfd entry{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (errno != EINPROGRESS || poll(&entry, 1, kRegisterTimeoutMs) != 1 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        {
            close(fd);
            return -1;
        }
    }
    int flags = fcntl(fd, F_GETFL, 0);
    // Back to blocking for the RPC client, which keeps its own time-out.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Makes one call of `procedure`, with a pmap argument and a boolean result, over a fresh
// connection. A failed call and a false answer both return false with a reason.
bool CallPortmapper(const std::string& address, u_long procedure, pmap& mapping, std::string& why)
{
    int fd = ConnectToPortmapper(address);
    if (fd < 0) {
        why = "no portmapper answers on " + address + ":111";
        return false;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(kPortmapperPort);
    inet_pton(AF_INET, address.c_str(), &remote.sin_addr);
    netbuf server{sizeof remote, sizeof remote, &remote};
    CLIENT* client = clnt_vc_create(fd, &server, PMAPPROG, PMAPVERS, 0, 0);
    if (client == nullptr) {
        close(fd);
        why = "portmapper on " + address + ": no RPC client";
        return false;
    }
    // kRegisterTimeoutMs of 2000 becomes a timeval of 2 seconds.
    timeval timeout{kRegisterTimeoutMs / 1000, 0};
    bool_t done = FALSE;
    clnt_stat status = clnt_call(client, procedure, reinterpret_cast<xdrproc_t>(xdr_pmap),
                                 reinterpret_cast<char*>(&mapping), reinterpret_cast<xdrproc_t>(xdr_bool),
                                 reinterpret_cast<char*>(&done), timeout);
    clnt_destroy(client);
    close(fd);
    if (status != RPC_SUCCESS) {
        why = std::string("portmapper on ") + address + ": " + clnt_sperrno(status);
        return false;
    }
    if (!done) why = "portmapper on " + address + " refused the registration";
    return done != FALSE;
}

}  // namespace

bool RegisterWithPortmapper(const std::string& address, uint32_t program, uint32_t version, uint16_t port,
                            std::string& why)
{
    pmap mapping{program, version, IPPROTO_TCP, port};
    // A stale entry of an earlier run would make SET fail: clear it first.
    pmap stale{program, version, IPPROTO_TCP, 0};
    std::string ignored;
    // The UNSET result is ignored: with nothing to clear it answers false, and a first run must
    // still go on to SET.
    CallPortmapper(address, PMAPPROC_UNSET, stale, ignored);
    return CallPortmapper(address, PMAPPROC_SET, mapping, why);
}

void UnregisterFromPortmapper(const std::string& address, uint32_t program, uint32_t version)
{
    // Only program and version matter to UNSET; the port is sent as 0.
    pmap mapping{program, version, IPPROTO_TCP, 0};
    std::string ignored;
    CallPortmapper(address, PMAPPROC_UNSET, mapping, ignored);
}

Portmapper::~Portmapper() { Stop(); }

bool Portmapper::Start(const std::string& address, std::string& why)
{
    // All three descriptors are non-blocking because Serve polls them and never waits on one.
    m_tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_tcp < 0 || m_udp < 0 || m_wake < 0 || !Bind(m_tcp, address, kPortmapperPort, why) ||
        !Bind(m_udp, address, kPortmapperPort, why) || listen(m_tcp, kListenBacklog) != 0)
    {
        // Bind leaves its own reason in `why`; otherwise errno gives it. Any descriptors already
        // opened are closed by Stop, which the destructor calls.
        if (why.empty()) why = std::string("portmapper: ") + std::strerror(errno);
        return false;
    }
    // The thread starts only once every socket is bound and listening.
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void Portmapper::Set(uint32_t program, uint32_t version, uint32_t protocol, uint16_t port)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Overwrites any entry, unlike a SET call, which keeps the first registration.
    m_ports[std::make_tuple(program, version, protocol)] = port;
}

uint32_t Portmapper::Lookup(uint32_t program, uint32_t version, uint32_t protocol)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_ports.find(std::make_tuple(program, version, protocol));
    // 0 stands for "absent", which is also GETPORT's answer for an unknown program.
    return it == m_ports.end() ? 0 : it->second;
}

// The reply only points at these results and does not copy them, so they live outside Answer.
struct Portmapper::CallState {
    bool_t done = FALSE;
    u_long port = 0;
    pmaplist* list = nullptr;  // DUMP lists nothing
};

CallAction Portmapper::Answer(uint32_t procedure, CallArguments& args, ReplyResults& reply, CallState& state)
{
    pmap mapping{};
    auto decodeMapping = [&] { return args.Decode(reinterpret_cast<xdrproc_t>(xdr_pmap), &mapping); };
    switch (procedure) {
    case PMAPPROC_NULL: return CallAction::kReply;
    case PMAPPROC_SET:
    case PMAPPROC_UNSET:
        if (!decodeMapping()) return CallAction::kGarbageArgs;
        if (procedure == PMAPPROC_SET) {
            // The first registration of a program stands, as with any portmapper.
            state.done = Lookup(mapping.pm_prog, mapping.pm_vers, mapping.pm_prot) == 0;
            if (state.done)
                Set(mapping.pm_prog, mapping.pm_vers, mapping.pm_prot, static_cast<uint16_t>(mapping.pm_port));
        } else {
            // The table is locked here directly because the erase touches it without going through
            // Set or Lookup.
            std::lock_guard<std::mutex> guard(m_mutex);
            state.done = FALSE;
            // UNSET ignores the protocol and port given and removes both the TCP and the UDP
            // entry; it answers true if either existed.
            for (uint32_t protocol : {IPPROTO_TCP, IPPROTO_UDP})
                state.done |= m_ports.erase(std::make_tuple(mapping.pm_prog, mapping.pm_vers, protocol)) != 0;
        }
        reply = {reinterpret_cast<xdrproc_t>(xdr_bool), &state.done, 0};
        return CallAction::kReply;
    case PMAPPROC_GETPORT:
        if (!decodeMapping()) return CallAction::kGarbageArgs;
        state.port = Lookup(mapping.pm_prog, mapping.pm_vers, mapping.pm_prot);
        reply = {reinterpret_cast<xdrproc_t>(xdr_u_long), &state.port, 0};
        return CallAction::kReply;
    case PMAPPROC_DUMP:
        // A null list is encoded as an empty list.
        state.list = nullptr;
        reply = {reinterpret_cast<xdrproc_t>(xdr_pmaplist), &state.list, 0};
        return CallAction::kReply;
    default: return CallAction::kUnavailable;
    }
}

struct Portmapper::Client {
    Client(int socket, Procedure procedure, Clock::time_point now)
        : fd(socket), stream(PMAPPROG, PMAPVERS, kMaxCallBytes, std::move(procedure)), deadline(now + kCallTime)
    {}
    ~Client() { close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends what it can of the replies; false when the peer is gone.
    bool Flush()
    {
        // Partial sends advance `sent`; `out` is cleared only once everything has gone.
        while (sent < out.size()) {
            ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A send that would block keeps the client, and the rest is sent on POLLOUT; any other
            // failure or a zero-length send ends it.
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        out.clear();
        sent = 0;
        return true;
    }

    // Reads what has come and answers the calls it completes; false: close it.
    bool Receive(Clock::time_point now)
    {
        char chunk[kReadChunk];
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        // An interrupted or empty read keeps the client; a return of 0 below means the peer
        // closed.
        if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        size_t before = out.size();
        // `keep` is false when the stream wants the connection closed; the replies already in
        // `out` still get one Flush.
        bool keep = stream.Take(chunk, static_cast<size_t>(n), out);
        // Each answer gives the client a new while for its next call.
        if (out.size() != before) deadline = now + kCallTime;
        // A client that sends calls and never reads their answers is not waited for.
        return Flush() && keep && out.size() - sent <= kMaxUnsentBytes;
    }

    int fd;
    RpcStream stream;
    std::string out;
    size_t sent = 0;
    Clock::time_point deadline;
};

void Portmapper::AnswerDatagrams(CallState& state)
{
    // One buffer serves the whole batch; each datagram is cut to its received length below.
    std::string datagram(kMaxDatagram, '\0');
    Procedure answer = [this, &state](uint32_t procedure, CallArguments& args, ReplyResults& reply) {
        return Answer(procedure, args, reply, state);
    };
    // A bounded batch, so that a flood of datagrams leaves the TCP clients their turn.
    for (int batch = 0; batch < kDatagramBatch; ++batch) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n =
            recvfrom(m_udp, &datagram[0], datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        // No datagram left (EAGAIN) or any error ends the batch until the next poll.
        if (n < 0) return;
        std::string reply = AnswerDatagram(datagram.substr(0, static_cast<size_t>(n)), PMAPPROG, PMAPVERS, answer);
        // An empty reply means nothing is sent back; a failed sendto is not retried.
        if (!reply.empty())
            sendto(m_udp, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), length);
    }
}

void Portmapper::Serve()
{
    // One CallState serves TCP and UDP alike, since this thread answers one call at a time.
    CallState state;
    Procedure answer = [this, &state](uint32_t procedure, CallArguments& args, ReplyResults& reply) {
        return Answer(procedure, args, reply, state);
    };
    Acceptor acceptor;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<pollfd> entries;
    for (;;) {
        Clock::time_point now = Clock::now();
        // With no clients there is no deadline, and poll waits until something arrives.
        int timeoutMs = -1;
        // The fixed order makes client i sit at entries[i + 3].
        entries.assign({{m_wake, POLLIN, 0}, {m_tcp, POLLIN, 0}, {m_udp, POLLIN, 0}});
        for (const auto& client : clients) {
            short events = static_cast<short>(POLLIN | (client->out.empty() ? 0 : POLLOUT));
            entries.push_back({client->fd, events, 0});
            // One millisecond is added so poll wakes after a deadline rather than just before it.
            // For example, 2.4 ms left truncates to 2 and waits 3.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(client->deadline - now).count() + 1;
            int ms = left < 0 ? 0 : static_cast<int>(left);
            if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
        }
        int ready = poll(entries.data(), entries.size(), timeoutMs);
        // EINTR simply goes round again; any other poll error ends the thread.
        if (ready < 0 && errno != EINTR) return;
        // A signal from Stop ends the loop; leaving it destroys the clients, whose destructors
        // close their sockets.
        if (entries[0].revents != 0) return;
        now = Clock::now();
        // The clients polled, then those out of time; the newcomers after them.
        std::vector<std::unique_ptr<Client>> kept;
        for (size_t i = 0; i < clients.size(); ++i) {
            std::unique_ptr<Client>& client = clients[i];
            short events = entries[i + 3].revents;
            bool keep = true;
            // Hang-ups and errors also go to Receive, which sees them as a closed or failing read.
            if (events & (POLLIN | POLLHUP | POLLERR)) keep = client->Receive(now);
            if (keep && (events & POLLOUT)) keep = client->Flush();
            // The deadline is checked after answering, so a call answered just now has already
            // renewed it.
            if (keep && now >= client->deadline) keep = false;
            if (keep) kept.push_back(std::move(client));
        }
        clients.swap(kept);
        if (entries[1].revents != 0) {
            for (int batch = 0; batch < kAcceptBatch; ++batch) {
                bool failed = false;
                int fd = acceptor.Accept(m_tcp, true, failed);
                if (fd < 0) break;
                // At kMaxClients (32), the client with the earliest deadline, the one waiting
                // longest since its last answer, makes room.
                if (clients.size() >= kMaxClients) {
                    auto oldest = std::min_element(clients.begin(), clients.end(), [](const auto& a, const auto& b) {
                        return a->deadline < b->deadline;
                    });
                    clients.erase(oldest);
                }
                try {
                    clients.push_back(std::make_unique<Client>(fd, answer, now));
                } catch (const std::bad_alloc&) {
                    // A connection that cannot be allocated is refused rather than ending the
                    // loop.
                    Refuse(fd);
                }
            }
        }
        if (entries[2].revents != 0) AnswerDatagrams(state);
    }
}

struct Portmapper::Session::Calls {
    explicit Calls(Portmapper& portmapper)
        : stream(PMAPPROG, PMAPVERS, kMaxCallBytes,
                 [&portmapper, this](uint32_t procedure, CallArguments& args, ReplyResults& reply) {
                     return portmapper.Answer(procedure, args, reply, state);
                 })
    {}
    // `state` is declared before `stream`, so it is built before and destroyed after the stream
    // whose procedure refers to it.
    CallState state;
    RpcStream stream;
};

Portmapper::Session::Session(Portmapper& portmapper) : m_calls(new Calls(portmapper)) {}

Portmapper::Session::~Session() = default;

bool Portmapper::Session::Take(const char* data, size_t size, std::string& out)
{
    return m_calls->stream.Take(data, size, out);
}

void Portmapper::Stop()
{
    // The thread exists only after a successful Start; the eventfd write wakes its poll so that
    // join can return.
    if (m_thread.joinable()) {
        uint64_t one = 1;
        ssize_t written = write(m_wake, &one, sizeof one);
        (void)written;
        m_thread.join();
    }
    // Each descriptor is set to -1 after closing, so the second Stop from the destructor does
    // nothing.
    for (int* fd : {&m_tcp, &m_udp, &m_wake}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

}  // namespace testerserver
