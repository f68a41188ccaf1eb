// A reader for the part of the resource-script language that Marlin.rc uses: #define
// lines of a header, the LANGUAGE, ICON and DIALOGEX statements with CONTROL lines, and
// `#pragma code_page`. Enough to compare the script with the station's dialog table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dialog_template.h"

namespace station {
namespace rc {

using Symbols = std::map<std::string, long>;

// The #define NAME number lines of a header.
Symbols ReadDefines(const std::string& headerText);

struct Control {
    std::string text;  // bytes, escapes resolved
    long id = 0;
    std::string windowClass;
    uint32_t style = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

struct Script {
    int codePage = 0;  // the last #pragma code_page before the dialog
    uint16_t languageId = 0;
    long iconId = -1;
    std::string iconFile;
    long dialogId = -1;
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    std::string caption;
    int fontPoints = 0;
    std::string fontFace;
    std::vector<Control> controls;
};

// False with a reason when the script holds something this reader does not know
// (an unknown name in a style, a statement form it cannot read).
bool ParseScript(const std::string& scriptText, const Symbols& symbols, Script& script, std::string& error);

// Every way in which the script's dialog differs from the table, one line each; empty
// when they agree.
std::vector<std::string> CompareWithTemplate(const Script& script, const DialogTemplate& table);

}  // namespace rc
}  // namespace station
