// The VXI-11 core channel of the simulated tester: create_link names an instance of the
// box ("inst0" to "inst3"), device_write hands whole messages to that instance's device
// model, device_read hands its replies back in pieces with their reasons (END, the
// termination character, the requested count), device_clear drops what is pending,
// destroy_link ends the link. This layer carries bytes; the model knows the commands.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "instrument.h"
#include "link_faults.h"
#include "worker_threads.h"

namespace testerserver {

// A thread serves each connection: a call may be held back for seconds (a stalled
// reply, a reply the peer takes slowly), and that holds only its own connection.
// Threads are bounded by the number of connections served at once. When every place is
// taken, a new connection takes the place of one that holds no link, the one that has
// gone longest without a call answered (idle, or stalled in a call); a connection with
// a link keeps its place, so peers that never link or stall mid-call cannot keep the
// stations out. When every connection holds a link, the new one is refused with a
// reset, and so is one for which no thread or memory can be had.
class CoreChannelServer {
public:
    // Connections served at once: four stations and their tools, with room to spare.
    static constexpr size_t kMaxConnections = 16;
    // Links one connection may hold (a client needs one per instance).
    static constexpr size_t kMaxLinksPerConnection = 8;
    // What a link gathers of a message written without END, and what it keeps of
    // replies not yet read; beyond either a device_write fails with an I/O error and
    // the message so far is dropped.
    static constexpr size_t kMaxPendingMessage = 1u << 20;
    static constexpr size_t kMaxUnreadBytes = 1u << 20;
    // The most a device_write may carry (announced by create_link), and the largest
    // call record: one such write, its header and its credentials.
    static constexpr uint32_t kMaxReceiveSize = 1u << 20;
    static constexpr size_t kMaxCallBytes = kMaxReceiveSize + (4u << 10);
    // Once the first byte of a call has come, the rest comes within this; and a reply
    // that the peer does not take within it ends the connection.
    static constexpr int kCallArrivalMs = 10000;
    // Connections whose places were taken end on their own threads; a new connection
    // waits up to this for one of them to end when as many are still ending as there
    // are places. One without links waits on its socket and ends at once.
    static constexpr int kReplaceWaitMs = 5000;

    // `instances[n]` serves the link name "inst<n>". `faults` is asked for the link
    // faults each time a link is created.
    CoreChannelServer(std::vector<std::shared_ptr<siminstrument::Instrument>> instances,
                      std::function<LinkFaults()> faults);
    ~CoreChannelServer();
    CoreChannelServer(const CoreChannelServer&) = delete;
    CoreChannelServer& operator=(const CoreChannelServer&) = delete;

    // Listens on `address` at a port of the system's choice; false with the reason.
    bool Listen(const std::string& address, std::string& why);
    uint16_t Port() const { return m_port; }

    // Accepts connections, one thread each, until Stop.
    void Start();
    // Closes the listener and every connection (a stalled reply is cut short) and waits
    // for the connection threads.
    void Stop();

    // Every I/O time-out that a device_write or device_read carried (what the stations
    // told the instrument).
    std::set<uint32_t> IoTimeoutsSeen() const;
    // Links created and not destroyed (a dropped connection ends its links).
    int OpenLinks() const { return m_openLinks; }
    // Connections refused: beyond the bound, or with no thread or memory for them.
    int RefusedConnections() const { return m_refused; }
    // Connections without links ended to make room for a new one.
    int ReplacedConnections() const { return m_replaced; }

    // The calls of one connection without its socket, as the fuzz target feeds them:
    // record-marked calls in, record-marked replies out.
    class Session {
    public:
        explicit Session(CoreChannelServer& server);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        // False: the server would close the connection once `out` is sent.
        bool Take(const char* data, size_t size, std::string& out);

    private:
        class Calls;
        std::unique_ptr<Calls> m_calls;
    };

private:
    class Connection;
    void AcceptLoop();
    // With every place taken: ends the connection without links that has gone longest
    // without an answered call, whose place is then free; false when none can give it up.
    bool FreeAPlace();
    void Leave(const Connection* connection);

    std::vector<std::shared_ptr<siminstrument::Instrument>> m_instances;
    std::function<LinkFaults()> m_faults;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    platform::WorkerThreads m_connections;  // a thread each
    std::set<uint32_t> m_ioTimeouts;
    std::atomic<int32_t> m_nextLink{1};
    std::atomic<int> m_openLinks{0};
    std::atomic<int> m_refused{0};
    std::atomic<int> m_active{0};  // connections being served
    std::atomic<int> m_replaced{0};
    // The connections being served, for the choice of one to replace.
    std::mutex m_placesMutex;
    std::condition_variable m_placeFreed;
    std::vector<std::shared_ptr<Connection>> m_served;  // holding places, or leaving
    size_t m_leaving = 0;                               // replaced, their threads not yet ended
    friend class Connection;
};

}  // namespace testerserver
