#include "trim_records.h"

#include <dirent.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <json/json.h>

#include "ingest.h"

namespace linerecords {

namespace {

const char kNamePrefix[] = "trim-";
const char kNameSuffix[] = ".jsonl";

bool IsRecordName(const std::string& name)
{
    const std::string prefix = kNamePrefix, suffix = kNameSuffix;
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool Text(const Json::Value& object, const char* key, std::string& value, std::string& why)
{
    const Json::Value& field = object[key];
    if (!field.isString()) return why = std::string("\"") + key + "\" is not a text", false;
    value = field.asString();
    return true;
}

bool OptionalInt(const Json::Value& object, const char* key, std::optional<int>& value, std::string& why)
{
    const Json::Value& field = object[key];
    if (field.isNull()) {
        value.reset();
        return true;
    }
    if (!field.isInt()) return why = std::string("\"") + key + "\" is neither a whole number nor null", false;
    value = field.asInt();
    return true;
}

// "2026-12-17T06:50:00" as the database keeps times, "2026-12-17 06:50:00".
bool ReadTime(const std::string& text, std::string& time)
{
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return false;
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        if (text[i] < '0' || text[i] > '9') return false;
    time = text;
    time[10] = ' ';
    return true;
}

bool ReadFileBounded(const std::string& path, std::string& content, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return why = "cannot be opened", false;
    content.assign(kMostTrimRecordBytes + 1, '\0');
    in.read(&content[0], static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
    if (content.size() > kMostTrimRecordBytes) return why = "larger than a record can be", false;
    return true;
}

}  // namespace

bool ReadTrimRecord(const std::string& text, TrimRecord& record, std::string& why)
{
    std::string line = text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty()) return why = "empty", false;
    if (line.find('\n') != std::string::npos) return why = "more than one line", false;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(line.data(), line.data() + line.size(), &root, &errors)) return why = "not JSON", false;
    if (!root.isObject()) return why = "not a JSON object", false;
    if (root["kind"] != "trim") return why = "not a trim record (\"kind\" is not \"trim\")", false;
    TrimRecord read;
    std::string time, result;
    if (!Text(root, "address", read.address, why) || !Text(root, "station", read.station, why) ||
        !Text(root, "headset", read.headset, why) || !Text(root, "time", time, why) ||
        !Text(root, "result", result, why) || !Text(root, "reason", read.reason, why))
        return false;
    if (read.station.empty()) return why = "no station", false;
    if (!ReadTime(time, read.time)) return why = "\"time\" is not YYYY-MM-DDTHH:MM:SS", false;
    if (result != "PASS" && result != "FAIL") return why = "\"result\" is neither PASS nor FAIL", false;
    read.passed = result == "PASS";
    if (!root["rf_port"].isInt()) return why = "\"rf_port\" is not a whole number", false;
    read.rfPort = root["rf_port"].asInt();
    if (!OptionalInt(root, "trim_before", read.trimBefore, why) || !OptionalInt(root, "trim_after", read.trimAfter, why))
        return false;
    const Json::Value& residual = root["residual_hz"];
    if (residual.isNumeric()) read.residualHz = residual.asDouble();
    else if (!residual.isNull()) return why = "\"residual_hz\" is neither a number nor null", false;
    const Json::Value& limit = root["limit_hz"];
    if (limit.isNumeric() && limit.asDouble() > 0)
        read.limitHz = limit.asDouble();
    else if (!limit.isNull())
        return why = "\"limit_hz\" is neither a positive number nor null", false;
    const Json::Value& steps = root["steps"];
    if (!steps.isArray()) return why = "\"steps\" is not a list", false;
    for (const Json::Value& step : steps) {
        if (!step.isObject() || !step["trim"].isInt() || !step["offset_hz"].isNumeric())
            return why = "a step is not {\"trim\": N, \"offset_hz\": X}", false;
        read.steps.push_back({step["trim"].asInt(), step["offset_hz"].asDouble()});
    }
    if (read.passed && (!read.trimAfter || !read.residualHz)) return why = "a PASS without its trim and residual", false;
    record = std::move(read);
    return true;
}

void IngestTrimFolder(Database& db, const std::string& folder, TrimIngestCounts& counts, const TrimRefusal& refusal)
{
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
        if (!listing) throw IngestError(folder + " cannot be listed");
        while (dirent* entry = readdir(listing.get()))
            if (IsRecordName(entry->d_name)) names.push_back(entry->d_name);
    }
    std::vector<std::pair<std::string, TrimRecord>> records;
    for (const std::string& name : names) {
        ++counts.files;
        const std::string path = folder + "/" + name;
        std::string content, why;
        TrimRecord record;
        if (!ReadFileBounded(path, content, why) || !ReadTrimRecord(content, record, why)) {
            ++counts.refused;
            if (refusal) refusal(path, why);
            continue;
        }
        records.emplace_back(name, std::move(record));
    }
    std::map<std::string, long long> stations;
    for (const auto& entry : records)
        if (!stations.count(entry.second.station)) stations[entry.second.station] = db.StationId(entry.second.station);

    soci::session& session = db.Session();
    db.Begin();
    try {
        long long stationId = 0;
        std::string name, address, headset, time, stepList, reason;
        int rfPort = 0, before = 0, after = 0, stepCount = 0, passed = 0;
        double residual = 0.0, limit = 0.0;
        soci::indicator beforeInd = soci::i_ok, afterInd = soci::i_ok, residualInd = soci::i_ok, limitInd = soci::i_ok;
        soci::statement insert =
            (session.prepare << "INSERT INTO trim_record (station_id, name, address, headset, rf_port, recorded_at,"
                                " trim_before, trim_after, steps, step_list, residual_hz, passed, reason, limit_hz)"
                                " VALUES (:s, :n, :a, :h, :p, :t, :b, :af, :c, :l, :r, :ok, :why, :lim)"
                                " ON CONFLICT (station_id, name) DO NOTHING",
             soci::use(stationId), soci::use(name), soci::use(address), soci::use(headset), soci::use(rfPort),
             soci::use(time), soci::use(before, beforeInd), soci::use(after, afterInd), soci::use(stepCount),
             soci::use(stepList), soci::use(residual, residualInd), soci::use(passed), soci::use(reason),
             soci::use(limit, limitInd));
        for (auto& entry : records) {
            TrimRecord& r = entry.second;
            stationId = stations[r.station];
            name = entry.first;
            address = r.address;
            headset = r.headset;
            rfPort = r.rfPort;
            time = r.time;
            beforeInd = r.trimBefore ? soci::i_ok : soci::i_null;
            before = r.trimBefore.value_or(0);
            afterInd = r.trimAfter ? soci::i_ok : soci::i_null;
            after = r.trimAfter.value_or(0);
            stepCount = static_cast<int>(r.steps.size());
            std::ostringstream list;
            for (size_t i = 0; i < r.steps.size(); ++i) list << (i ? " " : "") << r.steps[i].trim << ":" << r.steps[i].offsetHz;
            stepList = list.str();
            residualInd = r.residualHz ? soci::i_ok : soci::i_null;
            residual = r.residualHz.value_or(0.0);
            limitInd = r.limitHz ? soci::i_ok : soci::i_null;
            limit = r.limitHz.value_or(0.0);
            passed = r.passed ? 1 : 0;
            reason = r.reason;
            insert.execute(true);
            if (insert.get_affected_rows() == 0) ++counts.known;
            else ++counts.added;
        }
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

}  // namespace linerecords
