// The headset's carrier model: the trim's pull, which trim is in effect, the reading
// spread, and when the headset transmits at all.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "carrier_model.h"

using namespace simheadset;

namespace {

HeadsetState Transmitting(const std::string& mode, int frequencyMHz, double errorPpm, double noiseHz)
{
    HeadsetState state = FactoryHeadset();
    state.crystalErrorPpm = errorPpm;
    state.carrierNoiseHz = noiseHz;
    state.SetProp("radio.mode", mode);
    state.SetPropNumber("radio.frequency", frequencyMHz);
    return state;
}

void SetKey502(HeadsetState& state, int trim) { state.ps[{1, 502}] = {static_cast<uint16_t>(trim)}; }

}  // namespace

TEST(CarrierModel, PullFallsWithEveryStepAndLessAtTheTop)
{
    EXPECT_DOUBLE_EQ(TrimPullPpm(0), 0.0);
    double smallestStep = 1e9, largestStep = 0;
    for (int trim = kMinFreqTrim; trim < kMaxFreqTrim; ++trim) {
        SCOPED_TRACE("trim " + std::to_string(trim));
        const double step = TrimPullPpm(trim) - TrimPullPpm(trim + 1);
        EXPECT_GT(step, 0.0) << "a higher trim lowers the carrier";
        smallestStep = std::fmin(smallestStep, step);
        largestStep = std::fmax(largestStep, step);
    }
    // 0.88 ppm a step at the middle; mildly curved, not a straight line.
    EXPECT_NEAR(TrimPullPpm(-1) - TrimPullPpm(1), 1.76, 0.01);
    EXPECT_GT(largestStep / smallestStep, 1.3);
    EXPECT_LT(largestStep / smallestStep, 1.6);
    // Every step is narrower than a window of ±2 kHz at 2441 MHz, so a trim can always land
    // in it, and at least 0.7 ppm, so that 32 steps span a line's spread of crystals.
    EXPECT_LT(largestStep * 2441.0, 4000.0);
    EXPECT_GT(smallestStep, 0.7);
    // A trim beyond the range pulls as the end of the range.
    EXPECT_DOUBLE_EQ(TrimPullPpm(40), TrimPullPpm(kMaxFreqTrim));
    EXPECT_DOUBLE_EQ(TrimPullPpm(-0x8000), TrimPullPpm(kMinFreqTrim));
}

TEST(CarrierModel, MostButNotAllCrystalErrorsAreWithinTheTrimsReach)
{
    const double limitPpm = 2000.0 / 2441.0;
    struct Case {
        double errorPpm;
        bool withinReach;
    } cases[] = {
        {0.0, true},
        {4.0, true},
        {-4.0, true},
        {12.0, true},
        {-12.0, true},
        {-15.0, true},
        {kCrystalErrorLimitPpm, false},
        {-kCrystalErrorLimitPpm, false},
        {13.5, false},
        {-16.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("error " + std::to_string(c.errorPpm) + " ppm");
        double residual = 99;
        const int trim = BestTrim(c.errorPpm, &residual);
        EXPECT_GE(trim, kMinFreqTrim);
        EXPECT_LE(trim, kMaxFreqTrim);
        EXPECT_DOUBLE_EQ(residual, c.errorPpm + TrimPullPpm(trim));
        EXPECT_EQ(std::fabs(residual) <= limitPpm, c.withinReach);
    }
}

// Each family keeps its trim in its own store and loads it at a reset; the radio-test
// trim rules until then, and a QCC chip's live trim takes effect at once.
TEST(CarrierModel, EachFamilyLoadsItsOwnStoreAtTheReset)
{
    struct Case {
        const char* chip;
        ChipFamily family;
    } cases[] = {{"QCC5141", ChipFamily::kQcc}, {"QCC3040", ChipFamily::kQcc}, {"BlueCore", ChipFamily::kBlueCore}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        HeadsetState state = Transmitting("txstart", 2441, 0.0, 0.0);
        state.SetProp("chip.name", c.chip);
        ASSERT_EQ(FamilyOf(state), c.family);
        const bool qcc = c.family == ChipFamily::kQcc;
        // The family's own store, and the other one holding something else.
        SetKey502(state, qcc ? 9 : -5);
        state.config["curator3:XtalFreqTrim"] = qcc ? "-5" : "9";
        EXPECT_EQ(StoredTrim(state), -5);
        EXPECT_EQ(TrimInEffect(state), -5) << "never reset: the stored trim";
        state.SetPropNumber("radio.xtal.ftrim", 3);
        EXPECT_EQ(TrimInEffect(state), 3);
        EXPECT_EQ(SetLiveTrim(state, 6), qcc);
        EXPECT_EQ(TrimInEffect(state), qcc ? 6 : 3) << "the live trim takes over at once";
        if (qcc) state.config["curator3:XtalFreqTrim"] = "7";
        else SetKey502(state, 7);
        EXPECT_EQ(TrimInEffect(state), qcc ? 6 : 3) << "a stored trim waits for the reset";
        LoadTrimAtReset(state);
        EXPECT_EQ(TrimInEffect(state), 7);
        EXPECT_EQ(state.Prop("radio.xtal.ftrim", "<unset>"), "<unset>");
    }

    // Key 502 holds a signed step; without its store a chip runs on 0.
    HeadsetState blueCore = Transmitting("txstart", 2441, 0.0, 0.0);
    blueCore.SetProp("chip.name", "BlueCore");
    SetKey502(blueCore, 0xFFFF);
    EXPECT_EQ(StoredTrim(blueCore), -1);
    blueCore.ps.erase({1, 502});
    EXPECT_EQ(StoredTrim(blueCore), 0);
    HeadsetState qcc = Transmitting("txstart", 2441, 0.0, 0.0);
    qcc.config.erase("curator3:XtalFreqTrim");
    EXPECT_EQ(StoredTrim(qcc), 0);
    qcc.props.erase("chip.name");
    EXPECT_EQ(FamilyOf(qcc), ChipFamily::kQcc) << "the factory's chip";
}

TEST(CarrierModel, CarrierIsTheChannelPulledByCrystalAndTrim)
{
    HeadsetState state = Transmitting("cw", 2441, 4.0, 0.0);
    state.config["curator3:XtalFreqTrim"] = "6";
    RadioCarrier carrier = CarrierOf(state);
    ASSERT_TRUE(carrier.transmitting);
    EXPECT_EQ(carrier.channelMHz, 2441);
    EXPECT_EQ(carrier.trim, 6);
    EXPECT_NEAR(carrier.frequencyHz - 2441e6, 2441.0 * (4.0 + TrimPullPpm(6)), 1e-3);
}

// Each reading draws its own noise: bounded by three standard deviations, spread about
// one, centred on the carrier, and the same again for the same reading number.
TEST(CarrierModel, EachReadingDrawsItsOwnBoundedNoise)
{
    const double sigma = 300.0;
    for (int trim : {kMinFreqTrim, 0, kMaxFreqTrim}) {
        SCOPED_TRACE("trim " + std::to_string(trim));
        HeadsetState state = Transmitting("txstart", 2441, -2.0, sigma);
        state.SetPropNumber("radio.xtal.ftrim", trim);
        const double exact = 2441e6 + 2441.0 * (-2.0 + TrimPullPpm(trim));
        const int readings = 4000;
        double sum = 0, squares = 0;
        int repeatsOfTheLast = 0;
        double last = 0;
        for (int reading = 0; reading < readings; ++reading) {
            const double carrier = CarrierOf(state, reading).frequencyHz;
            const double spread = carrier - exact;
            ASSERT_LE(std::fabs(spread), 3 * sigma);
            ASSERT_EQ(CarrierOf(state, reading).frequencyHz, carrier);
            sum += spread;
            squares += spread * spread;
            repeatsOfTheLast += reading > 0 && spread == last;
            last = spread;
        }
        const double mean = sum / readings;
        EXPECT_LT(std::fabs(mean), 4 * sigma / std::sqrt(readings));
        EXPECT_NEAR(std::sqrt(squares / readings - mean * mean), sigma, 0.06 * sigma);
        EXPECT_EQ(repeatsOfTheLast, 0);
    }
}

TEST(CarrierModel, OnlyTransmittingModesOnTheBandGiveACarrier)
{
    struct Case {
        std::string mode;
        int frequencyMHz;
        bool transmitting;
    } cases[] = {
        {"txstart", 2441, true}, {"cw", 2402, true},     {"txdata1", 2480, true}, {"pause", 2441, false},
        {"ber1", 2441, false},   {"pcmlb", 2441, false}, {"", 2441, false},       {"cw", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " at " + std::to_string(c.frequencyMHz));
        EXPECT_EQ(CarrierOf(Transmitting(c.mode, c.frequencyMHz, 1.0, 25.0)).transmitting, c.transmitting);
    }
}
