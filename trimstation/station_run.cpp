/*
 * Runs a station's calibration. For each headset it builds a bench from the loaded libraries, with
 * a tester whose loss is taken from that headset's RF port, then calibrates it, writes a record,
 * and drops or keeps the run's journal; at the end it prints the summaries and picks the exit
 * status. When parallel is above 1, there is more than one headset and this is not a child, the
 * headsets go to RunHeadsetProcesses instead. A GoldenWatch, guarded by its own lock, measures the
 * golden unit whenever its schedule is due before a headset starts, and once the unit fails it
 * stops every later headset. Every write here goes through WriteLine, whose single process-wide
 * lock keeps lines from different threads from mixing.
 */
#include "station_run.h"

#include <mutex>

#include "calibration_record.h"
#include "golden_run_record.h"
#include "golden_unit.h"
#include "run_journal.h"

namespace trimstation {

namespace {

// Shared by every WriteLine call in this process, so a line, its newline and the flush finish
// before another thread's line begins.
std::mutex g_outputLock;

// Copies the station-wide tester settings and puts in the loss of the headset's own RF port. Ports
// 1 to 4 map to indices 0 to 3, so rfPort 2 takes portLossDb[1]; nothing here checks the range.
TesterSettings TesterFor(const StationOptions& options, const HeadsetSpec& headset)
{
    TesterSettings tester = options.tester;
    tester.lossDb = options.portLossDb[static_cast<size_t>(headset.rfPort - 1)];
    return tester;
}

// The envelope is opened here with the trim kind, and the caller ends it once the run is over. A
// tester named on the headset wins over the station's address.
RecordContext ContextFor(const StationOptions& options, const HeadsetSpec& headset)
{
    RecordContext context;
    context.envelope = records::BeginEnvelope(records::kTrimKind, options.station);
    context.station = options.station;
    context.headset = headset;
    context.tester = headset.tester.empty() ? options.tester.address : headset.tester;
    // Cable loss and carrier frequency come from the per-port settings, so the record shows the
    // loss that the bench was given.
    const TesterSettings tester = TesterFor(options, headset);
    context.cableLossDb = tester.lossDb;
    context.frequencyMhz = tester.carrierMHz;
    context.search = options.calibration.search;
    context.time = platform::Now();
    return context;
}

}  // namespace

// The lock is held across the write, the newline and the flush, so each line reaches the stream
// whole.
void WriteLine(std::FILE* stream, const std::string& line)
{
    std::lock_guard<std::mutex> hold(g_outputLock);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// m_options is kept by reference, so the options must outlive the watch; the schedule starts from
// goldenSettings.everyHours.
GoldenWatch::GoldenWatch(const StationOptions& options, const StationLibraries* libraries)
    : m_options(options), m_libraries(libraries), m_schedule(options.goldenSettings.everyHours)
{}

// The whole measurement runs under m_lock, so threads starting headsets wait while the golden unit
// is measured, and each of them then sees its outcome. True means the headset may go ahead.
bool GoldenWatch::CheckIfDue(std::string& reason)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // With no golden unit, or null libraries (a child, or no golden in this process), nothing is
    // ever held back.
    if (!m_options.haveGolden || !m_libraries) return true;
    // Once stopped, every later call fails with the first stop's reason and measures nothing
    // again.
    if (m_stopped) return reason = m_reason, false;
    if (!m_schedule.Due(GoldenSchedule::Clock::now())) return true;

    const HeadsetSpec& golden = m_options.golden;
    // Under --json, standard output is kept for summaries, so progress goes to standard error.
    std::FILE* progressStream = m_options.json ? stderr : stdout;
    const ProgressSink progress = [&](const std::string& line) {
        WriteLine(progressStream, golden.label + ": " + line);
    };
    LibraryBench bench(*m_libraries, golden, TesterFor(m_options, golden), m_options.calibration.search.range,
                       m_options.chip);
    RecordContext context = ContextFor(m_options, golden);
    // The same context as a headset record, but the envelope is retagged so the record is written
    // as a golden one.
    context.envelope.kind = records::kGoldenKind;
    const GoldenReading reading = MeasureGolden(bench, m_options.goldenSettings, progress);
    // The schedule restarts from this measurement whether it passed or not.
    m_schedule.Measured(GoldenSchedule::Clock::now());
    // The reading is good only if it was measured and did not drift; either failure stops the
    // station.
    const bool good = reading.measured && !reading.drifted;
    if (!m_options.recordsFolder.empty()) {
        // Ending the envelope just before the write makes its end time cover the measurement.
        records::EndEnvelope(context.envelope);
        std::string path, why;
        if (WriteRecordFile(m_options.recordsFolder, GoldenRecordLine(reading, m_options.goldenSettings, context),
                            context, path, why))
        {
            progress("record " + path);
        } else {
            // A record that could not be written is reported here but has no bearing on whether
            // the station stops.
            WriteLine(stderr, "trim-station: " + golden.label + ": record not written: " + why);
        }
    }
    if (good) return true;
    // The stop is latched for the watch's lifetime, and the reason is kept for later callers.
    m_stopped = true;
    m_reason = reading.reason;
    reason = m_reason;
    return false;
}

// Prints the reason, then the labels left over, joined by ", " (bay2 and bay3 give "bay2, bay3").
// With none left over, only the reason line is printed.
void ReportStop(const std::string& reason, const std::vector<std::string>& notCalibrated)
{
    WriteLine(stderr, "trim-station: stopped: " + reason);
    if (notCalibrated.empty()) return;
    std::string names;
    for (const std::string& name : notCalibrated) names += (names.empty() ? "" : ", ") + name;
    WriteLine(stderr, "trim-station: not calibrated: " + names);
}

// One line for each journal that FindJournals returns, then one line for each journal it could not
// read.
void ReportUnfinishedRuns(const std::string& recordsFolder, std::FILE* stream)
{
    std::vector<std::string> unreadable;
    for (const JournalEntry& entry : FindJournals(recordsFolder, unreadable))
        WriteLine(stream, "trim-station: unfinished run " + entry.run + " of headset " + entry.address + " (" +
                              entry.headset + ", trim " + std::to_string(entry.trimBefore) + " in its " + entry.store +
                              " before it), journal " + entry.path +
                              ": it is calibrated from that trim, or gets it back, when it is next connected");
    for (const std::string& line : unreadable) WriteLine(stream, "trim-station: unreadable journal " + line);
}

// Returns kExitAllPassed or kExitSomeFailed, kExitSomeFailed also when the libraries fail to load,
// or kExitStopped after a golden stop.
int RunStation(const StationOptions& options)
{
    // Only the top process lists unfinished journals, so children do not repeat the list.
    if (!options.child && !options.recordsFolder.empty())
        ReportUnfinishedRuns(options.recordsFolder, options.json ? stderr : stdout);
    // True only in the top process with a golden headset; a child never measures the golden unit.
    const bool golden = options.haveGolden && !options.child;
    // With no golden unit, this process needs no libraries for parallel work, so the children
    // start before any are loaded.
    if (options.parallel > 1 && options.headsets.size() > 1 && !options.child && !golden)
        return RunHeadsetProcesses(options, nullptr);

    StationLibraries libraries;
    std::string why;
    if (!libraries.Load(options.libraryFolder, why)) {
        WriteLine(stderr, "trim-station: " + why);
        return kExitSomeFailed;
    }
    // Null libraries turn the watch into one that always lets headsets through.
    GoldenWatch watch(options, golden ? &libraries : nullptr);
    // With a golden unit, the libraries are loaded here so the watch can measure it while the
    // children calibrate the headsets.
    if (options.parallel > 1 && options.headsets.size() > 1 && !options.child)
        return RunHeadsetProcesses(options, &watch);

    // With --json, standard output holds the summaries alone; a headset's process hands
    // everything to its parent on standard output.
    std::FILE* progressStream = (options.json && !options.child) ? stderr : stdout;
    bool allPassed = true;
    std::vector<std::string> summaries;
    std::string stopReason;
    std::vector<std::string> notCalibrated;
    for (const HeadsetSpec& headset : options.headsets) {
        // After the first stop, stopReason is no longer empty, so each later headset is listed as
        // not calibrated without asking the watch again.
        if (!stopReason.empty() || !watch.CheckIfDue(stopReason)) {
            notCalibrated.push_back(headset.label);
            continue;
        }
        RecordContext context = ContextFor(options, headset);
        const ProgressSink progress = [&](const std::string& line) {
            WriteLine(progressStream, headset.label + ": " + line);
        };
        LibraryBench bench(libraries, headset, TesterFor(options, headset), options.calibration.search.range,
                           options.chip);
        // A journal is made for each headset, but Calibrate gets it only when a records folder is
        // set.
        FolderJournal journal(options.recordsFolder,
                              NewJournalEntry(options.station, headset.label, headset.rfPort, context.time));
        const CalibrationRecord record =
            Calibrate(bench, options.calibration, progress, options.recordsFolder.empty() ? nullptr : &journal);
        // One failure makes allPassed false for good; a golden stop still overrides it in the exit
        // status.
        allPassed = allPassed && record.pass;
        // The envelope ends after the calibration, and the bench's measurement times and tester
        // identity are read afterwards for the record.
        records::EndEnvelope(context.envelope);
        context.measurementTimes = bench.MeasurementTimes();
        context.testerIdentity = bench.TesterIdentity();

        // A record that cannot be written is said on standard error and in the summary;
        // the headset's result stays what the calibration made it.
        std::string recordProblem;
        if (!options.recordsFolder.empty()) {
            std::string path;
            if (WriteRecordFile(options.recordsFolder, RecordLine(record, context), context, path, recordProblem)) {
                progress("record " + path);
                // The record replaces the journal, unless the run left the trim unknown:
                // then the journal still holds the trim to give back.
                if (journal.Path().empty()) {
                    // The run changed nothing: it wrote no journal.
                } else if (!(record.pass || record.haveTrimAfter)) {
                    // Neither passed nor with a known trim after: the journal is the only note of
                    // the trim to give back.
                    progress("journal " + journal.Path() + " kept: the trim the headset holds is not known");
                } else if (!journal.End(why)) {
                    WriteLine(stderr, "trim-station: " + headset.label + ": journal " + journal.Path() +
                                          " not removed: " + why);
                }
            } else {
                WriteLine(stderr, "trim-station: " + headset.label + ": record not written: " + recordProblem);
            }
        }
        // Summaries are held until every headset is done, so they are printed together rather than
        // between progress lines.
        summaries.push_back(SummaryLine(record, context, options.json, recordProblem));
    }
    for (const std::string& summary : summaries)
        WriteLine(stdout, options.child ? std::string(kSummaryMark) + summary : summary);
    if (options.child) WriteLine(stdout, std::string(kResultMark) + (allPassed ? "PASS" : "FAIL"));
    // A golden stop decides the exit status before pass or fail does.
    if (!stopReason.empty()) {
        ReportStop(stopReason, notCalibrated);
        return kExitStopped;
    }
    return allPassed ? kExitAllPassed : kExitSomeFailed;
}

}  // namespace trimstation
