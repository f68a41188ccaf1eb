// A portmapper and VXI-11 core channel that answer wrongly on purpose, one way at a time:
// the peer a client meets when an instrument, its firmware or the network goes bad. It
// serves every call correctly except the one procedure its case names, whose reply it
// mangles as the case says. It counts what it sees so that a test can tell whether a
// client touched the network after it should have given the link up.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

// The call whose reply is mangled.
enum class Target { kNone, kGetPort, kCreateLink, kWrite, kRead, kClear, kDestroyLink };

enum class Mangle {
    kNone,
    kDrip,                   // the right reply, a byte every 400 ms (within any one read's wait)
    kEndlessFragments,       // non-last fragments of 16 bytes without end
    kEndlessEmptyFragments,  // non-last fragments of length 0 without end
    kHugeAnnounced,          // a record of 2^31-1 bytes announced, then streamed
    kBigReply,               // a whole, well-formed device_read reply with 60 MiB of data
    kOverlongData,           // read data longer than asked for, in a record of modest size
    kEightZeroBytes,         // two empty non-last fragments, then silence
    kTwoEmptyRecords,        // two empty records
    kWrongXid,               // the right reply under an xid never sent
    kNotAReply,              // a call where the reply should be
    kDenied,                 // MSG_DENIED (AUTH_ERROR)
    kProcUnavailable,        // accepted, but PROC_UNAVAIL
    kUnknownReplyStat,       // a reply_stat that is neither accepted nor denied
    kUnknownAcceptStat,      // accepted with an accept_stat of no known value
    kGarbage,                // the right xid, then bytes that are no reply
    kTruncated,              // the right reply without its last word
    kTrailing,               // the right reply and four bytes more
    kDrop,                   // no reply: the server ends its side of the connection
};

struct Case {
    Target target = Target::kNone;
    Mangle mangle = Mangle::kNone;
};

// Names as the control file of the standalone server gives them: "read big_reply".
bool ParseCase(const std::string& text, Case& parsed);

struct Counts {
    uint64_t connections = 0;  // accepted, portmapper and core channel
    uint64_t open = 0;         // still open from the client's side
    uint64_t calls = 0;        // RPC calls received
    uint64_t streamed = 0;     // bytes of mangled replies the client's socket took
};

class Server {
public:
    // Listens on 127.0.0.1, the portmapper on `portmapperPort`, the core channel on a
    // port of the system's choice.
    explicit Server(uint16_t portmapperPort = 111);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Listening() const { return m_listening; }
    std::string Failure() const { return m_failure; }
    void SetCase(const Case& c);
    // The standalone server: the case is read from the first line of `control` at every
    // new connection, and the counts are written to `counts` whenever they change.
    void SetControlFiles(const std::string& control, const std::string& counts);
    Counts Snapshot() const;
    // Waits up to `ms` for every connection to be closed by its client.
    bool AllClosed(int ms) const;

private:
    void Accept(int listener, bool portmapper);
    void Serve(int fd, bool portmapper);
    bool Answer(int fd, bool portmapper, const std::string& call);
    bool Sleep(int ms) const;
    void Count(uint64_t Counts::*field, int64_t delta);
    void WriteCountsLocked();

    std::atomic<bool> m_stop{false};
    bool m_listening = false;
    std::string m_failure;
    int m_mapperListener = -1;
    int m_coreListener = -1;
    uint16_t m_corePort = 0;
    mutable std::mutex m_mutex;
    Case m_case;
    Counts m_counts;
    std::string m_controlFile;
    std::string m_countsFile;
    std::vector<int> m_fds;
    std::thread m_mapperAcceptor;
    std::thread m_coreAcceptor;
    std::vector<std::thread> m_connections;  // added by the acceptors, under m_mutex
};

}  // namespace hostile
