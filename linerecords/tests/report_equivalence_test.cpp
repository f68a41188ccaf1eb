// The report reads what the ingest keeps beside the records (the headset table, the
// FAIL neighbours, the count tables) and lets the database group records under a
// filter. Here the same figures are worked out the plain way, by walking every record
// of a varied line in order, and the two must agree for every kind of filter: after
// ingests that bring earlier records after later ones, after four ingests at once, and
// after a database of the previous schema has been brought forward. A second line, of the
// update station's run records and the older records of the same runs over every hour
// of three days (one of them the night clocks go back), checks the same way the cycle
// times, runs per hour, first-pass yield and shifts.
#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include <run_record.h>
#include <update_run_record.h>

#include "line_records_fixture.h"
#include "record.h"

namespace linerecords::test {
namespace {

// One record of the varied line, with the station whose tree it is written to. The folder and name
// are the path the ingest will see, which the expected figures report as the record's path.
struct LineRecord {
    std::string station;
    TestRecord record;
    std::string folder, name;  // as ingested
    // Zero-padded local time, as the report prints it. Day() is its first ten characters, so since
    // and until can be compared as text: every field is padded, so text order is time order.
    std::string Time() const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", record.year, record.month, record.day,
                      record.hour, record.minute, record.second);
        return text;
    }
    std::string Day() const { return Time().substr(0, 10); }
    std::string Path() const { return folder + "/" + name; }
};

// A report filter as command-line arguments, with the same bounds in the form Expected applies
// them; since and until are inclusive days.
struct Filter {
    std::vector<std::string> arguments;
    std::string since, until, station;  // empty: no bound
};

// Four days on three stations: retests, headsets moving between stations, trims that
// change, same-second records, blank, empty and foreign addresses, and a run of FAILs
// on B from the evening of the 2nd into the morning of the 3rd.
std::vector<LineRecord> VariedLine()
{
    // A fixed seed gives the same line on every run, so a failure can be repeated.
    std::mt19937 random(20260301);
    std::vector<std::string> pool;
    // Starts with 24 ordinary addresses that differ in their last four hex digits. Then come five
    // odd ones, including 123456789ABC, which the classifier calls foreign, A4E317000001, which it
    // calls blank, and the empty address.
    for (int i = 0; i < 24; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "6B2D9000%04X", 0x0A00 + i);
        pool.push_back(address);
    }
    for (const char* odd : {"123456789ABC", "123456789ABD", "6B2D90000000", "A4E317000001", ""}) pool.push_back(odd);
    std::vector<LineRecord> line;
    // Counts records per station, address and second, so the second and later records of a second
    // get sequence 2, 3, and so on, with a matching _N suffix, as the station numbers its files.
    std::map<std::tuple<std::string, std::string, std::string>, int> sameSecond;
    for (const char* station : {"A", "B", "C"}) {
        for (int day = 1; day <= 4; ++day) {
            // Each day starts at 06:00. 24 runs of at most 900 seconds add at most 21600 seconds,
            // so the last run is no later than 12:00 and the hour never reaches 24.
            int second = 6 * 3600;
            std::string retestOf;
            for (int run = 0; run < 24; ++run) {
                // Some runs share a second with the one before.
                if (random() % 5 != 0) second += 1 + static_cast<int>(random() % 900);
                // B's runs 19 to 23 of day 2 and 0 to 3 of day 3 pass one time in eight, so a FAIL
                // run can span midnight; elsewhere three runs in four pass.
                bool badPhase = std::string(station) == "B" && ((day == 2 && run >= 19) || (day == 3 && run < 4));
                // After a FAIL, the same headset comes back three times in four, which gives
                // retests.
                std::string address = !retestOf.empty() && random() % 4 != 0 ? retestOf : pool[random() % pool.size()];
                bool passed = badPhase ? random() % 8 == 0 : random() % 4 != 0;
                // The trim's first number depends only on the address (20 to 27). The second is
                // -1, except one time in nine when it is 5, so one headset's PASS records can
                // carry different trims.
                std::string trim = std::to_string(20 + std::hash<std::string>()(address) % 8) + ";" +
                                   std::to_string(static_cast<int>(random() % 9 == 0 ? 5 : -1));
                LineRecord r;
                r.station = station;
                r.record =
                    TestRecord{address, trim, passed, 2026, 3, day, second / 3600, second / 60 % 60, second % 60};
                char date[32], time[32];
                std::snprintf(date, sizeof date, "2026-3-%d", day);
                std::snprintf(time, sizeof time, "-%d-%d-%d", r.record.hour, r.record.minute, r.record.second);
                // The key includes the station, so one address at two stations in the same second
                // starts at 1 on each.
                int& used = sameSecond[{station, address, date + std::string(time)}];
                r.record.sequence = ++used;
                r.folder = date;
                r.name = address + date + time + (used > 1 ? "_" + std::to_string(used) : "") + ".txt";
                line.push_back(r);
                // A PASS ends the retest; a FAIL makes its address the likely address of the next
                // run.
                retestOf = passed ? "" : address;
            }
        }
    }
    return line;
}

// Each test builds the varied line afresh in SetUp, ingests it into the fixture's database in its
// own way, then compares the report with Expected.
class LineReportEquivalence : public LineRecordsFixture {
protected:
    void SetUp() override
    {
        LineRecordsFixture::SetUp();
        m_line = VariedLine();
    }

    // Only writes the files into each station's tree; nothing reaches the database until an ingest
    // runs.
    void WriteAll(const std::vector<const LineRecord*>& records)
    {
        for (const LineRecord* r : records) WriteRecord(r->station, r->record);
    }

    // Earlier records after later ones: a part of the line in a first ingest, the rest,
    // from every day, in a second, in small batches.
    void IngestInTwoParts(const std::string& db)
    {
        // About one record in three, picked by a fixed seed, is held back, so the second round
        // brings records older than ones already stored, on every day.
        std::mt19937 random(7);
        std::vector<const LineRecord*> first, second;
        for (const LineRecord& r : m_line) (random() % 3 == 0 ? second : first).push_back(&r);
        WriteAll(first);
        // The first round ingests with --batch 5 in order A, B, C; the second uses --batch 3 and a
        // different order.
        for (const char* station : {"A", "B", "C"}) {
            std::vector<std::string> arguments = Ingest(station, {station}, db);
            arguments.insert(arguments.end(), {"--batch", "5"});
            ProgramRun run = Run(arguments);
            ASSERT_EQ(0, run.status) << run.err;
        }
        WriteAll(second);
        for (const char* station : {"C", "A", "B"}) {
            std::vector<std::string> arguments = Ingest(station, {station}, db);
            arguments.insert(arguments.end(), {"--batch", "3"});
            ProgramRun run = Run(arguments);
            ASSERT_EQ(0, run.status) << run.err;
        }
    }

    // Expected breaks time ties by station id, so it needs the ids the database assigned. The id
    // column can come back as int or long long depending on the backend, so both are read.
    std::map<std::string, long long> StationIds(const std::string& db)
    {
        std::map<std::string, long long> ids;
        auto session = RawSession(db);
        soci::rowset<soci::row> rows = (session->prepare << "SELECT id, name FROM station");
        for (const soci::row& row : rows)
            ids[row.get<std::string>(1)] =
                row.get_properties(0).get_data_type() == soci::dt_integer ? row.get<int>(0) : row.get<long long>(0);
        return ids;
    }

    // Covers no bound, each station, open and closed day ranges, one day at one station, and two
    // filters that select nothing: one after the line's last day and one before its first.
    static std::vector<Filter> Filters()
    {
        return {
            {{}, "", "", ""},
            {{"--station", "A"}, "", "", "A"},
            {{"--station", "B"}, "", "", "B"},
            {{"--station", "C"}, "", "", "C"},
            {{"--since", "2026-03-02"}, "2026-03-02", "", ""},
            {{"--since", "2026-03-03"}, "2026-03-03", "", ""},
            {{"--until", "2026-03-02"}, "", "2026-03-02", ""},
            {{"--since", "2026-03-02", "--until", "2026-03-03"}, "2026-03-02", "2026-03-03", ""},
            {{"--since", "2026-03-03", "--until", "2026-03-03", "--station", "B"}, "2026-03-03", "2026-03-03", "B"},
            {{"--until", "2026-03-02", "--station", "B"}, "", "2026-03-02", "B"},
            {{"--since", "2026-03-05"}, "2026-03-05", "", ""},
            {{"--until", "2026-02-28", "--station", "A"}, "", "2026-02-28", "A"},
        };
    }

    // The plain way: every record of the filter, in order, walked once per figure.
    Json::Value Expected(const Filter& filter, const std::map<std::string, long long>& ids) const
    {
        // Applies the bounds as Expected's plain reading of the filter; a record is in when its
        // day lies within both bounds and its station matches.
        std::vector<const LineRecord*> in;
        for (const LineRecord& r : m_line) {
            if (!filter.since.empty() && r.Day() < filter.since) continue;
            if (!filter.until.empty() && r.Day() > filter.until) continue;
            if (!filter.station.empty() && r.station != filter.station) continue;
            in.push_back(&r);
        }
        // Ties on time are broken by sequence, then station id, then name. Same-second records of
        // one address at one station differ in sequence.
        auto byTime = [&](const LineRecord* a, const LineRecord* b) {
            return std::make_tuple(a->Time(), a->record.sequence, ids.at(a->station), a->name) <
                   std::make_tuple(b->Time(), b->record.sequence, ids.at(b->station), b->name);
        };
        std::sort(in.begin(), in.end(), byTime);
        auto recordValue = [](const LineRecord& r) {
            Json::Value value(Json::objectValue);
            value["station"] = r.station;
            value["path"] = r.Path();
            value["time"] = r.Time();
            value["address"] = r.record.address;
            value["trim"] = r.record.trim;
            value["result"] = r.record.passed ? "PASS" : "FAIL";
            return value;
        };
        Json::Value expected(Json::objectValue);
        long long runs = 0, passes = 0;
        for (const LineRecord* r : in) {
            ++runs;
            passes += r->record.passed;
        }
        expected["totals"]["runs"] = Json::Int64(runs);
        expected["totals"]["pass"] = Json::Int64(passes);

        // Headsets, in address order, each one's records in time order.
        std::map<std::string, std::vector<const LineRecord*>> headsets, neverPass;
        for (const LineRecord* r : in) {
            AddressClass kind = ClassifyAddress(r->record.address);
            if (kind == AddressClass::kOrdinary || kind == AddressClass::kForeignPrefix)
                headsets[r->record.address].push_back(r);
            if (kind != AddressClass::kOrdinary && r->record.passed) neverPass[r->record.address].push_back(r);
        }
        long long firstPass = 0;
        Json::Value retests(Json::arrayValue), duplicates(Json::arrayValue);
        for (const auto& [address, runsOf] : headsets) {
            // The records are in time order, so the first one decides whether the headset passed
            // the first time.
            firstPass += runsOf.front()->record.passed;
            std::set<std::string> trims;
            std::set<std::string> stations;
            long long fails = 0;
            Json::Value passRecords(Json::arrayValue);
            // Only PASS records feed the trim set, the station set and the listed records; FAILs
            // are only counted.
            for (const LineRecord* r : runsOf) {
                if (!r->record.passed) {
                    ++fails;
                    continue;
                }
                trims.insert(r->record.trim);
                stations.insert(r->station);
                passRecords.append(recordValue(*r));
            }
            // A retest is any headset with more than one record, and passed is true if any of them
            // passed. For example, FAIL, FAIL, PASS gives runs 3, fails 2, passed true.
            if (runsOf.size() > 1) {
                Json::Value row(Json::objectValue);
                row["address"] = address;
                row["runs"] = Json::Int64(runsOf.size());
                row["fails"] = Json::Int64(fails);
                row["passed"] = fails < static_cast<long long>(runsOf.size());
                retests.append(row);
            }
            // A headset is a duplicate when its PASSes carry more than one trim or come from more
            // than one station; different_trims is always listed before two_stations.
            Json::Value kinds(Json::arrayValue);
            if (trims.size() > 1) kinds.append("different_trims");
            if (stations.size() > 1) kinds.append("two_stations");
            if (!kinds.empty()) {
                Json::Value row(Json::objectValue);
                row["address"] = address;
                row["kinds"] = kinds;
                row["records"] = passRecords;
                duplicates.append(row);
            }
        }
        expected["first_pass"]["headsets"] = Json::Int64(headsets.size());
        expected["first_pass"]["first_pass"] = Json::Int64(firstPass);
        expected["retests"] = retests;
        expected["duplicates"] = duplicates;

        Json::Value never(Json::arrayValue);
        for (const auto& [address, passed] : neverPass) {
            Json::Value row(Json::objectValue);
            row["address"] = address;
            AddressClass kind = ClassifyAddress(address);
            // Only non-ordinary addresses reach neverPass, so any address here that is neither
            // blank nor empty is foreign.
            row["reason"] = kind == AddressClass::kBlank   ? "blank"
                            : kind == AddressClass::kEmpty ? "empty"
                                                           : "foreign_prefix";
            row["records"] = Json::Value(Json::arrayValue);
            for (const LineRecord* r : passed) row["records"].append(recordValue(*r));
            never.append(row);
        }
        expected["never_pass"] = never;

        // Each station's records in its order (time, number, name); a run of FAILs ends
        // at a PASS or at the filter's bound.
        std::vector<const LineRecord*> byStation = in;
        std::sort(byStation.begin(), byStation.end(), [&](const LineRecord* a, const LineRecord* b) {
            return std::make_tuple(ids.at(a->station), a->Time(), a->record.sequence, a->name) <
                   std::make_tuple(ids.at(b->station), b->Time(), b->record.sequence, b->name);
        });
        Json::Value streaks(Json::arrayValue);
        std::vector<const LineRecord*> streak;
        // Emits the collected streak only if it holds at least two FAILs, flags three or more, and
        // always empties it. FAIL, FAIL, PASS gives length 2 unflagged; a lone FAIL gives no row.
        auto close = [&]() {
            if (streak.size() >= 2) {
                Json::Value row(Json::objectValue);
                row["station"] = streak.front()->station;
                row["length"] = Json::Int64(streak.size());
                row["first"] = streak.front()->Time();
                row["last"] = streak.back()->Time();
                row["flagged"] = streak.size() >= 3;
                std::set<std::string> addresses;
                for (const LineRecord* r : streak) addresses.insert(r->record.address);
                row["addresses"] = Json::Int64(addresses.size());
                streaks.append(row);
            }
            streak.clear();
        };
        for (const LineRecord* r : byStation) {
            // A change of station ends a streak before the new record is looked at, so FAILs of
            // two stations never join.
            if (!streak.empty() && streak.front()->station != r->station) close();
            if (r->record.passed) close();
            else streak.push_back(r);
        }
        // The last streak ends at the filter's bound or at the end of the line.
        close();
        expected["fail_streaks"] = streaks;
        return expected;
    }

    // The report's figures in the shape Expected gives them.
    static Json::Value Figures(const Json::Value& report)
    {
        Json::Value figures(Json::objectValue);
        figures["totals"]["runs"] = report["totals"]["runs"];
        figures["totals"]["pass"] = report["totals"]["pass"];
        figures["first_pass"]["headsets"] = report["first_pass"]["headsets"];
        figures["first_pass"]["first_pass"] = report["first_pass"]["first_pass"];
        for (const char* key : {"retests", "duplicates", "never_pass"}) figures[key] = report[key];
        figures["fail_streaks"] = report["fail_streaks"]["streaks"];
        return figures;
    }

    void ExpectReportsAgree(const std::string& db)
    {
        std::map<std::string, long long> ids = StationIds(db);
        // Expected looks the stations up with ids.at, which would throw for a station missing
        // here.
        ASSERT_EQ(3u, ids.size());
        for (const Filter& filter : Filters()) {
            std::string shown;
            for (const std::string& argument : filter.arguments) shown += argument + " ";
            SCOPED_TRACE("report " + shown);
            Json::Value expected = Expected(filter, ids);
            Json::Value report = ReportJson(filter.arguments, db);
            Json::Value figures = Figures(report);
            for (const char* key : {"totals", "first_pass", "retests", "duplicates", "never_pass", "fail_streaks"})
                EXPECT_EQ(expected[key], figures[key]) << key << ": expected\n"
                                                       << expected[key].toStyledString() << "report\n"
                                                       << figures[key].toStyledString();
            // Yield is compared on its own as a double: first_pass over headsets, or 0 when no
            // headset falls in the filter.
            EXPECT_DOUBLE_EQ(expected["first_pass"]["headsets"].asInt64()
                                 ? expected["first_pass"]["first_pass"].asDouble() /
                                       expected["first_pass"]["headsets"].asDouble()
                                 : 0.0,
                             report["first_pass"]["yield"].asDouble());
        }
    }

    // The line must exercise what the report can get wrong, or agreeing proves little.
    void ExpectTheLineHasEveryCase()
    {
        // Uses the unfiltered figures to prove the line holds each case the report could get
        // wrong.
        Json::Value whole = Expected(Filters()[0], StationIds(Db()));
        EXPECT_GE(whole["retests"].size(), 10u);
        std::set<std::string> kinds, reasons;
        bool bothKinds = false;
        for (const Json::Value& row : whole["duplicates"]) {
            for (const Json::Value& kind : row["kinds"]) kinds.insert(kind.asString());
            // bothKinds needs one address whose PASSes differ in trim and in station at once.
            bothKinds |= row["kinds"].size() == 2;
        }
        EXPECT_TRUE(bothKinds) << "no address is a duplicate of both kinds";
        for (const Json::Value& row : whole["never_pass"]) reasons.insert(row["reason"].asString());
        EXPECT_EQ((std::set<std::string>{"different_trims", "two_stations"}), kinds);
        EXPECT_EQ((std::set<std::string>{"blank", "empty", "foreign_prefix"}), reasons);
        bool acrossDays = false;
        for (const Json::Value& row : whole["fail_streaks"])
            acrossDays |= row["first"].asString().substr(0, 10) != row["last"].asString().substr(0, 10);
        EXPECT_TRUE(acrossDays) << "no FAIL streak runs over midnight";
        bool sameSecond = false;
        // Some record must carry a sequence above 1, so same-second naming is exercised.
        for (const LineRecord& r : m_line) sameSecond |= r.record.sequence > 1;
        EXPECT_TRUE(sameSecond);
    }

    std::vector<LineRecord> m_line;
};

TEST_F(LineReportEquivalence, IngestsBringingEarlierRecordsLaterGiveThePlainFigures)
{
    // Records arrive in two rounds, so later ingests bring records older than stored ones.
    IngestInTwoParts(Db());
    ExpectTheLineHasEveryCase();
    ExpectReportsAgree(Db());
    // A third ingest of the same trees adds nothing and changes no figure.
    for (const char* station : {"A", "B", "C"}) ASSERT_EQ(0, Run(Ingest(station, {station})).status);
    ExpectReportsAgree(Db());
}

// Headsets move between stations here, so the four ingests update the same headset rows
// at once; each station's FAIL neighbours are its own.
TEST_F(LineReportEquivalence, StationsIngestingAtOnceGiveThePlainFigures)
{
    // Every record is on disk before any ingest starts.
    std::vector<const LineRecord*> all;
    for (const LineRecord& r : m_line) all.push_back(&r);
    WriteAll(all);
    std::vector<pid_t> ingests;
    for (const char* station : {"A", "B", "C"}) {
        std::vector<std::string> arguments = Ingest(station, {station});
        arguments.insert(arguments.end(), {"--batch", "4"});
        // Start returns without waiting, so the three ingests and the extra one below run at the
        // same time.
        ingests.push_back(Start(arguments));
    }
    // A fourth ingest of station B's tree at the same time: the same records, added once.
    std::vector<std::string> again = Ingest("B", {"B"});
    again.insert(again.end(), {"--batch", "2"});
    ingests.push_back(Start(again));
    // Each process is collected, and each must exit 0 even though two of them work on B's tree.
    for (pid_t pid : ingests) {
        ProgramRun run = Wait(pid);
        EXPECT_EQ(0, run.status) << run.err;
    }
    // The record count equals the line's size, so B's records were stored once despite two
    // ingests.
    EXPECT_EQ(static_cast<long long>(m_line.size()), Count("SELECT count(*) FROM record"));
    ExpectReportsAgree(Db());
}

// A database of the previous schema gets the headset table and the FAIL neighbours
// from its records when it is opened.
TEST_F(LineReportEquivalence, ADatabaseOfThePreviousSchemaIsBroughtForward)
{
    IngestInTwoParts(Db());
    std::string old = FreshDatabase();
    {
        // The block closes the handle before raw sessions write to the file.
        Database::Open(old, OpenMode::kCreate, 2);
    }
    auto from = RawSession(Db());
    auto to = RawSession(old);
    *to << "BEGIN";
    // Only the station, record and two count tables are copied. The headset table and FAIL
    // neighbours are left for the database to derive from its records when opened.
    const char* copies[][2] = {
        {"SELECT id, name FROM station", "INSERT INTO station (id, name) VALUES (:a, :b)"},
        {"SELECT station_id, folder, name, address, trim_text, load_capacitance, frequency_trim, passed, recorded_at,"
         " seq, address_class FROM record",
         "INSERT INTO record (station_id, folder, name, address, trim_text, load_capacitance, frequency_trim, passed,"
         " recorded_at, seq, address_class) VALUES (:a, :b, :c, :d, :e, :f, :g, :h, :i, :j, :k)"},
        {"SELECT station_id, hour, runs, passes FROM hour_count",
         "INSERT INTO hour_count (station_id, hour, runs, passes) VALUES (:a, :b, :c, :d)"},
        {"SELECT station_id, day, kind, value, count FROM pass_trim_count",
         "INSERT INTO pass_trim_count (station_id, day, kind, value, count) VALUES (:a, :b, :c, :d, :e)"},
    };
    size_t copied = 0;
    for (const auto& copy : copies) {
        soci::rowset<soci::row> rows = (from->prepare << copy[0]);
        for (const soci::row& row : rows) {
            soci::values values;
            for (size_t i = 0; i < row.size(); ++i) {
                // Placeholders are named a, b, c and so on by column position, matching the :a, :b
                // order of each INSERT.
                std::string name(1, static_cast<char>('a' + i));
                soci::indicator indicator = row.get_indicator(i);
                // A null keeps its indicator, with a placeholder value; any column that is neither
                // string nor int is read as long long.
                switch (row.get_properties(i).get_data_type()) {
                case soci::dt_string:
                    values.set(name, indicator == soci::i_null ? std::string() : row.get<std::string>(i), indicator);
                    break;
                case soci::dt_integer:
                    values.set(name, indicator == soci::i_null ? 0 : row.get<int>(i), indicator);
                    break;
                default: values.set(name, indicator == soci::i_null ? 0LL : row.get<long long>(i), indicator);
                }
            }
            soci::statement insert = (to->prepare << copy[1], soci::use(values));
            // Runs the prepared insert once with this row's values.
            insert.execute(true);
            ++copied;
        }
    }
    *to << "COMMIT";
    // Copying more rows than there are records shows rows beyond the records came across too.
    ASSERT_GT(copied, m_line.size());
    // The report is read from the old file, and its figures must match the plain ones.
    ExpectReportsAgree(old);
    // Reopening shows the file now carries the current schema version.
    Database opened = Database::Open(old, OpenMode::kExisting);
    EXPECT_EQ(kSchemaVersion, opened.SchemaVersion());
}

// One run of the update station, as its run record and (when it reached the burn) its
// older record have it.
struct StationRun {
    // One run of the update station, with the address it used and whether an older record goes
    // with it; localTime is station wall time as text.
    std::string station;
    records::UpdateRunRecord record;
    std::string localTime;  // "YYYY-MM-DD HH:MM:SS", station time
    bool hasLegacy = false;
    std::string address;
    std::string Day() const { return localTime.substr(0, 10); }
    // Hour reads characters 11 and 12 of localTime; HourText is the date plus hour, the key of the
    // runs-per-hour rows.
    int Hour() const { return std::stoi(localTime.substr(11, 2)); }
    std::string HourText() const { return localTime.substr(0, 13); }
};

// Adds the offset before gmtime_r, so the text is the station's wall clock whatever the machine's
// time zone. For example, 00:35 UTC at +120 minutes gives 02:35.
std::string LocalText(int64_t unixMs, int offsetMinutes)
{
    const time_t t = static_cast<time_t>(unixMs / 1000 + offsetMinutes * 60);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Station B's clock goes back from +02:00 to +01:00 at 2026-10-25 01:00 UTC: its local
// hour 02 of that day comes twice.
constexpr int64_t kClocksGoBackMs = 1792890000000;  // 2026-10-25 01:00:00 UTC
// Station A stays at +60 minutes; B drops from +120 to +60 at kClocksGoBackMs.
int OffsetOf(const std::string& station, int64_t unixMs)
{
    if (station == "A") return 60;
    return unixMs < kClocksGoBackMs ? 120 : 60;
}

// Two stations over 2026-10-24 to 10-26 at every hour: FAILs at each step (those before
// the burn write no older record, those before reading the headset no address),
// headsets run again after a FAIL and again across midnight, blank and empty addresses,
// and runs in both passes of the repeated hour.
std::vector<StationRun> RunLine()
{
    // A fixed seed keeps the run line the same on every run.
    std::mt19937 random(20261025);
    const char* steps[] = {"hold burn lock", "open engine", "read address", "burn", "restore address"};
    std::vector<std::string> pool;
    // 30 ordinary addresses in a range apart from the varied line's, plus the two odd ones below.
    for (int i = 0; i < 30; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "6B2D9000%04X", 0x0B00 + i);
        pool.push_back(address);
    }
    pool.push_back("6B2D90000000");
    pool.push_back("");
    std::vector<StationRun> line;
    std::set<std::tuple<std::string, std::string, std::string>> taken;  // station, address, local second
    const int64_t first = 1792792800000;                                // 2026-10-23 22:00:00 UTC
    for (const char* station : {"A", "B"}) {
        std::vector<int64_t> starts;
        // 160 random starts per station, whole seconds within 74 hours of first.
        for (int i = 0; i < 160; ++i) starts.push_back(first + static_cast<int64_t>(random() % (74 * 3600)) * 1000);
        // B gets four extra starts: 25 and 10 minutes before the change, and 10 and 25 minutes
        // after it. 00:35 and 00:50 UTC at +120 give 02:35 and 02:50; 01:10 and 01:25 UTC at +60
        // give 02:10 and 02:25. All four land in local hour 02.
        if (std::string(station) == "B")
            for (int64_t at : {kClocksGoBackMs - 1500000, kClocksGoBackMs - 600000, kClocksGoBackMs + 600000,
                               kClocksGoBackMs + 1500000})
                starts.push_back(at);
        // Sorting puts each run after the one before it, so a retest follows its FAIL.
        std::sort(starts.begin(), starts.end());
        std::string retestOf;
        for (int64_t start : starts) {
            StationRun run;
            run.station = station;
            run.address = !retestOf.empty() && random() % 4 != 0 ? retestOf : pool[random() % pool.size()];
            const int offset = OffsetOf(station, start);
            run.localTime = LocalText(start, offset);
            // A run whose station, address and local second are already taken is dropped, so no
            // two older records of a station share a name. The repeated hour makes such clashes
            // possible.
            if (!taken.insert({station, run.address, run.localTime}).second) continue;
            records::UpdateRunRecord& r = run.record;
            r.envelope.kind = records::kUpdateKind;
            r.envelope.runId = records::NewRunId();
            r.envelope.station = std::string("LINE-") + station;
            r.envelope.programVersion = records::ProgramVersion();
            r.envelope.start = {start, offset};
            // One run in three fails, at one of the five steps picked at random.
            const int failAt = random() % 3 == 0 ? static_cast<int>(random() % 5) : -1;
            int64_t at = start;
            // Steps take 1 to 700 ms, except the burn at index 3, which takes up to 20000 ms. They
            // run back to back and stop after the failed step, which is marked as not passed.
            for (int i = 0; i < 5; ++i) {
                const int64_t duration = 1 + static_cast<int64_t>(random() % (i == 3 ? 20000 : 700));
                r.steps.push_back({steps[i], at, duration, i != failAt});
                at += duration;
                if (i == failAt) break;
            }
            // The run ends up to 299 ms after its last step, so a cycle time is never below the
            // sum of its steps.
            r.envelope.end = {at + static_cast<int64_t>(random() % 300), offset};
            r.passed = failAt < 0;
            r.failedStep = r.passed ? "" : steps[failAt];
            r.message = r.passed ? "" : r.failedStep + " fail";
            // Runs that fail at the first two steps have no identity read. Only runs that fail at
            // the burn or later, or pass, get an identity written, an image and an older record.
            if (failAt < 0 || failAt >= 2) r.identityRead = records::IdentityFacts{run.address, "26;-3", ""};
            if (failAt < 0 || failAt >= 3) {
                r.identityWritten = records::IdentityFacts{run.address, "27;-3", ""};
                r.image = records::ImageFacts{"firmware.xuv", 1048576, std::string(64, 'c')};
                run.hasLegacy = true;
            }
            // A FAIL makes its address the likely address of the next run at this station; a PASS
            // clears it.
            retestOf = r.passed ? "" : run.address;
            line.push_back(std::move(run));
        }
    }
    return line;
}

struct RunFilter {
    std::vector<std::string> arguments;
    std::string since, until, station, shift, shifts;  // empty: none
};

// The oracle's own reading of "HH-HH" shifts.
struct Hours {
    int start = 0, end = 0;
    std::string name;
    // Handles shifts that wrap midnight: 22-06 holds hour 23 and hour 3 but not hour 6, while
    // 06-14 holds hours 6 to 13.
    bool Holds(int hour) const { return start < end ? hour >= start && hour < end : hour >= start || hour < end; }
};

// Reads comma-separated HH-HH items and names each shift by its text. An end of 00 is read as 24,
// so 16-00 is treated as a shift that does not wrap.
std::vector<Hours> HoursOf(const std::string& spec)
{
    std::vector<Hours> shifts;
    std::stringstream in(spec);
    std::string item;
    while (std::getline(in, item, ','))
        shifts.push_back({std::stoi(item.substr(0, 2)),
                          std::stoi(item.substr(3, 2)) % 24 ? std::stoi(item.substr(3, 2)) : 24, item});
    return shifts;
}

// timegm and gmtime_r both work in UTC, so taking away 86400 seconds gives the previous calendar
// day with no zone or daylight shift, across month and year ends too.
std::string DayBefore(const std::string& day)
{
    std::tm tm{};
    tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(day.substr(8, 2));
    const time_t t = timegm(&tm) - 86400;
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// The p-th percentile by nearest rank: the smallest value with at least p % of the
// values at or below it.
long long Percentile(const std::vector<long long>& sorted, int p)
{
    // With 10 values and p = 90, k stops at 9 because 900 is not below 900, returning the ninth
    // smallest; with one value, every percentile is that value.
    size_t k = 1;
    while (k * 100 < static_cast<size_t>(p) * sorted.size()) ++k;
    return sorted[k - 1];
}

Json::Value Times(std::vector<long long> durations)
{
    std::sort(durations.begin(), durations.end());
    Json::Value row(Json::objectValue);
    row["runs"] = Json::Int64(durations.size());
    row["median_ms"] = Json::Int64(Percentile(durations, 50));
    row["p90_ms"] = Json::Int64(Percentile(durations, 90));
    row["p99_ms"] = Json::Int64(Percentile(durations, 99));
    return row;
}

Json::Value Share(long long part, long long whole)
{
    // A share with no whole is null rather than zero.
    return whole ? Json::Value(static_cast<double>(part) / static_cast<double>(whole)) : Json::Value();
}

class RunFactsEquivalence : public LineRecordsFixture {
protected:
    void WriteLine(const std::vector<StationRun>& line)
    {
        for (const StationRun& run : line) {
            records::UpdateRunRecord record = run.record;
            if (run.hasLegacy) {
                // The older record carries the run's local wall time, its result and the written
                // trim, so its name and time agree with the run.
                TestRecord legacy{run.address,
                                  "27;-3",
                                  run.record.passed,
                                  std::stoi(run.localTime.substr(0, 4)),
                                  std::stoi(run.localTime.substr(5, 2)),
                                  std::stoi(run.localTime.substr(8, 2)),
                                  run.Hour(),
                                  std::stoi(run.localTime.substr(14, 2)),
                                  std::stoi(run.localTime.substr(17, 2))};
                // WriteRecord returns the full path. Cutting the station directory and its slash
                // leaves the path relative to the station tree, which the run record points to.
                record.legacyRecord = WriteRecord(run.station, legacy).substr(Path(run.station).size() + 1);
            }
            std::string path, error;
            // Run records go under the station's update-run folder, with their JSON text built
            // from the record.
            ASSERT_TRUE(records::WriteRunRecord(Path(run.station + "/" + records::kUpdateRunFolder), record.envelope,
                                                records::RunRecordText(records::UpdateRunJson(record)), path, error))
                << error;
        }
    }

    // Filters apply to every run. Cycle times use all runs in the filter, but totals, hours,
    // first-pass yield and shifts use only runs that wrote an older record.
    static Json::Value Expected(const std::vector<StationRun>& line, const RunFilter& f)
    {
        std::vector<const StationRun*> in;
        for (const StationRun& run : line) {
            if (!f.since.empty() && run.Day() < f.since) continue;
            if (!f.until.empty() && run.Day() > f.until) continue;
            if (!f.station.empty() && run.station != f.station) continue;
            // Only the first shift of --shift is applied, by the run's local hour.
            if (!f.shift.empty() && !HoursOf(f.shift)[0].Holds(run.Hour())) continue;
            in.push_back(&run);
        }
        // Older records in the order of their local times.
        std::vector<const StationRun*> legacy;
        for (const StationRun* run : in)
            if (run->hasLegacy) legacy.push_back(run);
        // A stable sort by wall-clock text keeps line order (A before B) for equal times. B's runs
        // in the repeated hour sort by wall clock, not by the instant.
        std::stable_sort(legacy.begin(), legacy.end(),
                         [](const StationRun* a, const StationRun* b) { return a->localTime < b->localTime; });
        Json::Value expected(Json::objectValue);

        std::map<std::string, std::vector<long long>> perStation;
        std::map<std::pair<std::string, std::string>, std::vector<long long>> perStep;
        for (const StationRun* run : in) {
            // The whole-run cycle time is end minus start in ms; the offsets play no part.
            perStation[run->station].push_back(run->record.envelope.end.unixMs - run->record.envelope.start.unixMs);
            for (const records::StepRecord& step : run->record.steps)
                perStep[{run->station, step.name}].push_back(step.durationMs);
        }
        Json::Value& stations = expected["cycle_stations"] = Json::Value(Json::objectValue);
        for (const auto& [station, durations] : perStation) stations[station] = Times(durations);
        Json::Value& steps = expected["cycle_steps"] = Json::Value(Json::objectValue);
        for (const auto& [key, durations] : perStep) steps[key.first + "/" + key.second] = Times(durations);

        // Keys are hour text, so map order is wall-clock order, and both passes of B's repeated
        // hour share one key.
        std::map<std::string, std::pair<long long, long long>> perHour;
        long long runs = 0, passes = 0;
        for (const StationRun* run : legacy) {
            ++perHour[run->HourText()].first;
            perHour[run->HourText()].second += run->record.passed;
            ++runs;
            passes += run->record.passed;
        }
        expected["totals"]["runs"] = Json::Int64(runs);
        expected["totals"]["pass"] = Json::Int64(passes);
        Json::Value& hours = expected["runs_per_hour"] = Json::Value(Json::arrayValue);
        for (const auto& [hour, counts] : perHour) {
            Json::Value row(Json::objectValue);
            row["hour"] = hour;
            row["runs"] = Json::Int64(counts.first);
            row["pass"] = Json::Int64(counts.second);
            hours.append(row);
        }

        // First-pass yield: each headset's first run at a station within a group (a day,
        // or a shift on the day it starts).
        auto isHeadset = [](const StationRun* run) {
            AddressClass kind = ClassifyAddress(run->address);
            return kind == AddressClass::kOrdinary || kind == AddressClass::kForeignPrefix;
        };
        using Tally = std::pair<long long, long long>;  // headsets, passed at once
        // The key is station, day and address, so a headset counts once per day at each station.
        // Its first older record in local-time order decides first_pass.
        std::set<std::tuple<std::string, std::string, std::string>> seen;
        std::map<std::string, Tally> fpStation, fpDay;
        std::map<std::pair<std::string, std::string>, Tally> fpDayStation;
        for (const StationRun* run : legacy) {
            if (!isHeadset(run) || !seen.insert({run->station, run->Day(), run->address}).second) continue;
            // That first run counts in the station, day and day-station tallies alike.
            for (Tally* t : {&fpStation[run->station], &fpDay[run->Day()], &fpDayStation[{run->Day(), run->station}]}) {
                ++t->first;
                t->second += run->record.passed;
            }
        }
        auto fpRow = [](const Tally& t) {
            Json::Value row(Json::objectValue);
            row["headsets"] = Json::Int64(t.first);
            row["first_pass"] = Json::Int64(t.second);
            row["yield"] = Share(t.second, t.first);
            return row;
        };
        Json::Value& fp = expected["first_pass_yield"] = Json::Value(Json::objectValue);
        // All three arrays exist even when no run falls in the filter.
        fp["per_station"] = fp["per_day"] = fp["per_day_station"] = Json::Value(Json::arrayValue);
        for (const auto& [station, t] : fpStation) {
            Json::Value row = fpRow(t);
            row["station"] = station;
            fp["per_station"].append(row);
        }
        for (const auto& [day, t] : fpDay) {
            Json::Value row = fpRow(t);
            row["day"] = day;
            fp["per_day"].append(row);
        }
        for (const auto& [key, t] : fpDayStation) {
            Json::Value row = fpRow(t);
            row["day"] = key.first;
            row["station"] = key.second;
            fp["per_day_station"].append(row);
        }

        // Shifts, with the hours between them as shift -1.
        const std::vector<Hours> shifts = HoursOf(f.shifts);
        struct ShiftTally {
            long long runs = 0, pass = 0, headsets = 0, firstPass = 0;
        };
        std::map<int, ShiftTally> perShift;
        std::map<std::pair<std::string, int>, ShiftTally> perDayShift;
        std::set<std::tuple<std::string, std::string, int, std::string>> seenInShift;
        for (const StationRun* run : legacy) {
            int shift = -1;
            // When shifts overlap, the last one holding the hour wins; hours held by none stay at
            // -1.
            for (size_t i = 0; i < shifts.size(); ++i)
                if (shifts[i].Holds(run->Hour())) shift = static_cast<int>(i);
            std::string day = run->Day();
            // A run in the morning part of a wrapping shift belongs to the shift that began the
            // day before. With 22-06, a run at hour 3 counts under the previous day.
            if (shift >= 0 && shifts[shift].end < shifts[shift].start && run->Hour() < shifts[shift].end)
                day = DayBefore(day);
            // firstInShift marks a headset's first older record per station, shift day and shift.
            const bool firstInShift = isHeadset(run) &&
                                      seenInShift.insert({run->station, day, shift, run->address}).second;
            for (ShiftTally* t : {&perShift[shift], &perDayShift[{day, shift}]}) {
                ++t->runs;
                t->pass += run->record.passed;
                t->headsets += firstInShift;
                t->firstPass += firstInShift && run->record.passed;
            }
        }
        auto shiftRow = [&](int shift, const ShiftTally& t) {
            Json::Value row(Json::objectValue);
            row["shift"] = shift < 0 ? Json::Value() : Json::Value(shifts[shift].name);
            row["runs"] = Json::Int64(t.runs);
            row["pass"] = Json::Int64(t.pass);
            row["fail"] = Json::Int64(t.runs - t.pass);
            row["yield"] = Share(t.pass, t.runs);
            row["headsets"] = Json::Int64(t.headsets);
            row["first_pass"] = Json::Int64(t.firstPass);
            row["first_pass_yield"] = Share(t.firstPass, t.headsets);
            return row;
        };
        Json::Value& perShiftRows = expected["per_shift"] = Json::Value(Json::arrayValue);
        // Every configured shift gets a row, in spec order, even with no runs. The row of runs
        // outside any shift follows only when there is one.
        for (int i = 0; i < static_cast<int>(shifts.size()); ++i) perShiftRows.append(shiftRow(i, perShift[i]));
        if (perShift.count(-1)) perShiftRows.append(shiftRow(-1, perShift[-1]));
        Json::Value& perDayShiftRows = expected["per_day_shift"] = Json::Value(Json::arrayValue);
        // Map order sorts rows by day, then shift number, so -1 comes first within a day.
        for (const auto& [key, t] : perDayShift) {
            Json::Value row = shiftRow(key.second, t);
            row["day"] = key.first;
            perDayShiftRows.append(row);
        }
        return expected;
    }

    static Json::Value Figures(const Json::Value& report)
    {
        Json::Value figures(Json::objectValue);
        // Re-keys the report's rows by station, or station/step, with those names removed, to
        // match Expected's objects.
        figures["cycle_stations"] = figures["cycle_steps"] = Json::Value(Json::objectValue);
        for (const Json::Value& row : report["cycle_times"]["stations"]) {
            Json::Value times = row;
            times.removeMember("station");
            figures["cycle_stations"][row["station"].asString()] = times;
        }
        for (const Json::Value& row : report["cycle_times"]["steps"]) {
            Json::Value times = row;
            times.removeMember("station");
            times.removeMember("step");
            figures["cycle_steps"][row["station"].asString() + "/" + row["step"].asString()] = times;
        }
        figures["totals"]["runs"] = report["totals"]["runs"];
        figures["totals"]["pass"] = report["totals"]["pass"];
        figures["runs_per_hour"] = Json::Value(Json::arrayValue);
        // Keeps only hour, runs and pass from each row, the fields Expected builds.
        for (const Json::Value& row : report["runs_per_hour"]) {
            Json::Value kept(Json::objectValue);
            for (const char* key : {"hour", "runs", "pass"}) kept[key] = row[key];
            figures["runs_per_hour"].append(kept);
        }
        figures["first_pass_yield"] = report["first_pass_yield"];
        figures["per_shift"] = report["shifts"]["per_shift"];
        figures["per_day_shift"] = report["shifts"]["per_day_shift"];
        return figures;
    }
};

TEST_F(RunFactsEquivalence, CycleTimesFirstPassYieldAndShiftsAgreeWithTheRunsUnderEveryFilter)
{
    const std::vector<StationRun> line = RunLine();
    WriteLine(line);
    for (const char* station : {"A", "B"}) {
        ProgramRun run = Run(Ingest(station, {station}));
        ASSERT_EQ(0, run.status) << run.err;
    }
    // three covers every hour in three shifts; gaps leaves hours 6 to 7 and 16 to 21 outside any
    // shift.
    const std::string three = "06-14,14-22,22-06", gaps = "22-06,08-16";
    // filters[4] selects hour 02 at station B, the repeated hour; the last filter ends before the
    // line starts and selects nothing.
    const RunFilter filters[] = {
        {{"--shifts", three}, "", "", "", "", three},
        {{"--station", "B", "--shifts", gaps}, "", "", "B", "", gaps},
        {{"--since", "2026-10-25", "--until", "2026-10-25", "--shifts", three},
         "2026-10-25",
         "2026-10-25",
         "",
         "",
         three},
        {{"--shift", "22-06", "--shifts", three}, "", "", "", "22-06", three},
        {{"--shift", "02-03", "--station", "B", "--shifts", three}, "", "", "B", "02-03", three},
        {{"--since", "2026-10-26", "--station", "A", "--shift", "14-22", "--shifts", gaps},
         "2026-10-26",
         "",
         "A",
         "14-22",
         gaps},
        {{"--until", "2026-10-01", "--shifts", three}, "", "2026-10-01", "", "", three},
    };
    for (const RunFilter& f : filters) {
        SCOPED_TRACE(::testing::PrintToString(f.arguments));
        const Json::Value expected = Expected(line, f);
        const Json::Value figures = Figures(ReportJson(f.arguments));
        // Only Expected's keys are compared, so report fields it does not build play no part.
        for (const std::string& key : expected.getMemberNames())
            EXPECT_EQ(expected[key], figures[key]) << key << ": expected\n"
                                                   << expected[key].toStyledString() << "report\n"
                                                   << figures[key].toStyledString();
    }

    // The line holds what the figures can get wrong.
    const Json::Value whole = Expected(line, filters[0]);
    EXPECT_GE(whole["cycle_stations"]["A"]["runs"].asInt64(), 100);
    long long firstPass = 0, headsets = 0;
    for (const Json::Value& row : whole["first_pass_yield"]["per_station"]) {
        firstPass += row["first_pass"].asInt64();
        headsets += row["headsets"].asInt64();
    }
    // Compares first_pass/headsets with pass/runs cross-multiplied, with no division. It needs
    // headsets that failed first and passed later.
    EXPECT_LT(firstPass * whole["totals"]["runs"].asInt64(), whole["totals"]["pass"].asInt64() * headsets)
        << "first-pass yield no lower than the yield: no headset retested";
    bool acrossMidnight = false;
    for (const Json::Value& row : whole["per_day_shift"])
        acrossMidnight |= row["shift"] == "22-06" && row["headsets"].asInt64() > 0;
    EXPECT_TRUE(acrossMidnight);
    // Both passes of station B's repeated hour are in its one hour.
    const Json::Value repeated = Expected(line, filters[4]);
    ASSERT_FALSE(repeated["runs_per_hour"].empty());
    bool bothPasses = false;
    for (const Json::Value& row : repeated["runs_per_hour"])
        bothPasses |= row["hour"] == "2026-10-25 02" && row["runs"].asInt64() >= 4;
    EXPECT_TRUE(bothPasses) << repeated["runs_per_hour"].toStyledString();

    // The same tables whole in the CSV files and in the text report.
    ProgramRun csv = Run({"report", "--db", Db(), "--shifts", three, "--csv", Path("csv")});
    ASSERT_EQ(0, csv.status) << csv.err;
    const Json::Value report = ReportJson({"--shifts", three});
    auto lines = [&](const std::string& table) {
        // Binary mode keeps the \r of each CRLF line, which the expected headers include.
        std::ifstream in(Path("csv/" + table + ".csv"), std::ios::binary);
        std::vector<std::string> read;
        for (std::string line; std::getline(in, line);) read.push_back(line);
        return read;
    };
    const struct {
        const char* table;
        Json::Value rows;
        const char* header;
    } tables[] = {
        {"cycle_times", report["cycle_times"]["stations"], "station,runs,median_ms,p90_ms,p99_ms\r"},
        {"step_times", report["cycle_times"]["steps"], "station,step,runs,median_ms,p90_ms,p99_ms\r"},
        {"per_shift", report["shifts"]["per_shift"],
         "shift,runs,pass,fail,yield,headsets,first_pass,first_pass_yield\r"},
        {"per_day_shift", report["shifts"]["per_day_shift"],
         "day,shift,runs,pass,fail,yield,headsets,first_pass,first_pass_yield\r"},
        {"first_pass_per_station", report["first_pass_yield"]["per_station"], "station,headsets,first_pass,yield\r"},
        {"first_pass_per_day", report["first_pass_yield"]["per_day"], "day,headsets,first_pass,yield\r"},
        {"first_pass_per_day_station", report["first_pass_yield"]["per_day_station"],
         "day,station,headsets,first_pass,yield\r"},
    };
    for (const auto& t : tables) {
        const std::vector<std::string> read = lines(t.table);
        ASSERT_FALSE(read.empty()) << t.table;
        EXPECT_EQ(t.header, read[0]);
        // Each CSV holds a header plus one line per row of the same table in the JSON report.
        EXPECT_EQ(t.rows.size() + 1, read.size()) << t.table;
    }
    // Stations are listed in order, so the first row is A, and its CSV line must carry the same
    // numbers as the JSON.
    const Json::Value& a = report["cycle_times"]["stations"][0];
    EXPECT_EQ("A," + std::to_string(a["runs"].asInt64()) + "," + std::to_string(a["median_ms"].asInt64()) + "," +
                  std::to_string(a["p90_ms"].asInt64()) + "," + std::to_string(a["p99_ms"].asInt64()) + "\r",
              lines("cycle_times")[1]);
    ProgramRun text = Run({"report", "--db", Db(), "--shifts", three});
    ASSERT_EQ(0, text.status) << text.err;
    // The text report must show A's whole-run times, the per-shift heading with the spec, an hour
    // line and the per-day first-pass heading.
    for (const std::string& shown :
         {"  A  whole run  runs " + std::to_string(a["runs"].asInt64()) + "  median " +
              std::to_string(a["median_ms"].asInt64()) + " ms",
          std::string("Per shift (06-14,14-22,22-06, local station time)\n  06-14  runs "),
          std::string("\n  2026-10-25 02  runs "), std::string("First-pass yield per day and station\n  2026-10-2")})
        EXPECT_NE(std::string::npos, text.out.find(shown)) << shown;
}

}  // namespace
}  // namespace linerecords::test
