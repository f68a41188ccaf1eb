/*
 * Runs the line server's ingest loop: Impl reads each marked station's folders into the database,
 * then scans the record table for ingest ids past the last one seen, turning each new record into
 * a page event and possibly identity, duplicate or fail-streak alerts. A station is marked by an
 * inotify event on one of its watched folders, by a queue overflow, or when its look interval
 * lapses. Each pass also checks trim records for a Cpk falling under the bound and, every
 * kSilenceCheck, stations quiet within the shift. The marks m_lastIngest and m_lastTrimIngest and
 * the per-port Cpk series carry over between passes, so each new record and trim point is examined
 * once per run.
 */
#include "live_ingest.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "control_chart.h"
#include "ingest.h"
#include "line_alerts.h"
#include "record.h"
#include "report.h"
#include "trim_records.h"
#include "update_record.h"

namespace linerecords {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// inotify events of one burst of files are taken together.
constexpr auto kEventWait = std::chrono::milliseconds(50);
// Every station is looked at this often even without an event, so that none is missed
// (an overflowed event queue, a folder made between a listing and its watch).
constexpr auto kFullLook = std::chrono::seconds(30);
// Run starts its silence clock this far in the past, so the first pass checks silence at once.
constexpr auto kSilenceCheck = std::chrono::seconds(15);
// Longest a pass waits for inotify (or sleeps without it) before it looks at poll intervals and
// the silence check again.
constexpr auto kLoopWait = std::chrono::milliseconds(500);
// How far back the first look at an RF port's Cpk goes for where it fell under the bound.
constexpr size_t kCpkLookBack = 20000;

// Word used in identity alert messages for a record's stored address_class; any value outside the
// three named classes falls through to "ordinary" as well.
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

// What an inotify watch descriptor stands for: the station to mark dirty, and the path, so an
// IN_IGNORED event can drop both lookup entries.
struct Watched {
    size_t station;
    std::string path;
};

}  // namespace

class LiveIngest::Impl {
public:
    // A failed inotify_init1 leaves m_inotify at -1, which makes every station polled. Station ids
    // are resolved once, in config order.
    Impl(const LineConfig& config, Database& db, EventLog& events, std::ostream& log)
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
            // For example, if today's first ingest id is 41, the mark becomes 40, so the query
            // ingest_id > 40 includes it.
            m_lastIngest = first - 1;
        } else {
            // With no record today, the mark goes past every existing ingest, so older records
            // raise nothing; an empty ingest table gives NULL and leaves 0.
            indicator = soci::i_null;
            m_db.Session() << "SELECT max(id) FROM ingest", soci::into(m_lastIngest, indicator);
            if (indicator != soci::i_ok) m_lastIngest = 0;
        }
    }

    ~Impl()
    {
        if (m_inotify >= 0) ::close(m_inotify);
    }

    // Each pass ingests dirty stations, announces new records, checks trim Cpk and silence, reaps
    // alert commands, waits for events, then re-marks stations whose interval lapsed. `stop` is
    // read only between passes, so it takes effect after at most one wait.
    void Run(const std::atomic<bool>& stop)
    {
        m_alerts.HandLeftOver();
        // Every station starts dirty, so the first pass reads them all and sets up their watches.
        std::vector<bool> dirty(m_config.stations.size(), true);
        std::vector<Clock::time_point> lastLook(m_config.stations.size(), Clock::now());
        Clock::time_point lastSilenceCheck = Clock::now() - kSilenceCheck;
        while (!stop) {
            for (size_t i = 0; i < dirty.size(); ++i) {
                if (!dirty[i]) continue;
                dirty[i] = false;
                lastLook[i] = Clock::now();
                // A station's new records are shown before the next station is read:
                // with many stations writing, waiting for all of them took seconds.
                if (IngestStation(i)) CheckNewRecords();
            }
            // Runs every pass even when no station added records, so records that reached the
            // table by another path are still shown.
            CheckNewRecords();
            CheckTrimRecords();
            if (Clock::now() - lastSilenceCheck >= kSilenceCheck) {
                lastSilenceCheck = Clock::now();
                CheckSilence();
            }
            m_alerts.ReapCommands();
            WaitForEvents(dirty);
            for (size_t i = 0; i < dirty.size(); ++i) {
                // Polled stations, and every station when inotify is missing, are re-read every
                // poll_seconds; watched ones every kFullLook. For example, with poll_seconds at 2,
                // a share is looked at about every 2 to 2.5 seconds, since the wait can add up to
                // kLoopWait.
                auto every = m_config.stations[i].poll || m_inotify < 0 ? std::chrono::seconds(m_config.pollSeconds)
                                                                        : std::chrono::seconds(kFullLook);
                if (Clock::now() - lastLook[i] >= every) dirty[i] = true;
            }
        }
    }

private:
    // Local time in the same "YYYY-MM-DD HH:MM:SS" form that CheckSilence parses from recorded_at;
    // callers take its first ten characters as the date.
    static std::string LocalNow()
    {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return text;
    }

    // Blocks up to kLoopWait for inotify. When it is ready, sleeps kEventWait so a burst lands in
    // one read, then drains the queue, marking the station of each event's watch.
    void WaitForEvents(std::vector<bool>& dirty)
    {
        if (m_inotify < 0) {
            std::this_thread::sleep_for(kLoopWait);
            return;
        }
        pollfd fd{m_inotify, POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(kLoopWait.count()));
        // On a timeout or poll error nothing is marked; Run's interval checks still apply.
        if (ready <= 0) return;
        std::this_thread::sleep_for(kEventWait);
        alignas(inotify_event) char buffer[16 * 1024];
        while (true) {
            ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
            // The descriptor is non-blocking, so an empty queue ends the loop with -1 instead of
            // waiting.
            if (got <= 0) break;
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                auto watched = m_watches.find(event->wd);
                if (watched != m_watches.end()) dirty[watched->second.station] = true;
                // An overflow means events were lost, and the stations they concerned are unknown,
                // so all are re-read.
                if (event->mask & IN_Q_OVERFLOW)
                    for (size_t i = 0; i < dirty.size(); ++i) dirty[i] = true;
                // IN_IGNORED arrives when a watch is gone, for instance because its folder was
                // deleted. Forgetting the path lets Watch add it again if the folder reappears.
                if (event->mask & IN_IGNORED && watched != m_watches.end()) {
                    m_watchedPaths.erase(watched->second.path);
                    m_watches.erase(watched);
                }
                // Each event is a fixed header followed by len bytes of name, so events have
                // variable length.
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    // Adds nothing when inotify is off, the station is polled, or the path is already watched.
    // Watches are only forgotten on IN_IGNORED, never removed here.
    void Watch(size_t station, const std::string& path)
    {
        if (m_inotify < 0 || m_config.stations[station].poll || m_watchedPaths.count(path)) return;
        // IN_ONLYDIR makes the call fail on a path that is not a folder; IN_CLOSE_WRITE marks a
        // file once its writer closes it.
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
        // Where the folder has no kRecordFolder subfolder, the tree itself is the record root, so
        // both layouts get their day folders watched.
        if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) root = tree;
        Watch(station, root);
        std::error_code error;
        // Only direct subfolders are watched. The error_code overloads make an unreadable folder
        // yield no entries instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(root, error))
            if (entry.is_directory(error)) Watch(station, entry.path().string());
    }

    // True when it added records.
    bool IngestStation(size_t i)
    {
        // Each tree is ingested on its own: a failing tree is logged once and skipped, so the
        // station's other folders and trim folders are still read.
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
                // The key is the station name plus the tree, so each failing tree is said once. A
                // success below clears the key, so a later failure is said again.
                LogOnce(station.name + tree, "ingest " + station.name + ": " + error.what());
                continue;
            }
            m_failing.erase(station.name + tree);
            added = added || counts.added > 0;
            // Refusals are logged even when nothing was added; a look that finds nothing new
            // writes nothing.
            if (counts.added > 0 || counts.refused > 0)
                m_log << UtcStamp() << " ingest " << station.name << ": " << counts.added << " new, " << counts.refused
                      << " refused" << std::endl;
        }
        // Trim folders don't count toward the result, which only reports records added to
        // `record`; their Cpk is checked each pass by CheckTrimRecords.
        for (const std::string& folder : station.trimFolders) IngestTrim(i, folder);
        return added;
    }

    // A folder of trim records is read whole at each look; a file refused is said once.
    void IngestTrim(size_t i, const std::string& folder)
    {
        const StationConfig& station = m_config.stations[i];
        // Only the folder itself is watched, not its subfolders.
        Watch(i, folder);
        TrimIngestCounts counts;
        try {
            // The key holds both the path and the reason, so a file refused for the same reason is
            // said once for the process's life; nothing clears these keys.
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
    // State per port and limit. `known` is set after the first look, `under` holds whether the
    // latest window's Cpk was below the bound, and lastAt/lastName mark where the next look
    // resumes.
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
        // Cpk alerts are off when cpk_below is 0 or negative.
        if (m_config.alerts.cpkBelow <= 0) return;
        std::vector<CpkKey> keys;
        {
            long long stationId = 0, after = m_lastTrimIngest;
            int port = 0;
            double limit = 0.0;
            // At -1 (no look yet), the :after < 0 clause selects every key; later looks take only
            // keys with rows from a newer ingest. The value is bound twice because the statement
            // names it twice.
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
        // The mark never moves back. For example, an empty table on the first look gives max(-1,
        // 0) = 0, so later looks take ingest_id > 0.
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
        // There are three modes: after the mark ascending, from the newest (empty `at`), or
        // at-and-before the mark descending. The newest mode binds :at = :n only to keep the same
        // five parameters, and both are empty, so the clause is true.
        const std::string order = after ? " AND (recorded_at, name) > (:at, :n) ORDER BY recorded_at, name"
                                  : at.empty()
                                      ? " AND :at = :n ORDER BY recorded_at DESC, name DESC"
                                      : " AND (recorded_at, name) <= (:at, :n) ORDER BY recorded_at DESC, name DESC";
        // The limit is matched by equality against the double that CheckTrimRecords read from the
        // same column.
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
        // The window is points[end+1-n .. end], which needs end >= n-1, as CheckCpk's loop start
        // ensures. For example, with n at 50 and end at 49, it covers points 0 to 49.
        const size_t n = static_cast<size_t>(m_config.alerts.cpkRecords);
        double mean = 0.0;
        for (size_t k = end + 1 - n; k <= end; ++k) mean += points[k].residual;
        mean /= static_cast<double>(n);
        double sum = 0.0, squares = 0.0;
        for (size_t k = end + 1 - n; k <= end; ++k) {
            const double d = points[k].residual - mean;
            // FiguresOf takes the count, the mean and both sums of deviations about that mean.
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
        // A first look fetches up to kCpkLookBack+n-1 newest points, so every window ending in the
        // last kCpkLookBack is full, and raises at most one alert. Later looks take the new points
        // plus the n-1 before the mark, and slide windows only over the new ends.
        const size_t n = static_cast<size_t>(m_config.alerts.cpkRecords);
        CpkSeries& series = m_cpkSeries[key];
        std::vector<TrimPoint> points;
        size_t firstNew = 0;
        if (!series.known) {
            points = TrimPoints(key, "", "", false, kCpkLookBack + n - 1);
            std::reverse(points.begin(), points.end());  // oldest first
        } else {
            // Fresh points come oldest first, up to kCpkLookBack of them.
            std::vector<TrimPoint> fresh = TrimPoints(key, series.lastAt, series.lastName, true, kCpkLookBack);
            if (fresh.empty()) return;
            // These n-1 points complete the first window that ends at a fresh point. For example,
            // with n at 50 and 3 fresh points: 49 old plus 3 new, and windows end at indexes 49,
            // 50 and 51.
            points = TrimPoints(key, series.lastAt, series.lastName, false, n - 1);
            std::reverse(points.begin(), points.end());
            firstNew = points.size();
            points.insert(points.end(), fresh.begin(), fresh.end());
        }
        if (points.empty()) return;
        const double limit = std::get<2>(key);
        size_t fellAt = points.size();  // where the latest stretch under the bound began; none
        // Ends below n-1 have no full window. With fewer than n points, nothing is computed and
        // series.under keeps its value.
        for (size_t end = std::max(firstNew, n - 1); end < points.size(); ++end) {
            const ProcessFigures latest = WindowFigures(points, end, limit);
            // A window whose figures carry no Cpk counts as not under.
            const bool under = latest.cpk && *latest.cpk < m_config.alerts.cpkBelow;
            // Raises only on the crossing from not-under to under; once the series is known, it
            // raises at once for the window that crossed.
            if (under && !series.under) {
                fellAt = end;
                if (series.known) RaiseCpk(key, points[end], latest);
            }
            // Leaving the bound forgets the start, so after the first look's scan fellAt is the
            // start of the final stretch only.
            if (!under) fellAt = points.size();
            series.under = under;
        }
        // RaiseCpk's key names the record at fellAt, so finding the same fall again after a
        // restart gives the same key.
        if (!series.known && series.under && fellAt < points.size())
            RaiseCpk(key, points[fellAt], WindowFigures(points, fellAt, limit));
        series.known = true;
        // The mark moves to the newest point seen, so the next look starts after it.
        series.lastAt = points.back().at;
        series.lastName = points.back().name;
    }

    // The key joins station, port, limit and the record where the fall was found, so each fall of
    // each series has its own key. figures.cpk is always set here, since only an under window
    // leads here.
    void RaiseCpk(const CpkKey& key, const TrimPoint& fellAt, const ProcessFigures& figures)
    {
        const std::string station = StationName(std::get<0>(key));
        const int port = std::get<1>(key);
        const double limit = std::get<2>(key);
        char text[96];
        // snprintf truncates to the 96-byte buffer rather than writing past it.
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
        // insert's second is true only for a key not already present.
        if (m_failing.insert(key).second) m_log << UtcStamp() << " " << message << std::endl;
    }

    // One row of the new-records query; passed is 0 for a FAIL.
    struct NewRecord {
        long long ingest = 0, stationId = 0;
        std::string station, folder, name, address, at;
        int passed = 0, addressClass = 0;
    };

    // Rows come in ingest id order, then the record's own order, so page events keep that order.
    // Fail streaks are checked once per station touched, after all rows.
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
            // Rows are sorted by ingest id, so the mark ends at the last row's id.
            m_lastIngest = std::max(m_lastIngest, r.ingest);
            stations.insert(r.stationId);
            const std::string path = r.folder + "/" + r.name;
            // Every new record, PASS or FAIL, becomes a page event; only PASSes go on to the
            // identity and duplicate checks.
            m_events.Add({{"type", "record"},
                          {"station", r.station},
                          {"path", path},
                          {"address", r.address},
                          {"result", r.passed ? "PASS" : "FAIL"},
                          {"recorded_at", r.at}});
            if (!r.passed) continue;
            json detail = {{"record", path}, {"address", r.address}, {"recorded_at", r.at}};
            // A PASS with a foreign-prefix, blank or empty address raises an identity alert and
            // skips the duplicate check. For example, the empty class gives "PASS of an empty
            // address on st1 (...)".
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
            // The row comparison orders by recorded_at, then station id, folder and name, and it
            // counts PASSes on every station, not only this one.
            m_db.Session() << "SELECT count(*) FROM record WHERE address = :a AND passed = 1"
                              " AND (recorded_at, station_id, folder, name) < (:t, :s, :f, :n)",
                soci::use(r.address), soci::use(r.at), soci::use(r.stationId), soci::use(r.folder), soci::use(r.name),
                soci::into(earlier);
            if (earlier > 0)
                m_alerts.Raise("duplicate:" + r.station + ":" + path, "duplicate", r.station,
                               "PASS of " + r.address + " on " + r.station + " (" + path + "), which had passed before",
                               detail);
        }
        // Streaks are checked only for stations with new records, and only when fail_streak is
        // above 0.
        if (m_config.alerts.failStreak > 0)
            for (long long stationId : stations) CheckStreak(stationId);
    }

    // Configured stations are named from memory; any other id is read from the station table.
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
        // Reads the newest fail_streak results; fewer rows, or any PASS among them, means no
        // streak. For example, with 5: 0,0,0,0,0 raises, and 0,0,1,0,0 does not. The key names the
        // latest PASS, so one run of FAILs keeps one key however long it grows.
        const int streak = m_config.alerts.failStreak;
        // soci fetches up to the vector's size and shrinks it to the rows fetched, which the size
        // check below relies on.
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
        // A station that never passed gives an empty `after`, so its streaks all share one key.
        const std::string after = indicator == soci::i_ok ? folder + "/" + name : "";
        const std::string station = StationName(stationId);
        m_alerts.Raise("streak:" + station + ":" + after, "fail_streak", station,
                       std::to_string(streak) + " FAILs in a row on " + station +
                           (after.empty() ? "" : " since its PASS " + after),
                       {{"after_pass", after}, {"fails", streak}});
    }

    // Acts only when the current minute is at or after the shift start and before its end, so a
    // start not before the end makes every call return early. Quiet time runs from the later of
    // today's shift start and the station's last record. For example, with a 06:00 start and 20
    // minutes, and the last record the previous evening, the alert comes at 06:20.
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
        // -1 lets mktime decide daylight saving for the shift start itself.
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
                // A recorded_at that doesn't parse leaves lastAt at 0, so only the shift start
                // counts.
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
            // The last record's stamp in the key gives a new alert after each new record and
            // silence; the date gives a station with no records one alert per day.
            m_alerts.Raise("silent:" + station + ":" + today + ":" + last, "silent", station,
                           station + " has written no record for " + std::to_string(alerts.silentMinutes) +
                               " minutes within its shift" + (last.empty() ? "" : " (last " + last + ")"),
                           {{"last_record_at", last}});
        }
    }

    // The config, database, event log and log stream are held by reference and must outlive this
    // object.
    const LineConfig& m_config;
    Database& m_db;
    EventLog& m_events;
    std::ostream& m_log;
    // Declared after the references it is built from, so they are bound before its constructor
    // runs.
    Alerts m_alerts;
    // -1 when inotify could not be opened; Watch then adds nothing and WaitForEvents just sleeps.
    int m_inotify = -1;
    // Kept in step with m_watchedPaths: Watch adds to both, and IN_IGNORED drops from both.
    std::map<int, Watched> m_watches;
    std::set<std::string> m_watchedPaths;
    // Keys said by LogOnce; a folder's key is cleared on its next success, refusal keys never.
    std::set<std::string> m_failing;
    // By index, parallel to m_config.stations.
    std::vector<long long> m_stationIds;
    // Highest ingest id already turned into events.
    long long m_lastIngest = 0;
    long long m_lastTrimIngest = -1;  // -1: no look yet
    // Series state per port and limit, kept for the process's life.
    std::map<CpkKey, CpkSeries> m_cpkSeries;
};

LiveIngest::LiveIngest(const LineConfig& config, Database& db, EventLog& events, std::ostream& log)
    : m_impl(std::make_unique<Impl>(config, db, events, log))
{}

// Defined here, where Impl is complete, as unique_ptr's deleter needs.
LiveIngest::~LiveIngest() = default;

void LiveIngest::Run(const std::atomic<bool>& stop) { m_impl->Run(stop); }

}  // namespace linerecords
