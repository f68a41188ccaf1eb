// CTesterSession: the object behind a tester handle. It owns the link, remembers the two
// connect options that shape every later command (shared mode, the station's RF port)
// and offers the toolkit of the measurement procedures: commands, queries, the last
// reply, user locks and the external loss table. SetUp brings a freshly opened tester
// into a known state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lock_values.h"
#include "reply_fields.h"
#include "visa_link.h"

// One line of a fixed command list: a command to send, or a query whose reply is not
// read (its status still counts).
struct ScpiStep {
    enum Kind { kSend, kQuery } kind;
    std::string text;
};

class CTesterSession {
public:
    CTesterSession() = default;

    CTesterSession(const CTesterSession&) = delete;
    CTesterSession& operator=(const CTesterSession&) = delete;

    // Creates the link for `address` and opens it with the session's options.
    int OpenLink(const std::string& address);
    // Closes the link if there is one; safe in every state.
    void CloseLink();

    int Send(const std::string& command);                         // 0 or kWriteFailed
    int Query(const std::string& command, unsigned delayMs = 0);  // 0 or kQueryFailed
    std::string GetReply() const;
    // Sends a fixed list in order; the first failing status ends it.
    int RunSteps(const std::vector<ScpiStep>& steps);

    int CheckErrorAndSetRfMode();
    int LockUser(int lockValue);
    int UnlockUser(int lockValue);
    int WriteLossTable(double frequencyMHz, float lossDb);
    int SetUp();

    // The partner port of the station's port for the analyser routing: the next port,
    // wrapping from 4 to 1.
    int AnalyzerPartnerPort() const;

    // What ended the last piece of RF work without a result, for MT8870A_fnLastFault.
    enum class Fault { kNone, kLockRefused, kNotFinished };
    void NoteFault(Fault fault) { m_lastFault = fault; }
    Fault LastFault() const { return m_lastFault; }

    std::unique_ptr<CVisaLink> m_pLink;
    bool m_bShared = false;
    int m_nPort = 1;
    // How long one lock request may be refused before it fails, in ms; below zero the
    // count of tries alone bounds it.
    int m_nLockWaitMs = -1;

private:
    Fault m_lastFault = Fault::kNone;
};

namespace heron {

// The tester's RF ports, one per station it serves.
constexpr int kMinPort = 1;
constexpr int kMaxPort = 4;

// printf-style command text of any length.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
FormatCommand(const char* format, ...);

}  // namespace heron
