// Writes the HTML page of a JSON report: linerecords-html-page REPORT.json PAGE.html
#include <fstream>
#include <iostream>

#include "html_report.h"

int main(int argc, char** argv)
{
    // Exits with 2 for a wrong argument count, and with 1 when the report cannot be read or parsed
    // or the page cannot be written.
    if (argc != 3) {
        std::cerr << "usage: linerecords-html-page REPORT.json PAGE.html\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    Json::Value report;
    Json::CharReaderBuilder reader;
    std::string errors;
    if (!in || !Json::parseFromStream(reader, in, &report, &errors)) {
        // `in` tells an unopened file apart from a parse error; only the latter has parser errors
        // to show.
        std::cerr << argv[1] << ": " << (in ? errors : "cannot be read") << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    linerecords::WriteHtmlReport(report, out);
    // Closing before the check makes a failure while flushing the last buffered output show in the
    // stream's state.
    out.close();
    if (!out) {
        std::cerr << argv[2] << ": cannot be written\n";
        return 1;
    }
    return 0;
}
