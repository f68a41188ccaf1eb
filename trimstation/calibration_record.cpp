/*
 * Turns a finished calibration and its context into the station's trim run record and its printed
 * summary. TrimRun builds the record from the calibration plus the context's envelope, headset,
 * tester and search settings. RecordLine renders that record as JSON text, and WriteRecordFile
 * hands such a line, with the context's envelope, to the records writer. SummaryLine reads the
 * same calibration and takes any problem from writing the record as text.
 */
#include "calibration_record.h"

#include <cmath>
#include <cstdio>

#include "trim_run_record.h"

namespace trimstation {

namespace {

// The summary's numbers to a tenth of a hertz; the record keeps them as measured.
double Tenths(double value) { return std::round(value * 10.0) / 10.0; }

// Copies the context's envelope but always replaces its kind with the trim kind. The trims and the
// residual are set only when the calibration has them, so the record's own defaults stand
// otherwise.
records::TrimRunRecord TrimRun(const CalibrationRecord& record, const RecordContext& context)
{
    records::TrimRunRecord run;
    run.envelope = context.envelope;
    run.envelope.kind = records::kTrimKind;
    run.address = record.address;
    run.headset = context.headset.label;
    run.device = context.headset.deviceText;
    run.tester = context.tester;
    run.testerIdentity = context.testerIdentity;
    run.rfPort = context.headset.rfPort;
    run.cableLossDb = context.cableLossDb;
    run.frequencyMhz = context.frequencyMhz;
    run.limitHz = context.search.limitHz;
    run.trimMin = context.search.range.min;
    run.trimMax = context.search.range.max;
    if (record.haveTrimBefore) run.trimBefore = record.trimBefore;
    if (record.haveTrimAfter) run.trimAfter = record.trimAfter;
    run.store = record.store;
    // The times come in the order of the measurements: the search's, then the verifying one.
    const std::vector<int64_t>& times = context.measurementTimes;
    // A time missing from the context reads as 0 instead of running past the end: with 3 steps and
    // only 2 times, the third search step and the verify both get 0.
    auto timeOf = [&times](size_t index) { return index < times.size() ? times[index] : 0; };
    for (size_t i = 0; i < record.steps.size(); ++i)
        run.measurements.push_back(
            {timeOf(i), records::kPurposeSearch, record.steps[i].trim, record.steps[i].offsetHz});
    // The verifying measurement takes the time after the last search step's, index steps.size(),
    // and carries the final trim with its residual.
    if (record.verified) {
        run.measurements.push_back(
            {timeOf(record.steps.size()), records::kPurposeVerify, record.trimAfter, record.residualHz});
        run.residualHz = record.residualHz;
    }
    run.passed = record.pass;
    run.reason = record.reason;
    return run;
}

}  // namespace

std::string RecordLine(const CalibrationRecord& record, const RecordContext& context)
{
    return records::RunRecordText(records::TrimRunJson(TrimRun(record, context)));
}

bool WriteRecordFile(const std::string& folder, const std::string& line, const RecordContext& context,
                     std::string& path, std::string& why)
{
    // Only the context's envelope names the file; the calibration plays no part in it.
    return records::WriteRunRecord(folder, context.envelope, line, path, why);
}

std::string SummaryLine(const CalibrationRecord& record, const RecordContext& context, bool json,
                        const std::string& recordProblem)
{
    if (json) {
        // ordered_json keeps the keys in the order written. Values the calibration lacks go out as
        // null, and the residual is rounded to tenths, e.g. -412.34 becomes -4123.4, rounds to
        // -4123 and gives -412.3.
        nlohmann::ordered_json summary = {
            {"headset", context.headset.label},
            {"address", record.address},
            {"result", record.pass ? "PASS" : "FAIL"},
            {"trim_before", record.haveTrimBefore ? nlohmann::ordered_json(record.trimBefore) : nullptr},
            {"trim_after", record.haveTrimAfter ? nlohmann::ordered_json(record.trimAfter) : nullptr},
            {"residual_hz", record.verified ? nlohmann::ordered_json(Tenths(record.residualHz)) : nullptr},
            {"steps", record.steps.size()},
            {"reason", record.reason},
        };
        if (!recordProblem.empty()) summary["record_error"] = recordProblem;
        std::string line = records::RunRecordText(summary);
        // Drops the line feed that the record text ends with, so the summary is a single line.
        line.pop_back();
        return line;
    }
    // Unknown parts show as '-' for the address and '?' for a trim, e.g. a failure before any
    // reading gives "bay2 - FAIL trim ? -> ?, 0 steps: " and then the reason.
    std::string line = context.headset.label + " " + (record.address.empty() ? "-" : record.address) + " " +
                       (record.pass ? "PASS" : "FAIL") + " trim " +
                       (record.haveTrimBefore ? std::to_string(record.trimBefore) : "?") + " -> " +
                       (record.haveTrimAfter ? std::to_string(record.trimAfter) : "?");
    if (record.verified) {
        char residual[48];
        // %+.0f always shows the sign and rounds to whole hertz: 12.6 gives ", residual +13 Hz".
        std::snprintf(residual, sizeof residual, ", residual %+.0f Hz", record.residualHz);
        line += residual;
    }
    // Only exactly one step is singular; zero steps reads "0 steps".
    line += ", " + std::to_string(record.steps.size()) + (record.steps.size() == 1 ? " step" : " steps");
    if (!record.pass) line += ": " + record.reason;
    if (!recordProblem.empty()) line += "; record not written: " + recordProblem;
    return line;
}

}  // namespace trimstation
