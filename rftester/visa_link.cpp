/*
 * Turns a connect address into a VISA resource string and opens it, falling back to the first
 * instrument a VISA search finds, then sets the I/O time-out and sends *RST and *CLS. Write, Read
 * and Query each carry one text line over the instrument session. They share m_viInstr and
 * m_viDefaultRM with Open and Close, and a failure in any of them calls Close, which releases both
 * sessions and clears the stored address. With the address cleared, a later Open on the same
 * object returns kOpenNoManager.
 */
#include "visa_link.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <new>

#include "heron_status.h"
#include "heron_wait.h"

using namespace heron;

namespace {

constexpr size_t kResourceBufferSize = 512;
constexpr unsigned kWaitAfterOpenMs = 200;
constexpr ViAttrState kIoTimeoutMs = 10000;
constexpr ViUInt32 kReplyBufferSize = 200000;
// Only a time-out is retried; with 4 retries a read gets at most five attempts,
// kWaitBeforeReadRetryMs apart.
constexpr int kReadTimeoutRetries = 4;
constexpr unsigned kWaitBeforeReadRetryMs = 300;
constexpr const char* kAnyInstrument = "?*INSTR";

// Leading decimal digits of a GPIB address ("14" → 14); text without digits gives 0.
int ReadGpibAddress(const std::string& address)
{
    size_t i = 0;
    while (i < address.size() && (address[i] == ' ' || address[i] == '\t')) ++i;
    bool negative = false;
    if (i < address.size() && (address[i] == '+' || address[i] == '-')) negative = address[i++] == '-';
    long long value = 0;
    for (; i < address.size() && address[i] >= '0' && address[i] <= '9'; ++i) {
        value = value * 10 + (address[i] - '0');
        // Clamping after every digit keeps the long long from overflowing: "99999999999" gives
        // INT_MAX.
        if (value > INT_MAX) value = INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

CVisaLink::CVisaLink(std::string address) : m_strAddress(std::move(address)) {}

CVisaLink::~CVisaLink() = default;

std::string CVisaLink::BuildResource(const std::string& address, int port, bool shared)
{
    char resource[kResourceBufferSize];
    int length;
    // Any dot selects LAN. A shared tester on port 2 gets instance inst1, and an unshared one
    // always gets inst0. Other text goes through ReadGpibAddress, so "14" gives
    // GPIB0::14::0::INSTR.
    if (address.find('.') != std::string::npos)
        length = std::snprintf(resource, sizeof resource, "TCPIP0::%s::inst%d::INSTR", address.c_str(),
                               shared ? port - 1 : 0);
    else length = std::snprintf(resource, sizeof resource, "GPIB0::%d::0::INSTR", ReadGpibAddress(address));
    // A cut resource string would name some other instrument.
    if (length < 0 || static_cast<size_t>(length) >= sizeof resource) return std::string();
    return std::string(resource, static_cast<size_t>(length));
}

int CVisaLink::Open(int port, bool shared)
{
    // An empty address, which Close leaves behind, fails before any VISA call.
    if (m_strAddress.empty()) return kOpenNoManager;
    const std::string resource = BuildResource(m_strAddress, port, shared);
    if (resource.empty()) return kOpenNoManager;

    m_viDefaultRM = VI_NULL;
    if (viOpenDefaultRM(&m_viDefaultRM) < VI_SUCCESS) {
        m_viDefaultRM = VI_NULL;
        return kOpenNoManager;
    }

    m_viInstr = VI_NULL;
    ViStatus status = viOpen(m_viDefaultRM, resource.c_str(), VI_NULL, VI_NULL, &m_viInstr);
    Wait(kWaitAfterOpenMs);  // the tester needs a moment after the session opens
    if (status < VI_SUCCESS) {
        m_viInstr = VI_NULL;
        ViFindList found = VI_NULL;
        ViUInt32 count = 0;
        ViChar description[VI_FIND_BUFLEN] = {};
        // Fallback: the first resource that matches any instrument is opened instead. If the
        // search fails, the manager session is released so that nothing stays open.
        if (viFindRsrc(m_viDefaultRM, kAnyInstrument, &found, &count, description) < VI_SUCCESS) {
            CloseManager();
            return kOpenNoResource;
        }
        description[VI_FIND_BUFLEN - 1] = '\0';
        status = viOpen(m_viDefaultRM, description, VI_NULL, VI_NULL, &m_viInstr);
        // The find list is released whether or not the second open succeeded.
        if (found != VI_NULL) viClose(found);
        if (status < VI_SUCCESS) {
            m_viInstr = VI_NULL;
            CloseManager();
            return kOpenNoInstrument;
        }
    }

    // The time-out applies to every later read and write on this session. The results of setting
    // it and of *RST and *CLS are not checked, so Open returns kOk regardless.
    viSetAttribute(m_viInstr, VI_ATTR_TMO_VALUE, kIoTimeoutMs);
    static const char kReset[] = "*RST\n";
    static const char kClearStatus[] = "*CLS\n";
    viWrite(m_viInstr, reinterpret_cast<ViConstBuf>(kReset), sizeof kReset - 1, VI_NULL);
    viWrite(m_viInstr, reinterpret_cast<ViConstBuf>(kClearStatus), sizeof kClearStatus - 1, VI_NULL);
    return kOk;
}

void CVisaLink::CloseManager()
{
    if (m_viDefaultRM != VI_NULL) {
        viClose(m_viDefaultRM);
        m_viDefaultRM = VI_NULL;
    }
}

void CVisaLink::Close()
{
    m_strAddress.clear();
    if (m_viInstr != VI_NULL) {
        viClose(m_viInstr);
        m_viInstr = VI_NULL;
    }
    CloseManager();
}

int CVisaLink::Write(const std::string& command)
{
    // A closed link has no session to hand VISA; the write fails as VISA would.
    if (m_viInstr == VI_NULL) return kWriteFailed;
    const std::string line = command + '\n';
    // The newline is appended before this check, so the check covers the line as sent and the cast
    // to ViUInt32 cannot truncate it.
    if (line.size() > UINT32_MAX) return kWriteFailed;
    if (viWrite(m_viInstr, reinterpret_cast<ViConstBuf>(line.data()), static_cast<ViUInt32>(line.size()), VI_NULL) <
        VI_SUCCESS)
    {
        Close();
        return kWriteFailed;
    }
    return kOk;
}

int CVisaLink::Read(std::string& reply)
{
    if (m_viInstr == VI_NULL) return kReadFailed;
    // The byte beyond the read size holds the terminator written below.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReplyBufferSize + 1]);
    if (!buffer) {
        Close();
        return kReadFailed;
    }
    ViUInt32 count = 0;
    ViStatus status = viRead(m_viInstr, reinterpret_cast<ViBuf>(buffer.get()), kReplyBufferSize, &count);
    // A busy tester may take longer than one I/O time-out to answer.
    for (int retry = 0; status == VI_ERROR_TMO && retry < kReadTimeoutRetries; ++retry) {
        Wait(kWaitBeforeReadRetryMs);
        count = 0;
        status = viRead(m_viInstr, reinterpret_cast<ViBuf>(buffer.get()), kReplyBufferSize, &count);
    }
    if (status < VI_SUCCESS) {
        Close();
        return kReadFailed;
    }
    if (count > kReplyBufferSize) count = kReplyBufferSize;  // never trust a count beyond the buffer
    buffer[count] = '\0';
    reply.assign(buffer.get());  // up to the first NUL
    return kOk;
}

int CVisaLink::Query(const std::string& command, unsigned delayMs)
{
    // Write and Read already close on failure, so this Close finds null handles and only clears
    // the address again.
    if (Write(command) != kOk) {
        Close();
        return kQueryFailed;
    }
    if (delayMs > 0) Wait(delayMs);
    std::string reply;
    if (Read(reply) != kOk) {
        Close();
        return kQueryFailed;
    }
    // m_strReply changes only on success; a failed query leaves the previous reply for GetReply.
    m_strReply = std::move(reply);
    return kOk;
}
