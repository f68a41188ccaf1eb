/*
 * Carries out the VISA session calls on one Link, each under the session's mutex. Write hands the
 * whole buffer to the link as one message. Read fills the caller's buffer from the pieces the link
 * returns and keeps any surplus in m_pending for the next Read, until Clear drops it. Every link
 * status passes through Remember, so after VI_ERROR_CONN_LOST each later Write, Read and Clear
 * fails at once without the link.
 */
#include "instrument_session.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace visa {

InstrumentSession::InstrumentSession(std::unique_ptr<Link> link, std::string resource)
    : m_link(std::move(link)), m_resource(std::move(resource))
{}

ViUInt32 InstrumentSession::TimeoutMs()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_timeoutMs;
}

ViStatus InstrumentSession::Remember(ViStatus status)
{
    // Callers already hold m_mutex here, so the flag is set under the same lock that Write, Read
    // and Clear test it under.
    if (status == VI_ERROR_CONN_LOST) m_connectionLost = true;
    return status;
}

ViStatus InstrumentSession::SetAttribute(ViAttr attribute, ViAttrState value)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    switch (attribute) {
    case VI_ATTR_TMO_VALUE:
        // The value is 64 bits wide: anything up to 0xFFFFFFFF, VI_TMO_INFINITE included, is
        // stored; anything larger is refused and the old time-out stays.
        if (value > VI_TMO_INFINITE) return VI_ERROR_NSUP_ATTR_STATE;
        m_timeoutMs = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
        m_termChar = static_cast<ViByte>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
        // Only exactly 0 or 1 is accepted; 2 is refused rather than read as true.
        if (value != VI_TRUE && value != VI_FALSE) return VI_ERROR_NSUP_ATTR_STATE;
        m_termCharEnabled = value == VI_TRUE;
        return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus InstrumentSession::Write(const ViByte* buffer, ViUInt32 count, ViUInt32& written)
{
    written = 0;
    if (buffer == nullptr && count > 0) return VI_ERROR_USER_BUF;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_connectionLost) return VI_ERROR_CONN_LOST;
    std::string bytes(reinterpret_cast<const char*>(buffer), count);
    ViStatus status = Remember(m_link->Send(bytes, m_timeoutMs));
    if (status < VI_SUCCESS) return status;
    // written stays 0 on any failure; on success the whole count is reported, since the link takes
    // the message whole.
    written = count;
    return VI_SUCCESS;
}

ViStatus InstrumentSession::Clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_connectionLost) return VI_ERROR_CONN_LOST;
    // Unread bytes are dropped before the link is asked, so they are gone even if the device clear
    // fails.
    m_pending.clear();
    m_pendingPos = 0;
    m_pendingEnd = false;
    return Remember(m_link->Clear(m_timeoutMs));
}

ViStatus InstrumentSession::Read(ViByte* buffer, ViUInt32 count, ViUInt32& received)
{
    received = 0;
    if (buffer == nullptr && count > 0) return VI_ERROR_USER_BUF;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_connectionLost) return VI_ERROR_CONN_LOST;
    // One time-out for the whole read, however many pieces the instrument sends it in.
    const auto start = std::chrono::steady_clock::now();
    bool asked = false;
    while (received < count) {
        if (m_pendingPos >= m_pending.size()) {
            ViUInt32 timeoutMs = m_timeoutMs;
            // Later requests get what is left of the time-out: with 2000 ms and 500 ms spent on
            // the first piece, the second Receive gets 1500 ms; with none left the read ends in
            // VI_ERROR_TMO without asking again.
            if (asked && m_timeoutMs != VI_TMO_INFINITE) {
                auto spent =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
                if (spent >= static_cast<long long>(m_timeoutMs)) return VI_ERROR_TMO;
                timeoutMs = static_cast<ViUInt32>(m_timeoutMs - spent);
            }
            asked = true;
            std::string piece;
            bool end = false;
            ReadRequest request{static_cast<ViUInt32>(count - received), timeoutMs, m_termCharEnabled, m_termChar};
            ViStatus status = Remember(m_link->Receive(piece, end, request));
            if (status < VI_SUCCESS) return status;
            m_pending = std::move(piece);
            m_pendingPos = 0;
            m_pendingEnd = end;
            // An empty message still ends the read: the END came with no data byte.
            if (m_pending.empty() && end) return VI_SUCCESS;
        }
        size_t room = count - received;
        size_t available = m_pending.size() - m_pendingPos;
        size_t take = available < room ? available : room;
        bool termCharSeen = false;
        if (m_termCharEnabled) {
            // The copy stops just after the first termination character: pending "AB\nCD" copies
            // "AB\n", returns VI_SUCCESS_TERM_CHAR and leaves "CD" for the next Read.
            const void* hit = std::memchr(m_pending.data() + m_pendingPos, m_termChar, take);
            if (hit != nullptr) {
                take = static_cast<const char*>(hit) - (m_pending.data() + m_pendingPos) + 1;
                termCharSeen = true;
            }
        }
        std::memcpy(buffer + received, m_pending.data() + m_pendingPos, take);
        m_pendingPos += take;
        received += static_cast<ViUInt32>(take);
        // The END on the last byte outranks a termination character on the same byte.
        if (m_pendingPos == m_pending.size() && m_pendingEnd) return VI_SUCCESS;
        if (termCharSeen) return VI_SUCCESS_TERM_CHAR;
    }
    return VI_SUCCESS_MAX_CNT;
}

}  // namespace visa
