// The report as one HTML page that carries everything it shows: the charting library,
// its script and style are inline, and the page's policy forbids every load from
// elsewhere. Texts from records and file names are escaped wherever they go: as HTML
// text in the tables, and inside the JSON data block for the charts.
#include "html_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "html_cells.h"
#include "report_assets.h"

namespace linerecords {

namespace {

using namespace html;

// The bars of the Pareto chart: the largest reasons, the last bar all the rest together.
constexpr size_t kParetoBars = 15;

// The days the per-day charts draw and the days whose hours the per-hour chart draws:
// the latest days with runs. A longer range keeps its whole series in the JSON and CSV.
constexpr size_t kChartDays = 90;
constexpr size_t kChartHourDays = 14;

// The rows of `rows` whose day (the first ten characters of `field`, YYYY-MM-DD) is one
// of the last `days` days found in them.
std::vector<const Json::Value*> LastDays(const Json::Value& rows, const char* field, size_t days)
{
    // Walks the rows from the end, collecting distinct day prefixes, and stops at the first new
    // day once `days` of them are held. For rows of days A, A, B, C with days = 2, it keeps C and
    // B, then meets A and stops, so the A rows are left out.
    std::vector<std::string> seen;
    for (Json::ArrayIndex i = rows.size(); i-- > 0;) {
        const std::string day = Text(rows[i][field]).substr(0, 10);
        if (std::find(seen.begin(), seen.end(), day) != seen.end()) continue;
        if (seen.size() >= days) break;
        seen.push_back(day);
    }
    std::vector<const Json::Value*> kept;
    // A second pass keeps every row of each chosen day, in the report's own order.
    for (const Json::Value& row : rows)
        if (std::find(seen.begin(), seen.end(), Text(row[field]).substr(0, 10)) != seen.end()) kept.push_back(&row);
    return kept;
}

// The day a chart's series starts from, where the page draws only its latest days.
void WriteChartRange(std::ostream& out, const char* id, const Json::Value& rows, const char* field, size_t days,
                     const char* what)
{
    const std::vector<const Json::Value*> kept = LastDays(rows, field, days);
    // Nothing was left out, so no note is written. This also covers an empty series, so front() is
    // never called on an empty vector.
    if (kept.size() >= rows.size()) return;
    // The starting day is read from the first kept row in the report's order.
    const std::string from = Text((*kept.front())[field]).substr(0, 10);
    out << "<p class=\"chart-range\" id=\"" << id << "\">The last " << days << " days with runs, from " << Html(from)
        << "; all " << rows.size() << ' ' << what << " are in the JSON and CSV reports.</p>\n";
}

// The data block of the charts: JSON inside <script type="application/json">. A '<'
// could close the element, '>' and '&' could complete markup, and U+2028/U+2029 end a
// line in older script parsers; all stand as \u escapes, which JSON.parse reads back.
std::string ScriptJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::string json = Json::writeString(builder, value);
    std::string safe;
    safe.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (c == '<') safe += "\\u003c";
        else if (c == '>') safe += "\\u003e";
        else if (c == '&') safe += "\\u0026";
        else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                 (json[i + 2] == '\xA8' || json[i + 2] == '\xA9'))
        {
            safe += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes just replaced.
            i += 2;
        } else safe += c;
    }
    return safe;
}

void WriteHead(std::ostream& out)
{
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be loaded from anywhere: no script, style, font, image, frame or
    // connection. Inline elements run only when their hash is listed, so markup that
    // slipped past the escaping would still run nothing.
    out << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
        << kChartLibrary.policySource << ' ' << kPageScript.policySource << "; style-src " << kPageStyle.policySource
        << "; base-uri 'none'; form-action 'none'\">\n";
    // The style goes inline, and its policy source above is what lets it apply.
    out << "<title>Line records report</title>\n<style>" << kPageStyle.text << "</style>\n</head>\n";
}

void WriteFilter(std::ostream& out, const Json::Value& filter)
{
    // An absent or non-string bound reads as the open end of the range.
    std::string since = filter["since"].isString() ? filter["since"].asString() : "the first record";
    std::string until = filter["until"].isString() ? filter["until"].asString() : "the last record";
    std::string station = filter["station"].isString() ? "station " + filter["station"].asString() : "all stations";
    out << "<p class=\"filter\" id=\"filter\">From " << Html(since) << " to " << Html(until) << ", " << Html(station)
        << ".</p>\n";
}

void WriteTotals(std::ostream& out, const Json::Value& totals, const Json::Value& firstPass)
{
    // The id attributes let a reader of the page find each total without counting cells.
    out << "<h2>Totals</h2>\n<table id=\"totals\">\n<tr><th>runs</th><th>PASS</th><th>FAIL</th><th>yield</th></tr>\n<tr>"
        << CountCell(totals["runs"], IdAttribute("totals-runs"))
        << CountCell(totals["pass"], IdAttribute("totals-pass"))
        << CountCell(totals["fail"], IdAttribute("totals-fail"))
        << YieldCell(totals["yield"], IdAttribute("totals-yield")) << "</tr>\n</table>\n";
    out << "<h2>First-pass yield</h2>\n<p>Headsets whose first run passed.</p>\n<table id=\"first-pass\">\n"
           "<tr><th>headsets</th><th>passed at the first run</th><th>first-pass yield</th></tr>\n<tr>"
        << CountCell(firstPass["headsets"], IdAttribute("first-pass-headsets"))
        << CountCell(firstPass["first_pass"], IdAttribute("first-pass-count"))
        << YieldCell(firstPass["yield"], IdAttribute("first-pass-yield")) << "</tr>\n</table>\n";
}

void WriteRunTables(std::ostream& out, const Json::Value& report)
{
    out << "<h2>Per station</h2>\n<table id=\"per-station\" class=\"sortable\">\n"
           "<tr><th>station</th><th>runs</th><th>PASS</th><th>FAIL</th><th>yield</th></tr>\n";
    for (const Json::Value& row : report["per_station"])
        out << "<tr>" << TextCell(Text(row["station"])) << RunCells(row) << "</tr>\n";
    // WriteNone spans all five columns, so an empty table still shows one row.
    if (report["per_station"].empty()) WriteNone(out, 5);
    out << "</table>\n";

    // The latest days, in the report's order.
    const Json::Value& perDay = report["per_day"];
    std::vector<const Json::Value*> days;
    for (const Json::Value& row : perDay) days.push_back(&row);
    // Keeps the last kShownRows days, not the first. For example, 250 days erase the first 50 and
    // show days 51 to 250 in the report's order.
    if (static_cast<long long>(days.size()) > kShownRows) days.erase(days.begin(), days.end() - kShownRows);
    out << "<h2>Per day</h2>\n";
    out << "<p><span id=\"per-day-count\" data-value=\"" << perDay.size() << "\">" << perDay.size() << "</span> days";
    // Written by hand rather than with WriteListed because the shown days are the last ones, not
    // the first.
    if (days.size() < perDay.size())
        out << "; the last " << days.size() << " are shown, all of them are in the JSON and CSV reports";
    out << ".</p>\n";
    out << "<table id=\"per-day\" class=\"sortable\">\n"
           "<tr><th>day</th><th>runs</th><th>PASS</th><th>FAIL</th><th>yield</th></tr>\n";
    for (const Json::Value* row : days) out << "<tr>" << TextCell(Text((*row)["day"])) << RunCells(*row) << "</tr>\n";
    if (report["per_day"].empty()) WriteNone(out, 5);
    out << "</table>\n";

    // The days and stations of the lowest yields first: the rows a line looks at.
    const Json::Value& perDayStation = report["per_day_station"];
    // A row whose yield is null counts as 0 here and sorts among the lowest. The stable sort keeps
    // equal yields in report order.
    std::vector<const Json::Value*> rows = TopRows(perDayStation, [](const Json::Value* a, const Json::Value* b) {
        return Fraction((*a)["yield"]) < Fraction((*b)["yield"]);
    });
    out << "<details>\n<summary>Per day and station, lowest yields first</summary>\n";
    // The count is of every row in the report; the table holds at most kShownRows of them.
    WriteListed(out, "per-day-station-count", perDayStation.size(), rows.size(), "days and stations");
    out << "<table id=\"per-day-station\" class=\"sortable\">\n"
           "<tr><th>day</th><th>station</th><th>runs</th><th>PASS</th><th>FAIL</th><th>yield</th></tr>\n";
    for (const Json::Value* row : rows)
        out << "<tr>" << TextCell(Text((*row)["day"])) << TextCell(Text((*row)["station"])) << RunCells(*row)
            << "</tr>\n";
    if (report["per_day_station"].empty()) WriteNone(out, 6);
    out << "</table>\n</details>\n";
}

// --- A headset's trace --------------------------------------------------------------

// An address that may stand in a link as it is: twelve hexadecimal digits.
bool IsLinkableAddress(const std::string& address)
{
    // Both the server link and the in-page anchor put the address into an attribute without
    // escaping, so only this exact form is let through.
    if (address.size() != 12) return false;
    for (char c : address)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string TraceAnchor(const std::string& address) { return "trace-" + address; }

// A link to the headset's trace, where the page has one: the server's trace page, or the
// trace the written page carries.
std::string TraceLink(const std::string& address, const PageTraces& traces, const char* text)
{
    if (!IsLinkableAddress(address)) return std::string();
    std::string href;
    // A served page links to the server's trace page. A written page links only to the traces it
    // embeds, and any other address gets no link.
    if (traces.served) href = "trace?address=" + address;
    else if (traces.embedded.count(address)) href = "#" + TraceAnchor(address);
    else return std::string();
    return " <a class=\"trace-link\" href=\"" + href + "\">" + text + "</a>";
}

std::string AddressCell(const std::string& address, const PageTraces& traces)
{
    const std::string link = TraceLink(address, traces, "trace");
    // Without a link, the address is an ordinary escaped text cell.
    if (link.empty()) return TextCell(address);
    return "<td>" + Html(address) + link + "</td>";
}

std::string TrimNumber(const Json::Value& value)
{
    // A missing trim shows as a question mark rather than 0.
    return value.isNumeric() ? std::to_string(value.asInt()) : std::string("?");
}

// The trims of a run: what an update read and wrote back (or its older record's trim),
// what a trim calibration found.
std::string RunTrims(const Json::Value& run)
{
    // Trim runs show the port and the trim before and after. The %+.0f format gives the residual a
    // sign and no decimals, so 12.4 shows as "+12 Hz".
    if (Text(run["kind"]) == "trim") {
        std::string text = "port " + std::to_string(Count(run["rf_port"])) + ": " + TrimNumber(run["trim_before"]) +
                           " \u2192 " + TrimNumber(run["trim_after"]);
        if (run["residual_hz"].isNumeric()) {
            char residual[48];
            std::snprintf(residual, sizeof residual, ", residual %+.0f Hz", run["residual_hz"].asDouble());
            text += residual;
        }
        return text;
    }
    // Other runs show what was read and what was written, with a dash for whichever is empty. When
    // both are empty, it falls back to the plain trim text.
    const std::string read = Text(run["trim_read"]), written = Text(run["trim_written"]);
    if (!read.empty() || !written.empty())
        return "read " + (read.empty() ? "\u2013" : read) + ", written " + (written.empty() ? "\u2013" : written);
    return Text(run["trim"]);
}

// The runs of one trace as a table: a run's update record and its run record are one row.
void WriteTraceRuns(std::ostream& out, const Json::Value& trace, const std::string& tableId)
{
    const Json::Value& runs = trace["runs"];
    const std::string address = Text(trace["address"]);
    // A trace with no runs gets a sentence instead of an empty table.
    if (runs.empty()) {
        out << "<p class=\"trace-none\">No run of " << Html(address) << " is in the database.</p>\n";
        return;
    }
    // An empty tableId leaves the id out, so several embedded traces on one page do not repeat an
    // id.
    out << "<table class=\"trace-runs\"" << (tableId.empty() ? "" : IdAttribute(tableId)) << " data-address=\""
        << Html(address)
        << "\">\n<tr><th>time</th><th>station</th><th>kind</th><th>outcome</th><th>image</th><th>trims</th>"
           "<th>failing step</th><th>reason</th><th>record</th></tr>\n";
    for (const Json::Value& run : runs) {
        const std::string result = Text(run["result"]);
        const Json::Value& image = run["image"];
        std::string imageCell = "<td class=\"image\">";
        // The image cell stays empty unless image is an object.
        if (image.isObject())
            imageCell += Html(Text(image["name"])) + "<br><span class=\"digest\">" + Html(Text(image["sha256"])) +
                         "</span>";
        imageCell += "</td>";
        out << "<tr class=\"trace-run\" data-kind=\"" << Html(Text(run["kind"])) << "\">"
            << TextCell(Text(run["time"]), "time") << TextCell(Text(run["station"])) << TextCell(Text(run["kind"]))
            << TextCell(result, result == "FAIL" ? "fail" : nullptr) << imageCell << TextCell(RunTrims(run))
            << TextCell(Text(run["failed_step"])) << TextCell(Text(run["reason"]), "reason")
            << TextCell(Text(run["path"]), "path") << "</tr>\n";
    }
    out << "</table>\n";
}

// The traces a written page carries, each shown when its link is followed (:target).
void WriteEmbeddedTraces(std::ostream& out, const PageTraces& traces)
{
    // A served page gets its traces from the server, so embedding applies only to a written page.
    if (traces.served || traces.embedded.empty()) return;
    out << "<div id=\"traces\">\n";
    for (const auto& [address, trace] : traces.embedded) {
        // Uses the same check as the links, so an address that could get no link gets no section.
        // The checked address goes into the id and heading unescaped.
        if (!IsLinkableAddress(address)) continue;
        out << "<section class=\"trace\" id=\"" << TraceAnchor(address) << "\">\n<h3>Every run of " << address
            << "</h3>\n";
        WriteTraceRuns(out, trace, "");
        out << "</section>\n";
    }
    out << "</div>\n";
}

void WriteCharts(std::ostream& out, const Json::Value& report)
{
    struct Chart {
        const char* id;
        const char* title;
        int height;
    };
    static const Chart kCharts[] = {
        {"chart-yield", "Yield per day and station", 420},
        {"chart-runs-per-hour", "Runs, PASS and yield per hour", 260},
        {"chart-load-capacitance", "Load capacitance of the PASS records", 240},
        {"chart-frequency-trim", "Frequency trim of the PASS records", 240},
    };
    for (const Chart& chart : kCharts) {
        out << "<h2>" << chart.title << "</h2>\n";
        // chart.id points into kCharts itself, so comparing pointers picks out exactly the yield
        // and per-hour entries.
        if (chart.id == kCharts[0].id)
            WriteChartRange(out, "chart-yield-range", report["per_day"], "day", kChartDays, "days");
        if (chart.id == kCharts[1].id)
            WriteChartRange(out, "chart-runs-per-hour-range", report["runs_per_hour"], "hour", kChartHourDays, "hours");
        out << "<canvas id=\"" << chart.id << "\" width=\"1000\" height=\"" << chart.height << "\"></canvas>\n";
    }
}

void WriteRetests(std::ostream& out, const Report& report, const PageTraces& traces)
{
    out << "<h2>Retests</h2>\n";
    // The note takes the retest total from the Report, so it can be written before the rows are
    // walked.
    WriteListed(out, "retest-count", report.retestCount, std::min<long long>(report.retestCount, kShownRows),
                "headsets were run more than once");
    out << "<table id=\"retests\" class=\"sortable\">\n"
           "<tr><th>address</th><th>runs</th><th>FAIL</th><th>passed in the end</th></tr>\n";
    bool none = true;
    long long shown = 0;
    // Every retest is visited so that none is set. shown counts all of them, but only the first
    // kShownRows are written.
    report.ForEachRetest([&](const Retest& row) {
        none = false;
        if (shown++ >= kShownRows) return;
        // A headset counts as passed when not all of its runs were FAIL; for example, 3 runs with
        // 2 FAIL counts as passed.
        bool passed = row.fails < row.runs;
        out << "<tr class=\"retest\">" << AddressCell(row.address, traces)
            << CountCell(Json::Int64(row.runs), " data-field=\"runs\"")
            << CountCell(Json::Int64(row.fails), " data-field=\"fails\"") << "<td data-value=\""
            << (passed ? "true" : "false") << "\"" << (passed ? "" : " class=\"fail\"") << ">"
            << (passed ? "yes" : "no") << "</td></tr>\n";
    });
    if (none) WriteNone(out, 4);
    out << "</table>\n";
}

const char* RuleText(const std::string& rule)
{
    if (rule == "beyond_3_sigma") return "beyond 3\u03c3";
    if (rule == "eight_one_side") return "eight on one side";
    if (rule == "six_trend") return "six rising or falling";
    // For an unknown rule code, the caller shows the code as it stands.
    return nullptr;
}

void WriteRf(std::ostream& out, const Json::Value& rf)
{
    out << "<h2>RF: trim residual per station and RF port</h2>\n<p>Mean, standard deviation and Cpk of the "
           "residual against the limit; points that break a control chart rule.</p>\n"
           "<table id=\"rf-ports\" class=\"sortable\">\n<tr><th>station</th><th>RF port</th><th>records</th>"
           "<th>mean Hz</th><th>\u03c3 Hz</th><th>limit Hz</th><th>Cpk</th><th>beyond 3\u03c3</th>"
           "<th>eight on one side</th><th>six rising or falling</th></tr>\n";
    // FixedCell shows a dash for a missing figure and keeps the unrounded value in data-value.
    for (const Json::Value& row : rf["ports"])
        out << "<tr>" << TextCell(Text(row["station"])) << CountCell(row["rf_port"]) << CountCell(row["records"])
            << FixedCell(row["mean_hz"], 1) << FixedCell(row["sigma_hz"], 1) << FixedCell(row["limit_hz"], 0)
            << FixedCell(row["cpk"], 2, " data-field=\"cpk\"") << CountCell(row["beyond_3_sigma"])
            << CountCell(row["eight_one_side"]) << CountCell(row["six_trend"]) << "</tr>\n";
    if (rf["ports"].empty()) WriteNone(out, 10);
    out << "</table>\n";
    out << "<h3>Control chart</h3>\n<p><label for=\"control-port\">Station and RF port</label> "
           "<select id=\"control-port\"></select> (its latest points; red: a point that breaks a rule)</p>\n"
           "<canvas id=\"chart-control\" width=\"1000\" height=\"300\"></canvas>\n";
    const Json::Value& breaks = rf["rule_breaks"];
    const long long count = breaks.size();
    out << "<h3>Rule breaks</h3>\n";
    WriteListed(out, "rule-break-count", count, std::min<long long>(count, kShownRows),
                "runs of points broke a control chart rule");
    out << "<table id=\"rule-breaks\" class=\"sortable\">\n<tr><th>station</th><th>RF port</th><th>first</th>"
           "<th>last</th><th>points</th><th>rules</th></tr>\n";
    long long shown = 0;
    for (const Json::Value& row : breaks) {
        // Uses the same cap as the note above: the loop stops after kShownRows rows.
        if (shown++ >= kShownRows) break;
        std::string rules;
        for (const Json::Value& rule : row["rules"]) {
            const char* text = RuleText(Text(rule));
            // Joins the rule texts with commas, for example "beyond 3σ, six rising or falling".
            rules += (rules.empty() ? "" : ", ") + std::string(text ? text : Text(rule));
        }
        out << "<tr>" << TextCell(Text(row["station"])) << CountCell(row["rf_port"])
            << TextCell(Text(row["first"]), "time") << TextCell(Text(row["last"]), "time") << CountCell(row["points"])
            << TextCell(rules) << "</tr>\n";
    }
    if (breaks.empty()) WriteNone(out, 6);
    out << "</table>\n";
    const Json::Value& trims = rf["trims_per_day"];
    out << "<details>\n<summary>Stored trims per day and station</summary>\n";
    WriteListed(out, "trims-per-day-count", trims.size(), std::min<long long>(trims.size(), kShownRows),
                "days and stations");
    out << ""
           "<table id=\"trims-per-day\" class=\"sortable\">\n<tr><th>day</th><th>station</th><th>PASS records</th>"
           "<th>mean trim</th></tr>\n";
    long long trimRows = 0;
    for (const Json::Value& row : trims) {
        // Stops after kShownRows rows, the number the note above gives as shown.
        if (trimRows++ >= kShownRows) break;
        out << "<tr>" << TextCell(Text(row["day"])) << TextCell(Text(row["station"])) << CountCell(row["records"])
            << FixedCell(row["mean_trim"], 2) << "</tr>\n";
    }
    if (trims.empty()) WriteNone(out, 4);
    out << "</table>\n</details>\n";
}

void WriteStreaks(std::ostream& out, const Json::Value& streaks)
{
    // Count gives 0 when flag_length is absent.
    long long flagLength = Count(streaks["flag_length"]);
    out << "<h2>FAIL streaks</h2>\n<p>FAIL records in a row on one station; a streak of <span id=\"flag-length\" "
           "data-value=\""
        << flagLength << "\">" << flagLength
        << "</span> or more is flagged.</p>\n<table id=\"fail-streaks\" class=\"sortable\">\n"
           "<tr><th>station</th><th>length</th><th>first</th><th>last</th><th>flagged</th></tr>\n";
    // The longest first.
    const std::vector<const Json::Value*> rows =
        TopRows(streaks["streaks"], [](const Json::Value* a, const Json::Value* b) {
            // Longest streaks first; the stable sort keeps equal lengths in report order.
            return Count((*a)["length"]) > Count((*b)["length"]);
        });
    WriteListed(out, "streak-count", streaks["streaks"].size(), rows.size(), "FAIL streaks, the longest first");
    for (const Json::Value* each : rows) {
        const Json::Value& row = *each;
        // A missing or non-boolean flagged field counts as not flagged.
        bool flagged = row["flagged"].isBool() && row["flagged"].asBool();
        out << "<tr class=\"streak" << (flagged ? " flagged" : "") << "\">" << TextCell(Text(row["station"]))
            << CountCell(row["length"], " data-field=\"length\"") << TextCell(Text(row["first"]), "time")
            << TextCell(Text(row["last"]), "time") << "<td data-value=\"" << (flagged ? "true" : "false") << "\">"
            << (flagged ? "flagged" : "") << "</td></tr>\n";
    }
    if (streaks["streaks"].empty()) WriteNone(out, 5);
    out << "</table>\n";
}

const char* Explanation(const std::string& code)
{
    struct Meaning {
        const char* code;
        const char* text;
    };
    static const Meaning kMeanings[] = {
        {"different_trims", "PASS records of different trims"},
        {"two_stations", "PASS records on two stations"},
        {"blank", "an image's blank address"},
        {"empty", "no address"},
        {"foreign_prefix", "outside the four company prefixes"},
    };
    // An unknown code gives nullptr, and the caller then shows the code itself.
    for (const Meaning& meaning : kMeanings)
        if (code == meaning.code) return meaning.text;
    return nullptr;
}

// One case (an address with its reason) and the records behind it, as a tbody of its
// own so that a reader can take each case whole.
void WriteCases(std::ostream& out, const char* id, const char* title, const char* intro, const char* codeField,
                const Json::Value& cases, const PageTraces* traces = nullptr)
{
    out << "<h2>" << title << "</h2>\n<p>" << intro << "</p>\n";
    const long long count = cases.size();
    const long long shown = std::min<long long>(count, kShownRows);
    WriteListed(out, (std::string(id) + "-count").c_str(), count, shown, "cases");
    out << "<table id=\"" << id
        << "\">\n"
           "<tr><th>station</th><th>time</th><th>address</th><th>trim</th><th>result</th><th>record file</th></tr>\n";
    long long caseRows = 0;
    for (const Json::Value& item : cases) {
        if (caseRows++ >= kShownRows) break;
        // A reason, or the kinds of a duplicate: one case, however many kinds it is of.
        std::string code, meanings;
        // A duplicate carries an array of kinds and a never-pass case a single reason. A single
        // value is wrapped in an array so both go through one loop. For example, kinds
        // different_trims and two_stations give the code "different_trims two_stations", with
        // their texts joined by "and".
        Json::Value codes = item[codeField];
        if (!codes.isArray()) {
            codes = Json::Value(Json::arrayValue);
            codes.append(item[codeField]);
        }
        for (const Json::Value& one : codes) {
            const std::string text = Text(one);
            const char* meaning = Explanation(text);
            code += (code.empty() ? "" : " ") + text;
            meanings += (meanings.empty() ? "" : " and ") + std::string(meaning ? meaning : text);
        }
        std::string address = Text(item["address"]);
        // The data attribute's name is built from codeField, giving data-kinds or data-reason, and
        // holds the space-separated codes.
        out << "<tbody class=\"case\" data-address=\"" << Html(address) << "\" data-" << codeField << "=\""
            << Html(code) << "\">\n<tr class=\"case-head\"><td colspan=\"6\">"
            << (address.empty() ? "(no address)" : Html(address)) << ": " << Html(meanings)
            << (traces ? TraceLink(address, *traces, "its trace") : std::string()) << "</td></tr>\n";
        for (const Json::Value& record : item["records"]) {
            std::string result = Text(record["result"]);
            out << "<tr class=\"record\">" << TextCell(Text(record["station"]))
                << TextCell(Text(record["time"]), "time") << TextCell(Text(record["address"]))
                << TextCell(Text(record["trim"])) << TextCell(result, result == "FAIL" ? "fail" : nullptr)
                << TextCell(Text(record["path"]), "path") << "</tr>\n";
        }
        out << "</tbody>\n";
    }
    // The "none" row gets its own tbody, in the same shape as the one tbody per case.
    if (cases.empty()) {
        out << "<tbody>";
        WriteNone(out, 6);
        out << "</tbody>\n";
    }
    out << "</table>\n";
}

void WriteRefused(std::ostream& out, const Json::Value& refused)
{
    // The count comes from the report and can exceed the files listed. The note then says both how
    // many are listed and how many the JSON holds.
    long long count = Count(refused["count"]);
    const Json::Value& files = refused["files"];
    out << "<h2>Files that are not records</h2>\n<p><span id=\"refused-count\" data-value=\"" << count << "\">" << count
        << "</span> files in the stations' record folders could not be read as records";
    const long long shown = std::min<long long>(files.size(), kShownRows);
    if (shown < count) out << "; the first " << shown << " are listed, " << files.size() << " in the JSON report";
    out << ".</p>\n<table id=\"refused\">\n<tr><th>station</th><th>file</th><th>reason</th></tr>\n";
    long long fileRows = 0;
    // Visits every file but writes only the first kShownRows.
    for (const Json::Value& file : files)
        if (fileRows++ < kShownRows)
            out << "<tr class=\"refused-file\">" << TextCell(Text(file["station"]))
                << TextCell(Text(file["path"]), "path") << TextCell(Text(file["reason"])) << "</tr>\n";
    // A missing files field also gets the "none" row.
    if (!files.isArray() || files.empty()) WriteNone(out, 3);
    out << "</table>\n";
}

// The reasons of the update station's FAILs, the largest counts first over every day
// and station of the report.
void WritePareto(std::ostream& out, const Json::Value& pareto)
{
    const Json::Value& reasons = pareto["reasons"];
    std::vector<const Json::Value*> rows;
    for (const Json::Value& row : reasons) rows.push_back(&row);
    // The rows are per day, station, step and reason. The stable sort by fails keeps ties in
    // report order.
    std::stable_sort(rows.begin(), rows.end(), [](const Json::Value* a, const Json::Value* b) {
        return Count((*a)["fails"]) > Count((*b)["fails"]);
    });
    out << "<h2>Why headsets fail</h2>\n";
    const long long count = static_cast<long long>(rows.size());
    const long long shown = std::min<long long>(count, kShownRows);
    out << "<p>FAIL runs by failing step and reason over every day and station, the most first, and their "
           "share of all FAIL runs added up.</p>\n<canvas id=\"chart-pareto\" width=\"1000\" height=\"360\"></canvas>\n";
    WriteListed(out, "pareto-count", count, shown, "failing steps and reasons per day and station");
    out << "<table id=\"pareto\">\n<tr><th>day</th><th>station</th><th>failing step</th><th>what the operator saw</th>"
           "<th>FAIL runs</th></tr>\n";
    for (long long i = 0; i < shown; ++i) {
        const Json::Value& row = *rows[static_cast<size_t>(i)];
        out << "<tr class=\"pareto-row\">" << TextCell(Text(row["day"])) << TextCell(Text(row["station"]))
            << TextCell(Text(row["failed_step"])) << TextCell(Text(row["reason"]))
            << CountCell(row["fails"], " data-field=\"fails\"") << "</tr>\n";
    }
    if (rows.empty()) WriteNone(out, 5);
    out << "</table>\n";
}

void WriteLicences(std::ostream& out)
{
    // The licence texts are escaped as they go into pre elements.
    out << "<h2>Licences</h2>\n<details id=\"licences\">\n<summary>The charts are drawn with Chart.js, which "
           "bundles @kurkle/color; both under the MIT licence.</summary>\n<pre>"
        << Html(std::string(kChartLicence.text)) << "</pre>\n<pre>" << Html(std::string(kColorLicence.text))
        << "</pre>\n</details>\n";
}

// The Pareto chart's bars: the FAIL runs of each failing step and reason over every day
// and station of the report, the most first (ties by step and reason), the last bar all
// reasons beyond kParetoBars together.
Json::Value ParetoBars(const Json::Value& pareto)
{
    // Sums the FAIL runs of each step and reason over all days and stations. Because of the map's
    // key order, ties come out by step and then reason after the stable sort.
    std::map<std::pair<std::string, std::string>, long long> fails;
    for (const Json::Value& row : pareto["reasons"])
        fails[{Text(row["failed_step"]), Text(row["reason"])}] += Count(row["fails"]);
    std::vector<std::pair<std::pair<std::string, std::string>, long long>> bars(fails.begin(), fails.end());
    std::stable_sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Json::Value rows(Json::arrayValue);
    long long others = 0, otherReasons = 0;
    for (size_t i = 0; i < bars.size(); ++i) {
        // With more than kParetoBars reasons, index kParetoBars - 1 and above fold into one bar,
        // so the chart has exactly kParetoBars bars. For example, 20 reasons give 14 bars plus a
        // 15th holding the other 6. With 15 or fewer, every reason gets its own bar.
        if (i + 1 >= kParetoBars && bars.size() > kParetoBars) {
            others += bars[i].second;
            ++otherReasons;
            continue;
        }
        Json::Value row(Json::objectValue);
        row["failed_step"] = bars[i].first.first;
        row["reason"] = bars[i].first.second;
        row["fails"] = Json::Int64(bars[i].second);
        rows.append(std::move(row));
    }
    if (otherReasons > 0) {
        Json::Value row(Json::objectValue);
        row["failed_step"] = "";
        // The others bar says how many reasons it holds and is marked with others = true.
        row["reason"] = std::to_string(otherReasons) + " other reasons";
        row["fails"] = Json::Int64(others);
        row["others"] = true;
        rows.append(std::move(row));
    }
    return rows;
}

Json::Value ChartData(const Json::Value& report)
{
    Json::Value data(Json::objectValue);
    // Only the fields the charts draw, so that a long line's data stays small.
    const struct {
        const char* key;
        std::vector<const char*> fields;
    } kSections[] = {
        {"per_day", {"day", "yield"}},
        {"per_station", {"station"}},
        {"per_day_station", {"day", "station", "yield"}},
        {"runs_per_hour", {"hour", "runs", "pass", "yield"}},
    };
    for (const auto& section : kSections) {
        Json::Value& rows = data[section.key] = Json::Value(Json::arrayValue);
        const Json::Value& whole = report[section.key];
        std::vector<const Json::Value*> drawn;
        // The per-hour series keeps its last kChartHourDays days, matched by the first ten
        // characters of hour. per_station is kept whole, and per_day and per_day_station keep
        // their last kChartDays days.
        if (section.key == std::string("runs_per_hour")) drawn = LastDays(whole, "hour", kChartHourDays);
        else if (section.key == std::string("per_station")) {
            for (const Json::Value& row : whole) drawn.push_back(&row);
        } else drawn = LastDays(whole, "day", kChartDays);
        for (const Json::Value* row : drawn) {
            Json::Value kept(Json::objectValue);
            // A field the row lacks comes through as null.
            for (const char* field : section.fields) kept[field] = (*row)[field];
            rows.append(std::move(kept));
        }
    }
    Json::Value trims(Json::objectValue);
    for (const char* key : {"load_capacitance", "frequency_trim"}) {
        const Json::Value& rows = report["trim_distribution"][key];
        // A missing distribution becomes an empty array, so the data block always holds both keys
        // as arrays.
        trims[key] = rows.isArray() ? rows : Json::Value(Json::arrayValue);
    }
    data["trim_distribution"] = trims;
    data["pareto"] = ParetoBars(report["pareto"]);
    // Each RF port's figures and latest points, for its control chart.
    Json::Value& ports = data["rf_ports"] = Json::Value(Json::arrayValue);
    for (const Json::Value& port : report["rf"]["ports"]) {
        Json::Value row(Json::objectValue);
        // Only these keys of each port are kept, including its chart points.
        for (const char* key : {"station", "rf_port", "mean_hz", "sigma_hz", "limit_hz", "chart"}) row[key] = port[key];
        ports.append(std::move(row));
    }
    return data;
}

}  // namespace

void WriteHtmlReport(const Json::Value& document, std::ostream& out)
{
    // Converts the document to a Report and writes it with the overload below.
    WriteHtmlReport(ReportFromDocument(document), out);
}

void WriteHtmlReport(const Report& whole, std::ostream& out, const PageTraces& traces)
{
    const Json::Value& report = whole.document;
    // The order of these calls is the order of the sections on the page.
    WriteHead(out);
    out << "<body>\n<h1>Line records report</h1>\n";
    WriteFilter(out, report["filter"]);
    WriteTotals(out, report["totals"], report["first_pass"]);
    WriteCharts(out, report);
    WriteRunTables(out, report);
    WriteRunFactsHtml(out, report);
    WriteRetests(out, whole, traces);
    WriteStreaks(out, report["fail_streaks"]);
    WriteCases(out, "duplicates", "Duplicate identities",
               "One address with PASS records of different trims, or with PASS records on two stations.", "kinds",
               report["duplicates"], &traces);
    // The embedded traces follow the duplicates, since the duplicate cases are what link to them.
    WriteEmbeddedTraces(out, traces);
    WriteCases(out, "never-pass", "Addresses that must never pass",
               "The image's blank addresses, an empty address, an address outside the four company prefixes.", "reason",
               report["never_pass"]);
    WriteRf(out, report["rf"]);
    WritePareto(out, report["pareto"]);
    WriteRefused(out, report["refused"]);
    WriteLicences(out);
    // The data block is written before both scripts and is escaped by ScriptJson, because it holds
    // record texts.
    out << "<script type=\"application/json\" id=\"report-data\">" << ScriptJson(ChartData(report)) << "</script>\n";
    out << "<script>" << kChartLibrary.text << "</script>\n";
    out << "<script>" << kPageScript.text << "</script>\n";
    out << "</body>\n</html>\n";
}

std::vector<std::string> TracedCaseAddresses(const Json::Value& document)
{
    // Collects the distinct linkable addresses of the duplicate cases in report order, at most
    // kShownRows of them.
    std::vector<std::string> addresses;
    for (const Json::Value& item : document["duplicates"]) {
        const std::string address = Text(item["address"]);
        if (!IsLinkableAddress(address)) continue;
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) continue;
        if (static_cast<long long>(addresses.size()) >= kShownRows) break;
        addresses.push_back(address);
    }
    return addresses;
}

void WriteHtmlTrace(const Json::Value& trace, std::ostream& out, const std::string& reportLink)
{
    const std::string address = Text(trace["address"]);
    // This page's policy lists no script source, so it carries no script, and only the shared
    // style is allowed. The report link is escaped as an attribute value.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
        << kPageStyle.policySource << "; base-uri 'none'; form-action 'none'\">\n<title>Headset " << Html(address)
        << "</title>\n<style>" << kPageStyle.text << "</style>\n</head>\n<body>\n<h1>Every run of headset "
        << Html(address) << "</h1>\n<p><a href=\"" << Html(reportLink) << "\">The line's report</a></p>\n";
    const long long runs = trace["runs"].size();
    out << "<p><span id=\"trace-count\" data-value=\"" << runs << "\">" << runs << "</span>"
        << (runs == 1 ? " run" : " runs") << " across the line's stations, in time order.</p>\n";
    WriteTraceRuns(out, trace, "trace-runs");
    out << "</body>\n</html>\n";
}

}  // namespace linerecords
