#include "serve.h"

#include <signal.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "database.h"
#include "html_report.h"
#include "live_events.h"
#include "live_ingest.h"
#include "report.h"
#include "trace.h"

namespace linerecords {

extern const char kLiveScript[];  // live_script.cpp

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The HTTP workers: a few always, more while connections wait, up to a bound, each with
// a small stack; and how long a connection may stay silent before it is closed: an idle
// or stalled client holds a worker at most this long.
constexpr size_t kHttpBaseWorkers = 8;
constexpr size_t kHttpMaxWorkers = 512;
constexpr size_t kHttpWorkerStack = 256 * 1024;
constexpr auto kHttpWorkerIdle = std::chrono::seconds(30);
constexpr time_t kConnectionTimeoutSeconds = 2;
constexpr size_t kMaxRequestBody = 4096;
// Connections the kernel completes and holds for the server to accept. Debian's library
// is built listening with a backlog of 5, so a crowd of clients beyond it waits for
// SYN retransmissions (1 s, 3 s, 7 s, ...); the kernel caps this at net.core.somaxconn.
constexpr int kListenBacklog = 4096;

std::atomic<bool> g_stop{false};

// httplib's workers. Its own pool has a fixed number of threads, so a thousand idle
// connections would queue every request behind them for their whole time-out; this one
// grows while connections wait, up to kHttpMaxWorkers, and shrinks again.
class GrowingPool : public httplib::TaskQueue {
public:
    ~GrowingPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_idle == 0 && m_workers < kHttpMaxWorkers) StartWorker();
        else m_wake.notify_one();
    }

    void shutdown() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
        m_done.wait(lock, [&] { return m_workers == 0; });
    }

private:
    static void* Work(void* self)
    {
        static_cast<GrowingPool*>(self)->Loop();
        return nullptr;
    }

    // Under the lock.
    void StartWorker()
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kHttpWorkerStack);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        if (pthread_create(&thread, &attributes, &GrowingPool::Work, this) == 0) ++m_workers;
        pthread_attr_destroy(&attributes);
    }

    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            ++m_idle;
            bool woken = m_wake.wait_for(lock, kHttpWorkerIdle, [&] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_jobs.empty() && (m_stopping || (!woken && m_workers > kHttpBaseWorkers))) break;
            if (m_jobs.empty()) continue;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
        --m_workers;
        m_done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<std::function<void()>> m_jobs;
    size_t m_workers = 0, m_idle = 0;
    bool m_stopping = false;
};

// The query's filters, or a message for the client.
bool ParseFilter(const httplib::Request& request, ReportFilter& filter, std::string& message)
{
    for (const auto& [key, value] : request.params) {
        if (request.params.count(key) > 1) {
            message = key + " is given more than once";
            return false;
        }
        if (key == "since" || key == "until") {
            if (!IsReportDate(value)) {
                message = key + " is not a date written YYYY-MM-DD";
                return false;
            }
            (key == "since" ? filter.since : filter.until) = value;
        } else if (key == "station") {
            filter.station = value;
        } else if (key == "shift") {
            try {
                filter.shift = ParseShift(value);
            } catch (const ShiftError& error) {
                message = error.what();
                return false;
            }
        } else {
            message = "unknown parameter " + key + " (since, until, station, shift)";
            return false;
        }
    }
    return true;
}

void Refuse(httplib::Response& response, int status, const std::string& message)
{
    response.status = status;
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(message + "\n", "text/plain; charset=utf-8");
}

// The report of the filter, as the page or as JSON, from a connection of the request's own;
// per shift by the configuration's shifts.
void ServeReport(const std::string& database, const std::vector<Shift>& shifts, const httplib::Request& request,
                 httplib::Response& response, bool page)
{
    ReportFilter filter;
    filter.shifts = shifts;
    std::string message;
    if (!ParseFilter(request, filter, message)) return Refuse(response, 400, message);
    std::ostringstream out;
    try {
        Database db = Database::Open(database, OpenMode::kExisting);
        Report report = BuildReport(db, filter);
        PageTraces traces;
        traces.served = true;
        if (page) WriteHtmlReport(report, out, traces);
        else WriteJsonReport(report, out);
        EndReport(db);
    } catch (const ReportError& error) {
        // Its text may name the database's place, which is not served.
        std::string text = error.what();
        const std::string place = " in " + database;
        size_t at = text.find(place);
        if (at != std::string::npos) text.erase(at, place.size());
        return Refuse(response, 404, text);
    } catch (const std::exception&) {
        // The database's own words may name its place: the log has them, the client not.
        return Refuse(response, 503, "the report cannot be made now");
    }
    std::string body = out.str();
    if (page) {
        const std::string live =
            "<section id=\"live\"><h2>Live</h2><ul id=\"live-alerts\"></ul>"
            "<ul id=\"live-records\"></ul></section><script src=\"/live.js\"></script>";
        size_t end = body.rfind("</body>");
        body.insert(end == std::string::npos ? body.size() : end, live);
        // The page on its own loads nothing; served, it loads its live script from here
        // and asks here what is new.
        const std::string policy = "default-src 'none'; script-src ";
        size_t at = body.find(policy);
        if (at != std::string::npos)
            body.replace(at, policy.size(), "default-src 'none'; connect-src 'self'; script-src 'self' ");
        response.set_content(body, "text/html; charset=utf-8");
    } else {
        response.set_content(body, "application/json");
    }
}

// One headset's trace, as its page or as JSON. The address is checked before it goes
// near the database.
void ServeTrace(const std::string& database, const httplib::Request& request, httplib::Response& response, bool page)
{
    std::string address;
    for (const auto& [key, value] : request.params) {
        if (key != "address") return Refuse(response, 400, "unknown parameter " + key + " (address)");
        if (request.params.count(key) > 1) return Refuse(response, 400, "address is given more than once");
        address = value;
    }
    if (!IsTraceAddress(address)) return Refuse(response, 400, "address is the headset's 12 hexadecimal digits");
    Json::Value trace;
    try {
        Database db = Database::Open(database, OpenMode::kExisting);
        trace = TraceAddress(db, address);
    } catch (const std::exception&) {
        return Refuse(response, 503, "the trace cannot be made now");
    }
    // A headset the line never saw: said, as the page or the JSON's empty runs.
    if (trace["runs"].empty()) response.status = 404;
    if (page) {
        std::ostringstream out;
        WriteHtmlTrace(trace, out, "./");
        response.set_content(out.str(), "text/html; charset=utf-8");
    } else {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        response.set_content(Json::writeString(writer, trace), "application/json");
    }
}

// Binds the server to `host` and `port` (0: any free port) and listens with
// kListenBacklog: the library's bound socket, taken from its socket options hook, is
// listened on again, which on Linux sets a listening socket's backlog anew. Returns the
// port, or -1.
int BindWithBacklog(httplib::Server& server, const std::string& host, int port)
{
    socket_t listening = INVALID_SOCKET;
    // The hook runs before each bind the library tries; the last one is the one bound.
    server.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    if (port == 0) port = server.bind_to_any_port(host.c_str());
    else if (!server.bind_to_port(host.c_str(), port)) port = -1;
    if (port <= 0 || listening == INVALID_SOCKET || ::listen(listening, kListenBacklog) != 0) return -1;
    return port;
}

}  // namespace

int Serve(const LineConfig& config, std::ostream& log)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    EventLog events;
    httplib::Server server;
    server.new_task_queue = [] { return new GrowingPool(); };
    server.set_read_timeout(kConnectionTimeoutSeconds, 0);
    server.set_write_timeout(kConnectionTimeoutSeconds, 0);
    server.set_keep_alive_timeout(kConnectionTimeoutSeconds);
    server.set_payload_max_length(kMaxRequestBody);
    const std::string database = config.database;
    server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        ServeReport(database, config.shifts, request, response, true);
    });
    server.Get("/report.json", [&](const httplib::Request& request, httplib::Response& response) {
        ServeReport(database, config.shifts, request, response, false);
    });
    server.Get("/trace", [&](const httplib::Request& request, httplib::Response& response) {
        ServeTrace(database, request, response, true);
    });
    server.Get("/trace.json", [&](const httplib::Request& request, httplib::Response& response) {
        ServeTrace(database, request, response, false);
    });
    server.Get("/live", [&](const httplib::Request& request, httplib::Response& response) {
        long long after = 0;
        if (request.has_param("after")) {
            const std::string text = request.get_param_value("after");
            size_t used = 0;
            try {
                after = std::stoll(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (text.empty() || used != text.size() || after < 0)
                return Refuse(response, 400, "after is an event number");
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(events.Since(after).dump(), "application/json");
    });
    server.Get("/live.js", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kLiveScript, "text/javascript; charset=utf-8");
    });
    for (const char* path : {"/", "/report.json", "/trace", "/trace.json", "/live", "/live.js"}) {
        auto readOnly = [](const httplib::Request&, httplib::Response& response) {
            Refuse(response, 405, "this server is read-only");
        };
        server.Post(path, readOnly);
        server.Put(path, readOnly);
        server.Delete(path, readOnly);
    }

    try {
        Database db = Database::Open(config.database, OpenMode::kCreate);
        LiveIngest ingest(config, db, events, log);
        int port = BindWithBacklog(server, config.listenHost, config.listenPort);
        if (port <= 0) {
            log << "line-records: cannot listen on " << config.listenHost << ":" << config.listenPort << std::endl;
            return 1;
        }
        std::thread http([&] { server.listen_after_bind(); });
        std::thread waiter([&] {
            int signal = 0;
            sigwait(&signals, &signal);
            g_stop = true;
            server.stop();
        });
        log << UtcStamp() << " serving " << config.stations.size() << " stations on http://" << config.listenHost << ":"
            << port << "/" << std::endl;
        int status = 0;
        try {
            ingest.Run(g_stop);
        } catch (const std::exception& error) {
            log << "line-records: " << DescribeFailure(&db, config.database, error) << std::endl;
            status = 1;
        }
        if (!g_stop) {
            g_stop = true;
            pthread_kill(waiter.native_handle(), SIGTERM);
        }
        waiter.join();
        server.stop();
        http.join();
        log << UtcStamp() << " stopped" << std::endl;
        return status;
    } catch (const DatabaseError& error) {
        log << "line-records: " << error.what() << std::endl;
        return 1;
    } catch (const std::exception& error) {
        log << "line-records: " << DescribeFailure(nullptr, config.database, error) << std::endl;
        return 1;
    }
}

}  // namespace linerecords
