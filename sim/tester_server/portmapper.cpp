#include "portmapper.h"

#include <arpa/inet.h>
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
constexpr size_t kMaxDatagram = 8800;
// How often the datagram thread looks whether the server is stopping.
constexpr int kStopPollMs = 100;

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
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        pollfd entry{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (errno != EINPROGRESS || poll(&entry, 1, kRegisterTimeoutMs) != 1 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close(fd);
            return -1;
        }
    }
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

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
    CallPortmapper(address, PMAPPROC_UNSET, stale, ignored);
    return CallPortmapper(address, PMAPPROC_SET, mapping, why);
}

void UnregisterFromPortmapper(const std::string& address, uint32_t program, uint32_t version)
{
    pmap mapping{program, version, IPPROTO_TCP, 0};
    std::string ignored;
    CallPortmapper(address, PMAPPROC_UNSET, mapping, ignored);
}

Portmapper::~Portmapper()
{
    Stop();
}

bool Portmapper::Start(const std::string& address, std::string& why)
{
    m_tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_tcp < 0 || m_udp < 0 || !Bind(m_tcp, address, kPortmapperPort, why) ||
        !Bind(m_udp, address, kPortmapperPort, why) || listen(m_tcp, 16) != 0) {
        if (why.empty()) why = std::string("portmapper: ") + std::strerror(errno);
        return false;
    }
    m_tcpThread = std::thread([this] { ServeTcp(); });
    m_udpThread = std::thread([this] { ServeUdp(); });
    return true;
}

void Portmapper::Set(uint32_t program, uint32_t version, uint32_t protocol, uint16_t port)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ports[std::make_tuple(program, version, protocol)] = port;
}

uint32_t Portmapper::Lookup(uint32_t program, uint32_t version, uint32_t protocol)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_ports.find(std::make_tuple(program, version, protocol));
    return it == m_ports.end() ? 0 : it->second;
}

struct Portmapper::CallState {
    bool_t done = FALSE;
    u_long port = 0;
    pmaplist* list = nullptr;  // DUMP lists nothing
};

CallAction Portmapper::Answer(uint32_t procedure, XDR* args, ReplyResults& reply, CallState& state)
{
    pmap mapping{};
    auto decodeMapping = [&] { return DecodeArguments(args, reinterpret_cast<xdrproc_t>(xdr_pmap), &mapping); };
    switch (procedure) {
    case PMAPPROC_NULL: return CallAction::Reply;
    case PMAPPROC_SET:
    case PMAPPROC_UNSET:
        if (!decodeMapping()) return CallAction::GarbageArgs;
        if (procedure == PMAPPROC_SET) {
            // The first registration of a program stands, as with any portmapper.
            state.done = Lookup(mapping.pm_prog, mapping.pm_vers, mapping.pm_prot) == 0;
            if (state.done) Set(mapping.pm_prog, mapping.pm_vers, mapping.pm_prot, static_cast<uint16_t>(mapping.pm_port));
        } else {
            std::lock_guard<std::mutex> guard(m_mutex);
            state.done = FALSE;
            for (uint32_t protocol : {IPPROTO_TCP, IPPROTO_UDP})
                state.done |= m_ports.erase(std::make_tuple(mapping.pm_prog, mapping.pm_vers, protocol)) != 0;
        }
        reply = {reinterpret_cast<xdrproc_t>(xdr_bool), &state.done, 0};
        return CallAction::Reply;
    case PMAPPROC_GETPORT:
        if (!decodeMapping()) return CallAction::GarbageArgs;
        state.port = Lookup(mapping.pm_prog, mapping.pm_vers, mapping.pm_prot);
        reply = {reinterpret_cast<xdrproc_t>(xdr_u_long), &state.port, 0};
        return CallAction::Reply;
    case PMAPPROC_DUMP:
        state.list = nullptr;
        reply = {reinterpret_cast<xdrproc_t>(xdr_pmaplist), &state.list, 0};
        return CallAction::Reply;
    default: return CallAction::Unavailable;
    }
}

void Portmapper::ServeTcp()
{
    for (int fd; (fd = AcceptConnection(m_tcp, m_stopping)) >= 0;) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_clients.push_back(fd);
        m_clientThreads.emplace_back([this, fd] {
            CallState state;
            ServeConnection(fd, PMAPPROG, PMAPVERS, [this, &state](uint32_t procedure, XDR* args, ReplyResults& reply) {
                return Answer(procedure, args, reply, state);
            });
        });
    }
}

void Portmapper::ServeUdp()
{
    std::string datagram(kMaxDatagram, '\0');
    CallState state;
    for (;;) {
        pollfd entry{m_udp, POLLIN, 0};
        if (poll(&entry, 1, kStopPollMs) == 0) {
            if (m_stopping) return;
            continue;
        }
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(m_udp, &datagram[0], datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (m_stopping) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::string answer = AnswerDatagram(datagram.substr(0, static_cast<size_t>(n)), PMAPPROG, PMAPVERS,
                                            [this, &state](uint32_t procedure, XDR* args, ReplyResults& reply) {
                                                return Answer(procedure, args, reply, state);
                                            });
        if (!answer.empty())
            sendto(m_udp, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

void Portmapper::Stop()
{
    if (m_stopping.exchange(true)) return;
    if (m_tcp >= 0) shutdown(m_tcp, SHUT_RDWR);
    if (m_udp >= 0) shutdown(m_udp, SHUT_RDWR);
    if (m_tcpThread.joinable()) m_tcpThread.join();
    if (m_udpThread.joinable()) m_udpThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (int fd : m_clients) shutdown(fd, SHUT_RDWR);
        threads.swap(m_clientThreads);
    }
    for (std::thread& thread : threads) thread.join();
    for (int fd : m_clients) close(fd);
    if (m_tcp >= 0) close(m_tcp);
    if (m_udp >= 0) close(m_udp);
}

}  // namespace testerserver
