/*
 * Builds the line report as one JSON document from the database's tables, inside a single read
 * snapshot. BuildReport opens the snapshot. ReportBuilder::Build loads the station names, turns
 * the filter into text and station bounds, and fills the report section by section, each from a
 * few SQL queries read in slices. The run-fact sections get the same bounds through a
 * RunFactsScope. The retests are not kept in the document: the returned forEachRetest reads them
 * again through the builder it keeps alive, so the snapshot must stay open until EndReport rolls
 * it back.
 */
#include "report.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <algorithm>
#include <vector>

#include "column_set.h"
#include "control_chart.h"
#include "record.h"
#include "run_facts.h"

namespace linerecords {

namespace {

// Rows fetched per round trip: the size that every bulk-fetch vector and ColumnSet is given.
constexpr size_t kFetchRows = 5000;
// An upper station bound above any station id, so that the unfiltered station range takes every
// station.
constexpr long long kNoStationLimit = (1LL << 62);
// The shortest run of FAILs that the report lists; single FAILs are everyday.
constexpr int kListedStreakLength = 2;
// A tree full of stray files must not make the report as large as the tree: the refused
// files are counted in full and listed up to this many.
constexpr long long kListedRefusedFiles = 1000;
// The latest points of each RF port that its control chart draws; the rule breaks are
// found over all of them.
constexpr size_t kChartPoints = 100;

// Names each rule bit set in `rules`, always in this order; a mask of 0 gives an empty array.
Json::Value RuleNames(unsigned rules)
{
    Json::Value names(Json::arrayValue);
    if (rules & kBeyondThreeSigma) names.append("beyond_3_sigma");
    if (rules & kEightOneSide) names.append("eight_one_side");
    if (rules & kSixTrend) names.append("six_trend");
    return names;
}

// A yield; null where there were no runs, which the outputs show as a dash.
Json::Value Yield(long long pass, long long runs)
{
    // Example: 3 passes of 4 runs give 0.75, and 0 runs give null.
    return runs > 0 ? Json::Value(static_cast<double>(pass) / static_cast<double>(runs)) : Json::Value();
}

Json::Value Counts(long long runs, long long pass)
{
    Json::Value value(Json::objectValue);
    value["runs"] = Json::Int64(runs);
    value["pass"] = Json::Int64(pass);
    // Fail is derived as runs less pass rather than read, so the three counts always add up.
    value["fail"] = Json::Int64(runs - pass);
    value["yield"] = Yield(pass, runs);
    return value;
}

// The bounds of a filter, as values bound into every query: an absent bound is the
// widest one.
struct Bounds {
    // The bounds are compared as text, so these sentinels sort below and above any timestamp, hour
    // or day written with digits in this form.
    std::string timeLow = "0000-00-00 00:00:00", timeHigh = "9999-99-99 99:99:99";
    std::string hourLow = "0000-00-00 00", hourHigh = "9999-99-99 99";
    std::string dayLow = "0000-00-00", dayHigh = "9999-99-99";
    long long stationLow = 0, stationHigh = kNoStationLimit;
};

const char* AddressReason(int addressClass)
{
    // A stored address_class turned back into the reason the never-pass list shows; any value that
    // is not blank, empty or a foreign prefix gives "ordinary".
    switch (static_cast<AddressClass>(addressClass)) {
    case AddressClass::kBlank: return "blank";
    case AddressClass::kEmpty: return "empty";
    case AddressClass::kForeignPrefix: return "foreign_prefix";
    case AddressClass::kOrdinary: break;
    }
    return "ordinary";
}

// Holds the session, the filter and the bounds derived from it. Build must run first, since it
// fills the bounds, the hour mask and the station names that ForEachRetest and every section use.
class ReportBuilder {
public:
    ReportBuilder(Database& db, const ReportFilter& filter)
        : m_session(db.Session()), m_postgres(db.IsPostgres()), m_filter(filter)
    {}

    Report Build(Database& db)
    {
        // Station names come first, because every section turns station ids into names through
        // m_stations.
        LoadStations();
        if (m_filter.station) {
            long long id = db.FindStation(*m_filter.station);
            if (id == 0) throw ReportError("no station named " + *m_filter.station + " in " + db.Target());
            // A station filter becomes equal low and high station bounds. An unknown name, id 0,
            // fails the whole report.
            m_bounds.stationLow = m_bounds.stationHigh = id;
        }
        if (m_filter.since) {
            // A since day D becomes D 00:00:00, D 00 and D, the lowest value of each granularity
            // on that day.
            m_bounds.timeLow = *m_filter.since + " 00:00:00";
            m_bounds.hourLow = *m_filter.since + " 00";
            m_bounds.dayLow = *m_filter.since;
        }
        if (m_filter.until) {
            // The until bounds take the highest value of each granularity on that day: D 23:59:59,
            // D 23 and D.
            m_bounds.timeHigh = *m_filter.until + " 23:59:59";
            m_bounds.hourHigh = *m_filter.until + " 23";
            m_bounds.dayHigh = *m_filter.until;
        }
        Report result;
        // The document is built in place inside the Report, so every section writes straight into
        // result.document.
        Json::Value& report = result.document = Json::Value(Json::objectValue);
        report["schema_version"] = kReportSchemaVersion;
        Json::Value filter(Json::objectValue);
        filter["since"] = m_filter.since ? Json::Value(*m_filter.since) : Json::Value();
        filter["until"] = m_filter.until ? Json::Value(*m_filter.until) : Json::Value();
        filter["station"] = m_filter.station ? Json::Value(*m_filter.station) : Json::Value();
        filter["shift"] = m_filter.shift ? Json::Value(m_filter.shift->Name()) : Json::Value();
        // Without a shift the mask is 24 '1' characters. It must be set before AddCounts and
        // AddPareto, which bind it.
        m_hourMask = m_filter.shift ? HourMask(*m_filter.shift) : std::string(24, '1');
        report["filter"] = std::move(filter);
        AddCounts(report);
        // Besides its section, AddHeadsets sets result.retestCount.
        AddHeadsets(report, result.retestCount);
        AddStreaks(report);
        AddNeverPass(report);
        AddTrimDistribution(report);
        AddRefused(report);
        AddRf(report);
        AddPareto(report);
        // The run-fact sections get the same day, time, hour and station bounds, the same mask,
        // the shift list, and a way back to station names, so they filter like the sections above.
        RunFactsScope scope{m_session,
                            m_postgres,
                            m_bounds.dayLow,
                            m_bounds.dayHigh,
                            m_bounds.timeLow,
                            m_bounds.timeHigh,
                            m_bounds.hourLow,
                            m_bounds.hourHigh,
                            m_bounds.stationLow,
                            m_bounds.stationHigh,
                            m_hourMask,
                            m_filter.shifts,
                            [this](long long id) -> const std::string& { return StationName(id); }};
        AddCycleTimes(scope, report);
        AddFirstPassYield(scope, report);
        AddShifts(scope, report);
        return result;
    }

private:
    // See ScanSlices (column_set.h).
    void Scan(const std::string& sql, const ColumnSet& columns, const std::function<void()>& batch)
    {
        ScanSlices(m_session, m_postgres, sql, columns, batch);
    }

    // The filter's four bounds, bound in the order :lo, :hi, :slo, :shi.
    ColumnSet& UseTimeBounds(ColumnSet& columns) const
    {
        // The ColumnSet is returned, so further Use and Into calls chain after these four.
        return columns.Use(m_bounds.timeLow).Use(m_bounds.timeHigh).Use(m_bounds.stationLow).Use(m_bounds.stationHigh);
    }

    // The condition of a shift filter on `column`; without one, a condition on the bound
    // mask alone, so that the query's index can still hold every column it reads.
    std::string ShiftHours(const std::string& column) const
    {
        // The statements that use this bind m_hourMask either way, so the no-shift form still
        // names :hours. The 24-character mask is never empty, so that condition always holds.
        return m_filter.shift ? " AND " + InHourMask(column) : " AND CAST(:hours AS TEXT) <> ''";
    }

    // The shift is not part of this test: a shift filter alone still reads the headset table.
    bool Unfiltered() const { return !m_filter.since && !m_filter.until && !m_filter.station; }

    // The station bounds of a grouping over records. One station is written as an
    // equality, so that the (station, time) index narrows by time as well; all stations
    // leave the time index to do that.
    std::string StationBounds() const
    {
        // station_id + 0 is an expression, so the planner cannot narrow by a station_id index with
        // it.
        return m_filter.station ? "station_id = :slo AND station_id <= :shi"
                                : "station_id + 0 >= :slo AND station_id + 0 <= :shi";
    }

    void LoadStations()
    {
        std::vector<long long> ids(kFetchRows);
        std::vector<std::string> names(kFetchRows);
        // soci shrinks the vectors to the rows each bulk fetch got, so they are grown back to
        // kFetchRows before the next fetch.
        soci::statement st = (m_session.prepare << "SELECT id, name FROM station", soci::into(ids), soci::into(names));
        st.execute();
        while (st.fetch()) {
            for (size_t i = 0; i < ids.size(); ++i) m_stations[ids[i]] = names[i];
            ids.resize(kFetchRows);
            names.resize(kFetchRows);
        }
    }

    // Through operator[], an id with no station gives an empty name and is added to the map.
    const std::string& StationName(long long id) { return m_stations[id]; }

    void AddCounts(Json::Value& report)
    {
        std::vector<long long> stationIds, runs, passes;
        std::vector<std::string> hours;
        ColumnSet columns(kFetchRows);
        // Bound in placeholder order: the hour bounds, the station bounds, then the mask for the
        // InHourMask condition.
        columns.Use(m_bounds.hourLow).Use(m_bounds.hourHigh).Use(m_bounds.stationLow).Use(m_bounds.stationHigh);
        columns.Use(m_hourMask).Into(stationIds).Into(hours).Into(runs).Into(passes);
        using Pair = std::pair<long long, long long>;
        Pair total{0, 0};
        std::map<std::string, Pair> perDay, perStation, perHour;
        std::map<std::pair<std::string, std::string>, Pair> perDayStation;
        auto add = [](Pair& into, long long r, long long p) {
            into.first += r;
            into.second += p;
        };
        Scan(
            "SELECT station_id, hour, runs, passes FROM hour_count"
            " WHERE hour >= :lo AND hour <= :hi AND station_id >= :slo AND station_id <= :shi AND " +
                InHourMask("hour"),
            columns, [&]() {
                for (size_t i = 0; i < stationIds.size(); ++i) {
                    const std::string& station = StationName(stationIds[i]);
                    // An hour reads as the day, a space and the hour, so its first ten characters
                    // are its day.
                    std::string day = hours[i].substr(0, 10);
                    add(total, runs[i], passes[i]);
                    add(perDay[day], runs[i], passes[i]);
                    // Keyed by station name, so per-station rows come out in name order rather
                    // than id order.
                    add(perStation[station], runs[i], passes[i]);
                    add(perDayStation[{day, station}], runs[i], passes[i]);
                    add(perHour[hours[i]], runs[i], passes[i]);
                }
            });
        // The maps keep their keys sorted, so each array below comes out by day, station name, day
        // and station, or hour.
        report["totals"] = Counts(total.first, total.second);
        Json::Value& days = report["per_day"] = Json::Value(Json::arrayValue);
        for (const auto& [day, counts] : perDay) {
            Json::Value row = Counts(counts.first, counts.second);
            row["day"] = day;
            days.append(std::move(row));
        }
        Json::Value& stations = report["per_station"] = Json::Value(Json::arrayValue);
        for (const auto& [station, counts] : perStation) {
            Json::Value row = Counts(counts.first, counts.second);
            row["station"] = station;
            stations.append(std::move(row));
        }
        Json::Value& dayStations = report["per_day_station"] = Json::Value(Json::arrayValue);
        for (const auto& [key, counts] : perDayStation) {
            Json::Value row = Counts(counts.first, counts.second);
            row["day"] = key.first;
            row["station"] = key.second;
            dayStations.append(std::move(row));
        }
        Json::Value& perHourRows = report["runs_per_hour"] = Json::Value(Json::arrayValue);
        for (const auto& [hour, counts] : perHour) {
            Json::Value row = Counts(counts.first, counts.second);
            row["hour"] = hour;
            perHourRows.append(std::move(row));
        }
    }

    // Headsets are the addresses that name one (blank and empty addresses are left to
    // the never-pass list). A headset's first run is its earliest by time, number
    // within the second and station; in a filter, its earliest within the filter.
    // Without a filter the ingest's headset table has every figure (partial indexes
    // hold the retested headsets and those whose first run failed); under a filter the
    // database groups the records in the filter, and only headsets run more than once
    // (the only ones that can be retests or duplicates) come back as rows.
    void AddHeadsets(Json::Value& report, long long& retestCount)
    {
        long long headsets = 0, firstPass = 0;
        // One row per address, with each kind it is a duplicate of.
        std::vector<std::pair<std::string, Json::Value>> duplicates;
        // An address is a duplicate only when trims or stations differ. Its kinds list which,
        // always different_trims before two_stations.
        auto duplicate = [&](const std::string& address, bool trimsDiffer, bool stationsDiffer) {
            if (!trimsDiffer && !stationsDiffer) return;
            Json::Value kinds(Json::arrayValue);
            if (trimsDiffer) kinds.append("different_trims");
            if (stationsDiffer) kinds.append("two_stations");
            duplicates.emplace_back(address, std::move(kinds));
        };
        retestCount = 0;
        // Unfiltered, three counts come from the headset table. First-pass headsets are all
        // headsets less those whose first run failed.
        if (Unfiltered()) {
            long long firstFailed = 0;
            m_session << "SELECT count(*) FROM headset", soci::into(headsets);
            m_session << "SELECT count(*) FROM headset WHERE first_passed = 0", soci::into(firstFailed);
            m_session << "SELECT count(*) FROM headset WHERE runs > 1", soci::into(retestCount);
            firstPass = headsets - firstFailed;
            std::vector<std::string> addresses;
            std::vector<int> trimsDiffer, stationsDiffer;
            ColumnSet columns(kFetchRows);
            columns.Into(addresses).Into(trimsDiffer).Into(stationsDiffer);
            // Only the differing headsets are asked for, ordered by address just as the filtered
            // grouping gives them.
            Scan(
                "SELECT address, trims_differ, stations_differ FROM headset"
                " WHERE runs > 1 AND (trims_differ = 1 OR stations_differ = 1) ORDER BY address",
                columns, [&]() {
                    for (size_t i = 0; i < addresses.size(); ++i)
                        duplicate(addresses[i], trimsDiffer[i] != 0, stationsDiffer[i] != 0);
                });
        } else {
            soci::indicator passInd = soci::i_ok;
            // Ranks each address's records by recorded_at, seq and station_id, and n = 1 keeps its
            // first run. count(*) is then the headsets, and sum(passed) those whose first run
            // passed. Example: an address with a FAIL and then a PASS adds one headset and no
            // first pass.
            m_session << "SELECT count(*), sum(passed) FROM (SELECT passed,"
                         " row_number() OVER (PARTITION BY address ORDER BY recorded_at, seq, station_id) AS n"
                         " FROM record WHERE recorded_at >= :lo AND recorded_at <= :hi"
                         " AND " +
                             StationBounds() +
                             " AND address_class < :cls) AS ranked"
                             " WHERE n = 1",
                soci::into(headsets), soci::into(firstPass, passInd), soci::use(m_bounds.timeLow),
                soci::use(m_bounds.timeHigh), soci::use(m_bounds.stationLow), soci::use(m_bounds.stationHigh),
                soci::use(m_headsetClassLimit);
            // A sum over no rows is NULL, so with no headsets in the filter the indicator is not
            // ok and the first-pass count stays 0.
            if (passInd != soci::i_ok) firstPass = 0;
            // In a filter, each grouped headset is run more than once, so each is a retest and is
            // checked for being a duplicate too.
            GroupedHeadsets([&](const Retest& retest, bool trimsDiffer, bool stationsDiffer) {
                ++retestCount;
                duplicate(retest.address, trimsDiffer, stationsDiffer);
            });
        }
        Json::Value& first = report["first_pass"] = Json::Value(Json::objectValue);
        first["headsets"] = Json::Int64(headsets);
        first["first_pass"] = Json::Int64(firstPass);
        first["yield"] = Yield(firstPass, headsets);
        Json::Value& rows = report["duplicates"] = Json::Value(Json::arrayValue);
        for (auto& [address, kinds] : duplicates) {
            Json::Value row(Json::objectValue);
            row["address"] = address;
            row["kinds"] = std::move(kinds);
            // One query per duplicate address, within the same time and station bounds, for its
            // PASS records.
            row["records"] = PassRecordsOf(address);
            rows.append(std::move(row));
        }
    }

    // The headsets of the filter run more than once, in address order, with whether
    // their PASS records carry more than one trim and more than one station.
    void GroupedHeadsets(const std::function<void(const Retest&, bool, bool)>& visit)
    {
        std::vector<std::string> addresses;
        std::vector<long long> runs, fails;
        std::vector<int> trimsDiffer, stationsDiffer;
        ColumnSet columns(kFetchRows);
        // Placeholders are bound as :lo :hi :slo :shi :cls. The class limit keeps blank and empty
        // addresses out.
        UseTimeBounds(columns).Use(m_headsetClassLimit);
        columns.Into(addresses).Into(runs).Into(fails).Into(trimsDiffer).Into(stationsDiffer);
        Retest retest;
        // The inner CASE yields NULL for FAIL rows, and count(DISTINCT) skips NULLs, so only PASS
        // trims and stations are compared. HAVING count(*) > 1 keeps the headsets run more than
        // once.
        Scan(
            "SELECT address, count(*), sum(1 - passed),"
            " CASE WHEN count(DISTINCT CASE WHEN passed = 1 THEN trim_text END) > 1 THEN 1 ELSE 0 END,"
            " CASE WHEN count(DISTINCT CASE WHEN passed = 1 THEN station_id END) > 1 THEN 1 ELSE 0 END"
            " FROM record WHERE recorded_at >= :lo AND recorded_at <= :hi"
            " AND " +
                StationBounds() +
                " AND address_class < :cls"
                " GROUP BY address HAVING count(*) > 1 ORDER BY address",
            columns, [&]() {
                for (size_t i = 0; i < addresses.size(); ++i) {
                    // One Retest object is refilled for every row and passed by reference, so a
                    // visitor must copy what it keeps.
                    retest.address = addresses[i];
                    retest.runs = runs[i];
                    retest.fails = fails[i];
                    visit(retest, trimsDiffer[i] != 0, stationsDiffer[i] != 0);
                }
            });
    }

public:
    // The retests, read again from the database each time they are written, so that
    // the report never holds them all.
    void ForEachRetest(const RetestVisitor& visit)
    {
        // Under a filter the retests come from the grouping over records; otherwise from the
        // headset table. Either way the query runs in the snapshot that BuildReport left open.
        if (!Unfiltered()) {
            GroupedHeadsets([&](const Retest& retest, bool, bool) { visit(retest); });
            return;
        }
        std::vector<std::string> addresses;
        std::vector<long long> runs, fails;
        ColumnSet columns(kFetchRows);
        columns.Into(addresses).Into(runs).Into(fails);
        Retest retest;
        // Ordered by address, as the filtered grouping is, so both sources give retests in the
        // same order.
        Scan("SELECT address, runs, fails FROM headset WHERE runs > 1 ORDER BY address", columns, [&]() {
            for (size_t i = 0; i < addresses.size(); ++i) {
                retest.address = addresses[i];
                retest.runs = runs[i];
                retest.fails = fails[i];
                visit(retest);
            }
        });
    }

private:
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
        std::vector<long long> stationIds;
        std::vector<std::string> folders, names, times, trims;
        ColumnSet columns(kFetchRows);
        // The address is bound first, so the placeholders go :a, :lo, :hi, :slo, :shi.
        UseTimeBounds(columns.Use(address));
        columns.Into(stationIds).Into(folders).Into(names).Into(times).Into(trims);
        // Ties within a second are broken by seq, station and name, so the records of one headset
        // always come in one order.
        Scan(
            "SELECT station_id, folder, name, recorded_at, trim_text FROM record"
            " WHERE address = :a AND passed = 1 AND recorded_at >= :lo AND recorded_at <= :hi"
            " AND station_id >= :slo AND station_id <= :shi"
            " ORDER BY recorded_at, seq, station_id, name",
            columns, [&]() {
                for (size_t i = 0; i < stationIds.size(); ++i)
                    records.append(RecordValue(stationIds[i], folders[i], names[i], times[i], address, trims[i], 1));
            });
        return records;
    }

    // A run of FAILs ends at its station's next PASS. The ingest marks each FAIL whose
    // neighbour before or after it on its station is a FAIL too, so only FAILs in runs
    // of two or more are read. In station order, two such FAILs read one after the
    // other belong to one run when the first has a FAIL after it and the second a FAIL
    // before it: anything between them would be a FAIL of the run and read too. A
    // date filter cuts runs at its bounds.
    void AddStreaks(Json::Value& report)
    {
        std::vector<long long> stationIds;
        std::vector<std::string> times, addresses;
        std::vector<int> failBefore, failAfter;
        ColumnSet columns(kFetchRows);
        UseTimeBounds(columns).Into(stationIds).Into(times).Into(addresses).Into(failBefore).Into(failAfter);
        Json::Value streaks(Json::arrayValue);
        struct Streak {
            // Station -1 matches no id, and a length of 0 means no streak is open.
            long long station = -1;
            long long length = 0;
            bool failAfter = false;
            std::string first, last;
            std::set<std::string> addresses;
        } streak;
        // Lists the open streak if it is long enough, then empties it; the caller sets the next
        // streak's station and first time. A date filter can leave one FAIL of a run inside the
        // bounds, and such a run is dropped here.
        auto close = [&]() {
            if (streak.length >= kListedStreakLength) {
                Json::Value row(Json::objectValue);
                row["station"] = StationName(streak.station);
                row["length"] = Json::Int64(streak.length);
                row["first"] = streak.first;
                row["last"] = streak.last;
                row["flagged"] = streak.length >= kFailStreakFlagLength;
                row["addresses"] = Json::UInt64(streak.addresses.size());
                streaks.append(std::move(row));
            }
            streak.length = 0;
            streak.addresses.clear();
        };
        Scan(
            "SELECT station_id, recorded_at, address, fail_before, fail_after FROM record"
            " WHERE passed = 0 AND (fail_before = 1 OR fail_after = 1)"
            " AND recorded_at >= :lo AND recorded_at <= :hi AND station_id >= :slo AND station_id <= :shi"
            " ORDER BY station_id, recorded_at, seq, name",
            columns, [&]() {
                for (size_t i = 0; i < stationIds.size(); ++i) {
                    // Example on one station: A (after 1), B (before 1, after 0), C (before 0,
                    // after 1), D (before 1). A and B form a run of 2. C cannot continue, because
                    // B has no FAIL after it, so C and D start a second run.
                    bool continues = streak.length > 0 && stationIds[i] == streak.station && streak.failAfter &&
                                     failBefore[i] != 0;
                    if (!continues) {
                        close();
                        streak.station = stationIds[i];
                        streak.first = times[i];
                    }
                    ++streak.length;
                    streak.last = times[i];
                    // The latest FAIL's after-flag decides whether the next row may continue the
                    // run.
                    streak.failAfter = failAfter[i] != 0;
                    streak.addresses.insert(addresses[i]);
                }
            });
        // The scan can end with a streak still open; it is closed here.
        close();
        Json::Value& value = report["fail_streaks"] = Json::Value(Json::objectValue);
        value["flag_length"] = kFailStreakFlagLength;
        value["streaks"] = std::move(streaks);
    }

    void AddNeverPass(Json::Value& report)
    {
        std::vector<long long> stationIds;
        std::vector<int> classes;
        std::vector<std::string> folders, names, times, addresses, trims;
        ColumnSet columns(kFetchRows);
        UseTimeBounds(columns)
            .Into(stationIds)
            .Into(folders)
            .Into(names)
            .Into(times)
            .Into(addresses)
            .Into(trims)
            .Into(classes);
        Json::Value& rows = report["never_pass"] = Json::Value(Json::arrayValue);
        // Only PASS records whose address is not ordinary are read: passes that name no headset.
        Scan(
            "SELECT station_id, folder, name, recorded_at, address, trim_text, address_class"
            " FROM record WHERE address_class <> 0 AND passed = 1"
            // Neither the time nor the station index: these records are few, and their
            // own partial index gives the order.
            " AND recorded_at || '' >= :lo AND recorded_at || '' <= :hi"
            " AND station_id + 0 >= :slo AND station_id + 0 <= :shi"
            " ORDER BY address, recorded_at, seq, station_id, name",
            columns, [&]() {
                for (size_t i = 0; i < stationIds.size(); ++i) {
                    // Rows arrive ordered by address, so a new address starts a new row. The
                    // reason is taken from its first record; ClassifyAddress looks at the address
                    // alone, so every record of it has the same class.
                    if (rows.empty() || rows[rows.size() - 1]["address"].asString() != addresses[i]) {
                        Json::Value row(Json::objectValue);
                        row["address"] = addresses[i];
                        row["reason"] = AddressReason(classes[i]);
                        row["records"] = Json::Value(Json::arrayValue);
                        rows.append(std::move(row));
                    }
                    rows[rows.size() - 1]["records"].append(
                        RecordValue(stationIds[i], folders[i], names[i], times[i], addresses[i], trims[i], 1));
                }
            });
    }

    // Files that are not records have no date of their own, so only the station filter
    // applies to them.
    void AddRefused(Json::Value& report)
    {
        long long count = 0;
        // The count covers every refused file in the station range; the listing below is capped.
        m_session << "SELECT COUNT(*) FROM refused WHERE station_id >= :slo AND station_id <= :shi", soci::into(count),
            soci::use(m_bounds.stationLow), soci::use(m_bounds.stationHigh);
        Json::Value& refused = report["refused"] = Json::Value(Json::objectValue);
        refused["count"] = static_cast<Json::Int64>(count);
        Json::Value& files = refused["files"] = Json::Value(Json::arrayValue);
        // listed is bound to LIMIT :n, so at most kListedRefusedFiles files are read.
        long long stationId = 0, listed = kListedRefusedFiles;
        std::string folder, name, reason;
        soci::statement st = (m_session.prepare << "SELECT station_id, folder, name, reason FROM refused"
                                                   " WHERE station_id >= :slo AND station_id <= :shi"
                                                   " ORDER BY station_id, folder, name LIMIT :n",
                              soci::into(stationId), soci::into(folder), soci::into(name), soci::into(reason),
                              soci::use(m_bounds.stationLow), soci::use(m_bounds.stationHigh), soci::use(listed));
        st.execute();
        while (st.fetch()) {
            Json::Value file(Json::objectValue);
            file["station"] = StationName(stationId);
            // An empty folder is the top of the tree, shown by the name alone.
            file["path"] = folder.empty() ? name : folder + "/" + name;
            file["reason"] = reason;
            files.append(file);
        }
    }

    // The RF figures of trim-station's records: per station, RF port and limit the trim
    // residual's mean, σ and Cpk (one pass for the groups' means, a second for the squares
    // about each), the run rules over the residuals in time order, and the stored trims
    // per day.
    void AddRf(Json::Value& report)
    {
        struct Port {
            // A port's state across the three passes: its figures after the first two, and its
            // rule checker and chart points during the third.
            ProcessFigures figures;
            std::optional<double> limit;
            std::unique_ptr<RunRules> rules;
            // Counts of the points breaking rule bits 0, 1 and 2, written out as beyond_3_sigma,
            // eight_one_side and six_trend.
            long long broken[3] = {0, 0, 0};
            // The latest points as time, residual and broken-rule mask, never longer than
            // kChartPoints.
            std::deque<std::tuple<std::string, double, unsigned>> latest;
            // The rule break in progress: consecutive points that break a rule.
            long long runPoints = 0;
            unsigned runRules = 0;
            std::string runFirst, runLast;
        };
        using Key = std::tuple<long long, int, double>;  // station, RF port, limit (0: unknown)
        std::map<Key, Port> ports;
        // Shared by the first and third passes over trim_record; its station part follows
        // StationBounds.
        const std::string bounds = "recorded_at >= :lo AND recorded_at <= :hi AND " + StationBounds();
        {
            std::vector<long long> stationIds, counts;
            std::vector<int> rfPorts;
            std::vector<double> limits, means;
            ColumnSet columns(kFetchRows);
            UseTimeBounds(columns).Into(stationIds).Into(rfPorts).Into(limits).Into(counts).Into(means);
            // First pass: the count and mean of each station, port and limit group.
            Scan(
                "SELECT station_id, rf_port, coalesce(limit_hz, 0), count(*), avg(residual_hz) FROM trim_record"
                " WHERE residual_hz IS NOT NULL AND " +
                    bounds + " GROUP BY station_id, rf_port, coalesce(limit_hz, 0)",
                columns, [&]() {
                    for (size_t i = 0; i < stationIds.size(); ++i) {
                        Port& port = ports[Key{stationIds[i], rfPorts[i], limits[i]}];
                        // A group of unknown limit, 0, leaves port.limit empty.
                        if (limits[i] > 0) port.limit = limits[i];
                        port.figures.count = counts[i];
                        port.figures.mean = means[i];
                    }
                });
        }
        // The squares about each group's mean, one group at a time: each is a range of
        // the port index, so that the whole takes one pass over it.
        for (auto& [key, port] : ports) {
            auto [stationId, rfPort, limit] = key;
            const double mean = port.figures.mean;
            double sum = 0.0, squares = 0.0;
            // The mean is bound three times, once for each placeholder. The group's key and then
            // the time bounds follow in placeholder order.
            m_session << "SELECT sum(residual_hz - :m), sum((residual_hz - :m2) * (residual_hz - :m3)) FROM trim_record"
                         " WHERE station_id = :s AND rf_port = :p AND coalesce(limit_hz, 0) = :l"
                         " AND residual_hz IS NOT NULL AND recorded_at >= :lo AND recorded_at <= :hi",
                soci::into(sum), soci::into(squares), soci::use(mean), soci::use(mean), soci::use(mean),
                soci::use(stationId), soci::use(rfPort), soci::use(limit), soci::use(m_bounds.timeLow),
                soci::use(m_bounds.timeHigh);
            // FiguresOf turns the count, the mean, the sums about it and the limit into the port's
            // figures. RunRules then judges each point against that mean and sigma.
            port.figures = FiguresOf(port.figures.count, mean, sum, squares, port.limit);
            port.rules = std::make_unique<RunRules>(port.figures.mean, port.figures.sigma);
        }
        struct Break {
            std::string station;
            int rfPort;
            double limit;
            std::string first, last;
            long long points;
            unsigned rules;
        };
        std::vector<Break> breaks;
        // Stores the break in progress of a port, if there is one, and resets it for the next.
        auto closeRun = [&](const Key& key, Port& port) {
            if (port.runPoints == 0) return;
            breaks.push_back({StationName(std::get<0>(key)), std::get<1>(key), std::get<2>(key), port.runFirst,
                              port.runLast, port.runPoints, port.runRules});
            port.runPoints = 0;
            port.runRules = 0;
        };
        {
            std::vector<long long> stationIds;
            std::vector<int> rfPorts;
            std::vector<double> limits, residuals;
            std::vector<std::string> times;
            ColumnSet columns(kFetchRows);
            UseTimeBounds(columns).Into(stationIds).Into(rfPorts).Into(limits).Into(times).Into(residuals);
            // Time order within each station and port, so each Port's rules see its points as they
            // were recorded. Rows of different limits of one port interleave, but they feed
            // separate Ports.
            Scan(
                "SELECT station_id, rf_port, coalesce(limit_hz, 0), recorded_at, residual_hz FROM trim_record"
                " WHERE residual_hz IS NOT NULL AND " +
                    bounds + " ORDER BY station_id, rf_port, recorded_at, name",
                columns, [&]() {
                    for (size_t i = 0; i < stationIds.size(); ++i) {
                        const Key key{stationIds[i], rfPorts[i], limits[i]};
                        auto found = ports.find(key);
                        // A group that the first pass did not yield has no rules, and its points
                        // are skipped.
                        if (found == ports.end() || !found->second.rules) continue;
                        Port& port = found->second;
                        const unsigned broken = port.rules->Add(residuals[i]);
                        for (int rule = 0; rule < 3; ++rule)
                            if (broken & (1u << rule)) ++port.broken[rule];
                        port.latest.emplace_back(times[i], residuals[i], broken);
                        // Keeps the chart to the last kChartPoints points, while the break counts
                        // cover every point.
                        if (port.latest.size() > kChartPoints) port.latest.pop_front();
                        // A point breaking no rule ends any break in progress. Consecutive
                        // breaking points form one break whose rules are the union of theirs.
                        // Example: masks 1, 4, 0 give one break of 2 points with rules 5.
                        if (broken == 0) {
                            closeRun(key, port);
                            continue;
                        }
                        if (port.runPoints == 0) port.runFirst = times[i];
                        port.runLast = times[i];
                        ++port.runPoints;
                        port.runRules |= broken;
                    }
                });
        }
        // Closes the breaks still open at each port's last point.
        for (auto& [key, port] : ports) closeRun(key, port);

        Json::Value& rf = report["rf"] = Json::Value(Json::objectValue);
        // The map is ordered by station id; the ports are sorted again by station name, port and
        // limit for the output.
        std::vector<std::pair<std::tuple<std::string, int, double>, const Port*>> ordered;
        for (const auto& [key, port] : ports)
            ordered.push_back({{StationName(std::get<0>(key)), std::get<1>(key), std::get<2>(key)}, &port});
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Json::Value& rows = rf["ports"] = Json::Value(Json::arrayValue);
        for (const auto& [key, port] : ordered) {
            Json::Value row(Json::objectValue);
            row["station"] = std::get<0>(key);
            row["rf_port"] = std::get<1>(key);
            // An unknown limit is written as null, as is a Cpk that the figures could not give.
            row["limit_hz"] = port->limit ? Json::Value(*port->limit) : Json::Value();
            row["records"] = Json::Int64(port->figures.count);
            row["mean_hz"] = port->figures.mean;
            row["sigma_hz"] = port->figures.sigma;
            row["cpk"] = port->figures.cpk ? Json::Value(*port->figures.cpk) : Json::Value();
            row["beyond_3_sigma"] = Json::Int64(port->broken[0]);
            row["eight_one_side"] = Json::Int64(port->broken[1]);
            row["six_trend"] = Json::Int64(port->broken[2]);
            Json::Value& chart = row["chart"] = Json::Value(Json::objectValue);
            Json::Value& times = chart["time"] = Json::Value(Json::arrayValue);
            Json::Value& values = chart["residual_hz"] = Json::Value(Json::arrayValue);
            Json::Value& rules = chart["rules"] = Json::Value(Json::arrayValue);
            for (const auto& [time, value, broken] : port->latest) {
                times.append(time);
                values.append(value);
                rules.append(broken);
            }
            rows.append(std::move(row));
        }
        // Breaks are listed by station name, port and limit, and then by when they began.
        std::sort(breaks.begin(), breaks.end(), [](const Break& a, const Break& b) {
            return std::tie(a.station, a.rfPort, a.limit, a.first) < std::tie(b.station, b.rfPort, b.limit, b.first);
        });
        Json::Value& breakRows = rf["rule_breaks"] = Json::Value(Json::arrayValue);
        for (const Break& b : breaks) {
            Json::Value row(Json::objectValue);
            row["station"] = b.station;
            row["rf_port"] = b.rfPort;
            row["first"] = b.first;
            row["last"] = b.last;
            row["points"] = Json::Int64(b.points);
            row["rules"] = RuleNames(b.rules);
            breakRows.append(std::move(row));
        }
        AddStoredTrims(rf);
    }

    void AddStoredTrims(Json::Value& rf)
    {
        std::vector<std::string> days;
        std::vector<long long> stationIds, counts, sums;
        ColumnSet columns(kFetchRows);
        UseTimeBounds(columns).Into(days).Into(stationIds).Into(counts).Into(sums);
        std::map<std::pair<std::string, std::string>, std::pair<long long, long long>> perDay;
        // Counts only PASS records that have a stored trim, grouped per day and station.
        Scan(
            "SELECT substr(recorded_at, 1, 10), station_id, count(*), sum(trim_after) FROM trim_record"
            " WHERE passed = 1 AND trim_after IS NOT NULL AND recorded_at >= :lo AND recorded_at <= :hi AND " +
                StationBounds() + " GROUP BY substr(recorded_at, 1, 10), station_id",
            columns, [&]() {
                for (size_t i = 0; i < days.size(); ++i)
                    perDay[{days[i], StationName(stationIds[i])}] = {counts[i], sums[i]};
            });
        Json::Value& rows = rf["trims_per_day"] = Json::Value(Json::arrayValue);
        for (const auto& [key, figures] : perDay) {
            Json::Value row(Json::objectValue);
            row["day"] = key.first;
            row["station"] = key.second;
            row["records"] = Json::Int64(figures.first);
            // Each group has at least one record, so the count is never 0.
            row["mean_trim"] = static_cast<double>(figures.second) / static_cast<double>(figures.first);
            rows.append(std::move(row));
        }
    }

    // The update station's FAIL runs per station and day, by failing step and by the exact
    // message the operator saw, most first.
    void AddPareto(Json::Value& report)
    {
        Json::Value& pareto = report["pareto"] = Json::Value(Json::objectValue);
        Json::Value& steps = pareto["steps"] = Json::Value(Json::arrayValue);
        Json::Value& reasons = pareto["reasons"] = Json::Value(Json::arrayValue);
        long long stationId = 0, count = 0;
        std::string day, step, message;
        {
            // Scoped, so the first statement ends before the second is prepared over the same into
            // variables.
            soci::statement st =
                (m_session.prepare
                     << "SELECT station_id, day, failed_step, count(*) AS fails FROM update_run"
                        " WHERE passed = 0 AND day >= :lo AND day <= :hi"
                        " AND station_id >= :slo AND station_id <= :shi" +
                            ShiftHours("started_at") +
                            " GROUP BY station_id, day, failed_step ORDER BY day, station_id, fails DESC, failed_step",
                 soci::into(stationId), soci::into(day), soci::into(step), soci::into(count),
                 soci::use(m_bounds.dayLow), soci::use(m_bounds.dayHigh), soci::use(m_bounds.stationLow),
                 soci::use(m_bounds.stationHigh), soci::use(m_hourMask));
            st.execute();
            // Rows arrive by day and station, with the most failing steps first (fails DESC) and
            // ties broken by step name.
            while (st.fetch()) {
                Json::Value row(Json::objectValue);
                row["day"] = day;
                row["station"] = StationName(stationId);
                row["failed_step"] = step;
                row["fails"] = Json::Int64(count);
                steps.append(std::move(row));
            }
        }
        // The same grouping split further by the exact message, ordered the same way with the
        // message as the last tie-break.
        soci::statement st =
            (m_session.prepare << "SELECT station_id, day, failed_step, message, count(*) AS fails FROM update_run"
                                  " WHERE passed = 0 AND day >= :lo AND day <= :hi"
                                  " AND station_id >= :slo AND station_id <= :shi" +
                                      ShiftHours("started_at") +
                                      " GROUP BY station_id, day, failed_step, message"
                                      " ORDER BY day, station_id, fails DESC, failed_step, message",
             soci::into(stationId), soci::into(day), soci::into(step), soci::into(message), soci::into(count),
             soci::use(m_bounds.dayLow), soci::use(m_bounds.dayHigh), soci::use(m_bounds.stationLow),
             soci::use(m_bounds.stationHigh), soci::use(m_hourMask));
        st.execute();
        while (st.fetch()) {
            Json::Value row(Json::objectValue);
            row["day"] = day;
            row["station"] = StationName(stationId);
            row["failed_step"] = step;
            row["reason"] = message;
            row["fails"] = Json::Int64(count);
            reasons.append(std::move(row));
        }
    }

    void AddTrimDistribution(Json::Value& report)
    {
        std::string kind;
        int value = 0;
        long long count = 0;
        // Sums the stored counts over every station and day in the bounds, per kind and value.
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
            // Only the two kinds created above are listed; rows of any other kind are skipped.
            if (!distribution.isMember(kind)) continue;
            Json::Value row(Json::objectValue);
            row["value"] = value;
            row["count"] = Json::Int64(count);
            distribution[kind].append(std::move(row));
        }
    }

    soci::session& m_session;
    bool m_postgres;
    // Keeps address_class below kBlank: ordinary and foreign-prefix addresses, the ones that name
    // a headset.
    int m_headsetClassLimit = static_cast<int>(AddressClass::kBlank);
    ReportFilter m_filter;
    Bounds m_bounds;
    std::string m_hourMask;  // see RunFactsScope
    // Station id to name, filled once by LoadStations.
    std::map<long long, std::string> m_stations;
};

}  // namespace

bool IsReportDate(const std::string& text)
{
    // Form first: ten characters with dashes at positions 4 and 7.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    // All eight are digits, so stoi cannot throw. IsCalendarDate then refuses a month or day that
    // no calendar has.
    int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    return IsCalendarDate(year, month, day);
}

Report BuildReport(Database& db, const ReportFilter& filter)
{
    // One snapshot: an ingest that commits meanwhile shows in all figures or in none.
    db.BeginSnapshot();
    try {
        // Shared, so that forEachRetest keeps the builder, its bounds and its station names alive
        // after the report is returned.
        auto builder = std::make_shared<ReportBuilder>(db, filter);
        Report report = builder->Build(db);
        report.forEachRetest = [builder](const RetestVisitor& visit) { builder->ForEachRetest(visit); };
        return report;
    } catch (...) {
        db.Rollback();
        throw;
    }
}

// Ends the snapshot that BuildReport opened; the report's queries only read, so rolling back
// discards nothing.
void EndReport(Database& db) { db.Rollback(); }

}  // namespace linerecords
