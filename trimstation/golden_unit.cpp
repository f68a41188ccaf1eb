#include "golden_unit.h"

#include <cmath>
#include <cstdio>

#include "json_text.h"

namespace trimstation {

namespace {

std::string Hz(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%+.0f Hz", value);
    return text;
}

GoldenReading Unmeasured(GoldenReading reading, const std::string& why)
{
    reading.reason = "the golden unit could not be measured: " + why;
    return reading;
}

std::string Number(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

std::string GoldenRecordLine(const GoldenReading& reading, const GoldenSettings& settings, const RecordContext& context)
{
    const platform::LocalTime& t = context.time;
    char time[32];
    std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    const bool pass = reading.measured && !reading.drifted;
    return "{\"kind\":\"golden\",\"address\":" + platform::JsonString(reading.address) +
           ",\"station\":" + platform::JsonString(context.station) + ",\"headset\":" + platform::JsonString(context.headset.label) +
           ",\"device\":" + platform::JsonString(context.headset.deviceText) + ",\"tester\":" + platform::JsonString(context.tester) +
           ",\"rf_port\":" + std::to_string(context.headset.rfPort) + ",\"time\":" + platform::JsonString(time) +
           ",\"reference_hz\":" + Number(settings.referenceHz) + ",\"drift_limit_hz\":" + Number(settings.driftLimitHz) +
           ",\"offset_hz\":" + (reading.measured ? Number(reading.offsetHz) : std::string("null")) +
           ",\"result\":" + platform::JsonString(pass ? "PASS" : "FAIL") + ",\"reason\":" + platform::JsonString(reading.reason) + "}";
}

GoldenReading MeasureGolden(HeadsetBench& bench, const GoldenSettings& settings, const ProgressSink& progress)
{
    GoldenReading reading;
    std::string why;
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

    reading.drifted = !(std::fabs(reading.offsetHz - settings.referenceHz) <= settings.driftLimitHz);
    progress("golden unit " + reading.address + " reads " + Hz(reading.offsetHz) + " against " + Hz(settings.referenceHz) +
             (reading.drifted ? ", beyond the drift limit" : ""));
    if (reading.drifted)
        reading.reason = "tester or cable drift: the golden unit reads " + Hz(reading.offsetHz) + " against " +
                         Hz(settings.referenceHz);
    return reading;
}

}  // namespace trimstation
