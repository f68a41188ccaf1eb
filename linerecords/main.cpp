// line-records: the line's update records in one database, and the reports over them.
//
//   line-records ingest --station st3 [--db line.sqlite | --db postgresql://server/line] DIR...
//   line-records ingest-trim [--db ...] DIR...      trim-station's records folders
//   line-records report [--since 2026-12-01] [--until 2026-12-07] [--station st3] [--json] [--html FILE] [--csv DIR]
//   line-records trace [--db ...] [--json] ADDRESS   every run of one headset
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "database.h"
#include "html_report.h"
#include "ingest.h"
#include "report.h"
#include "report_csv.h"
#include "report_text.h"
#include "trace.h"
#include "trim_records.h"

namespace {

using namespace linerecords;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the database, a tree or the output failed
constexpr int kExitUsage = 2;   // the command line is wrong
constexpr auto kProgressInterval = std::chrono::seconds(2);
const char kDefaultDatabase[] = "line.sqlite";

void PrintCounts(std::ostream& out, const std::string& station, const IngestCounts& counts)
{
    out << "station " << station << ": " << counts.files << " files, " << counts.added << " new, " << counts.known
        << " known, " << counts.refused << " refused\n";
}

// What ended a command on the database before its end.
enum class Failure { kRefused, kDatabase };

// Opens the database and runs `work(db)`. A refusal of the command's own (`Refusal`: a
// tree that cannot be read, a report that cannot be made) and a failure of the database
// end the command with its message and kExitFailed; any other exception is described
// with what the database says of it. `failed` then tells what the command had done.
template <class Refusal, class Work, class Failed>
int OnDatabase(const std::string& target, OpenMode mode, Work work, Failed failed)
{
    bool opened = false;
    try {
        Database db = Database::Open(target, mode);
        opened = true;
        try {
            work(db);
        } catch (const Refusal& error) {
            std::cerr << "line-records: " << error.what() << "\n";
            failed(Failure::kRefused);
            return kExitFailed;
        } catch (const DatabaseError&) {
            throw;
        } catch (const std::exception& error) {
            throw DatabaseError(DescribeFailure(&db, target, error));
        }
    } catch (const DatabaseError& error) {
        std::cerr << "line-records: " << error.what() << "\n";
        if (opened) failed(Failure::kDatabase);
        return kExitFailed;
    }
    return kExitOk;
}

int Ingest(const std::string& target, const std::string& station, const std::vector<std::string>& trees,
           size_t batchSize)
{
    for (const std::string& tree : trees) {
        struct stat info {};
        if (::stat(tree.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            std::cerr << "line-records: " << tree << " is not a folder\n";
            return kExitUsage;
        }
    }
    IngestCounts counts;
    const int status = OnDatabase<IngestError>(
        target, OpenMode::kCreate,
        [&](Database& db) {
            long long stationId = db.StationId(station);
            IngestOptions options;
            options.batchSize = batchSize;
            auto last = std::chrono::steady_clock::now();
            IngestProgress progress = [&](const IngestCounts& now) {
                auto time = std::chrono::steady_clock::now();
                if (time - last < kProgressInterval) return;
                last = time;
                std::cerr << "line-records: ";
                PrintCounts(std::cerr, station, now);
            };
            for (const std::string& tree : trees) IngestTree(db, stationId, tree, options, counts, progress);
        },
        [&](Failure failure) {
            PrintCounts(std::cout, station, counts);
            if (failure == Failure::kDatabase)
                std::cerr << "line-records: the batch in hand was not written; ingest again to go on\n";
        });
    if (status == kExitOk) PrintCounts(std::cout, station, counts);
    return status;
}

int IngestTrim(const std::string& target, const std::vector<std::string>& folders)
{
    TrimIngestCounts counts;
    const int status = OnDatabase<IngestError>(
        target, OpenMode::kCreate,
        [&](Database& db) {
            for (const std::string& folder : folders)
                IngestTrimFolder(db, folder, counts, [](const std::string& path, const std::string& why) {
                    std::cerr << "line-records: refused " << path << ": " << why << "\n";
                });
        },
        [](Failure) {});
    if (status != kExitOk) return status;
    std::cout << "trim records: " << counts.files << " files, " << counts.added << " new, " << counts.known << " known, "
              << counts.refused << " refused\n";
    return kExitOk;
}

int RunReport(const std::string& target, const ReportFilter& filter, bool json, const std::string& htmlFile,
              const std::string& csvFolder)
{
    for (const auto* date : {&filter.since, &filter.until}) {
        if (*date && !IsReportDate(**date)) {
            std::cerr << "line-records: " << **date << " is not a date written YYYY-MM-DD\n";
            return kExitUsage;
        }
    }
    // The retests are read from the database as they are written, so the outputs are
    // written while it is open, in the report's snapshot.
    bool pageWritten = true;
    std::string csvWhy;
    const int status = OnDatabase<ReportError>(
        target, OpenMode::kExisting,
        [&](Database& db) {
            Report report = BuildReport(db, filter);
            if (!htmlFile.empty()) {
                std::ofstream page(htmlFile, std::ios::binary | std::ios::trunc);
                if (page) WriteHtmlReport(report, page);
                pageWritten = page && page.flush();
            }
            if (pageWritten && !csvFolder.empty() && !WriteCsvReport(report, csvFolder, csvWhy)) pageWritten = false;
            if (pageWritten && json) {
                WriteJsonReport(report, std::cout);
                std::cout << "\n";
            } else if (pageWritten && htmlFile.empty() && csvFolder.empty()) {
                WriteTextReport(report, std::cout);
            }
            EndReport(db);
        },
        [](Failure) {});
    if (status != kExitOk) return status;
    if (!pageWritten) {
        std::cerr << "line-records: " << (csvWhy.empty() ? "cannot write " + htmlFile : csvWhy) << "\n";
        return kExitFailed;
    }
    return std::cout.flush() ? kExitOk : kExitFailed;
}

int RunTrace(const std::string& target, const std::string& address, bool json)
{
    if (!IsTraceAddress(address)) {
        std::cerr << "line-records: " << address << " is not an address of 12 hexadecimal digits\n";
        return kExitUsage;
    }
    Json::Value trace;
    const int status = OnDatabase<ReportError>(
        target, OpenMode::kExisting, [&](Database& db) { trace = TraceAddress(db, address); }, [](Failure) {});
    if (status != kExitOk) return status;
    if (json) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "  ";
        std::cout << Json::writeString(writer, trace) << "\n";
    } else {
        WriteTextTrace(trace, std::cout);
    }
    return std::cout.flush() ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"The line's update records: ingest the stations' record trees, report over them"};
    app.require_subcommand(1);
    std::string target = kDefaultDatabase;

    CLI::App* ingest = app.add_subcommand("ingest", "Read one station's record trees into the database");
    std::string station;
    std::vector<std::string> trees;
    size_t batchSize = kDefaultBatchSize;
    ingest->add_option("--station", station, "The station the trees belong to")->required();
    ingest->add_option("--db", target, "SQLite file or postgresql:// URL (password from PGPASSWORD, ~/.pgpass or a service)")
        ->capture_default_str();
    ingest->add_option("--batch", batchSize, "Records per transaction")->capture_default_str()->check(CLI::PositiveNumber);
    ingest->add_option("DIR", trees, "Start-up folder of the station, or its BT_Update_Log folder")->required();

    CLI::App* ingestTrim = app.add_subcommand("ingest-trim", "Read trim-station's records folders into the database");
    std::vector<std::string> trimFolders;
    ingestTrim->add_option("--db", target, "SQLite file or postgresql:// URL")->capture_default_str();
    ingestTrim->add_option("DIR", trimFolders, "A records folder of trim-station (--records)")->required();

    CLI::App* report = app.add_subcommand("report", "Yields, retests, FAIL streaks, duplicate and forbidden addresses");
    ReportFilter filter;
    bool json = false;
    std::string htmlFile;
    report->add_option("--db", target, "SQLite file or postgresql:// URL")->capture_default_str();
    report->add_option("--since", filter.since, "First day, YYYY-MM-DD");
    report->add_option("--until", filter.until, "Last day, YYYY-MM-DD");
    report->add_option("--station", filter.station, "Only this station");
    report->add_flag("--json", json, "Print the report as JSON");
    report->add_option("--html", htmlFile, "Write the report as a self-contained HTML page");
    std::string csvFolder;
    report->add_option("--csv", csvFolder, "Write every table of the report, whole, as CSV files into this folder");

    CLI::App* trace =
        app.add_subcommand("trace", "Every run of one headset across stations, update and trim, in time order");
    std::string traceAddress;
    bool traceJson = false;
    trace->add_option("--db", target, "SQLite file or postgresql:// URL")->capture_default_str();
    trace->add_flag("--json", traceJson, "Print the runs as JSON");
    trace->add_option("ADDRESS", traceAddress, "The headset's address, 12 hexadecimal digits")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    if (ingest->parsed()) return Ingest(target, station, trees, batchSize);
    if (trace->parsed()) return RunTrace(target, traceAddress, traceJson);
    if (ingestTrim->parsed()) return IngestTrim(target, trimFolders);
    return RunReport(target, filter, json, htmlFile, csvFolder);
}
