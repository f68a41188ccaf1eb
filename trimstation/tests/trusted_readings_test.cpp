// The calibration over a line's spread of crystals on the simulated headset's carrier
// model, whose reading noise is drawn afresh for every reading and never exceeds three
// standard deviations: with the guard band covering that, no headset truly outside the
// limit passes, and a headset fails only when even its best trim lies within reach of
// the guard band.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "carrier_model.h"
#include "twin_crystal_bench.h"

namespace trimstation {
namespace {

constexpr double kLimitHz = 2000.0;

CalibrationSettings LineSettings(double noiseHz)
{
    CalibrationSettings settings;
    settings.search.range = {simheadset::kMinFreqTrim, simheadset::kMaxFreqTrim};
    settings.search.limitHz = kLimitHz;
    settings.repeatabilityHz = noiseHz;
    return settings;
}

struct LineTally {
    int escapes = 0;     // PASS with a true offset outside the limit
    int falseFails = 0;  // FAIL of a crystal whose best trim is within the limit
    // Crystals whose best trim lies within the limit but within the noise's reach of the
    // threshold: the only ones a reading could fail.
    int failable = 0;
    int outOfReachPassed = 0;
    double measurements = 0;
};

LineTally CalibrateLine(const CalibrationSettings& settings, double noiseHz, int crystals)
{
    std::mt19937 random(7 + static_cast<unsigned>(noiseHz));
    std::normal_distribution<double> spread(0.0, simheadset::kCrystalErrorSpreadPpm);
    LineTally tally;
    const double bound = 3 * noiseHz;
    for (int n = 0; n < crystals; ++n) {
        const double error = spread(random);
        TwinCrystalBench bench(error, noiseHz, 0, 1000ull * n);
        const CalibrationRecord record = Calibrate(bench, settings, [](const std::string&) {});
        double bestPpm = 0;
        simheadset::BestTrim(error, &bestPpm);
        const double bestHz = std::fabs(TwinCrystalBench::kChannelMHz * bestPpm);
        tally.measurements += bench.measurements;
        if (bestHz <= kLimitHz && bestHz > settings.ThresholdHz() - bound) ++tally.failable;
        if (record.pass) {
            tally.escapes += std::fabs(bench.TrueOffsetHz(record.trimAfter)) > kLimitHz;
            tally.outOfReachPassed += bestHz > kLimitHz;
        } else {
            tally.falseFails += bestHz <= kLimitHz;
        }
    }
    tally.measurements /= crystals;
    return tally;
}

TEST(TrustedReadings, NoEscapeAndFalseFailsOnlyNearTheThreshold)
{
    constexpr int kCrystals = 3000;
    for (double noise : {25.0, 100.0, 300.0}) {
        SCOPED_TRACE("noise " + std::to_string(noise) + " Hz");
        const LineTally tally = CalibrateLine(LineSettings(noise), noise, kCrystals);
        EXPECT_EQ(tally.escapes, 0);
        EXPECT_EQ(tally.outOfReachPassed, 0);
        EXPECT_LE(tally.falseFails, tally.failable);
        // Each headset: the search, the centring's one more and the verify's repeats.
        EXPECT_LE(tally.measurements, SearchBound(LineSettings(noise).search) + 3);
    }
}

// The same line read once per trim and once for the verify, with no guard band: the
// noise carries headsets outside the limit to a PASS, which the test above rules out.
TEST(TrustedReadings, ASingleReadingWithoutGuardBandLetsHeadsetsEscape)
{
    const double noise = 300.0;
    const LineTally tally = CalibrateLine(SingleReadingSettings(LineSettings(noise)), noise, 3000);
    EXPECT_GT(tally.escapes, 0);
}

}  // namespace
}  // namespace trimstation
