// What the station's trust in its readings buys and costs: a line's spread of crystals
// (normal, 4 ppm) calibrated on the simulated headset's carrier model at three levels of
// reading noise, by the calibration as it stood (first trim within the limit, one verify
// reading, no guard band) and with the guard band, the repeats near the threshold and the
// centring added one after the other. For each it prints the escapes (PASS with a true
// offset outside the limit), the false FAILs (FAIL of a crystal whose best trim is within
// the limit), the mean |true residual| of the PASSes against that of their best trims,
// and the locked measurements a headset cost.
//
//   trim_trust_bench [crystals]     (default 20000)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "carrier_model.h"
#include "twin_crystal_bench.h"

namespace {

using namespace trimstation;

constexpr double kLimitHz = 2000.0;

struct Method {
    const char* name;
    bool guard;
    int repeats;
    bool centre;
};

struct Tally {
    int pass = 0;
    int escapes = 0;
    int falseFails = 0;
    int withinReach = 0;
    double residualSum = 0;
    double bestResidualSum = 0;
    long long measurements = 0;
};

Tally Run(const std::vector<double>& errors, double noiseHz, const Method& method)
{
    CalibrationSettings settings;
    settings.search.range = {simheadset::kMinFreqTrim, simheadset::kMaxFreqTrim};
    settings.search.limitHz = kLimitHz;
    settings.repeatabilityHz = noiseHz;
    settings.guardBandHz = method.guard ? -1 : 0;
    settings.repeats = method.repeats;
    settings.search.centre = method.centre;
    Tally tally;
    unsigned long long reading = 1;
    for (double error : errors) {
        TwinCrystalBench bench(error, noiseHz, 0, reading);
        const CalibrationRecord record = Calibrate(bench, settings, [](const std::string&) {});
        reading += 64;
        double bestPpm = 0;
        simheadset::BestTrim(error, &bestPpm);
        const double bestHz = std::fabs(TwinCrystalBench::kChannelMHz * bestPpm);
        const bool reachable = bestHz <= kLimitHz;
        tally.withinReach += reachable;
        tally.measurements += bench.measurements;
        if (record.pass) {
            ++tally.pass;
            const double trueHz = std::fabs(bench.TrueOffsetHz(record.trimAfter));
            tally.escapes += trueHz > kLimitHz;
            tally.residualSum += trueHz;
            tally.bestResidualSum += bestHz;
        } else {
            tally.falseFails += reachable;
        }
    }
    return tally;
}

}  // namespace

int main(int argc, char** argv)
{
    const int crystals = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (crystals <= 0) {
        std::fprintf(stderr, "usage: trim_trust_bench [crystals]\n");
        return 2;
    }
    std::mt19937 random(20261217);
    std::normal_distribution<double> spread(0.0, simheadset::kCrystalErrorSpreadPpm);
    std::vector<double> errors(static_cast<size_t>(crystals));
    for (double& error : errors) error = spread(random);

    const Method methods[] = {
        {"single reading (before)", false, 1, false},
        {"+ guard band", true, 1, false},
        {"+ repeats near the limit", true, 3, false},
        {"+ centring (now)", true, 3, true},
    };
    std::printf("%d crystals, N(0, %.0f ppm), limit %.0f Hz; guard band 3 x noise; repeats 3\n", crystals,
                simheadset::kCrystalErrorSpreadPpm, kLimitHz);
    std::printf("%-7s %-26s %8s %8s %8s %11s %11s %13s\n", "noise", "method", "PASS", "escapes", "false", "|residual|",
                "|best|", "measurements");
    for (double noise : {25.0, 100.0, 300.0}) {
        for (const Method& method : methods) {
            const Tally t = Run(errors, noise, method);
            std::printf("%5.0f Hz %-26s %8d %8d %8d %8.0f Hz %8.0f Hz %13.2f\n", noise, method.name, t.pass, t.escapes,
                        t.falseFails, t.pass ? t.residualSum / t.pass : 0.0, t.pass ? t.bestResidualSum / t.pass : 0.0,
                        static_cast<double>(t.measurements) / crystals);
        }
    }
    return 0;
}
