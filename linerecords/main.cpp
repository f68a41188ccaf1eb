// line-records: the line's update records in one database, and the reports over them.
//
//   line-records ingest --station st3 [--db line.sqlite | --db postgresql://server/line] DIR...
//   line-records ingest --station st1=DIR --station st2=DIR ...   or   --config line.toml
//   line-records forget --station st3 | --ingest 17
//   line-records serve --config line.toml [--listen 127.0.0.1:8090]
//   line-records ingest-trim [--db ...] DIR...      trim-station's records folders
//   line-records report [--since 2026-12-01] [--until 2026-12-07] [--station st3] [--json] [--html FILE] [--csv DIR]
//                       [--shifts 06-14,14-22,22-06] [--shift 22-06] [--config line.toml]
//   line-records trace [--db ...] [--json] ADDRESS   every run of one headset
//   line-records trace [--db ...] [--json|--csv] --image DIGEST|NAME   the headsets given an image
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "database.h"
#include "forget.h"
#include "html_report.h"
#include "ingest.h"
#include "line_config.h"
#include "report.h"
#include "report_csv.h"
#include "report_text.h"
#include "serve.h"
#include "trace.h"
#include "trim_records.h"

namespace {

using namespace linerecords;

// Exit status when every step succeeded.
constexpr int kExitOk = 0;
// Returned when the database, a record tree or a written output failed, including a failed write
// to standard output after the command's own work succeeded.
constexpr int kExitFailed = 1;  // the database, a tree or the output failed
// Returned before the database is opened, for arguments that do not parse or do not fit together.
constexpr int kExitUsage = 2;   // the command line is wrong
// Progress lines go to standard error at most once per interval; the clock is shared across all
// stations of one ingest, so a new station does not reset it.
constexpr auto kProgressInterval = std::chrono::seconds(2);
// Used by every subcommand whose --db is not given; ingest and report can take the database from a
// configuration file instead.
const char kDefaultDatabase[] = "line.sqlite";

// What ended a command on the database before its end.
enum class Failure { kRefused, kDatabase };

// Opens the database and runs `work(db)`. A refusal of the command's own (`Refusal`: a
// tree that cannot be read, a report that cannot be made) and a failure of the database
// end the command with its message and kExitFailed; any other exception is described
// with what the database says of it. `failed` then tells what the command had done.
template <class Refusal, class Work, class Failed>
int OnDatabase(const std::string& target, OpenMode mode, Work work, Failed failed)
{
    // Set only once Open succeeds, so that a database that cannot be opened or created reports its
    // error without calling `failed` about work that never started.
    bool opened = false;
    try {
        Database db = Database::Open(target, mode);
        opened = true;
        try {
            // Only exceptions thrown here reach the inner handlers; a failure inside Open goes
            // straight to the outer DatabaseError handler.
            work(db);
        } catch (const Refusal& error) {
            std::cerr << "line-records: " << error.what() << "\n";
            failed(Failure::kRefused);
            return kExitFailed;
        } catch (const DatabaseError&) {
            // Rethrown untouched so the outer handler reports it once and calls `failed` with
            // kDatabase.
            throw;
        } catch (const std::exception& error) {
            // Described while `db` is still in scope, since the outer handler runs after `db` is
            // destroyed.
            throw DatabaseError(DescribeFailure(&db, target, error));
        }
    } catch (const DatabaseError& error) {
        std::cerr << "line-records: " << error.what() << "\n";
        if (opened) failed(Failure::kDatabase);
        return kExitFailed;
    }
    // Reached only when `work` returned normally; `failed` is then never called.
    return kExitOk;
}

// One station's name with its folders, in the order they were given.
struct StationTrees {
    std::string station;
    std::vector<std::string> trees;
};

// What a failed write of standard output says, for a command whose output is its result.
bool StdoutWritten()
{
    // The flush also fails when an earlier write to the stream failed, so one check at the end
    // covers everything the command printed.
    if (std::cout.flush()) return true;
    std::cerr << "line-records: cannot write to standard output\n";
    return false;
}

void PrintIngestCounts(std::ostream& out, const std::string& station, const IngestCounts& counts)
{
    out << "station " << station << ": " << counts.files << " files, " << counts.added << " new, " << counts.known
        << " known, " << counts.refused << " refused";
    // An ingestId of 0 prints no ingest number.
    if (counts.ingestId != 0) out << " (ingest " << counts.ingestId << ")";
    out << "\n";
}

// Every station's trees into one database, opened once.
int Ingest(const std::string& target, const std::vector<StationTrees>& stations, const IngestOptions& options)
{
    // Every folder of every station is checked before the database is opened or created, so a
    // mistyped path exits with kExitUsage and nothing is written.
    for (const StationTrees& station : stations) {
        for (const std::string& tree : station.trees) {
            struct stat info {};
            if (::stat(tree.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                std::cerr << "line-records: " << tree << " is not a folder\n";
                return kExitUsage;
            }
        }
    }
    // One tally per station, indexed by `current`, so the failure callback can print how far the
    // failing station got.
    std::vector<IngestCounts> counts(stations.size());
    // Declared outside the lambda so the failure callback sees which station was in progress;
    // after a full run it equals stations.size() and the callback prints nothing extra.
    size_t current = 0;
    const int status = OnDatabase<IngestError>(
        target, OpenMode::kCreate,
        [&](Database& db) {
            auto last = std::chrono::steady_clock::now();
            for (current = 0; current < stations.size(); ++current) {
                const StationTrees& station = stations[current];
                long long stationId = db.StationId(station.station);
                // Called by IngestTree with the running totals; it returns at once unless
                // kProgressInterval has passed since the last progress line.
                IngestProgress progress = [&](const IngestCounts& now) {
                    auto time = std::chrono::steady_clock::now();
                    if (time - last < kProgressInterval) return;
                    last = time;
                    std::cerr << "line-records: ";
                    PrintIngestCounts(std::cerr, station.station, now);
                };
                // All of one station's trees add into the same IngestCounts, so its summary line
                // covers every folder given for it.
                for (const std::string& tree : station.trees)
                    IngestTree(db, stationId, tree, options, counts[current], progress);
                // Earlier stations already have their summary line on stdout when a later one
                // fails.
                PrintIngestCounts(std::cout, station.station, counts[current]);
            }
        },
        [&](Failure failure) {
            // Prints the partial counts of the station that failed; stations after it are neither
            // ingested nor reported.
            if (current < stations.size()) PrintIngestCounts(std::cout, stations[current].station, counts[current]);
            if (failure == Failure::kDatabase)
                std::cerr << "line-records: the batch in hand was not written; ingest again to go on\n";
        });
    // Checked even after a failure: a failed stdout turns any status into kExitFailed, otherwise
    // the command's own status is returned.
    if (!StdoutWritten()) return kExitFailed;
    return status;
}

// The stations of `--station NAME DIR...`, of `--station NAME=DIR` repeated, or of a
// configuration file's station tables. Empty, with a message, when they do not add up.
std::vector<StationTrees> StationsToIngest(const std::vector<std::string>& stationOptions,
                                           const std::vector<std::string>& trees, const std::string& configFile,
                                           std::string& database)
{
    std::vector<StationTrees> stations;
    // Prints the message and returns an empty list; main treats an empty list as a usage error
    // without printing again.
    auto fail = [&](const std::string& message) {
        std::cerr << "line-records: " << message << "\n";
        return std::vector<StationTrees>();
    };
    // A configuration file lists all the stations by itself. Its database is used only when --db
    // left `database` empty.
    if (!configFile.empty()) {
        if (!stationOptions.empty() || !trees.empty())
            return fail("--config names the stations; give no --station or DIR");
        LineConfig config = ReadLineConfig(configFile);
        if (database.empty()) database = config.database;
        for (const StationConfig& station : config.stations) stations.push_back({station.name, station.folders});
        return stations;
    }
    // With folders after the options, --station is one station's name, whatever it
    // holds; without, each --station is NAME=DIR (a name then holds no '=').
    if (!trees.empty()) {
        // Example: `--station st3 /a /b` gives the single station st3 with trees /a and /b. Two
        // --station options together with DIRs are refused.
        if (stationOptions.size() != 1) return fail("--station NAME takes the station's folders as DIR...");
        stations.push_back({stationOptions.front(), trees});
        return stations;
    }
    // Example: `--station st1=/a --station st2=/c --station st1=/b` gives st1 with /a and /b, then
    // st2 with /c. Each option is split at its first '=', so a DIR may contain '=' but a name may
    // not.
    for (const std::string& option : stationOptions) {
        size_t equals = option.find('=');
        // Refuses a missing '=', an empty name (`=DIR`) and an empty folder (`NAME=`).
        if (equals == std::string::npos || equals == 0 || equals + 1 == option.size())
            return fail("give either --station NAME with DIR..., or --station NAME=DIR for each station");
        std::string name = option.substr(0, equals);
        auto same =
            std::find_if(stations.begin(), stations.end(), [&](const StationTrees& s) { return s.station == name; });
        // New names are appended, so stations keep the order in which they first appeared.
        if (same == stations.end()) same = stations.insert(stations.end(), {name, {}});
        same->trees.push_back(option.substr(equals + 1));
    }
    // Reached when neither --station, DIR nor --config was given.
    if (stations.empty()) return fail("give --station, or --config with the line's stations");
    return stations;
}

// An empty `station` selects forgetting by ingest number; main makes sure one of the two was
// given.
int Forget(const std::string& target, const std::string& station, long long ingestId)
{
    ForgetCounts counts;
    const int status = OnDatabase<ForgetError>(
        target, OpenMode::kExisting,
        [&](Database& db) { counts = station.empty() ? ForgetIngest(db, ingestId) : ForgetStation(db, station); },
        [](Failure) {});
    // The counts are printed only when the whole forget succeeded.
    if (status != kExitOk) return status;
    std::cout << "forgot " << counts.records << " records, " << counts.refused << " refused files, "
              << counts.trimRecords << " trim records, " << counts.runRecords << " run records\n";
    return StdoutWritten() ? kExitOk : kExitFailed;
}

// A refused file is reported on stderr as it is met, and the folders are still read to the end.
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
    std::cout << "trim records: " << counts.files << " files, " << counts.added << " new, " << counts.known
              << " known, " << counts.refused << " refused";
    // Example: ingestIds {4, 5} prints " (ingest 4, 5)"; an empty list prints nothing.
    for (size_t i = 0; i < counts.ingestIds.size(); ++i)
        std::cout << (i == 0 ? " (ingest " : ", ") << counts.ingestIds[i]
                  << (i + 1 == counts.ingestIds.size() ? ")" : "");
    std::cout << "\n";
    return StdoutWritten() ? kExitOk : kExitFailed;
}

int RunReport(const std::string& target, const ReportFilter& filter, bool json, const std::string& htmlFile,
              const std::string& csvFolder)
{
    // Both optional bounds are checked before the database is opened, so a bad date exits with
    // kExitUsage.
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
                // The page goes where no server is: it carries the trace of each duplicate
                // case it lists.
                PageTraces traces;
                for (const std::string& address : TracedCaseAddresses(report.document))
                    traces.embedded[address] = ReadTrace(db, address);
                // Truncates any existing file; a file that cannot be opened leaves `page` false
                // and skips writing.
                std::ofstream page(htmlFile, std::ios::binary | std::ios::trunc);
                if (page) WriteHtmlReport(report, page, traces);
                // False when the file could not be opened, written or flushed. `csvWhy` then stays
                // empty, which selects the "cannot write FILE" message.
                pageWritten = page && page.flush();
            }
            // The CSV files are tried only after the page succeeded; on failure, WriteCsvReport's
            // reason in `csvWhy` becomes the message.
            if (pageWritten && !csvFolder.empty() && !WriteCsvReport(report, csvFolder, csvWhy)) pageWritten = false;
            // JSON is printed alongside --html or --csv output, but the text report only when no
            // other output was asked for.
            if (pageWritten && json) {
                WriteJsonReport(report, std::cout);
                std::cout << "\n";
            } else if (pageWritten && htmlFile.empty() && csvFolder.empty()) {
                WriteTextReport(report, std::cout);
            }
            // Reached even when an output failed; an exception from the steps above skips it.
            EndReport(db);
        },
        [](Failure) {});
    if (status != kExitOk) return status;
    if (!pageWritten) {
        // Chooses the CSV reason when there is one, otherwise the HTML file name.
        std::cerr << "line-records: " << (csvWhy.empty() ? "cannot write " + htmlFile : csvWhy) << "\n";
        return kExitFailed;
    }
    return StdoutWritten() ? kExitOk : kExitFailed;
}

int RunTrace(const std::string& target, const std::string& address, bool json)
{
    // Checked before the database is opened, so a malformed address is a usage error.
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
        // Two-space indentation for the JSON trace; the text form comes from WriteTextTrace.
        writer["indentation"] = "  ";
        std::cout << Json::writeString(writer, trace) << "\n";
    } else {
        WriteTextTrace(trace, std::cout);
    }
    return StdoutWritten() ? kExitOk : kExitFailed;
}

int RunImageTrace(const std::string& target, const std::string& image, ImageOutput form)
{
    // The runs are written to stdout while the database is open, so a failure partway may leave
    // some rows already printed.
    const int status = OnDatabase<ReportError>(
        target, OpenMode::kExisting, [&](Database& db) { WriteImageRuns(db, image, form, std::cout); }, [](Failure) {});
    if (status != kExitOk) return status;
    return StdoutWritten() ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"The line's update records: ingest the stations' record trees, report over them"};
    // Exactly one subcommand must be given, so the last branch of main can assume report.
    app.require_subcommand(1);
    // Shared by the --db of forget, ingest-trim, report and trace. Ingest binds its own
    // `ingestTarget`, so an empty value can mean "take the config's database".
    std::string target = kDefaultDatabase;

    CLI::App* ingest = app.add_subcommand("ingest", "Read the stations' record trees into the database");
    std::vector<std::string> stationOptions;
    std::vector<std::string> trees;
    std::string ingestConfig;
    std::string ingestTarget;
    IngestOptions options;
    // Each --station takes exactly one value, so folders that follow it are parsed as the
    // positional DIR list.
    ingest
        ->add_option("--station", stationOptions,
                     "The station the DIRs belong to, or NAME=DIR for each station (repeated)")
        ->allow_extra_args(false);
    ingest->add_option("--config", ingestConfig, "The line's configuration file: its stations and database");
    ingest->add_option("--db", ingestTarget,
                       "SQLite file or postgresql:// URL (password from PGPASSWORD, ~/.pgpass or a service; default " +
                           std::string(kDefaultDatabase) + ")");
    ingest->add_option("--batch", options.batchSize, "Records per transaction")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    ingest->add_flag("--allow-known-tree", options.allowKnownTree,
                     "Ingest a tree whose records the database holds under another station");
    ingest->add_option("DIR", trees, "Start-up folder of the station, or its BT_Update_Log folder");

    CLI::App* serve =
        app.add_subcommand("serve", "Run the line server: ingest as records arrive, alerts, the live page");
    std::string serveConfig, serveListen;
    serve->add_option("--config", serveConfig, "The line's configuration file")->required();
    serve->add_option("--listen", serveListen, "HOST:PORT to listen on, over the configuration's");

    CLI::App* forget = app.add_subcommand("forget", "Remove one station's records, or one ingest's, and their figures");
    std::string forgetStation;
    long long forgetIngest = 0;
    forget->add_option("--db", target, "SQLite file or postgresql:// URL")->capture_default_str();
    CLI::Option* forgetStationOption = forget->add_option("--station", forgetStation, "The station to forget");
    CLI::Option* forgetIngestOption =
        forget->add_option("--ingest", forgetIngest, "The ingest to forget (its number, from ingest's summary)")
            ->check(CLI::PositiveNumber);
    // --station and --ingest cannot both be given; main separately rejects giving neither.
    forgetStationOption->excludes(forgetIngestOption);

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
    std::string shiftsText, shiftText, reportConfig;
    report->add_option("--shifts", shiftsText, "The line's shifts, as 06-14,14-22,22-06 (local station time)");
    report->add_option("--shift", shiftText, "Only the runs of this shift's hours, as 22-06");
    // Kept to tell whether --db was given, so --config supplies the database only when it was not.
    CLI::Option* reportDb = report->get_option("--db");
    report->add_option("--config", reportConfig,
                       "The line's configuration file: its shifts, and its database "
                       "unless --db is given");

    CLI::App* trace = app.add_subcommand("trace",
                                         "Every run of one headset across stations, update and trim, in time order; or "
                                         "the headsets given an image (--image)");
    std::string traceAddress, traceImage;
    bool traceJson = false, traceCsv = false;
    trace->add_option("--db", target, "SQLite file or postgresql:// URL")->capture_default_str();
    CLI::Option* traceJsonOption = trace->add_flag("--json", traceJson, "Print the runs as JSON");
    // --csv and --json exclude each other, so the image output form is never ambiguous.
    trace->add_flag("--csv", traceCsv, "With --image: print the runs as CSV")->excludes(traceJsonOption);
    CLI::Option* traceImageOption =
        trace->add_option("--image", traceImage,
                          "The headsets given this image: its SHA-256 (64 hexadecimal digits) or file name");
    // An address and --image exclude each other; main also rejects giving neither.
    trace->add_option("ADDRESS", traceAddress, "The headset's address, 12 hexadecimal digits")
        ->excludes(traceImageOption);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit returns 0 for --help and similar requests, which then exit with kExitOk; every
        // real parse error exits with kExitUsage.
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    if (ingest->parsed()) {
        std::vector<StationTrees> stations;
        try {
            stations = StationsToIngest(stationOptions, trees, ingestConfig, ingestTarget);
        } catch (const ConfigError& error) {
            std::cerr << "line-records: " << error.what() << "\n";
            return kExitUsage;
        }
        // StationsToIngest has already printed why the list is empty.
        if (stations.empty()) return kExitUsage;
        // Without --db or a config database, `target` still holds kDefaultDatabase, since ingest
        // does not bind it.
        return Ingest(ingestTarget.empty() ? target : ingestTarget, stations, options);
    }
    if (serve->parsed()) {
        LineConfig config;
        try {
            config = ReadLineConfig(serveConfig);
        } catch (const ConfigError& error) {
            std::cerr << "line-records: " << error.what() << "\n";
            return kExitUsage;
        }
        if (!serveListen.empty()) {
            size_t colon = serveListen.rfind(':');
            int port = -1;
            try {
                if (colon != std::string::npos && colon > 0) port = std::stoi(serveListen.substr(colon + 1));
            } catch (const std::exception&) {
                port = -1;
            }
            if (port < 0 || port > 65535) {
                std::cerr << "line-records: --listen is written HOST:PORT\n";
                return kExitUsage;
            }
            config.listenHost = serveListen.substr(0, colon);
            config.listenPort = port;
        }
        // --listen, when given, overrides the configuration's host and port before the server
        // starts.
        return Serve(config, std::cerr);
    }
    if (forget->parsed()) {
        // Checked by count rather than value, since forgetIngest defaults to 0.
        if (forgetStationOption->count() == 0 && forgetIngestOption->count() == 0) {
            std::cerr << "line-records: forget needs --station NAME or --ingest NUMBER\n";
            return kExitUsage;
        }
        return Forget(target, forgetStation, forgetIngest);
    }
    if (trace->parsed()) {
        // A non-empty --image selects the image trace. --json and --csv cannot both be set, so the
        // order of the tests does not matter.
        if (!traceImage.empty())
            return RunImageTrace(target, traceImage,
                                 traceJson  ? ImageOutput::kJson
                                 : traceCsv ? ImageOutput::kCsv
                                            : ImageOutput::kText);
        // Catches --image given with an empty value, a missing ADDRESS, and --csv used with an
        // address.
        if (traceImageOption->count() > 0 || traceAddress.empty() || traceCsv) {
            std::cerr << "line-records: trace takes an ADDRESS, or --image DIGEST|NAME (--csv only with --image)\n";
            return kExitUsage;
        }
        return RunTrace(target, traceAddress, traceJson);
    }
    if (ingestTrim->parsed()) return IngestTrim(target, trimFolders);
    // Only report remains here, because exactly one subcommand was required.
    try {
        if (!reportConfig.empty()) {
            LineConfig config = ReadLineConfig(reportConfig);
            // The configuration's database replaces `target` only when --db was not given.
            if (reportDb->count() == 0) target = config.database;
            filter.shifts = config.shifts;
        }
        // Applied after the configuration, so --shifts replaces the configuration's shifts.
        if (!shiftsText.empty()) filter.shifts = ParseShifts(shiftsText);
        if (!shiftText.empty()) filter.shift = ParseShift(shiftText);
    } catch (const std::runtime_error& error) {
        // A ConfigError or a ShiftError: what is wrong, and where.
        std::cerr << "line-records: " << error.what() << "\n";
        return kExitUsage;
    }
    // The shifts and the single shift are already parsed into `filter`, while the dates are still
    // text and are checked inside RunReport.
    return RunReport(target, filter, json, htmlFile, csvFolder);
}
