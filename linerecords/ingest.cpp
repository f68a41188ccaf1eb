#include "ingest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "record.h"
#include "update_record.h"

namespace linerecords {

namespace {

constexpr size_t kFetchRows = 2000;
const char kTrimCapacitance[] = "load_capacitance";
const char kTrimFrequency[] = "frequency_trim";

struct Entry {
    std::string name;  // as on disk
    bool directory = false;
    bool regular = false;
};

// A directory opened once; its entries are read without a stat where the file system
// says what each is.
class Directory {
public:
    explicit Directory(int fd) : m_fd(fd) {}
    ~Directory()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

std::vector<Entry> ListDirectory(int parent, const std::string& name, const std::string& shownPath, int& fdOut)
{
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw IngestError(shownPath + ": cannot open folder: " + std::strerror(errno));
    int listFd = ::dup(fd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        int error = errno;
        if (listFd >= 0) ::close(listFd);
        ::close(fd);
        throw IngestError(shownPath + ": cannot list folder: " + std::strerror(error));
    }
    std::vector<Entry> entries;
    errno = 0;
    while (dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        Entry entry;
        entry.name = item->d_name;
        unsigned char type = item->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        entry.directory = type == DT_DIR;
        entry.regular = type == DT_REG;
        entries.push_back(std::move(entry));
        errno = 0;
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) {
        ::close(fd);
        throw IngestError(shownPath + ": listing failed: " + std::strerror(error));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    fdOut = fd;
    return entries;
}

// Reads at most kMaxRecordBytes + 1 bytes: enough to tell a record from a larger file.
// Returns 0 or the errno of the failure.
int ReadBounded(int folder, const std::string& name, std::string& bytes)
{
    int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[kMaxRecordBytes + 1];
    size_t total = 0;
    int error = 0;
    while (total < sizeof buffer) {
        ssize_t got = ::read(fd, buffer + total, sizeof buffer - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    ::close(fd);
    bytes.assign(buffer, total);
    return error;
}

struct FileStamp {
    long long size = 0;
    long long mtime = 0;  // nanoseconds since the epoch
};

FileStamp Stamp(int folder, const std::string& name)
{
    struct stat info {};
    FileStamp stamp;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        stamp.size = static_cast<long long>(info.st_size);
        stamp.mtime = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    }
    return stamp;
}

struct Refused {
    std::string folder, name;  // escaped
    std::string reason;
    FileStamp stamp;
};

struct Pending {
    std::vector<Record> records;
    std::vector<Refused> refused;
    std::vector<std::pair<std::string, std::string>> mended;  // refused before, a record now
    size_t Size() const { return records.size() + refused.size(); }
};

class StationIngest {
public:
    StationIngest(Database& db, long long stationId, const IngestOptions& options, IngestCounts& counts,
                  const IngestProgress& progress)
        : m_db(db), m_session(db.Session()), m_stationId(stationId), m_options(options), m_counts(counts),
          m_progress(progress)
    {
        if (m_options.batchSize == 0) m_options.batchSize = 1;
    }

    void Tree(const std::string& tree)
    {
        std::string root = tree;
        struct stat info {};
        std::string inner = tree + "/" + station::kRecordFolder;
        if (::stat(inner.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) root = inner;
        int rootFd = -1;
        std::vector<Entry> entries = ListDirectory(AT_FDCWD, root, root, rootFd);
        Directory rootDir(rootFd);
        // Files beside the day folders are refused, each under the folder name "".
        std::vector<Entry> loose;
        for (const Entry& entry : entries)
            if (!entry.directory) loose.push_back(entry);
        if (!loose.empty()) Folder(rootFd, "", loose);
        for (const Entry& entry : entries) {
            if (!entry.directory) continue;
            int dayFd = -1;
            std::vector<Entry> files = ListDirectory(rootFd, entry.name, root + "/" + entry.name, dayFd);
            Directory day(dayFd);
            Folder(dayFd, entry.name, files);
        }
        Flush();
    }

private:
    void LoadKnown(const std::string& folder)
    {
        m_knownRecords.clear();
        m_knownRefused.clear();
        std::vector<std::string> names(kFetchRows);
        soci::statement records = (m_session.prepare << "SELECT name FROM record WHERE station_id = :s AND folder = :f",
                                   soci::into(names), soci::use(m_stationId), soci::use(folder));
        records.execute();
        while (records.fetch()) {
            for (std::string& name : names) m_knownRecords.insert(std::move(name));
            names.resize(kFetchRows);
        }
        std::vector<std::string> refusedNames(kFetchRows);
        std::vector<long long> sizes(kFetchRows), mtimes(kFetchRows);
        soci::statement refused =
            (m_session.prepare << "SELECT name, size, mtime FROM refused WHERE station_id = :s AND folder = :f",
             soci::into(refusedNames), soci::into(sizes), soci::into(mtimes), soci::use(m_stationId),
             soci::use(folder));
        refused.execute();
        while (refused.fetch()) {
            for (size_t i = 0; i < refusedNames.size(); ++i) m_knownRefused[refusedNames[i]] = {sizes[i], mtimes[i]};
            refusedNames.resize(kFetchRows);
            sizes.resize(kFetchRows);
            mtimes.resize(kFetchRows);
        }
    }

    void Folder(int folderFd, const std::string& folder, const std::vector<Entry>& entries)
    {
        std::string storedFolder = EscapeName(folder);
        LoadKnown(storedFolder);
        for (const Entry& entry : entries) {
            ++m_counts.files;
            std::string storedName = EscapeName(entry.name);
            if (m_knownRecords.count(storedName)) {
                ++m_counts.known;
                continue;
            }
            auto refusedBefore = m_knownRefused.find(storedName);
            FileStamp stamp;
            if (refusedBefore != m_knownRefused.end()) {
                stamp = Stamp(folderFd, entry.name);
                if (stamp.size == refusedBefore->second.size && stamp.mtime == refusedBefore->second.mtime) {
                    ++m_counts.known;
                    continue;
                }
            }
            Judge(folderFd, folder, entry, storedFolder, storedName, refusedBefore != m_knownRefused.end(), stamp);
            if (m_pending.Size() >= m_options.batchSize) Flush();
        }
        // A run over known folders writes no batch; it reports its way at each folder.
        if (m_progress) m_progress(m_counts);
    }

    void Judge(int folderFd, const std::string& folder, const Entry& entry, const std::string& storedFolder,
               const std::string& storedName, bool wasRefused, FileStamp stamp)
    {
        auto refuse = [&](Refusal refusal, std::string detail) {
            Refused refused{storedFolder, storedName, RefusalText(refusal), stamp};
            if (!detail.empty()) refused.reason += ": " + detail;
            if (!wasRefused) refused.stamp = Stamp(folderFd, entry.name);
            m_pending.refused.push_back(std::move(refused));
        };
        if (folder.empty()) return refuse(Refusal::kNotInDayFolder, "");
        if (!entry.regular) return refuse(Refusal::kNotRegularFile, "");
        std::string bytes;
        if (int error = ReadBounded(folderFd, entry.name, bytes)) return refuse(Refusal::kUnreadable, std::strerror(error));
        ParseOutcome outcome = ParseRecord(folder + "/" + entry.name, bytes);
        if (!outcome.ok) return refuse(outcome.refusal, "");
        if (wasRefused) m_pending.mended.emplace_back(storedFolder, storedName);
        m_pending.records.push_back(std::move(outcome.record));
    }

    void Flush()
    {
        if (m_pending.Size() == 0 && m_pending.mended.empty()) return;
        std::map<std::string, std::pair<long long, long long>> hours;  // hour -> runs, passes
        std::map<std::tuple<std::string, std::string, int>, long long> trims;
        size_t added = 0;
        m_db.Begin();
        try {
            Record r;
            std::string time;
            int passed = 0, addressClass = 0;
            int capacitance = 0, frequency = 0;
            soci::indicator capacitanceInd = soci::i_ok, frequencyInd = soci::i_ok;
            soci::statement insert =
                (m_session.prepare << "INSERT INTO record (station_id, folder, name, address, trim_text,"
                                      " load_capacitance, frequency_trim, passed, recorded_at, seq, address_class)"
                                      " VALUES (:s, :f, :n, :a, :t, :lc, :ft, :p, :at, :seq, :cls)"
                                      " ON CONFLICT (station_id, folder, name) DO NOTHING",
                 soci::use(m_stationId), soci::use(r.folder), soci::use(r.name), soci::use(r.address),
                 soci::use(r.trim), soci::use(capacitance, capacitanceInd), soci::use(frequency, frequencyInd),
                 soci::use(passed), soci::use(time), soci::use(r.sequence), soci::use(addressClass));
            for (Record& record : m_pending.records) {
                r = std::move(record);
                time = r.Time();
                passed = r.passed ? 1 : 0;
                addressClass = static_cast<int>(ClassifyAddress(r.address));
                capacitanceInd = r.loadCapacitance ? soci::i_ok : soci::i_null;
                capacitance = r.loadCapacitance.value_or(0);
                frequencyInd = r.frequencyTrim ? soci::i_ok : soci::i_null;
                frequency = r.frequencyTrim.value_or(0);
                insert.execute(true);
                if (insert.get_affected_rows() == 0) continue;  // another ingest of this station was first
                ++added;
                auto& hour = hours[time.substr(0, 13)];
                ++hour.first;
                hour.second += passed;
                if (r.passed) {
                    std::string day = time.substr(0, 10);
                    if (r.loadCapacitance) ++trims[{day, kTrimCapacitance, *r.loadCapacitance}];
                    if (r.frequencyTrim) ++trims[{day, kTrimFrequency, *r.frequencyTrim}];
                }
            }
            WriteCounts(hours, trims);
            WriteRefused();
            m_db.Commit();
        } catch (...) {
            m_db.Rollback();
            throw;
        }
        m_counts.added += added;
        m_counts.known += m_pending.records.size() - added;
        m_counts.refused += m_pending.refused.size();
        m_pending = Pending();
        if (m_progress) m_progress(m_counts);
    }

    void WriteCounts(const std::map<std::string, std::pair<long long, long long>>& hours,
                     const std::map<std::tuple<std::string, std::string, int>, long long>& trims)
    {
        std::string hour, day, kind;
        long long runs = 0, passes = 0, count = 0;
        int value = 0;
        soci::statement hourUpsert =
            (m_session.prepare << "INSERT INTO hour_count (station_id, hour, runs, passes) VALUES (:s, :h, :r, :p)"
                                  " ON CONFLICT (station_id, hour) DO UPDATE SET runs = hour_count.runs + excluded.runs,"
                                  " passes = hour_count.passes + excluded.passes",
             soci::use(m_stationId), soci::use(hour), soci::use(runs), soci::use(passes));
        for (const auto& [key, value2] : hours) {
            hour = key;
            runs = value2.first;
            passes = value2.second;
            hourUpsert.execute(true);
        }
        soci::statement trimUpsert =
            (m_session.prepare << "INSERT INTO pass_trim_count (station_id, day, kind, value, count)"
                                  " VALUES (:s, :d, :k, :v, :c) ON CONFLICT (station_id, day, kind, value)"
                                  " DO UPDATE SET count = pass_trim_count.count + excluded.count",
             soci::use(m_stationId), soci::use(day), soci::use(kind), soci::use(value), soci::use(count));
        for (const auto& [key, n] : trims) {
            day = std::get<0>(key);
            kind = std::get<1>(key);
            value = std::get<2>(key);
            count = n;
            trimUpsert.execute(true);
        }
    }

    void WriteRefused()
    {
        std::string folder, name, reason;
        long long size = 0, mtime = 0;
        if (!m_pending.refused.empty()) {
            soci::statement upsert =
                (m_session.prepare << "INSERT INTO refused (station_id, folder, name, reason, size, mtime)"
                                      " VALUES (:s, :f, :n, :r, :sz, :mt) ON CONFLICT (station_id, folder, name)"
                                      " DO UPDATE SET reason = excluded.reason, size = excluded.size,"
                                      " mtime = excluded.mtime",
                 soci::use(m_stationId), soci::use(folder), soci::use(name), soci::use(reason), soci::use(size),
                 soci::use(mtime));
            for (const Refused& refused : m_pending.refused) {
                folder = refused.folder;
                name = refused.name;
                reason = refused.reason;
                size = refused.stamp.size;
                mtime = refused.stamp.mtime;
                upsert.execute(true);
            }
        }
        if (!m_pending.mended.empty()) {
            soci::statement remove =
                (m_session.prepare << "DELETE FROM refused WHERE station_id = :s AND folder = :f AND name = :n",
                 soci::use(m_stationId), soci::use(folder), soci::use(name));
            for (const auto& [mendedFolder, mendedName] : m_pending.mended) {
                folder = mendedFolder;
                name = mendedName;
                remove.execute(true);
            }
        }
    }

    Database& m_db;
    soci::session& m_session;
    long long m_stationId;
    IngestOptions m_options;
    IngestCounts& m_counts;
    const IngestProgress& m_progress;
    std::unordered_set<std::string> m_knownRecords;
    std::unordered_map<std::string, FileStamp> m_knownRefused;
    Pending m_pending;
};

}  // namespace

void IngestTree(Database& db, long long stationId, const std::string& tree, const IngestOptions& options,
                IngestCounts& counts, const IngestProgress& progress)
{
    StationIngest(db, stationId, options, counts, progress).Tree(tree);
}

}  // namespace linerecords
