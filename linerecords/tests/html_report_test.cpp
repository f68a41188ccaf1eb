// The HTML page's escaping, read from the page's text: record texts never reach the
// markup or the charts' data block as markup, and come back unchanged where a reader
// (a browser, JSON.parse) decodes them.
#include <gtest/gtest.h>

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

std::string DataBlock(const std::string& page)
{
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    size_t start = page.find(open);
    if (start == std::string::npos) return {};
    start += open.size();
    return page.substr(start, page.find("</script>", start) - start);
}

TEST(HtmlReport, RecordTextsReachTheMarkupOnlyAsText)
{
    for (const char* text : kHostileTexts) {
        SCOPED_TRACE(text);
        std::string markup = Markup(Page(ReportWith(text)));
        std::string raw(text);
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
        for (const char* forbidden : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"})
            EXPECT_EQ(block.find(forbidden), std::string::npos) << "raw " << forbidden << " in the data block";

        Json::Value data;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        ASSERT_TRUE(reader->parse(block.data(), block.data() + block.size(), &data, &errors)) << errors;
        EXPECT_EQ(data["per_station"][0]["station"].asString(), text);
        EXPECT_EQ(data["per_day_station"][0]["station"].asString(), text);
    }
}

TEST(HtmlReport, NumbersStandInTheCellsForAReader)
{
    Json::Value report = ReportWith("ST1");
    report["totals"]["runs"] = 1000000;
    report["totals"]["pass"] = 999999;
    report["totals"]["fail"] = 1;
    report["totals"]["yield"] = 0.999999;
    report["first_pass"]["yield"] = 0.0;
    std::string page = Page(report);
    EXPECT_NE(page.find("id=\"totals-runs\">1000000</td>"), std::string::npos);
    EXPECT_NE(page.find("data-value=\"999999\" id=\"totals-pass\""), std::string::npos);
    EXPECT_NE(page.find("data-value=\"0.999999\" id=\"totals-yield\">100.0 %</td>"), std::string::npos);
    EXPECT_NE(page.find("data-value=\"0\" id=\"first-pass-yield\">0.0 %</td>"), std::string::npos);
}

// Cycle times, first-pass yields and shifts: sortable tables, the slowest steps first
// and no more of them than a long list shows, a dash where there is no share, and the
// runs that have no durations counted.
TEST(HtmlReport, CycleTimesFirstPassAndShiftsStandInSortableTables)
{
    Json::Value report = ReportWith("ST1");
    report["cycle_times"]["runs_without_steps"] = 7;
    for (int i = 0; i < 250; ++i) {
        Json::Value step;
        step["station"] = "ST1";
        step["step"] = "step " + std::to_string(i);
        step["runs"] = 1;
        step["median_ms"] = step["p90_ms"] = step["p99_ms"] = i;
        report["cycle_times"]["steps"].append(step);
    }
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
    const size_t slowest = page.find("<td>step 249</td>"), next = page.find("<td>step 248</td>");
    EXPECT_TRUE(slowest != std::string::npos && next != std::string::npos && slowest < next);
    EXPECT_EQ(page.find("<td>step 49</td>"), std::string::npos) << "more rows than a long list shows";
    EXPECT_NE(page.find("<tr><td>no shift</td><td class=\"number\" data-value=\"0\" data-field=\"runs\">0</td>"),
              std::string::npos);
    EXPECT_NE(page.find("data-value=\"\" data-field=\"first-pass-yield\">\u2013</td>"), std::string::npos);
}

TEST(HtmlReport, PageRefersToNothingOutsideItself)
{
    std::string page = Page(ReportWith("ST1"));
    std::string markup = Markup(page);
    for (const char* reference : {"src=", "href=", "url(", "@import", "http:", "https:", "//"})
        EXPECT_EQ(markup.find(reference), std::string::npos) << reference;
    EXPECT_NE(page.find(
                  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-"),
              std::string::npos);
    EXPECT_EQ(page.find("unsafe-inline"), std::string::npos);
}

TEST(HtmlReport, EmptyReportGivesACompletePage)
{
    std::string page = Page(Json::Value(Json::objectValue));
    EXPECT_NE(page.find("id=\"totals-runs\">0</td>"), std::string::npos);
    EXPECT_NE(
        page.find(
            "{\"pareto\":[],\"per_day\":[],\"per_day_station\":[],\"per_station\":[],\"rf_ports\":[],\"runs_per_hour\":[],"
            "\"trim_distribution\":{\"frequency_trim\":[],\"load_capacitance\":[]}}"),
        std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

TEST(HtmlReport, TheReasonsOfFailsStandLargestFirstAndALongListByItsTopRows)
{
    Json::Value report(Json::objectValue);
    // Ascending counts in the document (its order is by day and station); one reason per row.
    const int rows = 250;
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
    long long previous = rows + 1;
    const std::string field = "data-field=\"fails\"";
    const std::string cell = "<tr class=\"pareto-row\">";
    while ((at = page.find(cell, at)) != std::string::npos) {
        at += cell.size();
        const size_t value = page.rfind("data-value=\"", page.find(field, at));
        const long long fails = std::stoll(page.substr(value + 12));
        EXPECT_LT(fails, previous);
        previous = fails;
        ++shown;
    }
    EXPECT_EQ(200u, shown);
    EXPECT_EQ(51, previous);  // the 200 largest
}

// A trace whose every text holds `text`: an update run with its image and a trim run.
Json::Value TraceWith(const std::string& address, const std::string& text)
{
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
            EXPECT_EQ(page.find(raw), std::string::npos) << "the text stands unescaped";
        }
        for (const char* forbidden : {"<script", "<img", "<!--", "onmouseover=\"", "data-x='"})
            EXPECT_EQ(page.find(forbidden), std::string::npos) << forbidden;
        EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'sha256-"), std::string::npos);
    }
    std::ostringstream none;
    Json::Value empty;
    empty["address"] = "6B2D90FFFFFF";
    empty["runs"] = Json::Value(Json::arrayValue);
    WriteHtmlTrace(empty, none, "./");
    EXPECT_NE(none.str().find("No run of 6B2D90FFFFFF is in the database."), std::string::npos);
}

// A written page links a duplicate case and its retest to the trace it carries, and
// nothing else: no link for an address without its trace, or one no link may hold.
TEST(HtmlReport, AWrittenPageLinksOnlyToTheTracesItCarries)
{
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
    traces.embedded["6B2D90000421"] = TraceWith("6B2D90000421", "<script>window.__pwned=1</script>");
    std::ostringstream out;
    WriteHtmlReport(ReportFromDocument(document), out, traces);
    const std::string markup = Markup(out.str());
    std::vector<std::string> links;
    for (size_t at = markup.find("href=\""); at != std::string::npos; at = markup.find("href=\"", at + 1))
        links.push_back(markup.substr(at + 6, markup.find('"', at + 6) - at - 6));
    EXPECT_EQ((std::vector<std::string>{"#trace-6B2D90000421", "#trace-6B2D90000421"}), links)
        << "the retest and the case of the carried trace, nothing else";
    EXPECT_NE(markup.find("<section class=\"trace\" id=\"trace-6B2D90000421\">"), std::string::npos);
    EXPECT_EQ(markup.find("<script>window"), std::string::npos);
}

}  // namespace
}  // namespace linerecords
