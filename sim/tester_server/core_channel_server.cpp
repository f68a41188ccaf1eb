#include "core_channel_server.h"

#include <arpa/inet.h>
#include <chrono>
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

// The most a device_write may carry, announced by create_link, and the most one
// device_read returns whatever was asked.
constexpr uint32_t kMaxReceiveSize = 1u << 20;
constexpr uint32_t kMaxReadBytes = 1u << 20;
// A stall with no length of its own outlasts the client's time-out and its network
// margin (a second) by this much.
constexpr uint32_t kStallBeyondTimeoutMs = 2000;
constexpr int kListenBacklog = 16;

int32_t DeviceErrorOf(IoResult result)
{
    switch (result) {
    case IoResult::Done: return DEVICE_ERR_NONE;
    case IoResult::TimedOut: return DEVICE_ERR_IO_TIMEOUT;
    case IoResult::DeviceError:
    case IoResult::ConnectionLost: break;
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

}  // namespace

// One client connection and the links it created. Served by one thread.
class CoreChannelServer::Connection {
public:
    Connection(CoreChannelServer& server, int fd) : m_server(server), m_fd(fd) {}
    ~Connection() { close(m_fd); }

    void Serve()
    {
        ServeConnection(m_fd, DEVICE_CORE, DEVICE_CORE_VERSION,
                        [this](uint32_t procedure, XDR* args, ReplyResults& reply) {
                            return Call(procedure, args, reply);
                        });
        // A connection that ends takes its links with it, as on the instrument; counted
        // before the peer sees the connection close.
        m_server.m_openLinks -= static_cast<int>(m_links.size());
        m_links.clear();
        shutdown(m_fd, SHUT_RDWR);
    }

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
        std::string input;                 // a message written in pieces, until END
        std::deque<std::string> replies;   // whole reply messages not yet read
        size_t replyPos = 0;               // bytes of the front reply already read
        unsigned reads = 0;
    };

    CallAction Call(uint32_t procedure, XDR* args, ReplyResults& reply)
    {
        switch (procedure) {
        case 0: return CallAction::Reply;  // NULLPROC
        case create_link: return CreateLink(args, reply);
        case device_write: return Write(args, reply);
        case device_read: return Read(args, reply);
        case device_clear: return Clear(args, reply);
        case destroy_link: return DestroyLink(args, reply);
        case device_readstb:
            m_stb = Device_ReadStbResp{DEVICE_ERR_NOT_SUPPORTED, 0};
            reply = {reinterpret_cast<xdrproc_t>(xdr_Device_ReadStbResp), &m_stb, 0};
            return CallAction::Reply;
        case device_docmd:
            m_docmd = Device_DocmdResp{};
            m_docmd.error = DEVICE_ERR_NOT_SUPPORTED;
            reply = {reinterpret_cast<xdrproc_t>(xdr_Device_DocmdResp), &m_docmd, 0};
            return CallAction::Reply;
        case device_trigger:
        case device_remote:
        case device_local:
        case device_lock:
        case device_unlock:
        case device_enable_srq:
        case create_intr_chan:
        case destroy_intr_chan: return Error(DEVICE_ERR_NOT_SUPPORTED, reply);
        default: return CallAction::Unavailable;
        }
    }

    CallAction Error(int32_t error, ReplyResults& reply)
    {
        m_error.error = error;
        reply = {reinterpret_cast<xdrproc_t>(xdr_Device_Error), &m_error, 0};
        return CallAction::Reply;
    }

    Link* Find(Device_Link lid)
    {
        auto it = m_links.find(lid);
        return it == m_links.end() ? nullptr : &it->second;
    }

    CallAction CreateLink(XDR* args, ReplyResults& reply)
    {
        Create_LinkParms parms{};
        if (!DecodeArguments(args, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), &parms))
            return CallAction::GarbageArgs;
        std::string name = parms.device ? parms.device : "";
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), reinterpret_cast<char*>(&parms));
        m_link = Create_LinkResp{};
        m_link.maxRecvSize = kMaxReceiveSize;
        LinkFaults faults = m_server.m_faults();
        int instance = InstanceOfName(name, m_server.m_instances.size());
        if (instance < 0 || faults.refusedNames.count(name) != 0) {
            m_link.error = DEVICE_ERR_NOT_ACCESSIBLE;
        } else {
            m_link.lid = m_server.m_nextLink++;
            Link& link = m_links[m_link.lid];
            ++m_server.m_openLinks;
            link.instrument = m_server.m_instances[static_cast<size_t>(instance)];
            link.faults = faults;
        }
        reply = {reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), &m_link, 0};
        return CallAction::Reply;
    }

    void NoteIoTimeout(uint32_t ms)
    {
        std::lock_guard<std::mutex> guard(m_server.m_mutex);
        m_server.m_ioTimeouts.insert(ms);
    }

    CallAction Write(XDR* args, ReplyResults& reply)
    {
        Device_WriteParms parms{};
        if (!DecodeArguments(args, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), &parms))
            return CallAction::GarbageArgs;
        m_write = Device_WriteResp{};
        Link* link = Find(parms.lid);
        NoteIoTimeout(static_cast<uint32_t>(parms.io_timeout));
        IoResult result = IoResult::Done;
        if (link == nullptr) {
            m_write.error = DEVICE_ERR_INVALID_LINK;
        } else {
            link->input.append(parms.data.data_val ? parms.data.data_val : "", parms.data.data_len);
            m_write.size = parms.data.data_len;
            if (parms.flags & DEVICE_FLAG_END) {
                std::vector<std::string> replies;
                result = link->instrument->OnWrite(link->input, replies);
                link->input.clear();
                for (std::string& message : replies) link->replies.push_back(std::move(message));
                m_write.error = DeviceErrorOf(result);
                if (result != IoResult::Done) m_write.size = 0;
            }
        }
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), reinterpret_cast<char*>(&parms));
        if (result == IoResult::ConnectionLost) return CallAction::Drop;
        reply = {reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &m_write, 0};
        return CallAction::Reply;
    }

    // Holds the reply back for `ms`, or until the server stops.
    void Stall(uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(m_stallMutex);
        m_stallWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_interrupted; });
    }

    CallAction Read(XDR* args, ReplyResults& reply)
    {
        Device_ReadParms parms{};
        if (!DecodeArguments(args, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), &parms))
            return CallAction::GarbageArgs;
        m_read = Device_ReadResp{};
        m_readData.clear();
        reply = {reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &m_read, 0};
        NoteIoTimeout(static_cast<uint32_t>(parms.io_timeout));
        Link* link = Find(parms.lid);
        if (link == nullptr) {
            m_read.error = DEVICE_ERR_INVALID_LINK;
            return CallAction::Reply;
        }
        ++link->reads;
        if (link->faults.dropAtRead != 0 && link->reads == link->faults.dropAtRead) return CallAction::Drop;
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
            if (result == IoResult::ConnectionLost) return CallAction::Drop;
            if (result != IoResult::Done) {
                m_read.error = DeviceErrorOf(result);
                return CallAction::Reply;
            }
            link->replies.push_back(std::move(late));
            link->replyPos = 0;
        }
        TakeReply(*link, parms);
        m_read.data.data_len = static_cast<u_int>(m_readData.size());
        m_read.data.data_val = m_readData.empty() ? nullptr : &m_readData[0];
        reply.dataBytes = m_readData.size();
        return CallAction::Reply;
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
        if (link.replyPos == message.size()) {
            reason |= DEVICE_REASON_END;
            link.replies.pop_front();
            link.replyPos = 0;
        }
        if (take == wanted) reason |= DEVICE_REASON_REQCNT;
        m_read.reason = reason;
    }

    CallAction Clear(XDR* args, ReplyResults& reply)
    {
        Device_GenericParms parms{};
        if (!DecodeArguments(args, reinterpret_cast<xdrproc_t>(xdr_Device_GenericParms), &parms))
            return CallAction::GarbageArgs;
        Link* link = Find(parms.lid);
        if (link == nullptr) return Error(DEVICE_ERR_INVALID_LINK, reply);
        link->input.clear();
        link->replies.clear();
        link->replyPos = 0;
        return Error(DEVICE_ERR_NONE, reply);
    }

    CallAction DestroyLink(XDR* args, ReplyResults& reply)
    {
        Device_Link lid = 0;
        if (!DecodeArguments(args, reinterpret_cast<xdrproc_t>(xdr_Device_Link), &lid)) return CallAction::GarbageArgs;
        if (m_links.erase(lid) == 0) return Error(DEVICE_ERR_INVALID_LINK, reply);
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
};

CoreChannelServer::CoreChannelServer(std::vector<std::shared_ptr<siminstrument::Instrument>> instances,
                                     std::function<LinkFaults()> faults)
    : m_instances(std::move(instances)), m_faults(std::move(faults))
{
}

CoreChannelServer::~CoreChannelServer()
{
    Stop();
}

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
        listen(m_listener, kListenBacklog) != 0) {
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
    for (int fd; (fd = AcceptConnection(m_listener, m_stopping)) >= 0;) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_shared<Connection>(*this, fd);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> guard(m_mutex);
        ReapFinished();
        m_served.push_back(Served{connection, std::thread([connection, finished] {
                                      connection->Serve();
                                      *finished = true;
                                  }),
                                  finished});
    }
}

void CoreChannelServer::ReapFinished()
{
    for (auto it = m_served.begin(); it != m_served.end();) {
        if (*it->finished) {
            it->thread.join();
            it = m_served.erase(it);
        } else {
            ++it;
        }
    }
}

void CoreChannelServer::Stop()
{
    if (m_stopping.exchange(true)) return;
    if (m_listener >= 0) shutdown(m_listener, SHUT_RDWR);
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<Served> served;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (Served& entry : m_served) entry.connection->Interrupt();
        served.swap(m_served);
    }
    for (Served& entry : served) entry.thread.join();
    if (m_listener >= 0) close(m_listener);
    m_listener = -1;
}

std::set<uint32_t> CoreChannelServer::IoTimeoutsSeen() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_ioTimeouts;
}

}  // namespace testerserver
