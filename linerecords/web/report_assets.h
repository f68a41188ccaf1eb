// The HTML report's assets, embedded into the program when it is built: the charting
// library as the npm package ships it (minified, its own licence banner kept), the
// licences of that package and of the colour library bundled into it, and the page's
// own script and style. Each comes with its Content-Security-Policy source, so the page
// allows exactly these inline elements.
#pragma once

#include <string_view>

namespace linerecords {

struct ReportAsset {
    std::string_view text;
    const char* policySource;  // 'sha256-<base64 digest of text>'
};

extern const ReportAsset kChartLibrary;
extern const ReportAsset kChartLicence;
extern const ReportAsset kColorLicence;
extern const ReportAsset kPageScript;
extern const ReportAsset kPageStyle;

}  // namespace linerecords
