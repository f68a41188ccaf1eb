#include "ingest.h"

#include "update_runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "postgres_batch_writer.h"
#include "record.h"
#include "update_record.h"

namespace linerecords {

namespace {

constexpr size_t kFetchRows = 2000;
// New records of a day folder whose names are looked up under the other stations.
constexpr size_t kKnownTreeProbes = 3;
constexpr size_t kAddressDigits = 12;
// Key (with the station's id) of the PostgreSQL advisory lock a batch holds while it
// adds records to that station.
constexpr int kStationLockKey = 0x4C52;  // "LR"
const char kTrimCapacitance[] = "load_capacitance";
const char kTrimFrequency[] = "frequency_trim";

// "2026-12-17 21:55:24", the time an ingest began, in UTC.
std::string UtcNow()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

bool IsTemporaryName(const std::string& name)
{
    const size_t suffix = sizeof station::kRecordTemporarySuffix - 1;
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, station::kRecordTemporarySuffix) == 0;
}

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
        : m_db(db), m_session(db.Session()), m_stationId(stationId), m_stationIdInt(static_cast<int>(stationId)),
          m_options(options), m_counts(counts), m_progress(progress)
    {
        if (m_options.batchSize == 0) m_options.batchSize = 1;
        if (db.IsPostgres()) m_postgresWriter.emplace(m_session);
    }

    long long IngestId() const { return m_ingestId; }

    void Tree(const std::string& tree)
    {
        std::string root = tree;
        struct stat info {};
        std::string inner = tree + "/" + station::kRecordFolder;
        if (::stat(inner.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) root = inner;
        int rootFd = -1;
        std::vector<Entry> entries = ListDirectory(AT_FDCWD, root, root, rootFd);
        Directory rootDir(rootFd);
        // The whole tree is listed and compared with what the database knows before a
        // file is read, so that a tree already known under another station is refused
        // before anything of it is written.
        std::vector<FolderWork> work;
        // Files beside the day folders are refused, each under the folder name "".
        std::vector<Entry> loose;
        for (const Entry& entry : entries)
            if (!entry.directory) loose.push_back(entry);
        if (!loose.empty()) work.push_back(Compare(rootFd, "", loose));
        for (const Entry& entry : entries) {
            if (!entry.directory) continue;
            int dayFd = -1;
            std::vector<Entry> files = ListDirectory(rootFd, entry.name, root + "/" + entry.name, dayFd);
            Directory day(dayFd);
            work.push_back(Compare(dayFd, entry.name, files));
            // A run over known folders writes no batch; it reports its way at each folder.
            if (m_progress) m_progress(m_counts);
        }
        if (!m_options.allowKnownTree) RefuseKnownElsewhere(tree, work);
        for (FolderWork& folder : work) {
            for (auto& gone : folder.goneRefused) m_pending.mended.emplace_back(folder.storedFolder, std::move(gone));
            if (folder.todo.empty()) continue;
            int dayFd = rootFd;
            std::unique_ptr<Directory> day;
            if (!folder.name.empty()) {
                dayFd = ::openat(rootFd, folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dayFd < 0)
                    throw IngestError(root + "/" + folder.name + ": cannot open folder: " + std::strerror(errno));
                day = std::make_unique<Directory>(dayFd);
            }
            for (const Todo& item : folder.todo) {
                Judge(dayFd, folder.name, item.entry, folder.storedFolder, EscapeName(item.entry.name), item.wasRefused,
                      item.stamp);
                if (m_pending.Size() >= m_options.batchSize) Flush();
            }
            if (m_progress) m_progress(m_counts);
        }
        Flush();
    }

private:
    struct Todo {
        Entry entry;
        bool wasRefused = false;
        FileStamp stamp;
    };
    // One folder of the tree against the database: the files to read, and the refused
    // files that are no longer there.
    struct FolderWork {
        std::string name, storedFolder;
        std::vector<Todo> todo;
        std::vector<std::string> goneRefused;
    };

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

    FolderWork Compare(int folderFd, const std::string& folder, const std::vector<Entry>& entries)
    {
        FolderWork work;
        work.name = folder;
        work.storedFolder = EscapeName(folder);
        LoadKnown(work.storedFolder);
        std::unordered_set<std::string> present;
        for (const Entry& entry : entries) {
            if (IsTemporaryName(entry.name)) continue;
            ++m_counts.files;
            std::string storedName = EscapeName(entry.name);
            if (m_knownRecords.count(storedName)) {
                ++m_counts.known;
                continue;
            }
            auto refusedBefore = m_knownRefused.find(storedName);
            FileStamp stamp;
            if (refusedBefore != m_knownRefused.end()) {
                present.insert(storedName);
                stamp = Stamp(folderFd, entry.name);
                if (stamp.size == refusedBefore->second.size && stamp.mtime == refusedBefore->second.mtime) {
                    ++m_counts.known;
                    continue;
                }
            }
            work.todo.push_back({entry, refusedBefore != m_knownRefused.end(), stamp});
        }
        for (const auto& known : m_knownRefused)
            if (!present.count(known.first)) work.goneRefused.push_back(known.first);
        return work;
    }

    // A record's name that begins with an address names one headset at one second: the
    // same name under another station is a copy of that station's tree.
    static bool NamesAHeadset(const std::string& name)
    {
        if (name.size() <= kAddressDigits) return false;
        for (size_t i = 0; i < kAddressDigits; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
        return true;
    }

    void RefuseKnownElsewhere(const std::string& tree, const std::vector<FolderWork>& work)
    {
        std::vector<std::pair<long long, std::string>> others;
        {
            long long id = 0;
            std::string name;
            soci::statement st = (m_session.prepare << "SELECT id, name FROM station WHERE id <> :s ORDER BY name",
                                  soci::into(id), soci::into(name), soci::use(m_stationId));
            st.execute();
            while (st.fetch()) others.emplace_back(id, name);
        }
        if (others.empty()) return;
        long long otherId = 0, found = 0;
        std::string folder, name;
        soci::statement probe =
            (m_session.prepare << "SELECT count(*) FROM record WHERE station_id = :o AND folder = :f AND name = :n",
             soci::into(found), soci::use(otherId), soci::use(folder), soci::use(name));
        for (const FolderWork& day : work) {
            if (day.name.empty()) continue;
            size_t probes = 0;
            for (const Todo& item : day.todo) {
                if (item.wasRefused || !NamesAHeadset(item.entry.name)) continue;
                folder = day.storedFolder;
                name = EscapeName(item.entry.name);
                for (const auto& [id, stationName] : others) {
                    otherId = id;
                    found = 0;
                    probe.execute(true);
                    if (found > 0)
                        throw IngestError(
                            tree + ": its record " + day.name + "/" + item.entry.name +
                            " is already in the database under station " + stationName +
                            "; is this that station's tree? (--allow-known-tree ingests it all the same)");
                }
                if (++probes == kKnownTreeProbes) break;
            }
        }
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
        if (int error = ReadBounded(folderFd, entry.name, bytes))
            return refuse(Refusal::kUnreadable, std::strerror(error));
        ParseOutcome outcome = ParseRecord(folder + "/" + entry.name, bytes);
        if (!outcome.ok) return refuse(outcome.refusal, "");
        if (wasRefused) m_pending.mended.emplace_back(storedFolder, storedName);
        m_pending.records.push_back(std::move(outcome.record));
    }

    // A station's records in the report's order (time, number within the second, name):
    // the record just before and just after a new one, to keep the FAIL flags of the
    // three true.
    struct Neighbour {
        bool found = false;
        bool passed = false;
        std::string folder, name;
    };

    class Neighbours {
    public:
        Neighbours(soci::session& session, long long stationId) : m_stationId(stationId)
        {
            // Both in one statement: one round trip to a PostgreSQL server, not two.
            m_find = std::make_unique<soci::statement>(
                (session.prepare << "SELECT 0, passed, folder, name FROM (SELECT passed, folder, name FROM record"
                                    " WHERE station_id = :s1 AND (recorded_at, seq, name) < (:at1, :seq1, :n1)"
                                    " ORDER BY recorded_at DESC, seq DESC, name DESC LIMIT 1) AS before_it"
                                    " UNION ALL"
                                    " SELECT 1, passed, folder, name FROM (SELECT passed, folder, name FROM record"
                                    " WHERE station_id = :s2 AND (recorded_at, seq, name) > (:at2, :seq2, :n2)"
                                    " ORDER BY recorded_at, seq, name LIMIT 1) AS after_it",
                 soci::into(m_sides), soci::into(m_passed), soci::into(m_folders), soci::into(m_names),
                 soci::use(m_stationId), soci::use(m_time), soci::use(m_seq), soci::use(m_key), soci::use(m_stationId),
                 soci::use(m_time), soci::use(m_seq), soci::use(m_key)));
            m_setAfter = std::make_unique<soci::statement>(
                (session.prepare
                     << "UPDATE record SET fail_after = :v WHERE station_id = :s AND folder = :f AND name = :n",
                 soci::use(m_value), soci::use(m_stationId), soci::use(m_folder), soci::use(m_name)));
            m_setBefore = std::make_unique<soci::statement>(
                (session.prepare
                     << "UPDATE record SET fail_before = :v WHERE station_id = :s AND folder = :f AND name = :n",
                 soci::use(m_value), soci::use(m_stationId), soci::use(m_folder), soci::use(m_name)));
        }

        void Find(const std::string& time, int seq, const std::string& name, Neighbour& before, Neighbour& after)
        {
            m_time = time;
            m_seq = seq;
            m_key = name;
            before.found = after.found = false;
            for (auto* column : {&m_sides, &m_passed}) column->resize(2);
            for (auto* column : {&m_folders, &m_names}) column->resize(2);
            if (!m_find->execute(true)) return;
            for (size_t i = 0; i < m_sides.size(); ++i) {
                Neighbour& into = m_sides[i] == 0 ? before : after;
                into.found = true;
                into.passed = m_passed[i] != 0;
                into.folder = m_folders[i];
                into.name = m_names[i];
            }
        }

        // The FAIL record `of` gets `value` as its flag towards the new record.
        void SetAfter(const Neighbour& of, int value) { Set(*m_setAfter, of, value); }
        void SetBefore(const Neighbour& of, int value) { Set(*m_setBefore, of, value); }

    private:
        void Set(soci::statement& st, const Neighbour& of, int value)
        {
            m_value = value;
            m_folder = of.folder;
            m_name = of.name;
            st.execute(true);
        }

        long long m_stationId;
        std::string m_time, m_key, m_folder, m_name;
        int m_seq = 0, m_value = 0;
        std::vector<int> m_sides, m_passed;
        std::vector<std::string> m_folders, m_names;
        std::unique_ptr<soci::statement> m_find, m_setAfter, m_setBefore;
    };

    // What one batch adds to a headset's row; merged into the row by WriteHeadsets in
    // a way that does not depend on the order batches come in.
    struct HeadsetDelta {
        long long runs = 0, fails = 0;
        std::string firstAt;
        int firstSeq = 0;
        bool firstPassed = false;
        std::optional<std::string> passTrim;
        bool trimsDiffer = false;
        bool passed = false;
    };

    void Flush()
    {
        if (m_pending.Size() == 0 && m_pending.mended.empty()) return;
        std::map<std::string, std::pair<long long, long long>> hours;  // hour -> runs, passes
        std::map<std::tuple<std::string, std::string, int>, long long> trims;
        std::map<std::string, HeadsetDelta> headsets;  // in address order: rows are locked in one order
        size_t added = 0;
        m_db.Begin();
        const bool newIngest = m_ingestId == 0;
        try {
            if (newIngest) {
                std::string startedAt = UtcNow();
                m_session << "INSERT INTO ingest (station_id, started_at) VALUES (:s, :t) RETURNING id",
                    soci::use(m_stationId), soci::use(startedAt), soci::into(m_ingestId);
            }
            // Two ingests of one station would each miss the other's new neighbours;
            // they take turns per batch. (SQLite's write lock already serialises.)
            if (m_db.IsPostgres())
                m_session << "SELECT pg_advisory_xact_lock(:k, :s)", soci::use(kStationLockKey),
                    soci::use(m_stationIdInt);
            if (m_db.IsPostgres()) {
                added = WritePostgresBatch();
                m_db.Commit();
            } else {
                Neighbours neighbours(m_session, m_stationId);
                Neighbour before, after;
                Record r;
                std::string time;
                int passed = 0, addressClass = 0, failBefore = 0, failAfter = 0;
                int capacitance = 0, frequency = 0;
                soci::indicator capacitanceInd = soci::i_ok, frequencyInd = soci::i_ok;
                soci::statement insert =
                    (m_session.prepare << "INSERT INTO record (station_id, folder, name, address, trim_text,"
                                          " load_capacitance, frequency_trim, passed, recorded_at, seq, address_class,"
                                          " fail_before, fail_after, ingest_id)"
                                          " VALUES (:s, :f, :n, :a, :t, :lc, :ft, :p, :at, :seq, :cls, :fb, :fa, :i)"
                                          " ON CONFLICT (station_id, folder, name) DO NOTHING",
                     soci::use(m_stationId), soci::use(r.folder), soci::use(r.name), soci::use(r.address),
                     soci::use(r.trim), soci::use(capacitance, capacitanceInd), soci::use(frequency, frequencyInd),
                     soci::use(passed), soci::use(time), soci::use(r.sequence), soci::use(addressClass),
                     soci::use(failBefore), soci::use(failAfter), soci::use(m_ingestId));
                for (Record& record : m_pending.records) {
                    r = std::move(record);
                    time = r.Time();
                    passed = r.passed ? 1 : 0;
                    addressClass = static_cast<int>(ClassifyAddress(r.address));
                    capacitanceInd = r.loadCapacitance ? soci::i_ok : soci::i_null;
                    capacitance = r.loadCapacitance.value_or(0);
                    frequencyInd = r.frequencyTrim ? soci::i_ok : soci::i_null;
                    frequency = r.frequencyTrim.value_or(0);
                    neighbours.Find(time, r.sequence, r.name, before, after);
                    failBefore = !r.passed && before.found && !before.passed ? 1 : 0;
                    failAfter = !r.passed && after.found && !after.passed ? 1 : 0;
                    insert.execute(true);
                    if (insert.get_affected_rows() == 0) continue;  // another ingest of this station was first
                    ++added;
                    // The two neighbours were next to each other until now.
                    bool afterFails = after.found && !after.passed;
                    bool beforeFails = before.found && !before.passed;
                    if (beforeFails && afterFails != !r.passed) neighbours.SetAfter(before, passed ? 0 : 1);
                    if (afterFails && beforeFails != !r.passed) neighbours.SetBefore(after, passed ? 0 : 1);
                    auto& hour = hours[time.substr(0, 13)];
                    ++hour.first;
                    hour.second += passed;
                    if (r.passed) {
                        std::string day = time.substr(0, 10);
                        if (r.loadCapacitance) ++trims[{day, kTrimCapacitance, *r.loadCapacitance}];
                        if (r.frequencyTrim) ++trims[{day, kTrimFrequency, *r.frequencyTrim}];
                    }
                    if (addressClass < static_cast<int>(AddressClass::kBlank)) {
                        HeadsetDelta& headset = headsets[r.address];
                        // The time text has a fixed width, so byte order is time order.
                        if (headset.runs == 0 ||
                            std::tie(time, r.sequence) < std::tie(headset.firstAt, headset.firstSeq)) {
                            headset.firstAt = time;
                            headset.firstSeq = r.sequence;
                            headset.firstPassed = r.passed;
                        }
                        ++headset.runs;
                        if (r.passed) {
                            headset.passed = true;
                            if (!headset.passTrim) headset.passTrim = r.trim;
                            else if (*headset.passTrim != r.trim) headset.trimsDiffer = true;
                        } else {
                            ++headset.fails;
                        }
                    }
                }
                WriteCounts(hours, trims);
                WriteHeadsets(headsets);
                WriteRefused();
                m_db.Commit();
            }
        } catch (...) {
            m_db.Rollback();
            if (newIngest) m_ingestId = 0;
            throw;
        }
        m_counts.added += added;
        m_counts.known += m_pending.records.size() - added;
        m_counts.refused += m_pending.refused.size();
        m_pending = Pending();
        if (m_progress) m_progress(m_counts);
    }

    // The batch by sets (postgres_batch_writer.h): a dozen round trips to the server
    // instead of two or three a record.
    size_t WritePostgresBatch()
    {
        RecordBatch batch;
        batch.records = std::move(m_pending.records);
        for (Refused& refused : m_pending.refused)
            batch.refused.push_back({std::move(refused.folder), std::move(refused.name), std::move(refused.reason),
                                     refused.stamp.size, refused.stamp.mtime});
        batch.mended = std::move(m_pending.mended);
        size_t added = m_postgresWriter->Write(m_stationId, m_ingestId, batch);
        // What the counts below read of the batch.
        m_pending.records = std::move(batch.records);
        m_pending.refused.resize(batch.refused.size());
        return added;
    }

    // Each field merges so that the row ends the same whatever the order of the
    // batches: sums, the earliest first run (time, number, station), and "a second
    // PASS trim (station) was seen".
    void WriteHeadsets(const std::map<std::string, HeadsetDelta>& headsets)
    {
        std::string address, firstAt, passTrim;
        long long runs = 0, fails = 0, passStation = 0;
        int firstSeq = 0, firstPassed = 0, trimsDiffer = 0;
        soci::indicator trimInd = soci::i_ok, stationInd = soci::i_ok;
        // Every column of the first run comes from the same side; the right-hand sides
        // all read the row as it was before the update.
        auto earlierFirst = [](const char* column) {
            return std::string(" ") + column +
                   " = CASE WHEN (excluded.first_at, excluded.first_seq, excluded.first_station)"
                   " < (headset.first_at, headset.first_seq, headset.first_station) THEN excluded." +
                   column + " ELSE headset." + column + " END,";
        };
        soci::statement upsert =
            (m_session.prepare
                 << "INSERT INTO headset (address, runs, fails, first_at, first_seq, first_station, first_passed,"
                    " pass_trim, trims_differ, pass_station, stations_differ)"
                    " VALUES (:a, :r, :f, :at, :seq, :s, :fp, :pt, :td, :ps, 0)"
                    " ON CONFLICT (address) DO UPDATE SET"
                    " runs = headset.runs + excluded.runs, fails = headset.fails + excluded.fails," +
                        earlierFirst("first_passed") + earlierFirst("first_station") + earlierFirst("first_seq") +
                        earlierFirst("first_at") +
                        " trims_differ = CASE WHEN headset.trims_differ = 1 OR excluded.trims_differ = 1"
                        " OR headset.pass_trim <> excluded.pass_trim THEN 1 ELSE 0 END,"
                        " pass_trim = COALESCE(headset.pass_trim, excluded.pass_trim),"
                        " stations_differ = CASE WHEN headset.stations_differ = 1"
                        " OR headset.pass_station <> excluded.pass_station THEN 1 ELSE 0 END,"
                        " pass_station = COALESCE(headset.pass_station, excluded.pass_station)",
             soci::use(address), soci::use(runs), soci::use(fails), soci::use(firstAt), soci::use(firstSeq),
             soci::use(m_stationId), soci::use(firstPassed), soci::use(passTrim, trimInd), soci::use(trimsDiffer),
             soci::use(passStation, stationInd));
        for (const auto& [key, delta] : headsets) {
            address = key;
            runs = delta.runs;
            fails = delta.fails;
            firstAt = delta.firstAt;
            firstSeq = delta.firstSeq;
            firstPassed = delta.firstPassed ? 1 : 0;
            passTrim = delta.passTrim.value_or(std::string());
            trimInd = delta.passTrim ? soci::i_ok : soci::i_null;
            trimsDiffer = delta.trimsDiffer ? 1 : 0;
            passStation = m_stationId;
            stationInd = delta.passed ? soci::i_ok : soci::i_null;
            upsert.execute(true);
        }
    }

    void WriteCounts(const std::map<std::string, std::pair<long long, long long>>& hours,
                     const std::map<std::tuple<std::string, std::string, int>, long long>& trims)
    {
        std::string hour, day, kind;
        long long runs = 0, passes = 0, count = 0;
        int value = 0;
        soci::statement hourUpsert =
            (m_session.prepare
                 << "INSERT INTO hour_count (station_id, hour, runs, passes) VALUES (:s, :h, :r, :p)"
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
                (m_session.prepare << "INSERT INTO refused (station_id, folder, name, reason, size, mtime, ingest_id)"
                                      " VALUES (:s, :f, :n, :r, :sz, :mt, :i) ON CONFLICT (station_id, folder, name)"
                                      " DO UPDATE SET reason = excluded.reason, size = excluded.size,"
                                      " mtime = excluded.mtime, ingest_id = excluded.ingest_id",
                 soci::use(m_stationId), soci::use(folder), soci::use(name), soci::use(reason), soci::use(size),
                 soci::use(mtime), soci::use(m_ingestId));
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
    int m_stationIdInt;  // the advisory lock's second key is a 32-bit integer
    IngestOptions m_options;
    IngestCounts& m_counts;
    const IngestProgress& m_progress;
    std::unordered_set<std::string> m_knownRecords;
    std::unordered_map<std::string, FileStamp> m_knownRefused;
    Pending m_pending;
    long long m_ingestId = 0;  // the ingest's row, made with its first batch
    std::optional<PostgresBatchWriter> m_postgresWriter;
};

}  // namespace

void IngestTree(Database& db, long long stationId, const std::string& tree, const IngestOptions& options,
                IngestCounts& counts, const IngestProgress& progress)
{
    StationIngest ingest(db, stationId, options, counts, progress);
    ingest.Tree(tree);
    if (ingest.IngestId() != 0) counts.ingestId = ingest.IngestId();
    // The run records beside the older records, counted with them.
    UpdateRunCounts runs;
    IngestUpdateRuns(db, stationId, tree, runs);
    counts.files += runs.files;
    counts.added += runs.added;
    counts.known += runs.known;
    counts.refused += runs.refused;
    if (progress) progress(counts);
}

}  // namespace linerecords
