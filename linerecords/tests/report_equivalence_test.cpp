// The report reads what the ingest keeps beside the records (the headset table, the
// FAIL neighbours, the count tables) and lets the database group records under a
// filter. Here the same figures are worked out the plain way, by walking every record
// of a varied line in order, and the two must agree for every kind of filter: after
// ingests that bring earlier records after later ones, after four ingests at once, and
// after a database of the previous schema has been brought forward.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "line_records_fixture.h"
#include "record.h"

namespace linerecords::test {
namespace {

struct LineRecord {
    std::string station;
    TestRecord record;
    std::string folder, name;  // as ingested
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

struct Filter {
    std::vector<std::string> arguments;
    std::string since, until, station;  // empty: no bound
};

// Four days on three stations: retests, headsets moving between stations, trims that
// change, same-second records, blank, empty and foreign addresses, and a run of FAILs
// on B from the evening of the 2nd into the morning of the 3rd.
std::vector<LineRecord> VariedLine()
{
    std::mt19937 random(20260301);
    std::vector<std::string> pool;
    for (int i = 0; i < 24; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "6B2D9000%04X", 0x0A00 + i);
        pool.push_back(address);
    }
    for (const char* odd : {"123456789ABC", "123456789ABD", "6B2D90000000", "A4E317000001", ""}) pool.push_back(odd);
    std::vector<LineRecord> line;
    std::map<std::tuple<std::string, std::string, std::string>, int> sameSecond;
    for (const char* station : {"A", "B", "C"}) {
        for (int day = 1; day <= 4; ++day) {
            int second = 6 * 3600;
            std::string retestOf;
            for (int run = 0; run < 24; ++run) {
                // Some runs share a second with the one before.
                if (random() % 5 != 0) second += 1 + static_cast<int>(random() % 900);
                bool badPhase = std::string(station) == "B" && ((day == 2 && run >= 19) || (day == 3 && run < 4));
                std::string address = !retestOf.empty() && random() % 4 != 0 ? retestOf : pool[random() % pool.size()];
                bool passed = badPhase ? random() % 8 == 0 : random() % 4 != 0;
                std::string trim = std::to_string(20 + std::hash<std::string>()(address) % 8) + ";" +
                                   std::to_string(static_cast<int>(random() % 9 == 0 ? 5 : -1));
                LineRecord r;
                r.station = station;
                r.record =
                    TestRecord{address, trim, passed, 2026, 3, day, second / 3600, second / 60 % 60, second % 60};
                char date[32], time[32];
                std::snprintf(date, sizeof date, "2026-3-%d", day);
                std::snprintf(time, sizeof time, "-%d-%d-%d", r.record.hour, r.record.minute, r.record.second);
                int& used = sameSecond[{station, address, date + std::string(time)}];
                r.record.sequence = ++used;
                r.folder = date;
                r.name = address + date + time + (used > 1 ? "_" + std::to_string(used) : "") + ".txt";
                line.push_back(r);
                retestOf = passed ? "" : address;
            }
        }
    }
    return line;
}

class LineReportEquivalence : public LineRecordsFixture {
protected:
    void SetUp() override
    {
        LineRecordsFixture::SetUp();
        m_line = VariedLine();
    }

    void WriteAll(const std::vector<const LineRecord*>& records)
    {
        for (const LineRecord* r : records) WriteRecord(r->station, r->record);
    }

    // Earlier records after later ones: a part of the line in a first ingest, the rest,
    // from every day, in a second, in small batches.
    void IngestInTwoParts(const std::string& db)
    {
        std::mt19937 random(7);
        std::vector<const LineRecord*> first, second;
        for (const LineRecord& r : m_line) (random() % 3 == 0 ? second : first).push_back(&r);
        WriteAll(first);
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
        std::vector<const LineRecord*> in;
        for (const LineRecord& r : m_line) {
            if (!filter.since.empty() && r.Day() < filter.since) continue;
            if (!filter.until.empty() && r.Day() > filter.until) continue;
            if (!filter.station.empty() && r.station != filter.station) continue;
            in.push_back(&r);
        }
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
            firstPass += runsOf.front()->record.passed;
            std::set<std::string> trims;
            std::set<std::string> stations;
            long long fails = 0;
            Json::Value passRecords(Json::arrayValue);
            for (const LineRecord* r : runsOf) {
                if (!r->record.passed) {
                    ++fails;
                    continue;
                }
                trims.insert(r->record.trim);
                stations.insert(r->station);
                passRecords.append(recordValue(*r));
            }
            if (runsOf.size() > 1) {
                Json::Value row(Json::objectValue);
                row["address"] = address;
                row["runs"] = Json::Int64(runsOf.size());
                row["fails"] = Json::Int64(fails);
                row["passed"] = fails < static_cast<long long>(runsOf.size());
                retests.append(row);
            }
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
            if (!streak.empty() && streak.front()->station != r->station) close();
            if (r->record.passed) close();
            else streak.push_back(r);
        }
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
        Json::Value whole = Expected(Filters()[0], StationIds(Db()));
        EXPECT_GE(whole["retests"].size(), 10u);
        std::set<std::string> kinds, reasons;
        bool bothKinds = false;
        for (const Json::Value& row : whole["duplicates"]) {
            for (const Json::Value& kind : row["kinds"]) kinds.insert(kind.asString());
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
        for (const LineRecord& r : m_line) sameSecond |= r.record.sequence > 1;
        EXPECT_TRUE(sameSecond);
    }

    std::vector<LineRecord> m_line;
};

TEST_F(LineReportEquivalence, IngestsBringingEarlierRecordsLaterGiveThePlainFigures)
{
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
    std::vector<const LineRecord*> all;
    for (const LineRecord& r : m_line) all.push_back(&r);
    WriteAll(all);
    std::vector<pid_t> ingests;
    for (const char* station : {"A", "B", "C"}) {
        std::vector<std::string> arguments = Ingest(station, {station});
        arguments.insert(arguments.end(), {"--batch", "4"});
        ingests.push_back(Start(arguments));
    }
    // A fourth ingest of station B's tree at the same time: the same records, added once.
    std::vector<std::string> again = Ingest("B", {"B"});
    again.insert(again.end(), {"--batch", "2"});
    ingests.push_back(Start(again));
    for (pid_t pid : ingests) {
        ProgramRun run = Wait(pid);
        EXPECT_EQ(0, run.status) << run.err;
    }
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
        Database::Open(old, OpenMode::kCreate, 2);
    }
    auto from = RawSession(Db());
    auto to = RawSession(old);
    *to << "BEGIN";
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
                std::string name(1, static_cast<char>('a' + i));
                soci::indicator indicator = row.get_indicator(i);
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
            insert.execute(true);
            ++copied;
        }
    }
    *to << "COMMIT";
    ASSERT_GT(copied, m_line.size());
    ExpectReportsAgree(old);
    Database opened = Database::Open(old, OpenMode::kExisting);
    EXPECT_EQ(kSchemaVersion, opened.SchemaVersion());
}

}  // namespace
}  // namespace linerecords::test
