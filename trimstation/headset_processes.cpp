// --parallel: one process of this program per headset. Plover keeps one engine object
// per process, so a process is the natural unit of one headset: each gets its own
// engine, its own Heron handle on its own RF port, its own environment (its command
// line's env= fields) and its own end, and a headset whose process dies takes no other
// with it. The processes are started by the process runner, which starts a command line
// hidden with its output piped on both platforms and ends the whole family of a process
// that overruns its time.
#include <atomic>
#include <mutex>
#include <thread>

#include "calibration_record.h"
#include "command_line.h"
#include "platform.h"
#include "process_runner.h"
#include "station_run.h"

namespace trimstation {

namespace {

// The longest one headset may take: a calibration makes a handful of measurements of a
// few seconds each, and a stalled tester link costs Heron's read retries (under a minute)
// for each of the few queries that meet it.
constexpr std::chrono::milliseconds kHeadsetTimeLimit{10 * 60 * 1000};
// Most output kept from one headset's process; its progress is a few dozen lines.
constexpr size_t kHeadsetOutputLimit = size_t{1} << 20;
// A progress line longer than this is shown in pieces rather than held back.
constexpr size_t kLongestLine = 4096;

struct HeadsetRun {
    std::string summary;
    std::string result;
    std::string pending;  // the part of a line not yet ended
    int runStatus = runner::RUN_OK;
    bool stopped = false;  // never started: the golden unit stopped the station
};

std::string RunFailure(int status)
{
    if (status == runner::RUN_OK) return "its process ended without a result";
    const std::string what = runner::RunStatusText(status, kHeadsetTimeLimit, kHeadsetOutputLimit);
    return (runner::RunEndedChild(status) ? "its process was ended: " : "its process failed: ") + what;
}

void TakeLine(HeadsetRun& run, const std::string& line, bool json)
{
    const std::string summaryMark = kSummaryMark;
    const std::string resultMark = kResultMark;
    if (line.compare(0, summaryMark.size(), summaryMark) == 0) {
        run.summary = line.substr(summaryMark.size());
    } else if (line.compare(0, resultMark.size(), resultMark) == 0) {
        run.result = line.substr(resultMark.size());
    } else {
        WriteLine(json ? stderr : stdout, line);
    }
}

void TakeOutput(HeadsetRun& run, const char* bytes, size_t count, bool json)
{
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\r') continue;
        if (c == '\n' || run.pending.size() >= kLongestLine) {
            TakeLine(run, run.pending, json);
            run.pending.clear();
            if (c == '\n') continue;
        }
        run.pending += c;
    }
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& arguments, bool& ok)
{
    std::string line;
    ok = runner::QuoteProgramPath(program, line);
    for (const std::string& argument : arguments) line += " " + runner::QuoteArgument(argument);
    return line;
}

}  // namespace

int RunHeadsetProcesses(const StationOptions& options, GoldenWatch* golden)
{
    const std::string program = platform::ExecutablePath();
    std::vector<HeadsetRun> runs(options.headsets.size());
    std::atomic<size_t> next{0};
    std::mutex stopLock;
    std::string stopReason;
    auto work = [&]() {
        for (size_t index = next++; index < runs.size(); index = next++) {
            HeadsetRun& run = runs[index];
            std::string reason;
            if (golden && !golden->CheckIfDue(reason)) {
                run.stopped = true;
                std::lock_guard<std::mutex> hold(stopLock);
                stopReason = reason;
                continue;
            }
            bool quoted = false;
            const std::string commandLine = CommandLine(program, ChildArguments(options, index), quoted);
            if (!quoted) {
                run.runStatus = runner::RUN_START_FAILED;
                continue;
            }
            const std::function<void(const char*, size_t)> observe = [&](const char* bytes, size_t count) {
                TakeOutput(run, bytes, count, options.json);
            };
            runner::RunBounds bounds;
            bounds.timeLimit = kHeadsetTimeLimit;
            bounds.outputLimit = kHeadsetOutputLimit;
            bounds.observe = &observe;
            std::string output;
            run.runStatus = runner::RunProcess(commandLine, bounds, output);
            if (!run.pending.empty()) TakeLine(run, run.pending, options.json);
            run.pending.clear();
        }
    };
    const size_t workers = std::min(runs.size(), static_cast<size_t>(options.parallel));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < workers; ++i) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();

    bool allPassed = true;
    std::vector<std::string> notCalibrated;
    for (size_t i = 0; i < runs.size(); ++i) {
        const HeadsetRun& run = runs[i];
        if (run.stopped) {
            notCalibrated.push_back(options.headsets[i].label);
            continue;
        }
        const bool known = run.runStatus == runner::RUN_OK && !run.summary.empty() && !run.result.empty();
        if (known) {
            WriteLine(stdout, run.summary);
            allPassed = allPassed && run.result == "PASS";
            continue;
        }
        allPassed = false;
        const std::string& label = options.headsets[i].label;
        const std::string reason = RunFailure(run.runStatus);
        if (options.json) {
            // The summary of a headset whose process gave none: a FAIL that knows nothing.
            CalibrationRecord failed;
            failed.reason = reason;
            RecordContext context;
            context.headset = options.headsets[i];
            WriteLine(stdout, SummaryLine(failed, context, true));
        } else {
            WriteLine(stdout, label + " - FAIL: " + reason);
        }
    }
    if (!notCalibrated.empty()) {
        ReportStop(stopReason, notCalibrated);
        return kExitStopped;
    }
    return allPassed ? kExitAllPassed : kExitSomeFailed;
}

}  // namespace trimstation
