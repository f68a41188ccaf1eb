// The cells and lists the report page's tables are made of, shared by its writers
// (html_report.cpp, run_facts_html.cpp): every text HTML-escaped, every number also in a
// data-value attribute for a reader of the page and for sorting.
//
//   out << "<tr>" << html::TextCell(station) << html::CountCell(row["runs"]) << "</tr>\n";
#pragma once

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

namespace linerecords {
namespace html {

// The rows a long table shows; the JSON and CSV reports hold every row.
constexpr long long kShownRows = 200;

// Texts from the report go into element content and into quoted attribute values.
inline std::string Html(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

inline std::string Text(const Json::Value& value) { return value.isString() ? value.asString() : std::string(); }

inline long long Count(const Json::Value& value) { return value.isNumeric() ? value.asLargestInt() : 0; }

inline double Fraction(const Json::Value& value) { return value.isNumeric() ? value.asDouble() : 0.0; }

inline std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

inline std::string Percent(double fraction)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", fraction * 100.0);
    return text;
}

// A cell that shows a count and carries it for a reader of the page.
inline std::string CountCell(const Json::Value& value, const std::string& attributes = "")
{
    std::string n = std::to_string(Count(value));
    return "<td class=\"number\" data-value=\"" + n + "\"" + attributes + ">" + n + "</td>";
}

inline std::string YieldCell(const Json::Value& value, const std::string& attributes = "")
{
    // No runs, no yield: a dash, and no value for a reader.
    if (value.isNull()) return "<td class=\"number\" data-value=\"\"" + attributes + ">\u2013</td>";
    double fraction = Fraction(value);
    return "<td class=\"number\" data-value=\"" + Number(fraction) + "\"" + attributes + ">" + Percent(fraction) +
           "</td>";
}

inline std::string TextCell(const std::string& text, const char* cssClass = nullptr)
{
    std::string cell = "<td";
    if (cssClass) cell += std::string(" class=\"") + cssClass + "\"";
    return cell + ">" + Html(text) + "</td>";
}

inline std::string IdAttribute(const std::string& id) { return " id=\"" + id + "\""; }

// At most kShownRows of `rows`, those first in the order of `before` (a stable sort: rows
// that tie keep the report's order).
template <class Before>
std::vector<const Json::Value*> TopRows(const Json::Value& rows, Before before)
{
    std::vector<const Json::Value*> all;
    for (const Json::Value& row : rows) all.push_back(&row);
    std::stable_sort(all.begin(), all.end(), before);
    if (static_cast<long long>(all.size()) > kShownRows) all.resize(kShownRows);
    return all;
}

// The count of a long list and how many of it the page shows; the JSON and CSV hold it
// whole.
inline void WriteListed(std::ostream& out, const char* id, long long count, long long shown, const char* what)
{
    out << "<p><span id=\"" << id << "\" data-value=\"" << count << "\">" << count << "</span> " << what;
    if (shown < count) out << "; the first " << shown << " are shown, all of them are in the JSON and CSV reports";
    out << ".</p>\n";
}

// Runs, PASS, FAIL and yield of each row, after the row's own key cells.
inline std::string RunCells(const Json::Value& row)
{
    return CountCell(row["runs"], " data-field=\"runs\"") + CountCell(row["pass"], " data-field=\"pass\"") +
           CountCell(row["fail"], " data-field=\"fail\"") + YieldCell(row["yield"], " data-field=\"yield\"");
}

inline void WriteNone(std::ostream& out, int columns)
{
    out << "<tr class=\"none\"><td colspan=\"" << columns << "\">none</td></tr>\n";
}

inline std::string FixedCell(const Json::Value& value, int decimals, const std::string& attributes = "")
{
    if (!value.isNumeric()) return "<td class=\"number\" data-value=\"\"" + attributes + ">\u2013</td>";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value.asDouble());
    return "<td class=\"number\" data-value=\"" + Number(value.asDouble()) + "\"" + attributes + ">" + text + "</td>";
}

}  // namespace html

// The page's sections on how the line runs: cycle times, first-pass yield, shifts.
void WriteRunFactsHtml(std::ostream& out, const Json::Value& report);

}  // namespace linerecords
