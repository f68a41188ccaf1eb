// PostgreSQL takes an ingest's batches by sets (COPY into temporary tables, then one
// statement a table); SQLite takes them row by row. The same trees ingested into both
// give the same report, every figure and every name to the byte: after batches that
// bring earlier records after later ones, refused files whose names hold the characters
// COPY's text gives a meaning (tab, newline, backslash, \N), trims with a backslash,
// refusals mended and refused files gone.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "line_records_fixture.h"

namespace linerecords::test {
namespace {

class PostgresBatches : public LineRecordsFixture {
protected:
    // Three days on two stations in a random order of writing: retests, FAIL runs,
    // records in the same second, blank, empty and foreign addresses, odd trims.
    std::vector<std::pair<std::string, TestRecord>> Line()
    {
        std::mt19937 random(20261218);
        const char* const addresses[] = {"6B2D90000A01", "6B2D90000A02", "6B2D90000A03",
                                         "6B2D90000A04", "6B2D90000A05", "123456789ABC",
                                         "6B2D90000000", "A4E317000001", ""};
        const char* const trims[] = {"26;-3", "25;-3", "26;\\N", "24;a\\b", "", "31;12"};
        std::vector<std::pair<std::string, TestRecord>> line;
        for (const char* station : {"A", "B"}) {
            for (int day = 1; day <= 3; ++day) {
                int second = 7 * 3600;
                int sequence = 1;
                for (int run = 0; run < 40; ++run) {
                    bool sameSecond = random() % 6 == 0;
                    if (sameSecond) ++sequence;
                    else {
                        second += 1 + static_cast<int>(random() % 600);
                        sequence = 1;
                    }
                    // A run of FAILs on B in the middle of each day.
                    bool failing = std::string(station) == "B" && run >= 15 && run < 24;
                    TestRecord r{addresses[random() % 9],
                                 trims[random() % 6],
                                 failing ? random() % 5 == 0 : random() % 4 != 0,
                                 2026,
                                 3,
                                 day,
                                 second / 3600,
                                 second / 60 % 60,
                                 second % 60,
                                 sequence};
                    line.emplace_back(station, r);
                }
            }
        }
        std::shuffle(line.begin(), line.end(), random);
        return line;
    }

    // Every row of `table`, each as one text, in the order of `key`.
    static std::vector<std::string> Rows(Database& db, const std::string& table,
                                         const std::vector<std::string>& columns, const std::string& key)
    {
        std::string row;
        for (const std::string& column : columns)
            row += (row.empty() ? "" : " || '|' || ") + std::string("COALESCE(CAST(") + column + " AS TEXT), 'null')";
        std::vector<std::string> rows;
        std::string text;
        soci::statement st =
            (db.Session().prepare << "SELECT " + row + " FROM " + table + " ORDER BY " + key, soci::into(text));
        st.execute();
        while (st.fetch()) rows.push_back(text);
        return rows;
    }

    // What the report reads, table by table, the same in both.
    void ExpectSameRows(const std::string& sqlite)
    {
        struct Table {
            std::string name;
            std::vector<std::string> columns;
            std::string key;
        };
        const Table tables[] = {
            {"record",
             {"station_id", "folder", "name", "address", "trim_text", "load_capacitance", "frequency_trim", "passed",
              "recorded_at", "seq", "address_class", "fail_before", "fail_after", "ingest_id"},
             "station_id, folder, name"},
            {"headset",
             {"address", "runs", "fails", "first_at", "first_seq", "first_station", "first_passed", "pass_trim",
              "trims_differ", "pass_station", "stations_differ"},
             "address"},
            {"hour_count", {"station_id", "hour", "runs", "passes"}, "station_id, hour"},
            {"pass_trim_count", {"station_id", "day", "kind", "value", "count"}, "station_id, day, kind, value"},
            {"refused",
             {"station_id", "folder", "name", "reason", "size", "mtime", "ingest_id"},
             "station_id, folder, name"},
        };
        Database postgres = Open(), plain = Database::Open(sqlite, OpenMode::kExisting);
        for (const Table& table : tables) {
            SCOPED_TRACE(table.name);
            EXPECT_EQ(Rows(plain, table.name, table.columns, table.key),
                      Rows(postgres, table.name, table.columns, table.key));
        }
    }

    void IngestBoth(const std::string& sqlite, const char* batch, const std::vector<std::string>& stations = {"A", "B"})
    {
        for (const std::string& db : {Db(), sqlite}) {
            for (const std::string& station : stations) {
                std::vector<std::string> arguments = Ingest(station, {station}, db);
                arguments.insert(arguments.end(), {"--batch", batch});
                ProgramRun run = Run(arguments);
                ASSERT_EQ(0, run.status) << db << ": " << run.err;
            }
        }
    }
};

TEST_F(PostgresBatches, TheSameTreesGiveTheSameReportAsSqliteToTheByte)
{
    const std::string sqlite = Path("same.sqlite");
    std::vector<std::pair<std::string, TestRecord>> line = Line();
    const size_t half = line.size() / 2;
    for (size_t i = 0; i < half; ++i) WriteRecord(line[i].first, line[i].second);
    const std::string day = Path("A/BT_Update_Log/2026-3-2/");
    for (const char* odd : {"tab\there", "new\nline", "back\\slash", "\\N", "x\\Ny", "\\", "cr\rx"})
        WriteFile(day + odd, "not a record");
    // Refused now, a record at the second ingest.
    const std::string mended = day + "6B2D90000A0A2026-3-2-23-0-0.txt";
    WriteFile(mended, "garbage");
    IngestBoth(sqlite, "7");

    // The rest, from every day and both stations, in batches of three.
    for (size_t i = half; i < line.size(); ++i) WriteRecord(line[i].first, line[i].second);
    WriteFile(mended, "6B2D90000A0A\r\r\n\r\r\n26;-3\r\r\n\r\r\nPASS");
    std::filesystem::remove(day + "x\\Ny");
    IngestBoth(sqlite, "3");

    Json::Value whole = ReportJson();
    EXPECT_EQ(6u, whole["refused"]["count"].asUInt()) << whole["refused"].toStyledString();
    std::string names;
    for (const Json::Value& file : whole["refused"]["files"]) names += file.toStyledString();
    for (const char* stored : {"tab\\\\x09here", "new\\\\x0Aline", "back\\\\\\\\slash", "\\\\\\\\N", "cr\\\\x0Dx"})
        EXPECT_NE(std::string::npos, names.find(stored)) << stored << " not among " << names;
    EXPECT_LT(0u, whole["fail_streaks"]["streaks"].size()) << whole["fail_streaks"].toStyledString();

    ExpectSameRows(sqlite);

    const std::vector<std::vector<std::string>> filters = {{},
                                                           {"--station", "B"},
                                                           {"--since", "2026-03-02", "--until", "2026-03-02"},
                                                           {"--station", "A", "--since", "2026-03-03"}};
    for (const std::vector<std::string>& filter : filters) {
        std::string shown;
        for (const std::string& argument : filter) shown += argument + " ";
        SCOPED_TRACE("filter: " + shown);
        Json::Value postgres = ReportJson(filter), plain = ReportJson(filter, sqlite);
        EXPECT_EQ(plain.toStyledString(), postgres.toStyledString());
    }
}

// A batch whose COPY text is larger than one piece handed to libpq arrives whole.
TEST_F(PostgresBatches, ABatchOfManyPiecesOfCopyTextArrivesWhole)
{
    const std::string sqlite = Path("same.sqlite");
    WriteRecords("A", 15000);
    IngestBoth(sqlite, "20000", {"A"});
    EXPECT_EQ(15000, Count("SELECT count(*) FROM record"));
    ExpectSameRows(sqlite);
}

}  // namespace
}  // namespace linerecords::test
