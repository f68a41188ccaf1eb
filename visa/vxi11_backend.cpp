#include "vxi11_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "rpc_record.h"
#include "vxi11_client.h"

namespace visa {
namespace {

using vxi11::CallResult;

// Every bound on a VISA call of a LAN session is one of these deadlines; each holds for
// the call as a whole, over every RPC and every read of a reply it makes.
//
// viOpen, from the portmapper to create_link: a LAN tester answers in milliseconds, so
// five seconds cover a busy network without leaving a station stuck on a wrong address.
constexpr ViUInt32 kConnectTimeoutMs = 5000;
// viWrite, viRead, viClear: the instrument is told the session's time-out and must answer
// within it; the call waits this much longer for the answer to cross the network.
constexpr ViUInt32 kCallMarginMs = 1000;
// viClose (destroy_link): the link goes whether or not the instrument answers.
constexpr ViUInt32 kCloseTimeoutMs = 1000;
// What a write carries per device_write when the instrument names no smaller size.
constexpr ViUInt32 kDefaultMaxWrite = 1024 * 1024;

ViUInt32 CallTimeout(ViUInt32 ioTimeoutMs)
{
    uint64_t total = uint64_t(ioTimeoutMs) + kCallMarginMs;
    return total > VI_TMO_INFINITE ? VI_TMO_INFINITE : static_cast<ViUInt32>(total);
}

// The instrument's Device_ErrorCode as a VISA status.
ViStatus StatusOfDeviceError(int32_t error)
{
    switch (error) {
    case vxi11::kErrNone: return VI_SUCCESS;
    case vxi11::kErrIoTimeout: return VI_ERROR_TMO;
    case vxi11::kErrInvalidLink: return VI_ERROR_CONN_LOST;
    default: return VI_ERROR_IO;
    }
}

class Vxi11Link : public Link {
public:
    Vxi11Link(std::unique_ptr<vxi11::CoreChannel> channel, int32_t link, uint32_t maxReceiveSize)
        : m_channel(std::move(channel)), m_link(link),
          m_maxWrite(maxReceiveSize == 0 ? kDefaultMaxWrite : std::min(maxReceiveSize, kDefaultMaxWrite))
    {}

    ~Vxi11Link() override
    {
        int32_t error = 0;
        if (!m_lost) m_channel->DestroyLink(m_link, kCloseTimeoutMs, error);
    }

    ViStatus Send(const std::string& bytes, ViUInt32 timeoutMs) override
    {
        if (m_lost) return VI_ERROR_IO;
        // A message longer than the instrument takes at once goes in pieces; END marks
        // the last one. The pieces share the call's one deadline.
        const auto deadline = rpc::DeadlineAfter(CallTimeout(timeoutMs));
        size_t offset = 0;
        do {
            size_t piece = std::min<size_t>(m_maxWrite, bytes.size() - offset);
            bool last = offset + piece == bytes.size();
            vxi11::WriteReply reply;
            // The instrument is told the session's time-out, or what is left of it.
            ViUInt32 ioTimeoutMs = timeoutMs;
            ViUInt32 callTimeoutMs = CallTimeout(timeoutMs);
            if (offset > 0) {
                callTimeoutMs = rpc::MsLeft(deadline);
                if (callTimeoutMs == 0) return VI_ERROR_TMO;
                ioTimeoutMs = callTimeoutMs > kCallMarginMs ? callTimeoutMs - kCallMarginMs : 0;
            }
            CallResult result = m_channel->Write(m_link, bytes.substr(offset, piece), last ? vxi11::kFlagEnd : 0,
                                                 ioTimeoutMs, callTimeoutMs, reply);
            ViStatus status = Outcome(result, reply.error);
            if (status < VI_SUCCESS) return status;
            offset += std::min<size_t>(reply.size, piece);
            if (reply.size == 0 && piece > 0) return VI_ERROR_IO;
        } while (offset < bytes.size());
        return VI_SUCCESS;
    }

    ViStatus Receive(std::string& bytes, bool& end, const ReadRequest& request) override
    {
        if (m_lost) return VI_ERROR_IO;
        vxi11::ReadReply reply;
        int32_t flags = request.termCharEnabled ? vxi11::kFlagTermCharSet : 0;
        CallResult result = m_channel->Read(m_link, request.maxBytes, flags, static_cast<char>(request.termChar),
                                            request.timeoutMs, CallTimeout(request.timeoutMs), reply);
        ViStatus status = Outcome(result, reply.error);
        if (status < VI_SUCCESS) return status;
        bytes = std::move(reply.data);
        end = (reply.reason & vxi11::kReasonEnd) != 0;
        // Nothing and no END: the instrument had nothing within the time.
        if (bytes.empty() && !end) return VI_ERROR_TMO;
        return VI_SUCCESS;
    }

    ViStatus Clear(ViUInt32 timeoutMs) override
    {
        if (m_lost) return VI_ERROR_IO;
        int32_t error = 0;
        CallResult result = m_channel->Clear(m_link, timeoutMs, CallTimeout(timeoutMs), error);
        return Outcome(result, error);
    }

private:
    // A call that timed out is a time-out; a broken connection stays broken and every
    // later call on this session is an I/O error without touching the network.
    ViStatus Outcome(CallResult result, int32_t deviceError)
    {
        if (m_lost) return VI_ERROR_IO;
        switch (result) {
        case CallResult::kReplied: return StatusOfDeviceError(deviceError);
        case CallResult::kTimedOut: return VI_ERROR_TMO;
        case CallResult::kConnectionLost: break;
        }
        m_lost = true;
        return VI_ERROR_IO;
    }

    std::unique_ptr<vxi11::CoreChannel> m_channel;
    int32_t m_link;
    size_t m_maxWrite;
    bool m_lost = false;
};

// Which client speaks the protocol: libtirpc where it exists (Linux), else our own.
// VISA_VXI11_CLIENT=own picks our own client on Linux too.
std::unique_ptr<vxi11::CoreChannel> ConnectChannel(const std::string& host, uint32_t timeoutMs, std::string& why)
{
    const char* choice = std::getenv("VISA_VXI11_CLIENT");
    if (choice != nullptr && std::string(choice) == "own") return vxi11::ConnectCoreChannelOwnXdr(host, timeoutMs, why);
    return vxi11::ConnectCoreChannel(host, timeoutMs, why);
}

class Vxi11ResourceBackend : public ResourceBackend {
public:
    ViStatus Open(const ResourceName& name, ViUInt32, std::unique_ptr<Link>& link) override
    {
        if (name.interfaceType != InterfaceType::kTcpip || name.resourceClass != "INSTR") return VI_ERROR_RSRC_NFOUND;
        const auto deadline = rpc::DeadlineAfter(kConnectTimeoutMs);
        std::string why;
        std::unique_ptr<vxi11::CoreChannel> channel = ConnectChannel(name.host, kConnectTimeoutMs, why);
        if (!channel) return VI_ERROR_RSRC_NFOUND;
        vxi11::LinkReply reply;
        CallResult result = channel->CreateLink(name.lanDevice, rpc::MsLeft(deadline), reply);
        if (result == CallResult::kTimedOut) return VI_ERROR_TMO;
        // A refused link name is no resource of this instrument.
        if (result != CallResult::kReplied || reply.error != vxi11::kErrNone) return VI_ERROR_RSRC_NFOUND;
        link = std::make_unique<Vxi11Link>(std::move(channel), reply.link, reply.maxReceiveSize);
        return VI_SUCCESS;
    }

    // LAN instruments are not discovered: a search lists only what is known in-process.
    std::vector<std::string> List() override { return {}; }
};

}  // namespace

ResourceBackend& Vxi11Backend()
{
    static Vxi11ResourceBackend backend;
    return backend;
}

}  // namespace visa
