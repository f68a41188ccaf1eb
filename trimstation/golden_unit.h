// The golden unit: a headset kept on the line with a known carrier offset, its reference
// reading, taken when the tester and its cables were known to be good. The station
// measures it at its start and again every few hours, with the trim in its store and
// nothing changed; a reading that has moved from the reference by more than the drift
// limit means the tester or a cable has drifted, and the station stops before it trims
// headsets against a wrong reading.
#pragma once

#include <chrono>
#include <string>

#include "calibration.h"
#include "calibration_record.h"

namespace trimstation {

// The name that makes a headset of the station the golden unit.
constexpr char kGoldenHeadsetName[] = "golden";

struct GoldenSettings {
    double referenceHz = 0.0;     // its carrier offset on a good tester
    double driftLimitHz = 500.0;  // largest distance from the reference that passes
    double everyHours = 8.0;      // time between two measurements
};

struct GoldenReading {
    bool measured = false;  // false: `reason` says why no offset was read
    bool drifted = false;
    double offsetHz = 0.0;
    std::string address;
    std::string reason;  // on a failure or a drift: the station's stop message
};

// Opens the golden unit, starts its carrier with its stored trim, measures it once,
// resets it and closes it again.
GoldenReading MeasureGolden(HeadsetBench& bench, const GoldenSettings& settings, const ProgressSink& progress);

// The record of one measurement of the golden unit (records/golden_run_record.h), one
// line of JSON with its line feed, in the envelope of `context` with kind "golden"; its
// offset is null when it could not be measured, and FAIL means the station stopped.
std::string GoldenRecordLine(const GoldenReading& reading, const GoldenSettings& settings,
                             const RecordContext& context);

// When the golden unit is due: at the first check and then each time `everyHours` have
// passed since the last measurement.
class GoldenSchedule {
public:
    using Clock = std::chrono::steady_clock;
    explicit GoldenSchedule(double everyHours) : m_every(everyHours * 3600.0) {}
    bool Due(Clock::time_point now) const { return !m_measured || now - m_last >= m_every; }
    void Measured(Clock::time_point at)
    {
        m_measured = true;
        m_last = at;
    }

private:
    std::chrono::duration<double> m_every;
    bool m_measured = false;
    Clock::time_point m_last{};
};

}  // namespace trimstation
