#include "station_run.h"

#include <mutex>

#include "calibration_record.h"

namespace trimstation {

namespace {

std::mutex g_outputLock;

}  // namespace

void WriteLine(std::FILE* stream, const std::string& line)
{
    std::lock_guard<std::mutex> hold(g_outputLock);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int RunStation(const StationOptions& options)
{
    if (options.parallel > 1 && options.headsets.size() > 1 && !options.child) return RunHeadsetProcesses(options);

    StationLibraries libraries;
    std::string why;
    if (!libraries.Load(options.libraryFolder, why)) {
        WriteLine(stderr, "trim-station: " + why);
        return kExitSomeFailed;
    }
    // With --json, standard output holds the summaries alone; a headset's process hands
    // everything to its parent on standard output.
    std::FILE* progressStream = (options.json && !options.child) ? stderr : stdout;
    bool allPassed = true;
    std::vector<std::string> summaries;
    for (const HeadsetSpec& headset : options.headsets) {
        RecordContext context;
        context.station = options.station;
        context.headset = headset;
        context.tester = headset.tester.empty() ? options.tester.address : headset.tester;
        context.search = options.calibration.search;
        context.time = platform::Now();

        const ProgressSink progress = [&](const std::string& line) { WriteLine(progressStream, headset.label + ": " + line); };
        LibraryBench bench(libraries, headset, options.tester, options.calibration.search.range, options.chip);
        const CalibrationRecord record = Calibrate(bench, options.calibration, progress);
        allPassed = allPassed && record.pass;

        if (!options.recordsFolder.empty()) {
            std::string path;
            if (WriteRecordFile(options.recordsFolder, RecordLine(record, context), record, context, path, why)) {
                progress("record " + path);
            } else {
                WriteLine(stderr, "trim-station: " + headset.label + ": record not written: " + why);
                allPassed = false;
            }
        }
        summaries.push_back(SummaryLine(record, context, options.json));
    }
    for (const std::string& summary : summaries)
        WriteLine(stdout, options.child ? std::string(kSummaryMark) + summary : summary);
    if (options.child) WriteLine(stdout, std::string(kResultMark) + (allPassed ? "PASS" : "FAIL"));
    return allPassed ? kExitAllPassed : kExitSomeFailed;
}

}  // namespace trimstation
