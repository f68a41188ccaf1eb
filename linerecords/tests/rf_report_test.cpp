// The RF part of the report against the same figures worked out here the plain way from
// the trim records written by trim-station's own writer: per station, RF port and limit
// the residual's mean, σ and Cpk, the control chart's run rules checked point by point
// over windows of the points before, the latest points the chart draws, and the stored
// trims per day, under each kind of filter. The suite runs on both databases.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "calibration_record.h"
#include "line_records_fixture.h"

namespace linerecords::test {
namespace {

// One written record as the test expects the report to see it. `passed` holds only when the record
// was verified and its residual lies within its limit. Unverified cases keep a residual here but
// are left out of every port figure.
struct TrimCase {
    std::string station;
    int port;
    double limit;
    std::string time;  // as the report shows it
    std::string address;
    bool passed, verified;
    double residual;
    int trimAfter;
};

// `arguments` go to the report command unchanged. `since`, `until` and `station` repeat them for
// InFilter, where an empty string means no bound.
struct RfFilter {
    std::vector<std::string> arguments;
    std::string since, until, station;
};

// The chart holds only the latest points of a port. A port over all three days has up to 135
// verified points, so it is cut to 100. A one-day filter leaves at most 45 points, so that chart
// shows the whole series.
constexpr size_t kChartPoints = 100;

class RfReport : public LineRecordsFixture {
protected:
    // Two stations with two RF ports each over three days. RF-2's port 2 drifts upward
    // on the third day, RF-1's port 1 has one far point, runs under a tighter limit on
    // the third day, and some headsets fail unverified (no residual).
    void SetUp() override
    {
        LineRecordsFixture::SetUp();
        // A fixed seed makes the residuals, the verified draws and the trims the same on every
        // run. The rule breaks the first test requires then come out the same each time.
        std::mt19937 random(20261217);
        std::normal_distribution<double> noise(0.0, 300.0);
        // `serial` counts up to 180 over 2 stations × 2 ports × 3 days × 45. Each record therefore
        // gets its own address, and five hex digits always suffice.
        int serial = 0;
        for (const char* station : {"RF-1", "RF-2"}) {
            for (int port = 1; port <= 2; ++port) {
                for (int day = 15; day <= 17; ++day) {
                    for (int i = 0; i < 45; ++i) {
                        TrimCase c;
                        c.station = station;
                        c.port = port;
                        // Only RF-1 port 1 on the third day runs at 1500 Hz. Those records form
                        // their own (station, port, limit) group, apart from the same port's 2000
                        // Hz days.
                        c.limit = (c.station == "RF-1" && port == 1 && day == 17) ? 1500.0 : 2000.0;
                        trimstation::CalibrationRecord record;
                        char address[16];
                        std::snprintf(address, sizeof address, "A4E3171%05X", ++serial);
                        record.address = c.address = address;
                        // Multiples of 0.5 Hz are exact in binary and at 0.1 Hz. This lets the
                        // chart's residuals be compared with EXPECT_EQ after the round trip.
                        double residual = std::round(noise(random) * 2.0) / 2.0;  // written to 0.1 Hz exactly
                        // The drift starts near 600 Hz and rises 35 Hz per point, reaching 2140 Hz
                        // at point 44. Its noise is only about a tenth of the usual spread, so the
                        // later points exceed the limit. Long rising and one-sided runs also
                        // become likely.
                        if (c.station == "RF-2" && port == 2 && day == 17)
                            residual = 600.0 + 35.0 * i + std::round(residual / 10);
                        // -1950 Hz still lies within the 2000 Hz limit, yet it is far beyond 3σ of
                        // a 300 Hz spread. It only counts when this record happens to be verified.
                        if (c.station == "RF-1" && port == 1 && day == 16 && i == 20) residual = -1950.0;
                        // About one record in 15 is unverified. This fails it with "no carrier"
                        // and keeps it out of the residual statistics. The draw also advances the
                        // same engine the noise uses.
                        c.verified = random() % 15 != 0;
                        c.residual = residual;
                        c.passed = c.verified && std::fabs(residual) <= c.limit;
                        record.pass = c.passed;
                        record.reason = c.passed ? "" : c.verified ? "outside the limit" : "no carrier";
                        record.verified = c.verified;
                        record.residualHz = residual;
                        record.haveTrimBefore = record.haveTrimAfter = true;
                        record.trimBefore = 30;
                        // The final trim falls between 20 and 39. The case keeps it for the
                        // per-day mean of stored trims.
                        c.trimAfter = record.trimAfter = 20 + static_cast<int>(random() % 20);
                        record.steps = {{30, 5000.0}, {record.trimAfter, residual}};
                        trimstation::RecordContext context;
                        context.station = station;
                        std::string why;
                        // The headset spec names the bay and RF port after `port`. This is why the
                        // report's `rf_port` equals `c.port`.
                        ASSERT_TRUE(trimstation::ParseHeadsetSpec("name=bay" + std::to_string(port) +
                                                                      ",rf=" + std::to_string(port),
                                                                  1, context.headset, why))
                            << why;
                        context.tester = "192.168.0.10";
                        context.search.limitHz = c.limit;
                        // Points start at 06:00, 97 s apart, with 13 s more per port. Point 44 of
                        // port 2 is at 4294 s past 06:00, that is 07:11:34. So every point stays
                        // within its day, and times rise with `i`.
                        const int second = 6 * 3600 + i * 97 + port * 13;
                        context.time = {2026, 12, day, second / 3600, second / 60 % 60, second % 60};
                        char time[32];
                        std::snprintf(time, sizeof time, "2026-12-%02d %02d:%02d:%02d", day, second / 3600,
                                      second / 60 % 60, second % 60);
                        // The zero-padded text orders by time when compared as a string.
                        // ExpectAgreement's sort and InFilter both rely on this.
                        c.time = time;
                        // The run's start on a station at UTC, so that its local time is `time`.
                        context.envelope = records::BeginEnvelope(records::kTrimKind, station);
                        int64_t startMs = 0;
                        // The space at index 10 becomes "T" and ".000Z" is appended, giving UTC
                        // text. Start and end are the same instant.
                        ASSERT_TRUE(records::ParseUtcText(std::string(time).replace(10, 1, "T") + ".000Z", startMs));
                        context.envelope.start = context.envelope.end = {startMs, 0};
                        std::string path;
                        ASSERT_TRUE(trimstation::WriteRecordFile(Path(std::string("trim-") + station),
                                                                 RecordLine(record, context), context, path, why))
                            << why;
                        m_cases.push_back(c);
                    }
                }
            }
        }
        // Ingest runs once per station, only after every record of that station is written. Each
        // run must exit with status 0.
        for (const char* station : {"RF-1", "RF-2"}) {
            ProgramRun run = Run({"ingest-trim", "--db", Db(), Path(std::string("trim-") + station)});
            ASSERT_EQ(0, run.status) << run.err;
        }
    }

    // The last filter lies after every record, so the report must come out with no ports, no rule
    // breaks and no trims per day.
    static std::vector<RfFilter> Filters()
    {
        return {
            {{}, "", "", ""},
            {{"--station", "RF-2"}, "", "", "RF-2"},
            {{"--since", "2026-12-16"}, "2026-12-16", "", ""},
            {{"--since", "2026-12-16", "--until", "2026-12-16", "--station", "RF-1"},
             "2026-12-16",
             "2026-12-16",
             "RF-1"},
            {{"--since", "2026-12-20"}, "2026-12-20", "", ""},
        };
    }

    // The date is the first ten characters of the time. `since` and `until` are both inclusive.
    static bool InFilter(const TrimCase& c, const RfFilter& f)
    {
        const std::string day = c.time.substr(0, 10);
        return (f.since.empty() || day >= f.since) && (f.until.empty() || day <= f.until) &&
               (f.station.empty() || c.station == f.station);
    }

    // The rules point i breaks, from the points up to it (mean 0 of the window's own
    // definition, not a running count).
    static unsigned Rules(const std::vector<double>& x, size_t i, double mean, double sigma)
    {
        // The bits are 1 for beyond 3σ, 2 for eight points on one side and 4 for a six-point
        // trend. A point equal to the mean is on neither side.
        unsigned rules = 0;
        if (sigma > 0 && std::fabs(x[i] - mean) > 3 * sigma) rules |= 1u;
        // The eight-point rule looks at points i-7 through i, so it needs at least eight points.
        if (i + 1 >= 8) {
            bool above = true, below = true;
            for (size_t j = i + 1 - 8; j <= i; ++j) {
                above &= x[j] > mean;
                below &= x[j] < mean;
            }
            if (above || below) rules |= 2u;
        }
        // Six points give five comparisons, each point against the one before. For i = 5, x1 > x0
        // through x5 > x4 must all hold for a rising trend.
        if (i + 1 >= 6) {
            bool rising = true, falling = true;
            for (size_t j = i + 1 - 5; j <= i; ++j) {
                rising &= x[j] > x[j - 1];
                falling &= x[j] < x[j - 1];
            }
            if (rising || falling) rules |= 4u;
        }
        return rules;
    }

    // The maps order groups by station, port and limit, and trims by day then station. The
    // report's arrays must come in those same orders, since they are read by index.
    void ExpectAgreement(const RfFilter& filter, const Json::Value& rf)
    {
        // (station, port, limit) -> the cases with a residual, in time order
        std::map<std::tuple<std::string, int, double>, std::vector<const TrimCase*>> groups;
        // Maps (day, station) to the count of passed records and the sum of their final trims.
        std::map<std::pair<std::string, std::string>, std::pair<long long, long long>> trims;
        for (const TrimCase& c : m_cases) {
            if (!InFilter(c, filter)) continue;
            if (c.verified) groups[{c.station, c.port, c.limit}].push_back(&c);
            if (c.passed) {
                auto& t = trims[{c.time.substr(0, 10), c.station}];
                ++t.first;
                t.second += c.trimAfter;
            }
        }
        // The report's ports are read by index below, so it must have exactly as many as there are
        // groups.
        ASSERT_EQ(groups.size(), rf["ports"].size());
        Json::Value expectedBreaks(Json::arrayValue);
        size_t row = 0;
        for (auto& [key, cases] : groups) {
            std::sort(cases.begin(), cases.end(),
                      [](const TrimCase* a, const TrimCase* b) { return a->time < b->time; });
            // RF-1 comes before RF-2, port 1 before port 2, and a 1500 Hz limit before 2000 Hz.
            const Json::Value& port = rf["ports"][static_cast<int>(row++)];
            SCOPED_TRACE(std::get<0>(key) + " port " + std::to_string(std::get<1>(key)));
            EXPECT_EQ(std::get<0>(key), port["station"].asString());
            EXPECT_EQ(std::get<1>(key), port["rf_port"].asInt());
            EXPECT_EQ(std::get<2>(key), port["limit_hz"].asDouble());
            std::vector<double> x;
            for (const TrimCase* c : cases) x.push_back(c->residual);
            double mean = 0, squares = 0;
            for (double v : x) mean += v / x.size();
            for (double v : x) squares += (v - mean) * (v - mean);
            // Sample σ, dividing by n − 1.
            const double sigma = std::sqrt(squares / (x.size() - 1));
            const double limit = std::get<2>(key);
            EXPECT_EQ(static_cast<long long>(x.size()), port["records"].asInt64());
            EXPECT_NEAR(mean, port["mean_hz"].asDouble(), 1e-6);
            EXPECT_NEAR(sigma, port["sigma_hz"].asDouble(), 1e-6);
            // Cpk is the mean's distance to the nearer of ±limit over 3σ. For example, a mean of
            // 100, σ of 300 and limit of 2000 give min(1900, 2100)/900 ≈ 2.11.
            EXPECT_NEAR(std::min(limit - mean, mean + limit) / (3 * sigma), port["cpk"].asDouble(), 1e-9);
            // A point that breaks two rules counts once under each.
            long long counts[3] = {0, 0, 0};
            std::vector<unsigned> flags;
            for (size_t i = 0; i < x.size(); ++i) {
                flags.push_back(Rules(x, i, mean, sigma));
                for (int r = 0; r < 3; ++r) counts[r] += (flags.back() >> r) & 1u;
            }
            EXPECT_EQ(counts[0], port["beyond_3_sigma"].asInt64());
            EXPECT_EQ(counts[1], port["eight_one_side"].asInt64());
            EXPECT_EQ(counts[2], port["six_trend"].asInt64());
            // Consecutive flagged points form one break, whose rules are the union of theirs. For
            // flags 0, 2, 6, 0 there is one break of two points with eight_one_side and six_trend.
            for (size_t i = 0; i < x.size();) {
                if (!flags[i]) {
                    ++i;
                    continue;
                }
                size_t end = i;
                unsigned rules = 0;
                while (end < x.size() && flags[end]) rules |= flags[end++];
                Json::Value b(Json::objectValue);
                b["station"] = std::get<0>(key);
                b["rf_port"] = std::get<1>(key);
                b["first"] = cases[i]->time;
                b["last"] = cases[end - 1]->time;
                b["points"] = Json::Int64(end - i);
                Json::Value names(Json::arrayValue);
                if (rules & 1u) names.append("beyond_3_sigma");
                if (rules & 2u) names.append("eight_one_side");
                if (rules & 4u) names.append("six_trend");
                b["rules"] = names;
                expectedBreaks.append(b);
                i = end;
            }
            // With 130 points, 100 are shown: points 30 to 129.
            const size_t shown = std::min(kChartPoints, x.size());
            ASSERT_EQ(shown, port["chart"]["time"].size());
            for (size_t i = 0; i < shown; ++i) {
                const size_t at = x.size() - shown + i;
                EXPECT_EQ(cases[at]->time, port["chart"]["time"][static_cast<int>(i)].asString());
                EXPECT_EQ(x[at], port["chart"]["residual_hz"][static_cast<int>(i)].asDouble());
                EXPECT_EQ(flags[at], port["chart"]["rules"][static_cast<int>(i)].asUInt());
            }
        }
        // The breaks of all ports are compared as one array, in group order.
        EXPECT_EQ(expectedBreaks, rf["rule_breaks"]) << rf["rule_breaks"].toStyledString();
        ASSERT_EQ(trims.size(), rf["trims_per_day"].size());
        size_t i = 0;
        for (const auto& [key, t] : trims) {
            const Json::Value& got = rf["trims_per_day"][static_cast<int>(i++)];
            EXPECT_EQ(key.first, got["day"].asString());
            EXPECT_EQ(key.second, got["station"].asString());
            EXPECT_EQ(t.first, got["records"].asInt64());
            // The mean trim is the sum of final trims over the count of passed records that day at
            // that station.
            EXPECT_NEAR(static_cast<double>(t.second) / t.first, got["mean_trim"].asDouble(), 1e-12);
        }
    }

    // Every record written, in write order, unverified ones included.
    std::vector<TrimCase> m_cases;
};

TEST_F(RfReport, FiguresRulesChartAndTrimsAgreeWithThePlainWayUnderEachFilter)
{
    // The line must break each rule somewhere, or agreeing proves little.
    Json::Value whole = ReportJson()["rf"];
    // The unfiltered report must break each rule at least once, summed over all ports.
    long long broken[3] = {0, 0, 0};
    for (const Json::Value& port : whole["ports"]) {
        broken[0] += port["beyond_3_sigma"].asInt64();
        broken[1] += port["eight_one_side"].asInt64();
        broken[2] += port["six_trend"].asInt64();
    }
    EXPECT_GT(broken[0], 0);
    EXPECT_GT(broken[1], 0);
    EXPECT_GT(broken[2], 0);
    for (const RfFilter& filter : Filters()) {
        std::string shown;
        // The arguments are joined only to name the filter in the failure trace.
        for (const std::string& argument : filter.arguments) shown += argument + " ";
        SCOPED_TRACE("report " + shown);
        ExpectAgreement(filter, ReportJson(filter.arguments)["rf"]);
    }
}

TEST_F(RfReport, TextShowsEachPortAndARecordOfUnknownLimitHasNoCpk)
{
    // A record ingested before trim records kept their limit.
    Open().Session() << "UPDATE trim_record SET limit_hz = NULL WHERE rf_port = 2";
    ProgramRun text = Run({"report", "--db", Db(), "--station", "RF-2"});
    ASSERT_EQ(0, text.status) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("RF-2  port 1  records ")) << text.out;
    const size_t port2 = text.out.find("RF-2  port 2  records ");
    ASSERT_NE(std::string::npos, port2) << text.out;
    // Only port 2's own line, up to its newline, is searched for the dashes.
    const std::string line = text.out.substr(port2, text.out.find('\n', port2) - port2);
    // An unknown limit shows an en dash for the limit and for Cpk alike.
    EXPECT_NE(std::string::npos, line.find("limit \u2013  Cpk \u2013")) << line;
    // The station filter leaves only RF-2, so its first day's row follows the heading directly.
    EXPECT_NE(std::string::npos, text.out.find("Stored trims per day\n  2026-12-15  RF-2  records ")) << text.out;
}

}  // namespace
}  // namespace linerecords::test
