#include "process_runner.h"

namespace runner {

int RunProcess(const std::string& commandLine, const RunBounds& bounds, std::string& output) noexcept
{
    try {
        return RunOnThisPlatform(commandLine, bounds, output);
    } catch (...) {
        // Whatever had started was ended on the way out.
        return RUN_OUT_OF_MEMORY;
    }
}

}  // namespace runner
