// capture_output BYTES: the station's runner captures BYTES bytes written by the
// benchmark's output child, as it captures the flash tool's text. Timed as a whole
// process against the same child piped into cat (capture_output.sh).
#include "command_line.h"
#include "gut_pipe_line.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture_output BYTES\n");
        return 2;
    }
    std::string program;
    if (!runner::QuoteProgramPath(OUTPUT_CHILD_PATH, program)) return 2;
    const std::string bytes = argv[1];
    runner::GutPipeLine runner;
    std::string output;
    int result = runner.Run(program + " ", bytes, "", output);
    if (result != runner::RUN_OK || std::to_string(output.size()) != bytes) {
        std::fprintf(stderr, "run gave %d with %zu bytes\n", result, output.size());
        return 1;
    }
    return 0;
}
