/*
 * Tests the golden-unit check against a fake bench whose carrier reads a fixed offset, whose calls
 * are all logged and whose one named call can be refused. MeasureGolden is driven through that
 * bench to check the drift verdict against reference plus or minus limit. They also check that no
 * path stores or applies a trim, that headset and tester end closed, and that the last call is a
 * reset. GoldenRecordLine's text is read back by records::ReadGoldenRun field by field.
 * GoldenSchedule is due before any measurement and then again once its hours have passed since the
 * latest Measured.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "golden_run_record.h"
#include "golden_unit.h"

namespace trimstation {
namespace {

// The golden unit as the station sees it: a carrier with a fixed offset, a log of the
// calls made, and any call made to fail.
class GoldenBench : public HeadsetBench {
public:
    // open turns true only when Call succeeds, because && stops at a refused call, so a refused
    // open never marks the headset open.
    bool OpenHeadset(std::string& why) override { return Call("open", why) && (open = true); }
    void CloseHeadset() override { open = false; }
    // connected is set before Call runs, so a refused connect still counts as connected; connected
    // ends false only if DisconnectTester is called after a refused connect too.
    bool ConnectTester(std::string& why) override { return (connected = true) && Call("connect", why); }
    void DisconnectTester() override { connected = false; }
    bool ReadAddress(std::string& address, std::string& why) override
    {
        // The address is written before Call, so it is set even when the read is refused.
        address = "00025B0A1B2C";
        return Call("address", why);
    }
    // The comma operator sets trim to 20 first, so the trim is given whatever Call returns.
    bool ReadStoredTrim(int& trim, std::string& why) override { return (trim = 20), Call("read", why); }
    bool StoreTrim(int, std::string& why) override { return Call("store", why); }
    bool ResetHeadset(std::string& why) override { return Call("reset", why); }
    bool StartCarrier(std::string& why) override { return Call("carrier", why); }
    bool ApplyTestTrim(int, std::string& why) override { return Call("trim", why); }
    bool MeasureOffset(double& offsetHz, std::string& why) override
    {
        offsetHz = carrierHz;
        return Call("measure", why);
    }

    // Every MeasureOffset returns this same value; nothing in the bench varies it.
    double carrierHz = 0.0;
    // The one call name to refuse; left empty, no call matches and none is refused.
    std::string failing;
    // Every call in order, refused ones included, since the name is pushed before the check.
    std::vector<std::string> calls;
    bool open = false;
    bool connected = false;

private:
    // A refused call writes "<name> refused" into why; the tests look for that text inside the
    // reading's reason.
    bool Call(const std::string& name, std::string& why)
    {
        calls.push_back(name);
        if (name != failing) return true;
        why = name + " refused";
        return false;
    }
};

TEST(GoldenUnit, ComparesItsReadingWithTheReferenceAndNamesTheDrift)
{
    // Reference 310 with limit 500 keeps 810 and -190 within, while 811 and -191 drift, so a
    // reading exactly at the limit passes. -1600 against -1200 is 400 away, past 300.
    struct Case {
        double referenceHz, limitHz, readHz;
        bool drifted;
    } cases[] = {
        {310, 500, 310, false},  {310, 500, 810, false},  // at the limit
        {310, 500, -190, false}, {310, 500, 811, true},  {310, 500, -191, true}, {-1200, 300, -1600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.referenceHz << " +- " << c.limitHz << ", read " << c.readHz);
        GoldenBench bench;
        bench.carrierHz = c.readHz;
        GoldenSettings settings;
        settings.referenceHz = c.referenceHz;
        settings.driftLimitHz = c.limitHz;
        std::vector<std::string> lines;
        const GoldenReading reading =
            MeasureGolden(bench, settings, [&](const std::string& line) { lines.push_back(line); });
        ASSERT_TRUE(reading.measured) << reading.reason;
        EXPECT_EQ(reading.drifted, c.drifted);
        // The offset is the reading itself, not its difference from the reference.
        EXPECT_EQ(reading.offsetHz, c.readHz);
        EXPECT_EQ(reading.address, "00025B0A1B2C");
        char expected[128];
        // %+.0f gives a signed whole number, so 811 against 310 reads "+811 Hz against +310 Hz".
        std::snprintf(expected, sizeof expected,
                      "tester or cable drift: the golden unit reads %+.0f Hz against %+.0f Hz", c.readHz,
                      c.referenceHz);
        EXPECT_EQ(reading.reason, c.drifted ? std::string(expected) : std::string());
        // One line reaches the callback per measurement, drifted or not.
        EXPECT_EQ(lines.size(), 1u);
    }
}

// Whatever happens, its trim stays as it was, the radio test ends and nothing is left
// open; a failed step stops the station with that step's reason.
TEST(GoldenUnit, NeverChangesTheTrimAndLeavesNothingOpen)
{
    // The empty name refuses nothing; each other name refuses that one bench call.
    const char* failures[] = {"", "open", "address", "connect", "carrier", "measure", "reset"};
    for (const char* failing : failures) {
        SCOPED_TRACE(failing);
        GoldenBench bench;
        bench.carrierHz = 100;
        bench.failing = failing;
        const GoldenReading reading = MeasureGolden(bench, GoldenSettings(), [](const std::string&) {});
        for (const std::string& call : bench.calls) {
            EXPECT_NE(call, "store");
            EXPECT_NE(call, "trim");
        }
        EXPECT_FALSE(bench.open);
        EXPECT_FALSE(bench.connected);
        const std::string f = failing;
        // A refused reset comes after the offset is read, so the reading still counts as measured;
        // every other refusal here stops it.
        const bool stepFails = !f.empty() && f != "reset";
        EXPECT_EQ(reading.measured, !stepFails);
        if (stepFails) {
            // rfind at position 0 checks that the reason begins with this prefix.
            EXPECT_EQ(reading.reason.rfind("the golden unit could not be measured: ", 0), 0u) << reading.reason;
            EXPECT_NE(reading.reason.find(f + " refused"), std::string::npos) << reading.reason;
        }
        // When open is refused, the last call is not expected to be a reset.
        if (f != "open") {
            EXPECT_EQ(bench.calls.back(), "reset") << "the radio test ends";
        }
    }
}

TEST(GoldenUnit, RecordHoldsTheReadingAndTheVerdict)
{
    GoldenSettings settings;
    settings.referenceHz = 310;
    settings.driftLimitHz = 200;
    // The record is expected to carry these context fields unchanged.
    RecordContext context;
    context.envelope = records::BeginEnvelope(records::kGoldenKind, "RF-3");
    context.headset.label = "golden";
    context.headset.deviceText = "usb:257";
    context.headset.rfPort = 2;
    context.tester = "192.168.0.10";
    struct Case {
        const char* name;
        bool measured, drifted;
        double offsetHz;
        const char* reason;
        bool passed;
    } cases[] = {
        {"within the limit", true, false, 352.5, "", true},
        {"drifted", true, true, 611, "tester or cable drift: the golden unit reads +611 Hz against +310 Hz", false},
        {"unmeasured", false, false, 0, "the golden unit could not be measured: it did not open: no device", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoldenReading reading;
        reading.measured = c.measured;
        reading.drifted = c.drifted;
        reading.offsetHz = c.offsetHz;
        reading.address = c.measured ? "00025B0A1B2C" : "";
        reading.reason = c.reason;
        // One JSON line ending in a newline, which ParseRunRecordText and ReadGoldenRun must take
        // back.
        const std::string text = GoldenRecordLine(reading, settings, context);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        nlohmann::ordered_json json;
        std::string why;
        ASSERT_TRUE(records::ParseRunRecordText(text, json, why)) << why;
        records::GoldenRunRecord record;
        ASSERT_TRUE(records::ReadGoldenRun(json, record, why)) << why << text;
        EXPECT_EQ(record.envelope.kind, "golden");
        EXPECT_EQ(record.envelope.station, "RF-3");
        EXPECT_EQ(record.envelope.runId, context.envelope.runId);
        EXPECT_EQ(record.address, reading.address);
        EXPECT_EQ(record.headset, "golden");
        EXPECT_EQ(record.device, "usb:257");
        EXPECT_EQ(record.tester, "192.168.0.10");
        EXPECT_EQ(record.rfPort, 2);
        EXPECT_EQ(record.referenceHz, 310.0);
        EXPECT_EQ(record.driftLimitHz, 200.0);
        EXPECT_EQ(record.offsetHz.has_value(), c.measured);
        if (c.measured) {
            EXPECT_EQ(*record.offsetHz, c.offsetHz);
        }
        EXPECT_EQ(record.passed, c.passed);
        EXPECT_EQ(record.reason, c.reason);
    }
}

TEST(GoldenUnit, ScheduleIsDueAtFirstAndOnceItsHoursHavePassed)
{
    using Clock = GoldenSchedule::Clock;
    const Clock::time_point start = Clock::now();
    GoldenSchedule schedule(2.0);
    // Due before any Measured call, whatever the time.
    EXPECT_TRUE(schedule.Due(start));
    schedule.Measured(start);
    struct Case {
        double hoursLater;
        bool due;
    } cases[] = {{0.0, false}, {1.99, false}, {2.0, true}, {5.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hoursLater);
        const auto later =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.hoursLater * 3600));
        EXPECT_EQ(schedule.Due(later), c.due);
    }
    const auto measuredAgain = start + std::chrono::hours(3);
    // A later Measured restarts the interval: 119 minutes after it is not due, 120 is.
    schedule.Measured(measuredAgain);
    EXPECT_FALSE(schedule.Due(measuredAgain + std::chrono::minutes(119)));
    EXPECT_TRUE(schedule.Due(measuredAgain + std::chrono::minutes(120)));
}

}  // namespace
}  // namespace trimstation
