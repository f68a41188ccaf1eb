/*
 * Builds the history of one headset address across the update station's older records, its run
 * records and the trim station's records, and lists the runs that were given one firmware image.
 * ReadTrace reads the older records first and indexes them by station, folder and name, so a run
 * record naming one of them fills that row instead of adding one. Trim records are appended, and
 * all rows are sorted into a JSON "runs" array, which WriteTextTrace renders. TraceAddress and
 * WriteImageRuns each read inside a snapshot that they roll back, also on an exception.
 * WriteImageRuns streams the image's runs slice by slice as text, JSON or CSV.
 */
#include "trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include <update_run_record.h>

#include "column_set.h"
#include "report_csv.h"

namespace linerecords {

namespace {

// One row of a trace: the sort keys beside the JSON that is output. `seq` is set only from an
// older record and is 0 otherwise.
struct Run {
    std::string time, station, kind, name;
    int seq = 0;
    Json::Value value;
};

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// This is true for an empty text, so callers check the length first.
bool AllHex(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// JSON null unless the column was present (i_ok).
Json::Value Optional(const std::string& text, soci::indicator indicator)
{
    return indicator == soci::i_ok ? Json::Value(text) : Json::Value();
}

// A run record's path within its station folder.
std::string RunRecordPath(const std::string& name) { return std::string(records::kUpdateRunFolder) + "/" + name; }

// The update station's records of the address, each under its station, folder and name,
// so that its run record can join it.
void ReadUpdateRecords(soci::session& session, const std::string& address, std::vector<Run>& runs,
                       std::map<std::tuple<long long, std::string, std::string>, size_t>& byRecord)
{
    // Every older record of the address becomes a row. Keys it cannot fill are set to null so each
    // row has the same fields.
    std::string station, folder, name, time, trim;
    long long stationId = 0;
    int seq = 0, passed = 0;
    soci::statement st =
        (session.prepare << "SELECT r.station_id, s.name, r.folder, r.name, r.recorded_at, r.seq, r.trim_text, r.passed"
                            " FROM record r JOIN station s ON s.id = r.station_id WHERE r.address = :a",
         soci::into(stationId), soci::into(station), soci::into(folder), soci::into(name), soci::into(time),
         soci::into(seq), soci::into(trim), soci::into(passed), soci::use(address));
    st.execute();
    while (st.fetch()) {
        Run run{time, station, "update", name, seq, Json::Value(Json::objectValue)};
        run.value["time"] = time;
        run.value["station"] = station;
        run.value["kind"] = "update";
        run.value["result"] = passed ? "PASS" : "FAIL";
        run.value["trim"] = trim;
        run.value["trim_read"] = Json::Value();
        run.value["trim_written"] = Json::Value();
        run.value["image"] = Json::Value();
        run.value["failed_step"] = "";
        run.value["reason"] = "";
        // With no folder, the path is the name alone.
        run.value["path"] = folder.empty() ? name : folder + "/" + name;
        run.value["run_record"] = Json::Value();
        // The index is the row's position before it is pushed. Positions stay valid as the vector
        // grows, where pointers would not.
        byRecord[{stationId, folder, name}] = runs.size();
        runs.push_back(std::move(run));
    }
}

// The run records of the address: each joins the record of its run when the trace has
// it, or stands as a run of its own.
void ReadUpdateRuns(soci::session& session, const std::string& address, std::vector<Run>& runs,
                    const std::map<std::tuple<long long, std::string, std::string>, size_t>& byRecord)
{
    std::string station, name, startedAt, failedStep, message, legacyFolder, legacyName;
    std::string trimRead, trimWritten, imageName, imageSha256;
    long long stationId = 0;
    int passed = 0;
    // These indicators tell NULL columns apart, so a run record without a link or an image is not
    // mistaken for one with empty texts.
    soci::indicator folderInd = soci::i_null, legacyNameInd = soci::i_null, readInd = soci::i_null,
                    writtenInd = soci::i_null, imageInd = soci::i_null, digestInd = soci::i_null;
    soci::statement st =
        (session.prepare << "SELECT u.station_id, s.name, u.name, u.started_at, u.passed, u.failed_step, u.message,"
                            " u.legacy_folder, u.legacy_name, u.trim_read, u.trim_written, u.image_name,"
                            " u.image_sha256 FROM update_run u JOIN station s ON s.id = u.station_id"
                            " WHERE u.address = :a",
         soci::into(stationId), soci::into(station), soci::into(name), soci::into(startedAt), soci::into(passed),
         soci::into(failedStep), soci::into(message), soci::into(legacyFolder, folderInd),
         soci::into(legacyName, legacyNameInd), soci::into(trimRead, readInd), soci::into(trimWritten, writtenInd),
         soci::into(imageName, imageInd), soci::into(imageSha256, digestInd), soci::use(address));
    st.execute();
    while (st.fetch()) {
        Run* run = nullptr;
        // A run joins a row only when both link columns are set and that older record is of this
        // same address. Otherwise it gets a row of its own.
        if (folderInd == soci::i_ok && legacyNameInd == soci::i_ok) {
            auto found = byRecord.find({stationId, legacyFolder, legacyName});
            // Nothing is pushed before this pointer is used in this iteration, so it stays valid.
            if (found != byRecord.end()) run = &runs[found->second];
        }
        if (!run) {
            // A row of its own has no older record, hence no trim and `seq` 0.
            runs.push_back({startedAt, station, "update", name, 0, Json::Value(Json::objectValue)});
            run = &runs.back();
            run->value["station"] = station;
            run->value["kind"] = "update";
            run->value["trim"] = Json::Value();
            run->value["path"] = RunRecordPath(name);
        }
        // A run is placed by its start, as the report's days are.
        run->time = startedAt;
        run->value["time"] = startedAt;
        run->value["result"] = passed ? "PASS" : "FAIL";
        run->value["trim_read"] = Optional(trimRead, readInd);
        run->value["trim_written"] = Optional(trimWritten, writtenInd);
        // An image object is written when either its name or its digest is known; the missing
        // member is null.
        if (imageInd == soci::i_ok || digestInd == soci::i_ok) {
            Json::Value image(Json::objectValue);
            image["name"] = Optional(imageName, imageInd);
            image["sha256"] = Optional(imageSha256, digestInd);
            run->value["image"] = image;
        } else {
            run->value["image"] = Json::Value();
        }
        run->value["failed_step"] = failedStep;
        run->value["reason"] = message;
        run->value["run_record"] = RunRecordPath(name);
    }
}

void ReadTrimRuns(soci::session& session, const std::string& address, std::vector<Run>& runs)
{
    std::string station, name, time, headset, reason;
    int rfPort = 0, before = 0, after = 0, passed = 0;
    double residual = 0.0;
    // Trims before and after and the residual may be NULL, as for a failure without a measurement.
    soci::indicator beforeInd = soci::i_ok, afterInd = soci::i_ok, residualInd = soci::i_ok;
    soci::statement st =
        (session.prepare << "SELECT s.name, t.name, t.recorded_at, t.headset, t.rf_port, t.trim_before,"
                            " t.trim_after, t.residual_hz, t.passed, t.reason"
                            " FROM trim_record t JOIN station s ON s.id = t.station_id WHERE t.address = :a",
         soci::into(station), soci::into(name), soci::into(time), soci::into(headset), soci::into(rfPort),
         soci::into(before, beforeInd), soci::into(after, afterInd), soci::into(residual, residualInd),
         soci::into(passed), soci::into(reason), soci::use(address));
    st.execute();
    while (st.fetch()) {
        Run run{time, station, "trim", name, 0, Json::Value(Json::objectValue)};
        run.value["time"] = time;
        run.value["station"] = station;
        run.value["kind"] = "trim";
        run.value["result"] = passed ? "PASS" : "FAIL";
        run.value["headset"] = headset;
        run.value["rf_port"] = rfPort;
        run.value["trim_before"] = beforeInd == soci::i_ok ? Json::Value(before) : Json::Value();
        run.value["trim_after"] = afterInd == soci::i_ok ? Json::Value(after) : Json::Value();
        run.value["residual_hz"] = residualInd == soci::i_ok ? Json::Value(residual) : Json::Value();
        run.value["reason"] = reason;
        run.value["path"] = name;
        runs.push_back(std::move(run));
    }
}

// A message of several lines (a message box's text and the message view's) as the
// text report shows it: each line on a line of its own, indented.
void WriteReasonLines(const std::string& reason, std::ostream& out)
{
    std::istringstream lines(reason);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out << "      " << line << "\n";
    }
}

// Rows fetched per slice when listing an image's runs.
constexpr size_t kImageRunSliceRows = 2000;

// One run that was given the image; an empty address is a run that read none.
struct ImageRun {
    std::string station, name, time, address;
    bool passed = false;
    std::string failedStep, imageName, imageSha256;
};

// Writes one run in the chosen form. For JSON, the first row is preceded by a bare newline and the
// others by ",\n", continuing the array opened in WriteImageRuns. For CSV, every text field goes
// through CsvField and rows end with CRLF.
void WriteImageRun(const ImageRun& run, ImageOutput form, const Json::StreamWriterBuilder& writer, bool first,
                   std::ostream& out)
{
    const char* result = run.passed ? "PASS" : "FAIL";
    if (form == ImageOutput::kText) {
        out << "  " << (run.address.empty() ? "(no address)" : run.address) << "  " << run.time << "  " << run.station
            << "  " << result;
        if (!run.failedStep.empty()) out << "  failed at " << run.failedStep;
        out << "  " << RunRecordPath(run.name) << "\n";
    } else if (form == ImageOutput::kJson) {
        Json::Value row(Json::objectValue);
        row["address"] = run.address.empty() ? Json::Value() : Json::Value(run.address);
        row["station"] = run.station;
        row["time"] = run.time;
        row["result"] = result;
        row["failed_step"] = run.failedStep;
        row["image_name"] = run.imageName;
        row["image_sha256"] = run.imageSha256;
        row["run_record"] = RunRecordPath(run.name);
        out << (first ? "\n" : ",\n") << Json::writeString(writer, row);
    } else {
        out << CsvField(run.address) << "," << CsvField(run.station) << "," << CsvField(run.time) << "," << result
            << "," << CsvField(run.failedStep) << "," << CsvField(run.imageName) << "," << CsvField(run.imageSha256)
            << "," << CsvField(RunRecordPath(run.name)) << "\r\n";
    }
}

}  // namespace

// An address is 12 hex digits of either case; ReadTrace upper-cases it.
bool IsTraceAddress(const std::string& text) { return text.size() == 12 && AllHex(text); }

// A digest is 64 hex digits of either case; WriteImageRuns lower-cases it.
bool IsImageDigest(const std::string& text) { return text.size() == 64 && AllHex(text); }

Json::Value TraceAddress(Database& db, const std::string& address)
{
    // A snapshot keeps the three reads of ReadTrace on one state of the database. It is only read,
    // so it is rolled back on success and on failure alike, and the exception is rethrown.
    db.BeginSnapshot();
    try {
        Json::Value trace = ReadTrace(db, address);
        db.Rollback();
        return trace;
    } catch (...) {
        db.Rollback();
        throw;
    }
}

Json::Value ReadTrace(Database& db, const std::string& address)
{
    // Addresses are kept as the stations write them: upper case.
    const std::string wanted = Upper(address);
    soci::session& session = db.Session();
    std::vector<Run> runs;
    std::map<std::tuple<long long, std::string, std::string>, size_t> byRecord;
    // Older records are read first, because `byRecord` must be filled before the run records look
    // up their links.
    ReadUpdateRecords(session, wanted, runs, byRecord);
    ReadUpdateRuns(session, wanted, runs, byRecord);
    ReadTrimRuns(session, wanted, runs);
    // Ties at one time are broken by seq, station, kind and name, so the order does not depend on
    // the order of the reads.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return std::tie(a.time, a.seq, a.station, a.kind, a.name) < std::tie(b.time, b.seq, b.station, b.kind, b.name);
    });
    Json::Value trace(Json::objectValue);
    trace["address"] = wanted;
    Json::Value& rows = trace["runs"] = Json::Value(Json::arrayValue);
    // The values are moved out; `runs` is not used afterwards.
    for (Run& run : runs) rows.append(std::move(run.value));
    return trace;
}

void WriteTextTrace(const Json::Value& trace, std::ostream& out)
{
    const Json::Value& runs = trace["runs"];
    out << "Headset " << trace["address"].asString() << ": " << runs.size() << (runs.size() == 1 ? " run" : " runs");
    if (runs.empty()) out << " (the database holds no run of this address)";
    out << "\n";
    for (const Json::Value& run : runs) {
        out << "  " << run["time"].asString() << "  " << run["station"].asString() << "  " << run["kind"].asString()
            << "  " << run["result"].asString();
        std::string reason = run["reason"].asString();
        // Update rows show the trims read and written when either is known, and otherwise the
        // older record's trim. A run record of its own has a null trim, which prints as empty.
        if (run["kind"].asString() == "update") {
            const Json::Value& image = run["image"];
            if (image.isObject()) out << "  image " << image["name"].asString() << " " << image["sha256"].asString();
            if (!run["trim_read"].isNull() || !run["trim_written"].isNull())
                out << "  trim read " << (run["trim_read"].isNull() ? "-" : run["trim_read"].asString()) << " written "
                    << (run["trim_written"].isNull() ? "-" : run["trim_written"].asString());
            else out << "  trim " << run["trim"].asString();
            if (!run["failed_step"].asString().empty()) out << "  failed at " << run["failed_step"].asString();
        } else {
            // A missing trim prints "?". The residual keeps its sign and no decimals, so -72.2
            // prints as "-72".
            auto trim = [](const Json::Value& v) { return v.isNull() ? std::string("?") : std::to_string(v.asInt()); };
            out << "  port " << run["rf_port"].asInt() << "  trim " << trim(run["trim_before"]) << " -> "
                << trim(run["trim_after"]);
            if (!run["residual_hz"].isNull()) {
                char residual[48];
                std::snprintf(residual, sizeof residual, "  residual %+.0f Hz", run["residual_hz"].asDouble());
                out << residual;
            }
            if (!reason.empty()) out << "  " << reason;
            // A trim row's reason is already on its line; clearing it keeps WriteReasonLines from
            // repeating it.
            reason.clear();
        }
        out << "  " << run["path"].asString() << "\n";
        // An update row's message follows the path, one indented line per line of the message.
        WriteReasonLines(reason, out);
    }
}

long long WriteImageRuns(Database& db, const std::string& image, ImageOutput form, std::ostream& out)
{
    // A 64-hex-digit argument is taken as a digest and anything else as a name, so an image name
    // of 64 hex digits is searched as a digest.
    const bool byDigest = IsImageDigest(image);
    std::string wanted = image;
    // Digests are kept in lower case, as the station writes them.
    if (byDigest)
        std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string where = byDigest ? " WHERE u.image_sha256 = :i" : " WHERE u.image_name = :i";
    soci::session& session = db.Session();
    long long runs = 0, headsets = 0;
    // The count and the listed rows are read in one snapshot so they agree.
    db.BeginSnapshot();
    try {
        // `count(DISTINCT u.address)` leaves runs without an address out of the headset count.
        session << "SELECT count(*), count(DISTINCT u.address) FROM update_run u" + where, soci::into(runs),
            soci::into(headsets), soci::use(wanted);
        Json::StreamWriterBuilder writer;
        // With no indentation each JSON row is written on one line.
        writer["indentation"] = "";
        writer["emitUTF8"] = true;
        const char* by = byDigest ? "sha256" : "name";
        if (form == ImageOutput::kText) {
            out << "Image " << wanted << " (by " << by << "): ";
            if (runs == 0) out << "no run was given this image\n";
            else
                out << runs << (runs == 1 ? " run" : " runs") << " on " << headsets
                    << (headsets == 1 ? " headset" : " headsets") << "\n";
        } else if (form == ImageOutput::kJson) {
            // The JSON is written by hand around the rows, so they can be streamed without holding
            // every run; the array and object are closed after the scan.
            out << "{\"image\":" << Json::writeString(writer, wanted) << ",\"by\":\"" << by
                << "\",\"run_count\":" << runs << ",\"headset_count\":" << headsets << ",\"runs\":[";
        } else {
            out << "address,station,time,result,failed_step,image_name,image_sha256,run_record\r\n";
        }
        // Read in slices (a cursor on PostgreSQL): an image a whole line was given is
        // millions of runs. A run without an address or image reads as an empty text.
        std::vector<std::string> stations, names, starts, addresses, failedSteps, imageNames, imageDigests;
        std::vector<int> passes;
        // Bound columns are read in the order given, which must match the SELECT's column order.
        ColumnSet columns(kImageRunSliceRows);
        columns.Use(wanted)
            .Into(stations)
            .Into(names)
            .Into(starts)
            .Into(addresses)
            .Into(passes)
            .Into(failedSteps)
            .Into(imageNames)
            .Into(imageDigests);
        bool first = true;
        const std::string sql =
            "SELECT s.name, u.name, u.started_at, COALESCE(u.address, ''), u.passed,"
            " u.failed_step, COALESCE(u.image_name, ''), COALESCE(u.image_sha256, '')"
            " FROM update_run u JOIN station s ON s.id = u.station_id" +
            where + " ORDER BY u.started_at, s.name, u.name";
        ScanSlices(session, db.IsPostgres(), sql, columns, [&] {
            // The vectors hold only the current slice, so `names.size()` is the number of rows in
            // it.
            for (size_t i = 0; i < names.size(); ++i) {
                WriteImageRun(ImageRun{stations[i], names[i], starts[i], addresses[i], passes[i] != 0, failedSteps[i],
                                       imageNames[i], imageDigests[i]},
                              form, writer, first, out);
                first = false;
            }
        });
        if (form == ImageOutput::kJson) out << "\n]}\n";
        // Nothing was written, so the snapshot is rolled back.
        db.Rollback();
    } catch (...) {
        db.Rollback();
        throw;
    }
    // The count comes from count(*), read before the listing.
    return runs;
}

}  // namespace linerecords
