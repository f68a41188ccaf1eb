// The VXI-11 core channel of the simulated tester: create_link names an instance of the
// box ("inst0" to "inst3"), device_write hands whole messages to that instance's device
// model, device_read hands its replies back in pieces with their reasons (END, the
// termination character, the requested count), device_clear drops what is pending,
// destroy_link ends the link. This layer carries bytes; the model knows the commands.
#pragma once

#include <atomic>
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

namespace testerserver {

class CoreChannelServer {
public:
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

private:
    class Connection;
    void AcceptLoop();

    std::vector<std::shared_ptr<siminstrument::Instrument>> m_instances;
    std::function<LinkFaults()> m_faults;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    struct Served {
        std::shared_ptr<Connection> connection;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    // Joins the threads of connections that have ended; called with m_mutex held.
    void ReapFinished();
    std::vector<Served> m_served;
    std::set<uint32_t> m_ioTimeouts;
    std::atomic<int32_t> m_nextLink{1};
    std::atomic<int> m_openLinks{0};
    friend class Connection;
};

}  // namespace testerserver
