// One open instrument session: its attributes and the VISA read and write rules over a
// link. A read ends at the end of a message (VI_SUCCESS), at the termination character
// when it is enabled (VI_SUCCESS_TERM_CHAR), or when the caller's count is full
// (VI_SUCCESS_MAX_CNT, the rest waits for the next read); with nothing to read it ends
// with the link's time-out.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "resource_backend.h"

namespace visa {

class InstrumentSession {
public:
    // VISA's default I/O time-out.
    static constexpr ViUInt32 kDefaultTimeoutMs = 2000;

    // `resource`: the canonical name it was opened by.
    explicit InstrumentSession(std::unique_ptr<Link> link, std::string resource = std::string());

    const std::string& Resource() const { return m_resource; }
    ViUInt32 TimeoutMs();

    ViStatus SetAttribute(ViAttr attribute, ViAttrState value);
    ViStatus Write(const ViByte* buffer, ViUInt32 count, ViUInt32& written);
    ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32& received);
    // viClear: what was received and not read is dropped, and the instrument is cleared.
    ViStatus Clear();

private:
    // A lost connection stays lost: later calls fail the same way without the link.
    ViStatus Remember(ViStatus status);

    std::mutex m_mutex;
    std::unique_ptr<Link> m_link;
    const std::string m_resource;
    ViUInt32 m_timeoutMs = kDefaultTimeoutMs;
    bool m_termCharEnabled = false;
    ViByte m_termChar = '\n';
    // Bytes received and not yet read, and whether they close a message.
    std::string m_pending;
    size_t m_pendingPos = 0;
    bool m_pendingEnd = false;
    bool m_connectionLost = false;
};

}  // namespace visa
