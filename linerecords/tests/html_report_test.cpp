// The HTML page's escaping, read from the page's text: record texts never reach the
// markup or the charts' data block as markup, and come back unchanged where a reader
// (a browser, JSON.parse) decodes them.
#include <gtest/gtest.h>

#include <cstdio>

#include <sstream>
#include <string>
#include <vector>

#include "html_report.h"

namespace linerecords {
namespace {

// Texts a record's file name, folder or station name may carry.
const char* const kHostileTexts[] = {
    "<script>window.__pwned=1</script>",
    "</script><script>window.__pwned=1</script>",
    "<img src=x onerror=\"window.__pwned=2\">",
    "\" onmouseover=\"window.__pwned=3",
    "' data-x='",
    "<!-- <script>",
    "&lt;already escaped&gt; &amp;",
    "line\xE2\x80\xA8separator\xE2\x80\xA9paragraph",
    "\xB2\xE2\xCA\xD4 GBK bytes \xFF",
};

// A record whose station, address, trim and path all carry `text`, beside a fixed time and PASS.
Json::Value Record(const std::string& text)
{
    Json::Value record;
    record["station"] = text;
    record["path"] = "st/" + text + "/BT_Update_Log/2026-12-1/2026-12-1-8-0-0.txt";
    record["time"] = "2026-12-01 08:00:00";
    record["address"] = text;
    record["trim"] = text;
    record["result"] = "PASS";
    return record;
}

// A report in which every text field holds the same text.
Json::Value ReportWith(const std::string& text)
{
    // Puts `text` into every text field of each section the page renders, while the numbers stay
    // fixed. A single hostile text therefore reaches every table.
    Json::Value report;
    report["schema_version"] = 1;
    report["filter"]["since"] = text;
    report["filter"]["until"] = Json::Value();
    report["filter"]["station"] = text;
    report["totals"]["runs"] = 1;
    Json::Value station;
    station["station"] = text;
    station["runs"] = 1;
    station["yield"] = 1.0;
    report["per_station"].append(station);
    // The same station object, with a day added, becomes the per_day_station row.
    station["day"] = "2026-12-01";
    report["per_day_station"].append(station);
    Json::Value retest;
    retest["address"] = text;
    report["retests"].append(retest);
    Json::Value streak;
    streak["station"] = text;
    streak["first"] = text;
    report["fail_streaks"]["streaks"].append(streak);
    Json::Value item;
    item["address"] = text;
    item["kinds"].append(text);
    item["reason"] = text;
    item["records"].append(Record(text));
    report["duplicates"].append(item);
    report["never_pass"].append(item);
    Json::Value reason;
    reason["day"] = "2026-12-01";
    reason["station"] = text;
    reason["failed_step"] = text;
    reason["reason"] = text;
    reason["fails"] = 2;
    report["pareto"]["reasons"].append(reason);
    Json::Value times;
    times["station"] = text;
    times["step"] = text;
    times["runs"] = 3;
    times["median_ms"] = 120;
    report["cycle_times"]["stations"].append(times);
    report["cycle_times"]["steps"].append(times);
    Json::Value firstPass;
    firstPass["station"] = text;
    firstPass["day"] = text;
    firstPass["headsets"] = 2;
    firstPass["first_pass"] = 1;
    firstPass["yield"] = 0.5;
    report["first_pass_yield"]["per_station"].append(firstPass);
    report["first_pass_yield"]["per_day"].append(firstPass);
    report["first_pass_yield"]["per_day_station"].append(firstPass);
    report["shifts"]["shifts"] = text;
    // The shift row starts from the first-pass row's fields and adds the shift's name.
    Json::Value shift = firstPass;
    shift["shift"] = text;
    report["shifts"]["per_shift"].append(shift);
    report["shifts"]["per_day_shift"].append(shift);
    return report;
}

std::string Page(const Json::Value& report)
{
    std::ostringstream out;
    WriteHtmlReport(report, out);
    return out.str();
}

// The page without its script elements: the markup the report's texts could reach.
std::string Markup(const std::string& page) { return page.substr(0, page.find("<script type=\"application/json\"")); }

// Returns the text between the opening of the report-data script element and the next "</script>",
// or empty when that element is absent. The first closing tag ends the block, since the block may
// hold no '<' of its own.
std::string DataBlock(const std::string& page)
{
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    size_t start = page.find(open);
    if (start == std::string::npos) return {};
    start += open.size();
    // With no closing tag, find returns npos and substr takes the rest of the page.
    return page.substr(start, page.find("</script>", start) - start);
}

TEST(HtmlReport, RecordTextsReachTheMarkupOnlyAsText)
{
    // Each hostile text goes into every field in turn, and only the markup before the data block
    // is searched.
    for (const char* text : kHostileTexts) {
        SCOPED_TRACE(text);
        std::string markup = Markup(Page(ReportWith(text)));
        std::string raw(text);
        // Texts without any of the five special characters, such as the GBK bytes, may stand as
        // they are.
        if (raw.find_first_of("<>&\"'") != std::string::npos) {
            EXPECT_EQ(markup.find(raw), std::string::npos) << "the text stands unescaped";
        }
        // Only the page's own tags: none opened by a record's text.
        EXPECT_EQ(markup.find("<script"), std::string::npos);
        EXPECT_EQ(markup.find("<img"), std::string::npos);
        EXPECT_EQ(markup.find("<!--"), std::string::npos);
        EXPECT_EQ(markup.find("onmouseover=\""), std::string::npos);
        EXPECT_EQ(markup.find("data-x='"), std::string::npos);
    }
}

TEST(HtmlReport, ChartDataBlockHoldsNoMarkupAndReadsBackUnchanged)
{
    for (const char* text : kHostileTexts) {
        SCOPED_TRACE(text);
        std::string page = Page(ReportWith(text));
        std::string block = DataBlock(page);
        ASSERT_FALSE(block.empty());
        // No '<', '>', '&' or either separator sequence may stand raw in the block. Parsing still
        // gives the exact text back, so they must be written as JSON escapes.
        for (const char* forbidden : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"})
            EXPECT_EQ(block.find(forbidden), std::string::npos) << "raw " << forbidden << " in the data block";

        Json::Value data;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        // The block must be valid JSON for a reader such as JSON.parse, not merely text with no
        // markup in it.
        ASSERT_TRUE(reader->parse(block.data(), block.data() + block.size(), &data, &errors)) << errors;
        EXPECT_EQ(data["per_station"][0]["station"].asString(), text);
        EXPECT_EQ(data["per_day_station"][0]["station"].asString(), text);
    }
}

TEST(HtmlReport, NumbersStandInTheCellsForAReader)
{
    Json::Value report = ReportWith("ST1");
    // A million runs must print as plain digits, not in exponent form.
    report["totals"]["runs"] = 1000000;
    report["totals"]["pass"] = 999999;
    report["totals"]["fail"] = 1;
    report["totals"]["yield"] = 0.999999;
    report["first_pass"]["yield"] = 0.0;
    std::string page = Page(report);
    EXPECT_NE(page.find("id=\"totals-runs\">1000000</td>"), std::string::npos);
    EXPECT_NE(page.find("data-value=\"999999\" id=\"totals-pass\""), std::string::npos);
    // The yield shows rounded to one decimal, 100.0 %, while data-value keeps the exact 0.999999
    // for sorting.
    EXPECT_NE(page.find("data-value=\"0.999999\" id=\"totals-yield\">100.0 %</td>"), std::string::npos);
    // A zero yield still shows "0.0 %" and is not left empty.
    EXPECT_NE(page.find("data-value=\"0\" id=\"first-pass-yield\">0.0 %</td>"), std::string::npos);
}

// Cycle times, first-pass yields and shifts: sortable tables, the slowest steps first
// and no more of them than a long list shows, a dash where there is no share, and the
// runs that have no durations counted.
TEST(HtmlReport, CycleTimesFirstPassAndShiftsStandInSortableTables)
{
    Json::Value report = ReportWith("ST1");
    report["cycle_times"]["runs_without_steps"] = 7;
    // 250 steps with medians 0..249, plus the one step from ReportWith, make the 251 that
    // step-times-count shows.
    for (int i = 0; i < 250; ++i) {
        Json::Value step;
        step["station"] = "ST1";
        step["step"] = "step " + std::to_string(i);
        step["runs"] = 1;
        step["median_ms"] = step["p90_ms"] = step["p99_ms"] = i;
        report["cycle_times"]["steps"].append(step);
    }
    // A shift row with a null shift and null yields, to check the "no shift" label and the dash
    // for a missing share.
    Json::Value noShift;
    noShift["shift"] = Json::Value();
    noShift["runs"] = 0;
    noShift["headsets"] = 0;
    noShift["yield"] = noShift["first_pass_yield"] = Json::Value();
    report["shifts"]["per_shift"].append(noShift);
    const std::string page = Page(report);
    for (const char* table : {"cycle-times", "step-times", "first-pass-stations", "first-pass-days",
                              "first-pass-day-stations", "per-shift", "day-shifts"})
        EXPECT_NE(page.find("<table id=\"" + std::string(table) + "\" class=\"sortable\">"), std::string::npos)
            << table;
    EXPECT_NE(page.find("id=\"runs-without-steps\" data-value=\"7\""), std::string::npos);
    EXPECT_NE(page.find("id=\"step-times-count\" data-value=\"251\""), std::string::npos);
    // Steps are shown slowest first: the one with median 249 comes before the one with 248.
    const size_t slowest = page.find("<td>step 249</td>"), next = page.find("<td>step 248</td>");
    EXPECT_TRUE(slowest != std::string::npos && next != std::string::npos && slowest < next);
    // 201 steps are slower than step 49 (steps 50 to 249 and the ST1 step at 120), so step 49 lies
    // past the first 200 rows.
    EXPECT_EQ(page.find("<td>step 49</td>"), std::string::npos) << "more rows than a long list shows";
    EXPECT_NE(page.find("<tr><td>no shift</td><td class=\"number\" data-value=\"0\" data-field=\"runs\">0</td>"),
              std::string::npos);
    // A null share shows an en dash with an empty data-value, so it sorts apart from a real 0.
    EXPECT_NE(page.find("data-value=\"\" data-field=\"first-pass-yield\">\u2013</td>"), std::string::npos);
}

TEST(HtmlReport, PageRefersToNothingOutsideItself)
{
    std::string page = Page(ReportWith("ST1"));
    std::string markup = Markup(page);
    // The markup may load nothing from outside the page: no source, link, stylesheet import or
    // URL, including protocol-relative "//". Script elements are not searched here.
    for (const char* reference : {"src=", "href=", "url(", "@import", "http:", "https:", "//"})
        EXPECT_EQ(markup.find(reference), std::string::npos) << reference;
    // Inline scripts are allowed only by hash under a deny-all default policy, and nowhere by
    // unsafe-inline.
    EXPECT_NE(page.find(
                  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-"),
              std::string::npos);
    EXPECT_EQ(page.find("unsafe-inline"), std::string::npos);
}

TEST(HtmlReport, EmptyReportGivesACompletePage)
{
    // An empty object still yields totals of 0, and a data block where every chart series is an
    // empty array.
    std::string page = Page(Json::Value(Json::objectValue));
    EXPECT_NE(page.find("id=\"totals-runs\">0</td>"), std::string::npos);
    EXPECT_NE(
        page.find(
            "{\"pareto\":[],\"per_day\":[],\"per_day_station\":[],\"per_station\":[],\"rf_ports\":[],\"runs_per_hour\":[],"
            "\"trim_distribution\":{\"frequency_trim\":[],\"load_capacitance\":[]}}"),
        std::string::npos);
    // The page ends with its closing tag and a newline, so nothing was cut short.
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

TEST(HtmlReport, TheReasonsOfFailsStandLargestFirstAndALongListByItsTopRows)
{
    Json::Value report(Json::objectValue);
    // Ascending counts in the document (its order is by day and station); one reason per row.
    const int rows = 250;
    // The reasons go in with ascending counts 1..250, the reverse of the order the page must show.
    for (int i = 1; i <= rows; ++i) {
        Json::Value row;
        row["day"] = "2026-12-01";
        row["station"] = "ST1";
        row["failed_step"] = "burn";
        row["reason"] = "reason " + std::to_string(i);
        row["fails"] = i;
        report["pareto"]["reasons"].append(row);
    }
    const std::string page = Page(report);
    EXPECT_NE(page.find("data-value=\"250\">250</span> failing steps and reasons"), std::string::npos);
    size_t at = 0, shown = 0;
    // `previous` starts above the largest count, so the first row passes the descending check.
    long long previous = rows + 1;
    const std::string field = "data-field=\"fails\"";
    const std::string cell = "<tr class=\"pareto-row\">";
    while ((at = page.find(cell, at)) != std::string::npos) {
        at += cell.size();
        // Finds the fails cell after the row's start, then the last `data-value="` before it,
        // which is that cell's own attribute. The 12 skips `data-value="`, and stoll stops at the
        // closing quote.
        const size_t value = page.rfind("data-value=\"", page.find(field, at));
        const long long fails = std::stoll(page.substr(value + 12));
        EXPECT_LT(fails, previous);
        previous = fails;
        ++shown;
    }
    // 200 rows shown, falling from 250 to 51, are the 200 largest of the 250.
    EXPECT_EQ(200u, shown);
    EXPECT_EQ(51, previous);  // the 200 largest
}

// A report of `days` days of a 20-station line, every list of it as long as such a line
// makes it: rows per day and station, per hour, reasons, rule breaks, retests, streaks,
// cases and refused files.
Json::Value LongLine(int days)
{
    Json::Value report(Json::objectValue);
    // Per day this adds 1 per_day row, 16 hour rows (06 to 21) and, for each of the 20 stations, 1
    // day-station row, 7 reasons, and one each of rule break, trim row, streak, retest, duplicate,
    // never-pass case and refused file.
    const int stations = 20;
    char day[16], hour[24];
    for (int d = 0; d < days; ++d) {
        // Consecutive days of a 30-day month: the page reads them as text only.
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", 2026 + d / 360, d / 30 % 12 + 1, d % 30 + 1);
        Json::Value row;
        row["day"] = day;
        row["runs"] = 6000;
        row["pass"] = 5700;
        row["fail"] = 300;
        row["yield"] = 0.95;
        report["per_day"].append(row);
        for (int h = 6; h < 22; ++h) {
            Json::Value perHour = row;
            perHour.removeMember("day");
            std::snprintf(hour, sizeof hour, "%s %02d:00", day, h);
            perHour["hour"] = hour;
            report["runs_per_hour"].append(perHour);
        }
        for (int s = 0; s < stations; ++s) {
            const std::string station = "ST" + std::to_string(s + 1);
            Json::Value perStation = row;
            perStation["station"] = station;
            report["per_day_station"].append(perStation);
            for (int r = 0; r < 7; ++r) {
                Json::Value reason;
                reason["day"] = day;
                reason["station"] = station;
                reason["failed_step"] = "burn";
                reason["reason"] = "reason " + std::to_string(r);
                reason["fails"] = 1 + (d + s + r) % 9;
                report["pareto"]["reasons"].append(reason);
            }
            Json::Value ruleBreak;
            ruleBreak["station"] = station;
            ruleBreak["rf_port"] = 1;
            ruleBreak["first"] = std::string(day) + " 08:00:00";
            ruleBreak["last"] = std::string(day) + " 09:00:00";
            ruleBreak["points"] = 8;
            ruleBreak["rules"].append("eight_one_side");
            report["rf"]["rule_breaks"].append(ruleBreak);
            Json::Value trims;
            trims["day"] = day;
            trims["station"] = station;
            trims["records"] = 300;
            trims["mean_trim"] = 31.5;
            report["rf"]["trims_per_day"].append(trims);
            Json::Value streak;
            streak["station"] = station;
            streak["length"] = 1 + (d * stations + s) % 13;
            streak["first"] = ruleBreak["first"];
            streak["last"] = ruleBreak["last"];
            streak["flagged"] = false;
            report["fail_streaks"]["streaks"].append(streak);
            char address[16];
            // Six hex digits of d*stations+s give each day-and-station row its own address.
            std::snprintf(address, sizeof address, "00025B%06X", d * stations + s);
            Json::Value retest;
            retest["address"] = address;
            retest["runs"] = 2;
            retest["fails"] = 1;
            report["retests"].append(retest);
            Json::Value item;
            item["address"] = address;
            item["kinds"].append("two_stations");
            item["reason"] = "foreign_prefix";
            Json::Value record;
            record["station"] = station;
            record["time"] = ruleBreak["first"];
            record["address"] = address;
            record["trim"] = "31";
            record["result"] = "PASS";
            record["path"] = station + "/BT_Update_Log/" + day + "/" + address + ".txt";
            item["records"].append(record);
            item["records"].append(record);
            report["duplicates"].append(item);
            report["never_pass"].append(item);
            Json::Value refused;
            refused["station"] = station;
            refused["path"] = record["path"];
            refused["reason"] = "not a record";
            report["refused"]["files"].append(refused);
        }
    }
    // The refused count equals the files listed, so the page's refused-count can be checked
    // against the list.
    report["refused"]["count"] = report["refused"]["files"].size();
    return report;
}

// The number a page shows in the element of `id` (its data-value).
long long Shown(const std::string& page, const std::string& id)
{
    // 18 skips `id="` (4 characters) and `" data-value="` (14), leaving the number. -1 means the
    // page has no element of that id.
    const size_t at = page.find("id=\"" + id + "\" data-value=\"");
    if (at == std::string::npos) return -1;
    return std::stoll(page.substr(at + id.size() + 18));
}

TEST(HtmlReport, ALongLinesPageStaysBoundedAndCountsItsWholeLists)
{
    const Json::Value quarter = LongLine(250), long_ = LongLine(400);
    const std::string small = Page(quarter), page = Page(long_);
    // Past the bounds of its lists and series a page grows no more with the days: only the
    // figures of its counts and dates change.
    EXPECT_LT(page.size(), 1000000u);
    // The 400-day page is within 200 bytes of the 250-day page: the bounded tables and series have
    // the same lengths, and only numbers and dates differ.
    EXPECT_LT(page.size(), small.size() + 200);
    const struct {
        const char* id;
        Json::ArrayIndex whole;
    } kCounts[] = {
        {"per-day-count", long_["per_day"].size()},
        {"per-day-station-count", long_["per_day_station"].size()},
        {"pareto-count", long_["pareto"]["reasons"].size()},
        {"rule-break-count", long_["rf"]["rule_breaks"].size()},
        {"trims-per-day-count", long_["rf"]["trims_per_day"].size()},
        {"retest-count", long_["retests"].size()},
        {"streak-count", long_["fail_streaks"]["streaks"].size()},
        {"duplicates-count", long_["duplicates"].size()},
        {"never-pass-count", long_["never_pass"].size()},
        {"refused-count", long_["refused"]["files"].size()},
    };
    // Each count shows the length of the whole list, not the number of rows the page shows.
    for (const auto& count : kCounts) EXPECT_EQ(Shown(page, count.id), count.whole) << count.id;
    EXPECT_EQ(long_["per_day"].size(), 400u);
    // The charts draw the latest days and say from when; the per-hour chart those of the
    // last 14 days.
    EXPECT_NE(page.find("id=\"chart-yield-range\">The last 90 days with runs, from 2026-11-11; all 400 days"),
              std::string::npos);
    EXPECT_NE(page.find("id=\"chart-runs-per-hour-range\">The last 14 days with runs, from 2027-01-27; all 6400 hours"),
              std::string::npos);
    // A range within the bounds is drawn whole.
    EXPECT_EQ(Page(LongLine(14)).find("chart-range"), std::string::npos);
    const size_t data = page.find("id=\"report-data\">");
    ASSERT_NE(data, std::string::npos);
    const std::string block = page.substr(data, page.find("</script>", data) - data);
    auto occurrences = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = block.find(text); at != std::string::npos; at = block.find(text, at + 1)) ++n;
        return n;
    };
    // 14 days × 16 hours = 224 hour entries. The first included is 2027-01-27 06:00, and the last
    // of the day before is left out.
    EXPECT_EQ(occurrences("\"hour\":"), 14u * 16);
    EXPECT_EQ(occurrences("\"hour\":\"2027-01-27 06:00\""), 1u);
    EXPECT_EQ(occurrences("\"hour\":\"2027-01-26 21:00\""), 0u);
    // Each day once in per_day, once per station in per_day_station.
    EXPECT_EQ(occurrences("\"day\":\"2026-11-11\""), 21u);
    EXPECT_EQ(occurrences("\"day\":\"2026-11-10\""), 0u);
}

// A trace whose every text holds `text`: an update run with its image and a trim run.
Json::Value TraceWith(const std::string& address, const std::string& text)
{
    // An update run with every text field, and its image's name and hash, set to `text`, then a
    // copy of it as a trim run with an RF port and a trim before.
    Json::Value trace;
    trace["address"] = address;
    Json::Value update;
    for (const char* field : {"time", "station", "trim", "trim_read", "trim_written", "failed_step", "reason", "path"})
        update[field] = text;
    update["kind"] = "update";
    update["result"] = "FAIL";
    update["image"]["name"] = text;
    update["image"]["sha256"] = text;
    trace["runs"].append(update);
    Json::Value trim = update;
    trim["kind"] = "trim";
    trim["rf_port"] = 1;
    trim["trim_before"] = 30;
    trace["runs"].append(trim);
    return trace;
}

TEST(HtmlReport, TraceTextsReachItsPageOnlyAsText)
{
    for (const char* text : kHostileTexts) {
        SCOPED_TRACE(text);
        std::ostringstream out;
        WriteHtmlTrace(TraceWith(text, text), out, "./");
        const std::string page = out.str();
        const std::string raw(text);
        if (raw.find_first_of("<>&\"'") != std::string::npos) {
            // As with the report, only texts with special characters must be absent raw; the whole
            // trace page is searched, since this page has no data block.
            EXPECT_EQ(page.find(raw), std::string::npos) << "the text stands unescaped";
        }
        for (const char* forbidden : {"<script", "<img", "<!--", "onmouseover=\"", "data-x='"})
            EXPECT_EQ(page.find(forbidden), std::string::npos) << forbidden;
        // The trace page allows its style by hash under a deny-all default policy.
        EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'sha256-"), std::string::npos);
    }
    std::ostringstream none;
    Json::Value empty;
    empty["address"] = "6B2D90FFFFFF";
    // A trace with an empty runs array must still give a page that says the address has no run.
    empty["runs"] = Json::Value(Json::arrayValue);
    WriteHtmlTrace(empty, none, "./");
    EXPECT_NE(none.str().find("No run of 6B2D90FFFFFF is in the database."), std::string::npos);
}

// A written page links a duplicate case and its retest to the trace it carries, and
// nothing else: no link for an address without its trace, or one no link may hold.
TEST(HtmlReport, AWrittenPageLinksOnlyToTheTracesItCarries)
{
    // The document's own texts are hostile. Each of the two addresses is added as both a duplicate
    // case and a retest.
    Json::Value document = ReportWith("<img src=x onerror=\"window.__pwned=2\">");
    for (const char* address : {"6B2D90000421", "6B2D90000422"}) {
        Json::Value item;
        item["address"] = address;
        item["kinds"].append("two_stations");
        document["duplicates"].append(item);
        Json::Value retest;
        retest["address"] = address;
        retest["runs"] = 2;
        document["retests"].append(retest);
    }
    EXPECT_EQ((std::vector<std::string>{"6B2D90000421", "6B2D90000422"}), TracedCaseAddresses(document));
    PageTraces traces;
    // Only the first address's trace is carried, and that trace holds a hostile text of its own.
    traces.embedded["6B2D90000421"] = TraceWith("6B2D90000421", "<script>window.__pwned=1</script>");
    std::ostringstream out;
    WriteHtmlReport(ReportFromDocument(document), out, traces);
    const std::string markup = Markup(out.str());
    std::vector<std::string> links;
    // Collects every href value in the markup, in page order.
    for (size_t at = markup.find("href=\""); at != std::string::npos; at = markup.find("href=\"", at + 1))
        links.push_back(markup.substr(at + 6, markup.find('"', at + 6) - at - 6));
    // Exactly two links, both to the carried trace: one from its retest and one from its case. The
    // other address gets none, and no hostile text makes one.
    EXPECT_EQ((std::vector<std::string>{"#trace-6B2D90000421", "#trace-6B2D90000421"}), links)
        << "the retest and the case of the carried trace, nothing else";
    EXPECT_NE(markup.find("<section class=\"trace\" id=\"trace-6B2D90000421\">"), std::string::npos);
    // The carried trace's script text reaches its section only escaped.
    EXPECT_EQ(markup.find("<script>window"), std::string::npos);
}

}  // namespace
}  // namespace linerecords
