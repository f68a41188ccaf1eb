// marlin-console's commands: each presses what an operator would press on the dialog
// (Read, Write, Test, the OK command, AudioLoop, Load file and update) and ends with an
// exit status from what the station reported.
#pragma once

#include <cstdio>

namespace station {

enum ConsoleExit : int {
    kConsoleSucceeded = 0,  // the command did its job (an item shown or written, PASS, ...)
    kConsoleFailed = 1,     // the station reported a failure
    kConsoleUsage = 2,      // the command line was not understood, or --workdir is no folder
};

// `argv` as main receives it. `terminal`: message boxes wait for Enter on standard input.
int RunConsole(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool terminal);

}  // namespace station
