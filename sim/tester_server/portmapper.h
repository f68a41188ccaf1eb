// The portmapper (ONC RPC program 100000, version 2) that VXI-11 clients ask for the
// core channel's port: the tester server registers with the one answering on port 111
// of its address, or, when none answers, serves a minimal one of its own there (over TCP
// and UDP: NULL, SET, UNSET, GETPORT and an empty DUMP).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "rpc_service.h"

namespace testerserver {

constexpr uint16_t kPortmapperPort = 111;

// Registers `program`/`version` on TCP `port` with the portmapper at `address`:111.
// False, with the reason, when no portmapper answers or it refuses.
bool RegisterWithPortmapper(const std::string& address, uint32_t program, uint32_t version, uint16_t port,
                            std::string& why);
void UnregisterFromPortmapper(const std::string& address, uint32_t program, uint32_t version);

class Portmapper {
public:
    Portmapper() = default;
    ~Portmapper();
    Portmapper(const Portmapper&) = delete;
    Portmapper& operator=(const Portmapper&) = delete;

    // Binds port 111 of `address` (TCP and UDP) and starts serving.
    bool Start(const std::string& address, std::string& why);
    void Set(uint32_t program, uint32_t version, uint32_t protocol, uint16_t port);
    void Stop();

private:
    // Results of the call being answered on one connection (or the datagram socket).
    struct CallState;
    void ServeTcp();
    void ServeUdp();
    uint32_t Lookup(uint32_t program, uint32_t version, uint32_t protocol);
    CallAction Answer(uint32_t procedure, XDR* args, ReplyResults& reply, CallState& state);

    int m_tcp = -1;
    int m_udp = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_tcpThread;
    std::thread m_udpThread;
    std::mutex m_mutex;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> m_ports;
    std::vector<int> m_clients;
    std::vector<std::thread> m_clientThreads;
};

}  // namespace testerserver
