#include "ingest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <run_record.h>

#include "ingest_writer.h"
#include "record.h"
#include "record_folder_walk.h"
#include "update_record.h"
#include "update_runs.h"

namespace linerecords {

namespace {

// New records of a day folder whose names are looked up under the other stations.
constexpr size_t kKnownTreeProbes = 3;
constexpr size_t kAddressDigits = 12;

// A record's name that begins with an address names one headset at one second: the same
// name under another station is a copy of that station's tree.
bool NamesAHeadset(const std::string& name)
{
    if (name.size() <= kAddressDigits) return false;
    for (size_t i = 0; i < kAddressDigits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

class StationIngest {
public:
    StationIngest(Database& db, long long stationId, const IngestOptions& options, IngestCounts& counts,
                  const IngestProgress& progress)
        : m_writer(db, stationId), m_options(options), m_counts(counts), m_progress(progress)
    {
        if (m_options.batchSize == 0) m_options.batchSize = 1;
    }

    long long IngestId() const { return m_writer.IngestId(); }

    void Tree(const std::string& tree)
    {
        std::string root = tree;
        struct stat info {};
        std::string inner = tree + "/" + station::kRecordFolder;
        if (::stat(inner.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) root = inner;
        int rootFd = -1;
        std::vector<FolderEntry> entries = ListFolder(AT_FDCWD, root, root, rootFd);
        FolderHandle rootDir(rootFd);
        // The whole tree is listed and compared with what the database knows before a
        // file is read, so that a tree already known under another station is refused
        // before anything of it is written.
        std::vector<FolderWork> work;
        // Files beside the day folders are refused, each under the folder name "".
        std::vector<FolderEntry> loose;
        for (const FolderEntry& entry : entries)
            if (!entry.directory) loose.push_back(entry);
        if (!loose.empty()) work.push_back(Compare(rootFd, "", loose));
        for (const FolderEntry& entry : entries) {
            if (!entry.directory) continue;
            // A start-up folder without BT_Update_Log keeps its run records beside the
            // day folders; they are the run records' ingest's, not refused here.
            if (root == tree && entry.name == records::kUpdateRunFolder) continue;
            int dayFd = -1;
            std::vector<FolderEntry> files = ListFolder(rootFd, entry.name, root + "/" + entry.name, dayFd);
            FolderHandle day(dayFd);
            work.push_back(Compare(dayFd, entry.name, files));
            // A run over known folders writes no batch; it reports its way at each folder.
            if (m_progress) m_progress(m_counts);
        }
        if (!m_options.allowKnownTree) RefuseKnownElsewhere(tree, work);
        for (FolderWork& folder : work) {
            const std::string storedFolder = EscapeName(folder.name);
            for (auto& gone : folder.goneRefused) m_pending.mended.emplace_back(storedFolder, std::move(gone));
            if (folder.todo.empty()) continue;
            int dayFd = rootFd;
            std::unique_ptr<FolderHandle> day;
            if (!folder.name.empty()) {
                dayFd = ::openat(rootFd, folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dayFd < 0)
                    throw IngestError(root + "/" + folder.name + ": cannot open folder: " + std::strerror(errno));
                day = std::make_unique<FolderHandle>(dayFd);
            }
            for (const FolderTodo& item : folder.todo) {
                Judge(dayFd, folder.name, storedFolder, item);
                if (m_pending.Size() >= m_options.batchSize) Flush();
            }
            if (m_progress) m_progress(m_counts);
        }
        Flush();
    }

private:
    FolderWork Compare(int folderFd, const std::string& folder, const std::vector<FolderEntry>& entries)
    {
        FolderWork work = CompareFolder(folderFd, folder, entries, m_writer.Known(EscapeName(folder)), EscapeName);
        m_counts.files += work.files;
        m_counts.known += work.known;
        return work;
    }

    void RefuseKnownElsewhere(const std::string& tree, const std::vector<FolderWork>& work)
    {
        std::vector<std::pair<std::string, std::string>> probes;  // kept folder and name
        std::vector<std::string> shown;                           // as on disk
        for (const FolderWork& day : work) {
            if (day.name.empty()) continue;
            size_t probesOfDay = 0;
            for (const FolderTodo& item : day.todo) {
                if (item.wasRefused || !NamesAHeadset(item.entry.name)) continue;
                probes.emplace_back(EscapeName(day.name), item.storedName);
                shown.push_back(day.name + "/" + item.entry.name);
                if (++probesOfDay == kKnownTreeProbes) break;
            }
        }
        size_t which = 0;
        std::string station;
        if (m_writer.HeldElsewhere(probes, which, station))
            throw IngestError(tree + ": its record " + shown[which] + " is already in the database under station " +
                              station + "; is this that station's tree? (--allow-known-tree ingests it all the same)");
    }

    void Judge(int folderFd, const std::string& folder, const std::string& storedFolder, const FolderTodo& item)
    {
        auto refuse = [&](Refusal refusal, std::string detail) {
            const FileStamp stamp = item.wasRefused ? item.stamp : Stamp(folderFd, item.entry.name);
            RefusedFile refused{storedFolder, item.storedName, RefusalText(refusal), stamp.size, stamp.mtime};
            if (!detail.empty()) refused.reason += ": " + detail;
            m_pending.refused.push_back(std::move(refused));
        };
        if (folder.empty()) return refuse(Refusal::kNotInDayFolder, "");
        if (!item.entry.regular) return refuse(Refusal::kNotRegularFile, "");
        std::string bytes;
        BoundedRead read = ReadBounded(folderFd, item.entry.name, kMaxRecordBytes, bytes);
        if (read.status != ReadStatus::kRead) return refuse(Refusal::kUnreadable, std::strerror(read.error));
        ParseOutcome outcome = ParseRecord(folder + "/" + item.entry.name, bytes);
        if (!outcome.ok) return refuse(outcome.refusal, "");
        if (item.wasRefused) m_pending.mended.emplace_back(storedFolder, item.storedName);
        m_pending.records.push_back(std::move(outcome.record));
    }

    void Flush()
    {
        if (m_pending.Empty()) return;
        const size_t added = m_writer.Write(m_pending);
        m_counts.added += added;
        m_counts.known += m_pending.records.size() - added;
        m_counts.refused += m_pending.refused.size();
        m_pending = RecordBatch();
        if (m_progress) m_progress(m_counts);
    }

    IngestWriter m_writer;
    IngestOptions m_options;
    IngestCounts& m_counts;
    const IngestProgress& m_progress;
    RecordBatch m_pending;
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
    long long ingestId = ingest.IngestId();
    IngestUpdateRuns(db, stationId, tree, runs, ingestId);
    if (ingestId != 0) counts.ingestId = ingestId;
    counts.files += runs.files;
    counts.added += runs.added;
    counts.known += runs.known;
    counts.refused += runs.refused;
    if (progress) progress(counts);
}

}  // namespace linerecords
