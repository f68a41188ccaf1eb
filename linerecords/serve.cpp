#include "serve.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "control_chart.h"
#include "database.h"
#include "html_report.h"
#include "ingest.h"
#include "record.h"
#include "report.h"
#include "trace.h"
#include "trim_records.h"
#include "update_record.h"

extern char** environ;

namespace linerecords {

extern const char kLiveScript[];  // live_script.cpp

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// What the page can ask for since it last looked: the newest events, no more.
constexpr size_t kMaxEvents = 1000;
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
// inotify events of one burst of files are taken together.
constexpr auto kEventWait = std::chrono::milliseconds(50);
// Every station is looked at this often even without an event, so that none is missed
// (an overflowed event queue, a folder made between a listing and its watch).
constexpr auto kFullLook = std::chrono::seconds(30);
constexpr auto kSilenceCheck = std::chrono::seconds(15);
constexpr auto kLoopWait = std::chrono::milliseconds(500);
// How far back the first look at an RF port's Cpk goes for where it fell under the bound.
constexpr size_t kCpkLookBack = 20000;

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

std::string UtcStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The events the open pages are shown: new records and alerts, numbered.
class EventLog {
public:
    void Add(json event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        event["id"] = m_next++;
        m_events.push_back(std::move(event));
        if (m_events.size() > kMaxEvents) m_events.pop_front();
    }

    json Since(long long after)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        json answer = {{"events", json::array()}, {"next", m_next - 1}};
        for (const json& event : m_events)
            if (event["id"].get<long long>() > after) answer["events"].push_back(event);
        return answer;
    }

private:
    std::mutex m_mutex;
    std::deque<json> m_events;
    long long m_next = 1;
};

const char* AddressClassText(int addressClass)
{
    switch (static_cast<AddressClass>(addressClass)) {
    case AddressClass::kForeignPrefix: return "foreign";
    case AddressClass::kBlank: return "blank";
    case AddressClass::kEmpty: return "empty";
    case AddressClass::kOrdinary: break;
    }
    return "ordinary";
}

// The alerts: each kept once by its key, handed to the user's command once.
class Alerts {
public:
    Alerts(Database& db, const AlertConfig& config, EventLog& events, std::ostream& log)
        : m_db(db), m_config(config), m_events(events), m_log(log)
    {}

    // Raises the alert unless its key was raised before (by this run or an earlier one).
    void Raise(const std::string& key, const std::string& kind, const std::string& station, const std::string& message,
               json detail)
    {
        json alert = {{"kind", kind}, {"station", station}, {"message", message}, {"raised_at", UtcStamp()}};
        for (auto& [name, value] : detail.items()) alert[name] = value;
        const std::string text = alert.dump();
        const std::string raisedAt = alert["raised_at"];
        m_db.Begin();
        try {
            m_db.Session() << "INSERT INTO alert (alert_key, raised_at, kind, station, message, detail, handed)"
                              " VALUES (:k, :t, :kind, :s, :m, :d, 0) ON CONFLICT (alert_key) DO NOTHING",
                soci::use(key), soci::use(raisedAt), soci::use(kind), soci::use(station), soci::use(message),
                soci::use(text);
            m_db.Commit();
        } catch (...) {
            m_db.Rollback();
            throw;
        }
        long long handed = 1;
        long long id = 0;
        m_db.Session() << "SELECT id, handed FROM alert WHERE alert_key = :k", soci::use(key), soci::into(id),
            soci::into(handed);
        if (handed != 0 || m_shown.count(id)) return;
        m_shown.insert(id);
        m_log << UtcStamp() << " alert " << kind << " " << station << ": " << message << std::endl;
        json event = {{"type", "alert"}, {"alert", alert}};
        m_events.Add(event);
        Hand(id, message, text);
    }

    // Alerts raised but not handed (the server stopped between the two) go now.
    void HandLeftOver()
    {
        std::vector<long long> ids;
        std::vector<std::string> messages, details;
        {
            long long id = 0;
            std::string message, detail;
            soci::statement st = (m_db.Session().prepare << "SELECT id, message, detail FROM alert WHERE handed = 0"
                                                            " ORDER BY id",
                                  soci::into(id), soci::into(message), soci::into(detail));
            st.execute();
            while (st.fetch()) {
                ids.push_back(id);
                messages.push_back(message);
                details.push_back(detail);
            }
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            m_shown.insert(ids[i]);
            m_events.Add({{"type", "alert"}, {"alert", json::parse(details[i])}});
            Hand(ids[i], messages[i], details[i]);
        }
    }

    void ReapCommands()
    {
        int status = 0;
        while (::waitpid(-1, &status, WNOHANG) > 0) {
        }
    }

private:
    void Hand(long long id, const std::string& message, const std::string& detail)
    {
        if (!m_config.command.empty()) {
            if (!RunCommand(message, detail)) return;  // left for the next start
        }
        m_db.Begin();
        try {
            m_db.Session() << "UPDATE alert SET handed = 1 WHERE id = :i", soci::use(id);
            m_db.Commit();
        } catch (...) {
            m_db.Rollback();
            throw;
        }
    }

    // The command with the alert's text as its last argument and its JSON on standard
    // input, started without a shell.
    bool RunCommand(const std::string& message, const std::string& detail)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            m_log << UtcStamp() << " alert command: no pipe: " << std::strerror(errno) << std::endl;
            return false;
        }
        std::vector<std::string> arguments = m_config.command;
        arguments.push_back(message);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        pid_t pid = 0;
        int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[0]);
        if (error != 0) {
            ::close(pipeFds[1]);
            m_log << UtcStamp() << " alert command " << m_config.command.front()
                  << " cannot be started: " << std::strerror(error) << std::endl;
            return false;
        }
        // An alert's JSON is far below a pipe's buffer: the write does not wait for the
        // command to read it.
        std::string input = detail + "\n";
        size_t done = 0;
        while (done < input.size()) {
            ssize_t wrote = ::write(pipeFds[1], input.data() + done, input.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
        ::close(pipeFds[1]);
        return true;
    }

    Database& m_db;
    const AlertConfig& m_config;
    EventLog& m_events;
    std::ostream& m_log;
    std::set<long long> m_shown;
};

struct Watched {
    size_t station;
    std::string path;
};

// The line's ingest: every station's folders, as records arrive, and the alerts that
// new records raise.
class LineIngest {
public:
    LineIngest(const LineConfig& config, Database& db, EventLog& events, std::ostream& log)
        : m_config(config), m_db(db), m_events(events), m_log(log), m_alerts(db, config.alerts, events, log)
    {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify < 0)
            m_log << UtcStamp() << " no inotify (" << std::strerror(errno) << "): every station polled" << std::endl;
        for (const StationConfig& station : config.stations) m_stationIds.push_back(m_db.StationId(station.name));
        // Today's records are looked at again for alerts: one raised before is known by
        // its key and not raised again; one a stop cut short is raised now.
        std::string today = LocalNow().substr(0, 10);
        soci::indicator indicator = soci::i_null;
        long long first = 0;
        m_db.Session() << "SELECT min(ingest_id) FROM record WHERE recorded_at >= :d", soci::use(today),
            soci::into(first, indicator);
        if (indicator == soci::i_ok) {
            m_lastIngest = first - 1;
        } else {
            indicator = soci::i_null;
            m_db.Session() << "SELECT max(id) FROM ingest", soci::into(m_lastIngest, indicator);
            if (indicator != soci::i_ok) m_lastIngest = 0;
        }
    }

    ~LineIngest()
    {
        if (m_inotify >= 0) ::close(m_inotify);
    }

    void Run()
    {
        m_alerts.HandLeftOver();
        std::vector<bool> dirty(m_config.stations.size(), true);
        std::vector<Clock::time_point> lastLook(m_config.stations.size(), Clock::now());
        Clock::time_point lastSilenceCheck = Clock::now() - kSilenceCheck;
        while (!g_stop) {
            for (size_t i = 0; i < dirty.size(); ++i) {
                if (!dirty[i]) continue;
                dirty[i] = false;
                lastLook[i] = Clock::now();
                // A station's new records are shown before the next station is read:
                // with many stations writing, waiting for all of them took seconds.
                if (IngestStation(i)) CheckNewRecords();
            }
            CheckNewRecords();
            CheckTrimRecords();
            if (Clock::now() - lastSilenceCheck >= kSilenceCheck) {
                lastSilenceCheck = Clock::now();
                CheckSilence();
            }
            m_alerts.ReapCommands();
            WaitForEvents(dirty);
            for (size_t i = 0; i < dirty.size(); ++i) {
                auto every = m_config.stations[i].poll || m_inotify < 0 ? std::chrono::seconds(m_config.pollSeconds)
                                                                        : std::chrono::seconds(kFullLook);
                if (Clock::now() - lastLook[i] >= every) dirty[i] = true;
            }
        }
    }

private:
    static std::string LocalNow()
    {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return text;
    }

    void WaitForEvents(std::vector<bool>& dirty)
    {
        if (m_inotify < 0) {
            std::this_thread::sleep_for(kLoopWait);
            return;
        }
        pollfd fd{m_inotify, POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(kLoopWait.count()));
        if (ready <= 0) return;
        std::this_thread::sleep_for(kEventWait);
        alignas(inotify_event) char buffer[16 * 1024];
        while (true) {
            ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
            if (got <= 0) break;
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                auto watched = m_watches.find(event->wd);
                if (watched != m_watches.end()) dirty[watched->second.station] = true;
                if (event->mask & IN_Q_OVERFLOW)
                    for (size_t i = 0; i < dirty.size(); ++i) dirty[i] = true;
                if (event->mask & IN_IGNORED && watched != m_watches.end()) {
                    m_watchedPaths.erase(watched->second.path);
                    m_watches.erase(watched);
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    void Watch(size_t station, const std::string& path)
    {
        if (m_inotify < 0 || m_config.stations[station].poll || m_watchedPaths.count(path)) return;
        int wd = ::inotify_add_watch(m_inotify, path.c_str(),
                                     IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
        if (wd < 0) return;  // looked at on the next full look
        m_watches[wd] = {station, path};
        m_watchedPaths.insert(path);
    }

    // The folder itself (to see its BT_Update_Log made), its record folder and each day folder.
    void WatchTree(size_t station, const std::string& tree)
    {
        Watch(station, tree);
        std::string root = tree + "/" + station::kRecordFolder;
        struct stat info {};
        if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) root = tree;
        Watch(station, root);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(root, error))
            if (entry.is_directory(error)) Watch(station, entry.path().string());
    }

    // True when it added records.
    bool IngestStation(size_t i)
    {
        const StationConfig& station = m_config.stations[i];
        bool added = false;
        for (const std::string& tree : station.folders) {
            // Watched before it is listed: a file that arrives meanwhile is listed, or
            // its event makes another look.
            WatchTree(i, tree);
            IngestCounts counts;
            try {
                IngestTree(m_db, m_stationIds[i], tree, IngestOptions(), counts, nullptr);
            } catch (const IngestError& error) {
                LogOnce(station.name + tree, "ingest " + station.name + ": " + error.what());
                continue;
            }
            m_failing.erase(station.name + tree);
            added = added || counts.added > 0;
            if (counts.added > 0 || counts.refused > 0)
                m_log << UtcStamp() << " ingest " << station.name << ": " << counts.added << " new, " << counts.refused
                      << " refused" << std::endl;
        }
        for (const std::string& folder : station.trimFolders) IngestTrim(i, folder);
        return added;
    }

    // A folder of trim records is read whole at each look; a file refused is said once.
    void IngestTrim(size_t i, const std::string& folder)
    {
        const StationConfig& station = m_config.stations[i];
        Watch(i, folder);
        TrimIngestCounts counts;
        try {
            IngestTrimFolder(m_db, folder, counts, [&](const std::string& path, const std::string& why) {
                LogOnce("refused " + path + why, "ingest " + station.name + ": refused " + path + ": " + why);
            });
        } catch (const IngestError& error) {
            LogOnce(station.name + folder, "ingest " + station.name + ": " + error.what());
            return;
        }
        m_failing.erase(station.name + folder);
        if (counts.added > 0)
            m_log << UtcStamp() << " ingest " << station.name << ": " << counts.added << " new trim records"
                  << std::endl;
    }

    // The trim residual's Cpk against its limit over the latest cpk_records records of a
    // station's RF port (and limit, as the report groups them), in the report's order.
    using CpkKey = std::tuple<long long, int, double>;
    struct CpkSeries {
        bool known = false;
        bool under = false;
        std::string lastAt, lastName;  // the newest record looked at
    };
    struct TrimPoint {
        std::string at, name;
        double residual = 0.0;
    };

    // The ports with trim records new since the last look (at the first, all of them).
    void CheckTrimRecords()
    {
        if (m_config.alerts.cpkBelow <= 0) return;
        std::vector<CpkKey> keys;
        {
            long long stationId = 0, after = m_lastTrimIngest;
            int port = 0;
            double limit = 0.0;
            soci::statement st = (m_db.Session().prepare << "SELECT DISTINCT station_id, rf_port, limit_hz"
                                                            " FROM trim_record WHERE limit_hz > 0"
                                                            " AND residual_hz IS NOT NULL"
                                                            " AND (:after < 0 OR ingest_id > :after2)",
                                  soci::into(stationId), soci::into(port), soci::into(limit), soci::use(after),
                                  soci::use(after));
            st.execute();
            while (st.fetch()) keys.emplace_back(stationId, port, limit);
        }
        soci::indicator indicator = soci::i_null;
        long long newest = 0;
        m_db.Session() << "SELECT max(ingest_id) FROM trim_record", soci::into(newest, indicator);
        m_lastTrimIngest = std::max(m_lastTrimIngest, indicator == soci::i_ok ? newest : 0);
        for (const CpkKey& key : keys) CheckCpk(key);
    }

    // Up to `most` points of the port after (at, name) in order, or from it back (from the
    // newest when `at` is empty), newest first.
    std::vector<TrimPoint> TrimPoints(const CpkKey& key, const std::string& at, const std::string& name, bool after,
                                      size_t most)
    {
        std::vector<TrimPoint> points;
        long long stationId = std::get<0>(key);
        int port = std::get<1>(key);
        double limit = std::get<2>(key);
        long long count = static_cast<long long>(most);
        TrimPoint p;
        const std::string order = after ? " AND (recorded_at, name) > (:at, :n) ORDER BY recorded_at, name"
                                  : at.empty()
                                      ? " AND :at = :n ORDER BY recorded_at DESC, name DESC"
                                      : " AND (recorded_at, name) <= (:at, :n) ORDER BY recorded_at DESC, name DESC";
        soci::statement st = (m_db.Session().prepare << "SELECT recorded_at, name, residual_hz FROM trim_record"
                                                        " WHERE station_id = :s AND rf_port = :p AND limit_hz = :l"
                                                        " AND residual_hz IS NOT NULL" +
                                                            order + " LIMIT :most",
                              soci::into(p.at), soci::into(p.name), soci::into(p.residual), soci::use(stationId),
                              soci::use(port), soci::use(limit), soci::use(at), soci::use(name), soci::use(count));
        st.execute();
        while (st.fetch()) points.push_back(p);
        return points;
    }

    // The figures of the window of cpk_records points that ends at `end`, by the RF
    // report's own computation: the sums about the window's mean.
    ProcessFigures WindowFigures(const std::vector<TrimPoint>& points, size_t end, double limit) const
    {
        const size_t n = static_cast<size_t>(m_config.alerts.cpkRecords);
        double mean = 0.0;
        for (size_t k = end + 1 - n; k <= end; ++k) mean += points[k].residual;
        mean /= static_cast<double>(n);
        double sum = 0.0, squares = 0.0;
        for (size_t k = end + 1 - n; k <= end; ++k) {
            const double d = points[k].residual - mean;
            sum += d;
            squares += d * d;
        }
        return FiguresOf(static_cast<long long>(n), mean, sum, squares, limit);
    }

    // One alert each time a port's Cpk falls under the bound, known by the record it fell
    // at. The first look finds that record again however long the port has stayed under
    // (up to kCpkLookBack records back), so a restart raises none a second time.
    void CheckCpk(const CpkKey& key)
    {
        const size_t n = static_cast<size_t>(m_config.alerts.cpkRecords);
        CpkSeries& series = m_cpkSeries[key];
        std::vector<TrimPoint> points;
        size_t firstNew = 0;
        if (!series.known) {
            points = TrimPoints(key, "", "", false, kCpkLookBack + n - 1);
            std::reverse(points.begin(), points.end());  // oldest first
        } else {
            std::vector<TrimPoint> fresh = TrimPoints(key, series.lastAt, series.lastName, true, kCpkLookBack);
            if (fresh.empty()) return;
            points = TrimPoints(key, series.lastAt, series.lastName, false, n - 1);
            std::reverse(points.begin(), points.end());
            firstNew = points.size();
            points.insert(points.end(), fresh.begin(), fresh.end());
        }
        if (points.empty()) return;
        const double limit = std::get<2>(key);
        size_t fellAt = points.size();  // where the latest stretch under the bound began; none
        for (size_t end = std::max(firstNew, n - 1); end < points.size(); ++end) {
            const ProcessFigures latest = WindowFigures(points, end, limit);
            const bool under = latest.cpk && *latest.cpk < m_config.alerts.cpkBelow;
            if (under && !series.under) {
                fellAt = end;
                if (series.known) RaiseCpk(key, points[end], latest);
            }
            if (!under) fellAt = points.size();
            series.under = under;
        }
        if (!series.known && series.under && fellAt < points.size())
            RaiseCpk(key, points[fellAt], WindowFigures(points, fellAt, limit));
        series.known = true;
        series.lastAt = points.back().at;
        series.lastName = points.back().name;
    }

    void RaiseCpk(const CpkKey& key, const TrimPoint& fellAt, const ProcessFigures& figures)
    {
        const std::string station = StationName(std::get<0>(key));
        const int port = std::get<1>(key);
        const double limit = std::get<2>(key);
        char text[96];
        std::snprintf(text, sizeof text, "Cpk %.2f under %.2f on ", *figures.cpk, m_config.alerts.cpkBelow);
        std::ostringstream limitText;
        limitText << limit;
        const std::string message = text + station + " RF port " + std::to_string(port) + " over its last " +
                                    std::to_string(m_config.alerts.cpkRecords) + " trim records (limit " +
                                    limitText.str() + " Hz), at " + fellAt.name;
        m_alerts.Raise("cpk:" + station + ":" + std::to_string(port) + ":" + limitText.str() + ":" + fellAt.name, "cpk",
                       station, message,
                       {{"rf_port", port},
                        {"limit_hz", limit},
                        {"cpk", *figures.cpk},
                        {"mean_hz", figures.mean},
                        {"sigma_hz", figures.sigma},
                        {"records", figures.count},
                        {"record", fellAt.name},
                        {"recorded_at", fellAt.at}});
    }

    // A folder that stays unreadable is said once, not at every look.
    void LogOnce(const std::string& key, const std::string& message)
    {
        if (m_failing.insert(key).second) m_log << UtcStamp() << " " << message << std::endl;
    }

    struct NewRecord {
        long long ingest = 0, stationId = 0;
        std::string station, folder, name, address, at;
        int passed = 0, addressClass = 0;
    };

    void CheckNewRecords()
    {
        std::vector<NewRecord> records;
        {
            NewRecord r;
            soci::statement st =
                (m_db.Session().prepare
                     << "SELECT r.ingest_id, r.station_id, s.name, r.folder, r.name, r.address, r.recorded_at, "
                        "r.passed,"
                        " r.address_class FROM record r JOIN station s ON s.id = r.station_id"
                        " WHERE r.ingest_id > :last ORDER BY r.ingest_id, r.recorded_at, r.seq, r.name",
                 soci::into(r.ingest), soci::into(r.stationId), soci::into(r.station), soci::into(r.folder),
                 soci::into(r.name), soci::into(r.address), soci::into(r.at), soci::into(r.passed),
                 soci::into(r.addressClass), soci::use(m_lastIngest));
            st.execute();
            while (st.fetch()) records.push_back(r);
        }
        std::set<long long> stations;
        for (const NewRecord& r : records) {
            m_lastIngest = std::max(m_lastIngest, r.ingest);
            stations.insert(r.stationId);
            const std::string path = r.folder + "/" + r.name;
            m_events.Add({{"type", "record"},
                          {"station", r.station},
                          {"path", path},
                          {"address", r.address},
                          {"result", r.passed ? "PASS" : "FAIL"},
                          {"recorded_at", r.at}});
            if (!r.passed) continue;
            json detail = {{"record", path}, {"address", r.address}, {"recorded_at", r.at}};
            if (r.addressClass != static_cast<int>(AddressClass::kOrdinary)) {
                const std::string what = AddressClassText(r.addressClass);
                const char* article = r.addressClass == static_cast<int>(AddressClass::kEmpty) ? "an " : "a ";
                m_alerts.Raise("identity:" + r.station + ":" + path, "identity", r.station,
                               std::string("PASS of ") + article + what + " address" +
                                   (r.address.empty() ? "" : " " + r.address) + " on " + r.station + " (" + path + ")",
                               detail);
                continue;
            }
            // A duplicate is a PASS after another PASS of its address, in the report's
            // order; the first of them is none, whatever the order they were ingested in.
            long long earlier = 0;
            m_db.Session() << "SELECT count(*) FROM record WHERE address = :a AND passed = 1"
                              " AND (recorded_at, station_id, folder, name) < (:t, :s, :f, :n)",
                soci::use(r.address), soci::use(r.at), soci::use(r.stationId), soci::use(r.folder), soci::use(r.name),
                soci::into(earlier);
            if (earlier > 0)
                m_alerts.Raise("duplicate:" + r.station + ":" + path, "duplicate", r.station,
                               "PASS of " + r.address + " on " + r.station + " (" + path + "), which had passed before",
                               detail);
        }
        if (m_config.alerts.failStreak > 0)
            for (long long stationId : stations) CheckStreak(stationId);
    }

    std::string StationName(long long stationId)
    {
        for (size_t i = 0; i < m_stationIds.size(); ++i)
            if (m_stationIds[i] == stationId) return m_config.stations[i].name;
        std::string name;
        m_db.Session() << "SELECT name FROM station WHERE id = :s", soci::use(stationId), soci::into(name);
        return name;
    }

    // The station's last fail_streak records all FAILs: one alert per streak, known by
    // the PASS it follows.
    void CheckStreak(long long stationId)
    {
        const int streak = m_config.alerts.failStreak;
        std::vector<int> passed(static_cast<size_t>(streak));
        m_db.Session()
            << "SELECT passed FROM record WHERE station_id = :s ORDER BY recorded_at DESC, seq DESC, name DESC"
               " LIMIT :n",
            soci::use(stationId), soci::use(streak), soci::into(passed);
        if (static_cast<int>(passed.size()) < streak) return;
        for (int p : passed)
            if (p) return;
        std::string folder, name;
        soci::indicator indicator = soci::i_null;
        m_db.Session() << "SELECT folder, name FROM record WHERE station_id = :s AND passed = 1"
                          " ORDER BY recorded_at DESC, seq DESC, name DESC LIMIT 1",
            soci::use(stationId), soci::into(folder, indicator), soci::into(name);
        const std::string after = indicator == soci::i_ok ? folder + "/" + name : "";
        const std::string station = StationName(stationId);
        m_alerts.Raise("streak:" + station + ":" + after, "fail_streak", station,
                       std::to_string(streak) + " FAILs in a row on " + station +
                           (after.empty() ? "" : " since its PASS " + after),
                       {{"after_pass", after}, {"fails", streak}});
    }

    void CheckSilence()
    {
        const AlertConfig& alerts = m_config.alerts;
        if (alerts.silentMinutes <= 0) return;
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        int minute = local.tm_hour * 60 + local.tm_min;
        if (minute < alerts.shiftStartMinute || minute >= alerts.shiftEndMinute) return;
        std::tm shiftStart = local;
        shiftStart.tm_hour = alerts.shiftStartMinute / 60;
        shiftStart.tm_min = alerts.shiftStartMinute % 60;
        shiftStart.tm_sec = 0;
        shiftStart.tm_isdst = -1;
        std::time_t since = std::mktime(&shiftStart);
        const std::string today = LocalNow().substr(0, 10);
        for (size_t i = 0; i < m_stationIds.size(); ++i) {
            std::string last;
            soci::indicator indicator = soci::i_null;
            m_db.Session() << "SELECT max(recorded_at) FROM record WHERE station_id = :s", soci::use(m_stationIds[i]),
                soci::into(last, indicator);
            std::time_t lastAt = 0;
            if (indicator == soci::i_ok) {
                std::tm record{};
                if (::strptime(last.c_str(), "%Y-%m-%d %H:%M:%S", &record)) {
                    record.tm_isdst = -1;
                    lastAt = std::mktime(&record);
                }
            } else {
                last.clear();
            }
            std::time_t quietSince = std::max(since, lastAt);
            if (now - quietSince < static_cast<std::time_t>(alerts.silentMinutes) * 60) continue;
            const std::string& station = m_config.stations[i].name;
            m_alerts.Raise("silent:" + station + ":" + today + ":" + last, "silent", station,
                           station + " has written no record for " + std::to_string(alerts.silentMinutes) +
                               " minutes within its shift" + (last.empty() ? "" : " (last " + last + ")"),
                           {{"last_record_at", last}});
        }
    }

    const LineConfig& m_config;
    Database& m_db;
    EventLog& m_events;
    std::ostream& m_log;
    Alerts m_alerts;
    int m_inotify = -1;
    std::map<int, Watched> m_watches;
    std::set<std::string> m_watchedPaths;
    std::set<std::string> m_failing;
    std::vector<long long> m_stationIds;
    long long m_lastIngest = 0;
    long long m_lastTrimIngest = -1;  // -1: no look yet
    std::map<CpkKey, CpkSeries> m_cpkSeries;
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
        LineIngest ingest(config, db, events, log);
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
            ingest.Run();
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
