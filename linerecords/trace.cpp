#include "trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>
#include <vector>

namespace linerecords {

namespace {

struct Run {
    std::string time, station, kind, name;
    int seq = 0;
    Json::Value value;
};

}  // namespace

bool IsTraceAddress(const std::string& text)
{
    return text.size() == 12 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

Json::Value TraceAddress(Database& db, const std::string& address)
{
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
    std::string wanted = address;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::toupper(c); });
    soci::session& session = db.Session();
    std::vector<Run> runs;
    {
        {
            std::string station, folder, name, time, trim;
            int seq = 0, passed = 0;
            soci::statement st = (session.prepare
                                      << "SELECT s.name, r.folder, r.name, r.recorded_at, r.seq, r.trim_text, r.passed"
                                         " FROM record r JOIN station s ON s.id = r.station_id WHERE r.address = :a",
                                  soci::into(station), soci::into(folder), soci::into(name), soci::into(time),
                                  soci::into(seq), soci::into(trim), soci::into(passed), soci::use(wanted));
            st.execute();
            while (st.fetch()) {
                Run run{time, station, "update", name, seq, Json::Value(Json::objectValue)};
                run.value["time"] = time;
                run.value["station"] = station;
                run.value["kind"] = "update";
                run.value["result"] = passed ? "PASS" : "FAIL";
                run.value["trim"] = trim;
                run.value["path"] = folder.empty() ? name : folder + "/" + name;
                runs.push_back(std::move(run));
            }
        }
        {
            std::string station, name, time, headset, reason;
            int rfPort = 0, before = 0, after = 0, passed = 0;
            double residual = 0.0;
            soci::indicator beforeInd = soci::i_ok, afterInd = soci::i_ok, residualInd = soci::i_ok;
            soci::statement st =
                (session.prepare << "SELECT s.name, t.name, t.recorded_at, t.headset, t.rf_port, t.trim_before,"
                                    " t.trim_after, t.residual_hz, t.passed, t.reason"
                                    " FROM trim_record t JOIN station s ON s.id = t.station_id WHERE t.address = :a",
                 soci::into(station), soci::into(name), soci::into(time), soci::into(headset), soci::into(rfPort),
                 soci::into(before, beforeInd), soci::into(after, afterInd), soci::into(residual, residualInd),
                 soci::into(passed), soci::into(reason), soci::use(wanted));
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
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return std::tie(a.time, a.seq, a.station, a.kind, a.name) < std::tie(b.time, b.seq, b.station, b.kind, b.name);
    });
    Json::Value trace(Json::objectValue);
    trace["address"] = wanted;
    Json::Value& rows = trace["runs"] = Json::Value(Json::arrayValue);
    for (Run& run : runs) rows.append(std::move(run.value));
    return trace;
}

void WriteTextTrace(const Json::Value& trace, std::ostream& out)
{
    const Json::Value& runs = trace["runs"];
    out << "Headset " << trace["address"].asString() << ": " << runs.size() << (runs.size() == 1 ? " run" : " runs")
        << "\n";
    for (const Json::Value& run : runs) {
        out << "  " << run["time"].asString() << "  " << run["station"].asString() << "  " << run["kind"].asString()
            << "  " << run["result"].asString();
        if (run["kind"].asString() == "update") {
            out << "  trim " << run["trim"].asString();
        } else {
            auto trim = [](const Json::Value& v) { return v.isNull() ? std::string("?") : std::to_string(v.asInt()); };
            out << "  port " << run["rf_port"].asInt() << "  trim " << trim(run["trim_before"]) << " -> "
                << trim(run["trim_after"]);
            if (!run["residual_hz"].isNull()) {
                char residual[48];
                std::snprintf(residual, sizeof residual, "  residual %+.0f Hz", run["residual_hz"].asDouble());
                out << residual;
            }
            if (!run["reason"].asString().empty()) out << "  " << run["reason"].asString();
        }
        out << "  " << run["path"].asString() << "\n";
    }
}

}  // namespace linerecords
