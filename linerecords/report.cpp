#include "report.h"

#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "record.h"

namespace linerecords {

namespace {

constexpr size_t kFetchRows = 5000;
constexpr long long kNoStationLimit = (1LL << 62);
// The shortest run of FAILs that the report lists; single FAILs are everyday.
constexpr int kListedStreakLength = 2;
// A tree full of stray files must not make the report as large as the tree: the refused
// files are counted in full and listed up to this many.
constexpr long long kListedRefusedFiles = 1000;

double Yield(long long pass, long long runs) { return runs > 0 ? static_cast<double>(pass) / runs : 0.0; }

Json::Value Counts(long long runs, long long pass)
{
    Json::Value value(Json::objectValue);
    value["runs"] = Json::Int64(runs);
    value["pass"] = Json::Int64(pass);
    value["fail"] = Json::Int64(runs - pass);
    value["yield"] = Yield(pass, runs);
    return value;
}

// The bounds of a filter, as values bound into every query: an absent bound is the
// widest one.
struct Bounds {
    std::string timeLow = "0000-00-00 00:00:00", timeHigh = "9999-99-99 99:99:99";
    std::string hourLow = "0000-00-00 00", hourHigh = "9999-99-99 99";
    std::string dayLow = "0000-00-00", dayHigh = "9999-99-99";
    long long stationLow = 0, stationHigh = kNoStationLimit;
};

const char* AddressReason(int addressClass)
{
    switch (static_cast<AddressClass>(addressClass)) {
    case AddressClass::kBlank: return "blank";
    case AddressClass::kEmpty: return "empty";
    case AddressClass::kForeignPrefix: return "foreign_prefix";
    case AddressClass::kOrdinary: break;
    }
    return "ordinary";
}

class ReportBuilder {
public:
    ReportBuilder(Database& db, const ReportFilter& filter) : m_session(db.Session()), m_filter(filter) {}

    Json::Value Build(Database& db)
    {
        LoadStations();
        if (m_filter.station) {
            long long id = db.FindStation(*m_filter.station);
            if (id == 0) throw ReportError("no station named " + *m_filter.station + " in " + db.Target());
            m_bounds.stationLow = m_bounds.stationHigh = id;
        }
        if (m_filter.since) {
            m_bounds.timeLow = *m_filter.since + " 00:00:00";
            m_bounds.hourLow = *m_filter.since + " 00";
            m_bounds.dayLow = *m_filter.since;
        }
        if (m_filter.until) {
            m_bounds.timeHigh = *m_filter.until + " 23:59:59";
            m_bounds.hourHigh = *m_filter.until + " 23";
            m_bounds.dayHigh = *m_filter.until;
        }
        Json::Value report(Json::objectValue);
        report["schema_version"] = kReportSchemaVersion;
        Json::Value filter(Json::objectValue);
        filter["since"] = m_filter.since ? Json::Value(*m_filter.since) : Json::Value();
        filter["until"] = m_filter.until ? Json::Value(*m_filter.until) : Json::Value();
        filter["station"] = m_filter.station ? Json::Value(*m_filter.station) : Json::Value();
        report["filter"] = filter;
        AddCounts(report);
        AddHeadsets(report);
        AddStreaks(report);
        AddNeverPass(report);
        AddTrimDistribution(report);
        AddRefused(report);
        return report;
    }

private:
    void LoadStations()
    {
        std::vector<long long> ids(kFetchRows);
        std::vector<std::string> names(kFetchRows);
        soci::statement st = (m_session.prepare << "SELECT id, name FROM station", soci::into(ids), soci::into(names));
        st.execute();
        while (st.fetch()) {
            for (size_t i = 0; i < ids.size(); ++i) m_stations[ids[i]] = names[i];
            ids.resize(kFetchRows);
            names.resize(kFetchRows);
        }
    }

    const std::string& StationName(long long id) { return m_stations[id]; }

    void AddCounts(Json::Value& report)
    {
        std::vector<long long> stationIds(kFetchRows), runs(kFetchRows), passes(kFetchRows);
        std::vector<std::string> hours(kFetchRows);
        soci::statement st =
            (m_session.prepare << "SELECT station_id, hour, runs, passes FROM hour_count"
                                  " WHERE hour >= :lo AND hour <= :hi AND station_id >= :slo AND station_id <= :shi",
             soci::into(stationIds), soci::into(hours), soci::into(runs), soci::into(passes),
             soci::use(m_bounds.hourLow), soci::use(m_bounds.hourHigh), soci::use(m_bounds.stationLow),
             soci::use(m_bounds.stationHigh));
        using Pair = std::pair<long long, long long>;
        Pair total{0, 0};
        std::map<std::string, Pair> perDay, perStation, perHour;
        std::map<std::pair<std::string, std::string>, Pair> perDayStation;
        auto add = [](Pair& into, long long r, long long p) {
            into.first += r;
            into.second += p;
        };
        st.execute();
        while (st.fetch()) {
            for (size_t i = 0; i < stationIds.size(); ++i) {
                const std::string& station = StationName(stationIds[i]);
                std::string day = hours[i].substr(0, 10);
                add(total, runs[i], passes[i]);
                add(perDay[day], runs[i], passes[i]);
                add(perStation[station], runs[i], passes[i]);
                add(perDayStation[{day, station}], runs[i], passes[i]);
                add(perHour[hours[i]], runs[i], passes[i]);
            }
            for (auto* column : {&stationIds, &runs, &passes}) column->resize(kFetchRows);
            hours.resize(kFetchRows);
        }
        report["totals"] = Counts(total.first, total.second);
        Json::Value& days = report["per_day"] = Json::Value(Json::arrayValue);
        for (const auto& [day, counts] : perDay) {
            Json::Value row = Counts(counts.first, counts.second);
            row["day"] = day;
            days.append(row);
        }
        Json::Value& stations = report["per_station"] = Json::Value(Json::arrayValue);
        for (const auto& [station, counts] : perStation) {
            Json::Value row = Counts(counts.first, counts.second);
            row["station"] = station;
            stations.append(row);
        }
        Json::Value& dayStations = report["per_day_station"] = Json::Value(Json::arrayValue);
        for (const auto& [key, counts] : perDayStation) {
            Json::Value row = Counts(counts.first, counts.second);
            row["day"] = key.first;
            row["station"] = key.second;
            dayStations.append(row);
        }
        Json::Value& perHourRows = report["runs_per_hour"] = Json::Value(Json::arrayValue);
        for (const auto& [hour, counts] : perHour) {
            Json::Value row(Json::objectValue);
            row["hour"] = hour;
            row["runs"] = Json::Int64(counts.first);
            perHourRows.append(row);
        }
    }

    // One pass over the records in address order: each headset's runs, whether its
    // first run passed, and the trims and stations of its PASS records. Blank and empty
    // addresses name no one headset and are left to the never-pass list. The unary plus
    // keeps SQLite from reading by the station index and sorting a million rows, when
    // the address index gives the order.
    void AddHeadsets(Json::Value& report)
    {
        std::vector<std::string> addresses(kFetchRows), trims(kFetchRows);
        std::vector<int> passed(kFetchRows);
        std::vector<long long> stationIds(kFetchRows);
        int headsetClassLimit = static_cast<int>(AddressClass::kBlank);
        soci::statement st =
            (m_session.prepare << "SELECT address, passed, station_id, trim_text FROM record"
                                  " WHERE recorded_at >= :lo AND recorded_at <= :hi"
                                  " AND +station_id >= :slo AND +station_id <= :shi AND address_class < :cls"
                                  " ORDER BY address, recorded_at, seq, station_id, name",
             soci::into(addresses), soci::into(passed), soci::into(stationIds), soci::into(trims),
             soci::use(m_bounds.timeLow), soci::use(m_bounds.timeHigh), soci::use(m_bounds.stationLow),
             soci::use(m_bounds.stationHigh), soci::use(headsetClassLimit));
        long long headsets = 0, firstPass = 0;
        Json::Value retests(Json::arrayValue);
        std::vector<std::pair<std::string, const char*>> duplicates;
        struct Headset {
            std::string address;
            long long runs = 0, fails = 0;
            bool firstPassed = false;
            std::set<std::string> passTrims;
            std::set<long long> passStations;
        } current;
        auto close = [&]() {
            if (current.runs == 0) return;
            ++headsets;
            if (current.firstPassed) ++firstPass;
            if (current.runs > 1) {
                Json::Value row(Json::objectValue);
                row["address"] = current.address;
                row["runs"] = Json::Int64(current.runs);
                row["fails"] = Json::Int64(current.fails);
                row["passed"] = current.fails < current.runs;
                retests.append(row);
            }
            if (current.passTrims.size() > 1) duplicates.emplace_back(current.address, "different_trims");
            if (current.passStations.size() > 1) duplicates.emplace_back(current.address, "two_stations");
        };
        st.execute();
        while (st.fetch()) {
            for (size_t i = 0; i < addresses.size(); ++i) {
                if (addresses[i] != current.address || current.runs == 0) {
                    close();
                    current = Headset();
                    current.address = addresses[i];
                    current.firstPassed = passed[i] != 0;
                }
                ++current.runs;
                if (passed[i]) {
                    current.passTrims.insert(trims[i]);
                    current.passStations.insert(stationIds[i]);
                } else {
                    ++current.fails;
                }
            }
            addresses.resize(kFetchRows);
            trims.resize(kFetchRows);
            passed.resize(kFetchRows);
            stationIds.resize(kFetchRows);
        }
        close();
        Json::Value& first = report["first_pass"] = Json::Value(Json::objectValue);
        first["headsets"] = Json::Int64(headsets);
        first["first_pass"] = Json::Int64(firstPass);
        first["yield"] = Yield(firstPass, headsets);
        report["retests"] = retests;
        Json::Value& rows = report["duplicates"] = Json::Value(Json::arrayValue);
        for (const auto& [address, kind] : duplicates) {
            Json::Value row(Json::objectValue);
            row["address"] = address;
            row["kind"] = kind;
            row["records"] = PassRecordsOf(address);
            rows.append(row);
        }
    }

    Json::Value RecordValue(long long stationId, const std::string& folder, const std::string& name,
                            const std::string& time, const std::string& address, const std::string& trim, int passed)
    {
        Json::Value rec(Json::objectValue);
        rec["station"] = StationName(stationId);
        rec["path"] = folder + "/" + name;
        rec["time"] = time;
        rec["address"] = address;
        rec["trim"] = trim;
        rec["result"] = passed ? "PASS" : "FAIL";
        return rec;
    }

    Json::Value PassRecordsOf(const std::string& address)
    {
        Json::Value records(Json::arrayValue);
        long long stationId = 0;
        std::string folder, name, time, trim;
        soci::statement st =
            (m_session.prepare << "SELECT station_id, folder, name, recorded_at, trim_text FROM record"
                                  " WHERE address = :a AND passed = 1 AND recorded_at >= :lo AND recorded_at <= :hi"
                                  " AND station_id >= :slo AND station_id <= :shi"
                                  " ORDER BY recorded_at, seq, station_id, name",
             soci::into(stationId), soci::into(folder), soci::into(name), soci::into(time), soci::into(trim),
             soci::use(address), soci::use(m_bounds.timeLow), soci::use(m_bounds.timeHigh),
             soci::use(m_bounds.stationLow), soci::use(m_bounds.stationHigh));
        st.execute();
        while (st.fetch()) records.append(RecordValue(stationId, folder, name, time, address, trim, 1));
        return records;
    }

    // Each station's records in time order; a run of FAILs ends at its station's next
    // PASS.
    void AddStreaks(Json::Value& report)
    {
        std::vector<long long> stationIds(kFetchRows);
        std::vector<int> passed(kFetchRows);
        std::vector<std::string> times(kFetchRows), addresses(kFetchRows);
        soci::statement st =
            (m_session.prepare << "SELECT station_id, passed, recorded_at, address FROM record"
                                  " WHERE recorded_at >= :lo AND recorded_at <= :hi"
                                  " AND station_id >= :slo AND station_id <= :shi"
                                  " ORDER BY station_id, recorded_at, seq, name",
             soci::into(stationIds), soci::into(passed), soci::into(times), soci::into(addresses),
             soci::use(m_bounds.timeLow), soci::use(m_bounds.timeHigh), soci::use(m_bounds.stationLow),
             soci::use(m_bounds.stationHigh));
        Json::Value streaks(Json::arrayValue);
        struct Streak {
            long long station = -1;
            long long length = 0;
            std::string first, last;
            std::set<std::string> addresses;
        } streak;
        auto close = [&]() {
            if (streak.length >= kListedStreakLength) {
                Json::Value row(Json::objectValue);
                row["station"] = StationName(streak.station);
                row["length"] = Json::Int64(streak.length);
                row["first"] = streak.first;
                row["last"] = streak.last;
                row["flagged"] = streak.length >= kFailStreakFlagLength;
                row["addresses"] = Json::UInt64(streak.addresses.size());
                streaks.append(row);
            }
            streak.length = 0;
            streak.addresses.clear();
        };
        st.execute();
        while (st.fetch()) {
            for (size_t i = 0; i < stationIds.size(); ++i) {
                if (stationIds[i] != streak.station) {
                    close();
                    streak.station = stationIds[i];
                }
                if (passed[i]) {
                    close();
                    continue;
                }
                if (streak.length == 0) streak.first = times[i];
                ++streak.length;
                streak.last = times[i];
                streak.addresses.insert(addresses[i]);
            }
            stationIds.resize(kFetchRows);
            passed.resize(kFetchRows);
            times.resize(kFetchRows);
            addresses.resize(kFetchRows);
        }
        close();
        Json::Value& value = report["fail_streaks"] = Json::Value(Json::objectValue);
        value["flag_length"] = kFailStreakFlagLength;
        value["streaks"] = streaks;
    }

    void AddNeverPass(Json::Value& report)
    {
        long long stationId = 0;
        int addressClass = 0;
        std::string folder, name, time, address, trim;
        soci::statement st =
            (m_session.prepare << "SELECT station_id, folder, name, recorded_at, address, trim_text, address_class"
                                  " FROM record WHERE address_class <> 0 AND passed = 1"
                                  " AND recorded_at >= :lo AND recorded_at <= :hi"
                                  " AND station_id >= :slo AND station_id <= :shi"
                                  " ORDER BY address, recorded_at, seq, station_id, name",
             soci::into(stationId), soci::into(folder), soci::into(name), soci::into(time), soci::into(address),
             soci::into(trim), soci::into(addressClass), soci::use(m_bounds.timeLow), soci::use(m_bounds.timeHigh),
             soci::use(m_bounds.stationLow), soci::use(m_bounds.stationHigh));
        Json::Value& rows = report["never_pass"] = Json::Value(Json::arrayValue);
        st.execute();
        while (st.fetch()) {
            if (rows.empty() || rows[rows.size() - 1]["address"].asString() != address) {
                Json::Value row(Json::objectValue);
                row["address"] = address;
                row["reason"] = AddressReason(addressClass);
                row["records"] = Json::Value(Json::arrayValue);
                rows.append(row);
            }
            rows[rows.size() - 1]["records"].append(RecordValue(stationId, folder, name, time, address, trim, 1));
        }
    }

    // Files that are not records have no date of their own, so only the station filter
    // applies to them.
    void AddRefused(Json::Value& report)
    {
        long long count = 0;
        m_session << "SELECT COUNT(*) FROM refused WHERE station_id >= :slo AND station_id <= :shi", soci::into(count),
            soci::use(m_bounds.stationLow), soci::use(m_bounds.stationHigh);
        Json::Value& refused = report["refused"] = Json::Value(Json::objectValue);
        refused["count"] = static_cast<Json::Int64>(count);
        Json::Value& files = refused["files"] = Json::Value(Json::arrayValue);
        long long stationId = 0, listed = kListedRefusedFiles;
        std::string folder, name, reason;
        soci::statement st =
            (m_session.prepare << "SELECT station_id, folder, name, reason FROM refused"
                                  " WHERE station_id >= :slo AND station_id <= :shi"
                                  " ORDER BY station_id, folder, name LIMIT :n",
             soci::into(stationId), soci::into(folder), soci::into(name), soci::into(reason),
             soci::use(m_bounds.stationLow), soci::use(m_bounds.stationHigh), soci::use(listed));
        st.execute();
        while (st.fetch()) {
            Json::Value file(Json::objectValue);
            file["station"] = StationName(stationId);
            file["path"] = folder.empty() ? name : folder + "/" + name;
            file["reason"] = reason;
            files.append(file);
        }
    }

    void AddTrimDistribution(Json::Value& report)
    {
        std::string kind;
        int value = 0;
        long long count = 0;
        soci::statement st =
            (m_session.prepare << "SELECT kind, value, sum(count) FROM pass_trim_count"
                                  " WHERE day >= :lo AND day <= :hi AND station_id >= :slo AND station_id <= :shi"
                                  " GROUP BY kind, value ORDER BY kind, value",
             soci::into(kind), soci::into(value), soci::into(count), soci::use(m_bounds.dayLow),
             soci::use(m_bounds.dayHigh), soci::use(m_bounds.stationLow), soci::use(m_bounds.stationHigh));
        Json::Value& distribution = report["trim_distribution"] = Json::Value(Json::objectValue);
        distribution["load_capacitance"] = Json::Value(Json::arrayValue);
        distribution["frequency_trim"] = Json::Value(Json::arrayValue);
        st.execute();
        while (st.fetch()) {
            if (!distribution.isMember(kind)) continue;
            Json::Value row(Json::objectValue);
            row["value"] = value;
            row["count"] = Json::Int64(count);
            distribution[kind].append(row);
        }
    }

    soci::session& m_session;
    ReportFilter m_filter;
    Bounds m_bounds;
    std::map<long long, std::string> m_stations;
};

std::string Percent(const Json::Value& yield)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", yield.asDouble() * 100.0);
    return text;
}

void WriteCountRow(std::ostream& out, const std::string& label, const Json::Value& row)
{
    out << "  " << label << "  runs " << row["runs"].asInt64() << "  PASS " << row["pass"].asInt64() << "  FAIL "
        << row["fail"].asInt64() << "  yield " << Percent(row["yield"]) << "\n";
}

void WriteRecords(std::ostream& out, const Json::Value& records)
{
    for (const Json::Value& rec : records)
        out << "      " << rec["time"].asString() << "  " << rec["station"].asString() << "  trim "
            << rec["trim"].asString() << "  " << rec["result"].asString() << "  " << rec["path"].asString() << "\n";
}

}  // namespace

bool IsReportDate(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    return IsCalendarDate(year, month, day);
}

Json::Value BuildReport(Database& db, const ReportFilter& filter)
{
    return ReportBuilder(db, filter).Build(db);
}

void WriteTextReport(const Json::Value& report, std::ostream& out)
{
    const Json::Value& filter = report["filter"];
    out << "Line records";
    if (!filter["station"].isNull()) out << ", station " << filter["station"].asString();
    if (!filter["since"].isNull()) out << ", since " << filter["since"].asString();
    if (!filter["until"].isNull()) out << ", until " << filter["until"].asString();
    out << "\n\n";
    WriteCountRow(out, "all", report["totals"]);
    out << "\nPer day\n";
    for (const Json::Value& row : report["per_day"]) WriteCountRow(out, row["day"].asString(), row);
    out << "\nPer station\n";
    for (const Json::Value& row : report["per_station"]) WriteCountRow(out, row["station"].asString(), row);
    const Json::Value& first = report["first_pass"];
    out << "\nFirst-pass yield: " << first["first_pass"].asInt64() << " of " << first["headsets"].asInt64()
        << " headsets passed at their first run (" << Percent(first["yield"]) << ")\n";
    out << "Headsets run more than once: " << report["retests"].size() << "\n";
    for (const Json::Value& row : report["retests"])
        out << "  " << row["address"].asString() << "  runs " << row["runs"].asInt64() << "  FAIL "
            << row["fails"].asInt64() << (row["passed"].asBool() ? "  passed at last" : "  never passed") << "\n";
    const Json::Value& streaks = report["fail_streaks"];
    out << "\nFAIL streaks (flagged from " << streaks["flag_length"].asInt() << " in a row)\n";
    for (const Json::Value& row : streaks["streaks"])
        out << (row["flagged"].asBool() ? "  ! " : "    ") << row["station"].asString() << "  " << row["length"].asInt64()
            << " FAILs  " << row["first"].asString() << " .. " << row["last"].asString() << "\n";
    out << "\nDuplicate identities: " << report["duplicates"].size() << "\n";
    for (const Json::Value& row : report["duplicates"]) {
        out << "  " << row["address"].asString() << "  "
            << (row["kind"].asString() == "two_stations" ? "passed on more than one station"
                                                          : "passed with different trims")
            << "\n";
        WriteRecords(out, row["records"]);
    }
    out << "\nAddresses that must never pass: " << report["never_pass"].size() << "\n";
    for (const Json::Value& row : report["never_pass"]) {
        std::string address = row["address"].asString();
        out << "  " << (address.empty() ? "(empty)" : address) << "  " << row["reason"].asString() << "\n";
        WriteRecords(out, row["records"]);
    }
    out << "\nTrim over PASS records\n  load capacitance:";
    for (const Json::Value& row : report["trim_distribution"]["load_capacitance"])
        out << " " << row["value"].asInt() << "x" << row["count"].asInt64();
    out << "\n  frequency trim:";
    for (const Json::Value& row : report["trim_distribution"]["frequency_trim"])
        out << " " << row["value"].asInt() << "x" << row["count"].asInt64();
    const Json::Value& refused = report["refused"];
    out << "\n\nFiles that are not records: " << refused["count"].asInt64() << "\n";
    for (const Json::Value& file : refused["files"])
        out << "  " << file["station"].asString() << "  " << file["path"].asString() << "  "
            << file["reason"].asString() << "\n";
}

}  // namespace linerecords
