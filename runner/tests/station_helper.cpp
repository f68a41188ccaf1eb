// A stand-in for the station in the runner's tests: a process of its own that runs the
// helper program through a GutPipeLine, so that a test can end it in the middle of the run.
//   runner_test_station HELPER PIDFILE [HELDFILE]
// writes its own process id to PIDFILE.station, then runs "HELPER hang-family PIDFILE"
// with no time limit, holding HELDFILE for the run when one is named.
#include "command_line.h"
#include "gut_pipe_line.h"
#include "platform.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const std::string pidFile = argv[2];
    platform::HeldFile held;
    std::string error;
    if (argc > 3 && held.Hold(argv[3], error) != platform::HeldFile::kHeld) return 2;

    const std::string temporary = pidFile + ".station.tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return 2;
    std::fprintf(file, "%ld\n", platform::ProcessId());
    std::fclose(file);
    if (std::rename(temporary.c_str(), (pidFile + ".station").c_str()) != 0) return 2;

    std::string helper;
    if (!runner::QuoteProgramPath(argv[1], helper)) return 2;
    runner::GutPipeLine runner;
    runner.SetTimeLimit(runner::kNoTimeLimit);
    if (held.Held()) runner.SetHeldFile(held.NativeHandle());
    std::string output;
    return runner.Run(helper + " ", "hang-family " + runner::QuoteArgument(pidFile), "", output);
}
