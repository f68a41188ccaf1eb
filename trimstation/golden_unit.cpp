/*
 * Measures the golden unit once on a headset bench and turns a reading into its golden run record.
 * MeasureGolden opens the unit, reads its address, connects the tester, starts the carrier and
 * measures. It then resets, disconnects and closes on every path past the open, and only after
 * that judges drift. GoldenRecordLine renders the reading with the settings, inside the context's
 * envelope.
 */
#include "golden_unit.h"

#include <cmath>
#include <cstdio>

#include "golden_run_record.h"

namespace trimstation {

namespace {

std::string Hz(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%+.0f Hz", value);
    return text;
}

// Takes the reading by value, so an address already read stays in the failed reading.
GoldenReading Unmeasured(GoldenReading reading, const std::string& why)
{
    reading.reason = "the golden unit could not be measured: " + why;
    return reading;
}

}  // namespace

std::string GoldenRecordLine(const GoldenReading& reading, const GoldenSettings& settings, const RecordContext& context)
{
    records::GoldenRunRecord record;
    record.envelope = context.envelope;
    record.envelope.kind = records::kGoldenKind;
    record.address = reading.address;
    record.headset = context.headset.label;
    record.device = context.headset.deviceText;
    record.tester = context.tester;
    record.rfPort = context.headset.rfPort;
    record.referenceHz = settings.referenceHz;
    record.driftLimitHz = settings.driftLimitHz;
    // An unmeasured reading leaves the offset unset; only a measured reading that did not drift
    // passes.
    if (reading.measured) record.offsetHz = reading.offsetHz;
    record.passed = reading.measured && !reading.drifted;
    record.reason = reading.reason;
    return records::RunRecordText(records::GoldenRunJson(record));
}

GoldenReading MeasureGolden(HeadsetBench& bench, const GoldenSettings& settings, const ProgressSink& progress)
{
    GoldenReading reading;
    std::string why;
    // The tester connect is begun before the headset opens so the two can overlap; a failed open
    // still disconnects to end that connect.
    bench.BeginConnectTester();
    if (!bench.OpenHeadset(why)) {
        bench.DisconnectTester();
        return Unmeasured(reading, "it did not open: " + why);
    }
    bool ok = bench.ReadAddress(reading.address, why);
    if (!ok) {
        reading.address.clear();
        why = "the address could not be read: " + why;
    }
    // Each step runs only while every step before it succeeded, so `why` keeps the text of the
    // first failure.
    ok = ok && bench.ConnectTester(why);
    ok = ok && bench.StartCarrier(why);
    ok = ok && bench.MeasureOffset(reading.offsetHz, why);
    reading.measured = ok;
    // Out of the radio test; its store was never written.
    std::string resetWhy;
    bench.ResetHeadset(resetWhy);
    bench.DisconnectTester();
    bench.CloseHeadset();
    if (!ok) return Unmeasured(reading, why);

    // Written as "not within" so that a NaN offset counts as drifted. With reference 0 and limit
    // 500, an offset of -500 passes and +501 drifts.
    reading.drifted = !(std::fabs(reading.offsetHz - settings.referenceHz) <= settings.driftLimitHz);
    progress("golden unit " + reading.address + " reads " + Hz(reading.offsetHz) + " against " +
             Hz(settings.referenceHz) + (reading.drifted ? ", beyond the drift limit" : ""));
    if (reading.drifted)
        reading.reason = "tester or cable drift: the golden unit reads " + Hz(reading.offsetHz) + " against " +
                         Hz(settings.referenceHz);
    return reading;
}

}  // namespace trimstation
