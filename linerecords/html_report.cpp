// A plain page: the report's JSON document, escaped, until the page with its charts
// takes this file's place.
#include "html_report.h"

#include <string>

namespace linerecords {

namespace {

std::string EscapeHtml(const std::string& text)
{
    std::string escaped;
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

}  // namespace

void WriteHtmlReport(const Json::Value& report, std::ostream& out)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Line records</title></head><body>\n"
        << "<h1>Line records</h1>\n<pre>" << EscapeHtml(Json::writeString(builder, report)) << "</pre>\n</body></html>\n";
}

}  // namespace linerecords
