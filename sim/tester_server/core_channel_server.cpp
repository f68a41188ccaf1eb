#include "core_channel_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc_service.h"
#include "vxi11_core.h"

namespace testerserver {
namespace {

using siminstrument::IoResult;

using Clock = std::chrono::steady_clock;

// The most one device_read returns whatever was asked.
constexpr uint32_t kMaxReadBytes = 1u << 20;
constexpr auto kCallArrival = std::chrono::milliseconds(CoreChannelServer::kCallArrivalMs);
constexpr int kReplySendSeconds = CoreChannelServer::kCallArrivalMs / 1000;
constexpr size_t kReadChunk = 64u << 10;
// Refusals are told on standard error at most this often.
constexpr auto kRefusalNoticeEvery = std::chrono::seconds(1);
// A stall with no length of its own outlasts the client's time-out and its network
// margin (a second) by this much.
constexpr uint32_t kStallBeyondTimeoutMs = 2000;
// Connections the kernel holds until they are taken: room for a burst of peers that the
// accepting thread, starting a thread for each, is a moment behind (a full backlog drops
// a connect, which its client sends again only a second later).
constexpr int kListenBacklog = 128;

int32_t DeviceErrorOf(IoResult result)
{
    switch (result) {
    case IoResult::kDone: return DEVICE_ERR_NONE;
    case IoResult::kTimedOut: return DEVICE_ERR_IO_TIMEOUT;
    case IoResult::kDeviceError:
    case IoResult::kConnectionLost: break;
    }
    return DEVICE_ERR_IO;
}

// "inst0".."inst3" (any case) → 0..3; -1 for any other name.
int InstanceOfName(const std::string& name, size_t instances)
{
    if (name.size() != 5 || strncasecmp(name.c_str(), "inst", 4) != 0) return -1;
    if (name[4] < '0' || name[4] > '9') return -1;
    size_t n = static_cast<size_t>(name[4] - '0');
    return n < instances ? static_cast<int>(n) : -1;
}

bool WriteFull(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// A reset on close, so that the peer sees a refused connection at once.
void ResetOnClose(int fd)
{
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

}  // namespace

// One client connection and the links it created. Served by one thread (or, without
// a socket, fed by a Session).
class CoreChannelServer::Connection {
public:
    Connection(CoreChannelServer& server, int fd) : m_server(server), m_fd(fd) { Progressed(); }
    ~Connection()
    {
        EndLinks();
        if (m_fd >= 0) close(m_fd);
    }

    Procedure Calls()
    {
        return [this](uint32_t procedure, CallArguments& args, ReplyResults& reply) {
            return Call(procedure, args, reply);
        };
    }

    void Serve()
    {
        timeval sendTimeout{kReplySendSeconds, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        RpcStream stream(DEVICE_CORE, DEVICE_CORE_VERSION, kMaxCallBytes, Calls());
        std::vector<char> chunk(kReadChunk);
        std::string out;
        Clock::time_point callBegan{};
        for (;;) {
            // Between calls a link may rest for as long as its station likes; a call once
            // begun must come whole in time.
            int timeoutMs = -1;
            if (stream.InCall()) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(callBegan + kCallArrival - Clock::now())
                        .count();
                if (left <= 0) break;
                timeoutMs = static_cast<int>(left);
            }
            pollfd entry{m_fd, POLLIN, 0};
            int ready = poll(&entry, 1, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            ssize_t n = recv(m_fd, chunk.data(), chunk.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bool wasInCall = stream.InCall();
            if (!wasInCall) callBegan = Clock::now();
            bool keep = stream.Take(chunk.data(), static_cast<size_t>(n), out);
            if (!out.empty()) {
                // A call answered in this piece: what follows it is a call of its own.
                callBegan = Clock::now();
                Progressed();
                bool sent = WriteFull(m_fd, out);
                out.clear();
                if (out.capacity() > kReadChunk) out.shrink_to_fit();
                if (!sent) break;
            }
            if (!keep) break;
        }
        // A connection that ends takes its links with it, as on the instrument, and
        // gives up its place; both counted before the peer sees the connection close.
        EndLinks();
        m_server.Leave(this);
        shutdown(m_fd, SHUT_RDWR);
    }

    // What the choice of a connection to replace reads, from the accepting thread.
    size_t LinksHeld() const { return m_linksHeld; }
    Clock::time_point LastProgress() const { return Clock::time_point(Clock::duration(m_progressAt.load())); }
    // Set, under the server's lock of its places, once it was chosen to give its place up.
    bool replaced = false;

    // Wakes the thread: its socket reads end, and a stalled reply is cut short.
    void Interrupt()
    {
        {
            std::lock_guard<std::mutex> guard(m_stallMutex);
            m_interrupted = true;
        }
        m_stallWake.notify_all();
        shutdown(m_fd, SHUT_RDWR);
    }

private:
    struct Link {
        std::shared_ptr<siminstrument::Instrument> instrument;
        LinkFaults faults;
        std::string input;                // a message written in pieces, until END
        std::deque<std::string> replies;  // whole reply messages not yet read
        size_t replyPos = 0;              // bytes of the front reply already read
        size_t unreadBytes = 0;           // of all the replies not yet read
        unsigned reads = 0;
    };

    void EndLinks()
    {
        m_server.m_openLinks -= static_cast<int>(m_links.size());
        m_links.clear();
        m_linksHeld = 0;
    }

    void Progressed() { m_progressAt = Clock::now().time_since_epoch().count(); }

    CallAction Call(uint32_t procedure, CallArguments& args, ReplyResults& reply)
    {
        switch (procedure) {
        case 0: return CallAction::kReply;  // NULLPROC
        case create_link: return CreateLink(args, reply);
        case device_write: return Write(args, reply);
        case device_read: return Read(args, reply);
        case device_clear: return Clear(args, reply);
        case destroy_link: return DestroyLink(args, reply);
        case device_readstb:
            m_stb = Device_ReadStbResp{DEVICE_ERR_NOT_SUPPORTED, 0};
            reply = {reinterpret_cast<xdrproc_t>(xdr_Device_ReadStbResp), &m_stb, 0};
            return CallAction::kReply;
        case device_docmd:
            m_docmd = Device_DocmdResp{};
            m_docmd.error = DEVICE_ERR_NOT_SUPPORTED;
            reply = {reinterpret_cast<xdrproc_t>(xdr_Device_DocmdResp), &m_docmd, 0};
            return CallAction::kReply;
        case device_trigger:
        case device_remote:
        case device_local:
        case device_lock:
        case device_unlock:
        case device_enable_srq:
        case create_intr_chan:
        case destroy_intr_chan: return Error(DEVICE_ERR_NOT_SUPPORTED, reply);
        default: return CallAction::kUnavailable;
        }
    }

    CallAction Error(int32_t error, ReplyResults& reply)
    {
        m_error.error = error;
        reply = {reinterpret_cast<xdrproc_t>(xdr_Device_Error), &m_error, 0};
        return CallAction::kReply;
    }

    Link* Find(Device_Link lid)
    {
        auto it = m_links.find(lid);
        return it == m_links.end() ? nullptr : &it->second;
    }

    // The length of a variable-length field `offset` bytes into the arguments, checked
    // against what the record still holds before a decoder allocates room for it.
    static bool FieldFits(const CallArguments& args, size_t offset, uint32_t& length)
    {
        return args.PeekCount(offset, length) && length <= args.Remaining() - offset - 4;
    }

    CallAction CreateLink(CallArguments& args, ReplyResults& reply)
    {
        // clientId, lockDevice and lock_timeout come before the device name.
        constexpr size_t kNameOffset = 12;
        uint32_t nameLength = 0;
        if (!FieldFits(args, kNameOffset, nameLength)) return CallAction::kGarbageArgs;
        Create_LinkParms parms{};
        if (!args.Decode(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), &parms)) return CallAction::kGarbageArgs;
        std::string name = parms.device ? parms.device : "";
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), reinterpret_cast<char*>(&parms));
        m_link = Create_LinkResp{};
        m_link.maxRecvSize = kMaxReceiveSize;
        reply = {reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), &m_link, 0};
        // A name with a NUL in it would read as the part before the NUL: it names no
        // device at all, which is not the same as a device that is not there.
        if (name.size() != nameLength) {
            m_link.error = DEVICE_ERR_INVALID_ADDRESS;
            return CallAction::kReply;
        }
        if (m_links.size() >= kMaxLinksPerConnection) {
            m_link.error = DEVICE_ERR_OUT_OF_RESOURCES;
            return CallAction::kReply;
        }
        LinkFaults faults = m_server.m_faults();
        int instance = InstanceOfName(name, m_server.m_instances.size());
        if (instance < 0 || faults.refusedNames.count(name) != 0) {
            m_link.error = DEVICE_ERR_NOT_ACCESSIBLE;
        } else {
            m_link.lid = m_server.m_nextLink++;
            Link& link = m_links[m_link.lid];
            // Held before the reply goes: from then on the peer may count on its place.
            m_linksHeld = m_links.size();
            ++m_server.m_openLinks;
            link.instrument = m_server.m_instances[static_cast<size_t>(instance)];
            link.faults = faults;
        }
        return CallAction::kReply;
    }

    void NoteIoTimeout(uint32_t ms)
    {
        std::lock_guard<std::mutex> guard(m_server.m_mutex);
        m_server.m_ioTimeouts.insert(ms);
    }

    CallAction Write(CallArguments& args, ReplyResults& reply)
    {
        // lid, io_timeout, lock_timeout and flags come before the data.
        constexpr size_t kDataOffset = 16;
        uint32_t dataLength = 0;
        if (!FieldFits(args, kDataOffset, dataLength)) return CallAction::kGarbageArgs;
        Device_WriteParms parms{};
        if (!args.Decode(reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), &parms)) return CallAction::kGarbageArgs;
        m_write = Device_WriteResp{};
        Link* link = Find(parms.lid);
        NoteIoTimeout(static_cast<uint32_t>(parms.io_timeout));
        IoResult result = IoResult::kDone;
        if (link == nullptr) {
            m_write.error = DEVICE_ERR_INVALID_LINK;
        } else if (link->input.size() + parms.data.data_len > kMaxPendingMessage ||
                   ((parms.flags & DEVICE_FLAG_END) && link->unreadBytes > kMaxUnreadBytes))
        {
            // No command line is this long, and no station leaves this much unread: the
            // message is dropped whole rather than kept growing.
            link->input.clear();
            link->input.shrink_to_fit();
            m_write.error = DEVICE_ERR_IO;
        } else {
            link->input.append(parms.data.data_val ? parms.data.data_val : "", parms.data.data_len);
            m_write.size = parms.data.data_len;
            if (parms.flags & DEVICE_FLAG_END) {
                std::vector<std::string> replies;
                result = link->instrument->OnWrite(link->input, replies);
                link->input.clear();
                if (link->input.capacity() > kReadChunk) link->input.shrink_to_fit();
                for (std::string& message : replies) {
                    link->unreadBytes += message.size();
                    link->replies.push_back(std::move(message));
                }
                m_write.error = DeviceErrorOf(result);
                if (result != IoResult::kDone) m_write.size = 0;
            }
        }
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), reinterpret_cast<char*>(&parms));
        if (result == IoResult::kConnectionLost) return CallAction::kDrop;
        reply = {reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &m_write, 0};
        return CallAction::kReply;
    }

    // Holds the reply back for `ms`, or until the server stops.
    void Stall(uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(m_stallMutex);
        m_stallWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_interrupted; });
    }

    CallAction Read(CallArguments& args, ReplyResults& reply)
    {
        Device_ReadParms parms{};
        if (!args.Decode(reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), &parms)) return CallAction::kGarbageArgs;
        m_read = Device_ReadResp{};
        m_readData.clear();
        reply = {reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &m_read, 0};
        NoteIoTimeout(static_cast<uint32_t>(parms.io_timeout));
        Link* link = Find(parms.lid);
        if (link == nullptr) {
            m_read.error = DEVICE_ERR_INVALID_LINK;
            return CallAction::kReply;
        }
        ++link->reads;
        if (link->faults.dropAtRead != 0 && link->reads == link->faults.dropAtRead) return CallAction::kDrop;
        if (link->faults.stallAtRead != 0 && link->reads == link->faults.stallAtRead) {
            uint32_t ms = link->faults.stallMs;
            if (ms == 0) ms = static_cast<uint32_t>(parms.io_timeout) + kStallBeyondTimeoutMs;
            Stall(ms);
        }
        if (link->replies.empty()) {
            // The model answers at once or not at all: a read with nothing to give ends
            // with the time-out error straight away instead of sitting it out.
            std::string late;
            IoResult result = link->instrument->OnReadWithNothingPending(late);
            if (result == IoResult::kConnectionLost) return CallAction::kDrop;
            if (result != IoResult::kDone) {
                m_read.error = DeviceErrorOf(result);
                return CallAction::kReply;
            }
            link->unreadBytes += late.size();
            link->replies.push_back(std::move(late));
            link->replyPos = 0;
        }
        TakeReply(*link, parms);
        m_read.data.data_len = static_cast<u_int>(m_readData.size());
        m_read.data.data_val = m_readData.empty() ? nullptr : &m_readData[0];
        reply.dataBytes = m_readData.size();
        return CallAction::kReply;
    }

    // Up to the requested count of the front reply, ending early at the termination
    // character when the client set one; the reasons say which ends were reached.
    void TakeReply(Link& link, const Device_ReadParms& parms)
    {
        const std::string& message = link.replies.front();
        size_t available = message.size() - link.replyPos;
        size_t wanted = parms.requestSize < kMaxReadBytes ? parms.requestSize : kMaxReadBytes;
        size_t take = available < wanted ? available : wanted;
        long reason = 0;
        if (parms.flags & DEVICE_FLAG_TERMCHRSET) {
            const void* hit = std::memchr(message.data() + link.replyPos, parms.termChar, take);
            if (hit != nullptr) {
                take = static_cast<const char*>(hit) - (message.data() + link.replyPos) + 1;
                reason |= DEVICE_REASON_CHR;
            }
        }
        m_readData.assign(message, link.replyPos, take);
        link.replyPos += take;
        link.unreadBytes -= take;
        if (link.replyPos == message.size()) {
            reason |= DEVICE_REASON_END;
            link.replies.pop_front();
            link.replyPos = 0;
        }
        if (take == wanted) reason |= DEVICE_REASON_REQCNT;
        m_read.reason = reason;
    }

    CallAction Clear(CallArguments& args, ReplyResults& reply)
    {
        Device_GenericParms parms{};
        if (!args.Decode(reinterpret_cast<xdrproc_t>(xdr_Device_GenericParms), &parms)) return CallAction::kGarbageArgs;
        Link* link = Find(parms.lid);
        if (link == nullptr) return Error(DEVICE_ERR_INVALID_LINK, reply);
        link->input.clear();
        link->replies.clear();
        link->replyPos = 0;
        link->unreadBytes = 0;
        return Error(DEVICE_ERR_NONE, reply);
    }

    CallAction DestroyLink(CallArguments& args, ReplyResults& reply)
    {
        Device_Link lid = 0;
        if (!args.Decode(reinterpret_cast<xdrproc_t>(xdr_Device_Link), &lid)) return CallAction::kGarbageArgs;
        if (m_links.erase(lid) == 0) return Error(DEVICE_ERR_INVALID_LINK, reply);
        m_linksHeld = m_links.size();
        --m_server.m_openLinks;
        return Error(DEVICE_ERR_NONE, reply);
    }

    CoreChannelServer& m_server;
    int m_fd;
    std::map<Device_Link, Link> m_links;
    // Results of the call being answered; they live until the reply is encoded.
    Device_Error m_error{};
    Create_LinkResp m_link{};
    Device_WriteResp m_write{};
    Device_ReadResp m_read{};
    Device_ReadStbResp m_stb{};
    Device_DocmdResp m_docmd{};
    std::string m_readData;
    std::mutex m_stallMutex;
    std::condition_variable m_stallWake;
    bool m_interrupted = false;
    std::atomic<size_t> m_linksHeld{0};
    std::atomic<Clock::rep> m_progressAt{0};  // the accept, or the last answered call
};

CoreChannelServer::CoreChannelServer(std::vector<std::shared_ptr<siminstrument::Instrument>> instances,
                                     std::function<LinkFaults()> faults)
    : m_instances(std::move(instances)), m_faults(std::move(faults))
{}

CoreChannelServer::~CoreChannelServer() { Stop(); }

bool CoreChannelServer::Listen(const std::string& address, std::string& why)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        why = "not an IPv4 address: " + address;
        return false;
    }
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        listen(m_listener, kListenBacklog) != 0)
    {
        why = "core channel on " + address + ": " + std::strerror(errno);
        return false;
    }
    socklen_t length = sizeof local;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &length);
    m_port = ntohs(local.sin_port);
    return true;
}

void CoreChannelServer::Start()
{
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

void CoreChannelServer::AcceptLoop()
{
    Acceptor acceptor;
    Clock::time_point lastNotice{};
    auto refuse = [&](int fd, const std::string& why) {
        ResetOnClose(fd);
        ++m_refused;
        Clock::time_point now = Clock::now();
        if (now - lastNotice >= kRefusalNoticeEvery) {
            lastNotice = now;
            std::fprintf(stderr, "mt8870a-sim: refused a core channel connection: %s\n", why.c_str());
        }
    };
    for (int fd; (fd = AcceptConnection(acceptor, m_listener, m_stopping)) >= 0;) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (m_active >= static_cast<int>(kMaxConnections) && !FreeAPlace()) {
            refuse(fd, std::to_string(kMaxConnections) + " connections hold links, the most served at once");
            close(fd);
            continue;
        }
        // A thread or the memory for one connection that cannot be had refuses that
        // connection; the server and its other connections go on.
        std::shared_ptr<Connection> connection;
        try {
            connection = std::make_shared<Connection>(*this, fd);
        } catch (const std::exception& e) {
            refuse(fd, std::string("no memory for it: ") + e.what());
            close(fd);
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(m_placesMutex);
            ++m_active;
            m_served.push_back(connection);
        }
        std::function<void()> serve = [connection] { connection->Serve(); };
        if (!m_connections.Start(serve, [connection] { connection->Interrupt(); })) {
            Leave(connection.get());
            refuse(fd, "no thread for it");
        }
    }
}

bool CoreChannelServer::FreeAPlace()
{
    std::unique_lock<std::mutex> lock(m_placesMutex);
    std::shared_ptr<Connection> oldest;
    for (const std::shared_ptr<Connection>& connection : m_served) {
        if (connection->replaced || connection->LinksHeld() != 0) continue;
        if (!oldest || connection->LastProgress() < oldest->LastProgress()) oldest = connection;
    }
    if (!oldest) return false;
    // Its place is free at once; its thread, woken, ends within moments. The threads of
    // such leaving connections are bounded too, so that a flood of peers cannot outrun
    // their ends.
    oldest->replaced = true;
    oldest->Interrupt();
    ++m_replaced;
    --m_active;
    ++m_leaving;
    return m_placeFreed.wait_for(lock, std::chrono::milliseconds(kReplaceWaitMs), [this] {
        return m_leaving < kMaxConnections || m_stopping;
    }) && !m_stopping;
}

void CoreChannelServer::Leave(const Connection* connection)
{
    {
        std::lock_guard<std::mutex> guard(m_placesMutex);
        for (size_t i = 0; i < m_served.size(); ++i) {
            if (m_served[i].get() != connection) continue;
            if (m_served[i]->replaced) --m_leaving;
            else --m_active;
            m_served.erase(m_served.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    m_placeFreed.notify_all();
}

class CoreChannelServer::Session::Calls {
public:
    Calls(CoreChannelServer& server)
        : connection(server, -1), stream(DEVICE_CORE, DEVICE_CORE_VERSION, kMaxCallBytes, connection.Calls())
    {}
    Connection connection;
    RpcStream stream;
};

CoreChannelServer::Session::Session(CoreChannelServer& server) : m_calls(new Calls(server)) {}

CoreChannelServer::Session::~Session() = default;

bool CoreChannelServer::Session::Take(const char* data, size_t size, std::string& out)
{
    return m_calls->stream.Take(data, size, out);
}

void CoreChannelServer::Stop()
{
    if (m_stopping.exchange(true)) return;
    if (m_listener >= 0) shutdown(m_listener, SHUT_RDWR);
    if (m_acceptor.joinable()) m_acceptor.join();
    m_connections.InterruptAll();
    m_connections.JoinAll();
    if (m_listener >= 0) close(m_listener);
    m_listener = -1;
}

std::set<uint32_t> CoreChannelServer::IoTimeoutsSeen() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_ioTimeouts;
}

}  // namespace testerserver
