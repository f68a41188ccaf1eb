// What capturing a child's output costs: GutPipeLine running a child that writes 8 or
// 64 MiB. The time should grow in proportion to the size.
#include "command_line.h"
#include "gut_pipe_line.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_CaptureChildOutput(benchmark::State& state)
{
    const long long bytes = state.range(0);
    std::string program;
    if (!runner::QuoteProgramPath(OUTPUT_CHILD_PATH, program)) {
        state.SkipWithError("helper path cannot be quoted");
        return;
    }
    for (auto _ : state) {
        runner::GutPipeLine runner;
        std::string output;
        int result = runner.Run(program + " ", std::to_string(bytes), "", output);
        if (result != runner::RUN_OK || static_cast<long long>(output.size()) != bytes) {
            state.SkipWithError("run failed or output incomplete");
            return;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(BM_CaptureChildOutput)->Arg(8 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
