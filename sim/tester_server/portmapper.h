// The portmapper (ONC RPC program 100000, version 2) that VXI-11 clients ask for the
// core channel's port: the tester server registers with the one answering on port 111
// of its address, or, when none answers, serves a minimal one of its own there (over TCP
// and UDP: NULL, SET, UNSET, GETPORT and an empty DUMP).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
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

// One thread serves every portmapper client from an event loop: each call is answered
// at once from a table, so no client needs a thread of its own. A client has a few
// seconds to make its call; at most kMaxClients are connected at once, and a new one
// beyond that takes the place of the one that has waited longest, so that clients that
// connect and stall cannot keep a good one out.
class Portmapper {
public:
    static constexpr size_t kMaxClients = 32;
    static constexpr int kCallMs = 3000;
    // A portmapper call is a header and four numbers; this is generous.
    static constexpr size_t kMaxCallBytes = 8800;

    Portmapper() = default;
    ~Portmapper();
    Portmapper(const Portmapper&) = delete;
    Portmapper& operator=(const Portmapper&) = delete;

    // Binds port 111 of `address` (TCP and UDP) and starts serving.
    bool Start(const std::string& address, std::string& why);
    void Set(uint32_t program, uint32_t version, uint32_t protocol, uint16_t port);
    void Stop();

    // The calls of one connection without its socket, as the fuzz target feeds them.
    class Session {
    public:
        explicit Session(Portmapper& portmapper);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        // False: the portmapper would close the connection once `out` is sent.
        bool Take(const char* data, size_t size, std::string& out);

    private:
        struct Calls;
        std::unique_ptr<Calls> m_calls;
    };

private:
    // Results of the call being answered.
    struct CallState;
    struct Client;
    void Serve();
    void AnswerDatagrams(CallState& state);
    uint32_t Lookup(uint32_t program, uint32_t version, uint32_t protocol);
    CallAction Answer(uint32_t procedure, CallArguments& args, ReplyResults& reply, CallState& state);

    int m_tcp = -1;
    int m_udp = -1;
    int m_wake = -1;  // an eventfd that Stop signals
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> m_ports;
};

}  // namespace testerserver
